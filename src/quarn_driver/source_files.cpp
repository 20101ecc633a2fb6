// Source-file reading for the front-end commands.
#include "quarn_driver/source_files.h"
#include "quarn_build/artifact_fs.h"
#include "quarn_driver/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>

#include "quarn_diag/bounded_read.h"
#include "quarn_diag/source_map.h"
#include "quarn_diag/utf8.h"

namespace quarn::driver {

using diag::os_error_text;

namespace {

SourceReadError os_error(const std::string& path, int err) {
  return SourceReadError{path + ": " + os_error_text(err)};
}

}  // namespace

// Non-blocking and regular files only, as the resolver reads: a FIFO or a
// device (`/dev/zero`) never stalls the command or fills its memory.
std::variant<std::string, SourceReadError> read_source_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return os_error(path, errno);
  // Closes the descriptor on each return path below, the failing ones included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The open descriptor is examined, not the path, so the checks concern the very file that is
  // read even if the path is replaced meanwhile.
  struct stat st;
  if (::fstat(fd, &st) != 0) return os_error(path, errno);
  // Opening a directory read-only succeeds, so the usual error for one has to be supplied here.
  if (S_ISDIR(st.st_mode)) return os_error(path, EISDIR);
  if (!S_ISREG(st.st_mode)) return SourceReadError{path + ": not a regular file"};
  if (static_cast<uint64_t>(st.st_size) > diag::MAX_SOURCE_LEN)
    return SourceReadError{diag::file_too_large_message(path, static_cast<uint64_t>(st.st_size))};
  // The size from `fstat` is a snapshot and the file may grow afterwards, so the read result
  // carries its own `too_long` flag, tested below.
  diag::BoundedRead read = diag::read_bounded(fd, static_cast<size_t>(st.st_size));
  if (read.error != 0) return os_error(path, read.error);
  if (read.too_long) return SourceReadError{diag::file_too_large_message(path, read.text.size())};
  if (!diag::is_valid_utf8(read.text)) return SourceReadError{path + ": stream did not contain valid UTF-8"};
  // The move is explicit because `read.text` is a member, which a return statement would otherwise
  // copy.
  return std::move(read.text);
}

std::optional<diag::FileId> load_source_file(const std::string& path, diag::SourceMap& map,
                                             const std::optional<std::string>& unreadable) {
  // The map is touched only after a successful read, so an unreadable file leaves no entry in it.
  auto read = read_source_file(path);
  if (auto* err = std::get_if<SourceReadError>(&read)) {
    report_error(unreadable ? *unreadable : err->message);
    return std::nullopt;
  }
  diag::AddFileResult added = map.add_file(path, std::move(std::get<std::string>(read)));
  if (!added.ok) {
    report_error(diag::display(added.error));
    return std::nullopt;
  }
  return added.id;
}

namespace {

// Adds a slash only where one is missing: `src` and `src/` joined with `a.qrn` both give
// `src/a.qrn`. An empty `dir` gives the bare name, not a path from the file-system root.
std::string joined(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out = dir;
  if (out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// Whole names are compared, so `targets` is still entered. The walk asks this of the entries it
// finds, not of the directory it starts from.
bool skipped_dir(std::string_view name) {
  return name == ".git" || name == ".quarn" || name == "node_modules" || name == "target" || name == "vendor";
}

// The extension is what follows the last dot, a leading dot excepted.
bool has_qrn_extension(std::string_view name) {
  // `a.b.qrn` passes, `a.qrn.bak` does not, and `.qrn` fails because its only dot is at position
  // 0.
  size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "qrn";
}

}  // namespace

// `dir` stays relative to `root` through the recursion, while the paths put in `out` include
// `root`. After a failure `out` keeps the files found up to then.
std::optional<std::string> collect_qrn_files(const std::string& root, const std::string& dir,
                                             std::vector<std::string>& out) {
  const std::string full = dir.empty() ? root : joined(root, dir);
  auto unreadable = [&](int err) {
    return "cannot read package dir `" + diag::to_text_lossy(full) + "`: " + os_error_text(err);
  };
  DIR* handle = ::opendir(full.c_str());
  if (!handle) return unreadable(errno);
  std::vector<std::string> names;
  for (;;) {
    // `readdir` returns null both at the end and on an error, and only `errno` tells them apart,
    // so it is cleared before each call.
    errno = 0;
    dirent* entry = ::readdir(handle);
    if (!entry) break;
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Saved before `closedir`, which may overwrite `errno`.
  int read_error = errno;
  ::closedir(handle);
  if (read_error != 0) return unreadable(read_error);
  // `readdir` promises no order, so sorting makes the result repeatable. The handle is already
  // closed here, so a deep tree does not hold one open per level.
  std::sort(names.begin(), names.end());

  for (const std::string& name : names) {
    const std::string path = joined(full, name);
    struct stat st {};
    // `lstat` describes a link itself, so a symbolic link is neither a regular file nor a
    // directory below and is passed over.
    if (::lstat(path.c_str(), &st) != 0)
      return "cannot inspect `" + diag::to_text_lossy(path) + "`: " + os_error_text(errno);
    if (S_ISREG(st.st_mode)) {
      if (has_qrn_extension(name)) out.push_back(path);
    } else if (S_ISDIR(st.st_mode)) {
      // A name that is not UTF-8 is never one of the skipped names.
      if (skipped_dir(name)) continue;
      // With `dir` as `src` and `name` as `net`, the next level gets `src/net` under the same
      // `root`.
      if (auto failed = collect_qrn_files(root, joined(dir, name), out)) return failed;
    }
  }
  return std::nullopt;
}

}  // namespace quarn::driver
