// Loading observation bundles from disk and the two commands over them.
#include "quarn_cli/observation_commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>

#include "quarn_build/artifact_fs.h"
#include "quarn_driver/output.h"
#include "quarn_diag/str_cat.h"
#include "quarn_kernel/observation_compare.h"
#include "quarn_kernel/observation_schema.h"

namespace quarn::cli {

using namespace driver;

using build::lstat_path;
using diag::os_error_text;
using build::read_whole_file;
using build::stat_path;

namespace {

using diag::str_cat;
using kernel::ObservationFile;

// Walks a bundle directory, reads its regular files into memory, sorts them by relative path and
// validates the result, which the commands then report on or compare. A path may change between
// being listed, inspected and read, so the opens below the root refuse links themselves, and a
// later lstat only picks the message. The loading helpers hand errors back as text, and the
// commands print them.
std::string named(std::string_view what, std::string_view path) { return str_cat({what, " `", path, "`"}); }
std::string failed(std::string_view what, std::string_view path, std::string_view error) {
  return str_cat({what, " `", path, "`: ", error});
}

// The entry names of one directory, sorted by bytes. Below the bundle root a
// directory is opened without following a link, so one swapped in after its
// parent was listed is refused like any other link.
data::Result<std::vector<std::string>, std::string> list_directory(const std::string& dir, bool top) {
  using R = data::Result<std::vector<std::string>, std::string>;
  // Only the root may be reached through a link: a `bundle` that links to a directory is listed,
  // while a link in its place further down makes the open fail.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (top ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    // Saved at once, because the lstat below may overwrite errno.
    int err = errno;
    auto st = lstat_path(dir);
    if (st && S_ISLNK(st.value().st_mode)) return R::err(named("observation bundle may not contain a symlink:", dir));
    return R::err(failed("cannot read", dir, os_error_text(err)));
  }
  DIR* d = ::fdopendir(fd);
  if (!d) {
    // When fdopendir fails the descriptor is still ours to close; once it succeeds, closedir
    // closes it.
    int err = errno;
    ::close(fd);
    return R::err(failed("cannot read", dir, os_error_text(err)));
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error, and only an errno cleared beforehand
    // tells them apart.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      int err = errno;
      ::closedir(d);
      if (err != 0) return R::err(failed("cannot enumerate", dir, os_error_text(err)));
      break;
    }
    std::string_view name = e->d_name;
    // The name is copied into the vector, since the entry's buffer may be reused by the next
    // readdir and is gone after closedir.
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Directory order depends on the file system; sorting makes the walk, and thus which bad entry
  // is reported first, repeatable.
  std::sort(names.begin(), names.end());
  return R::ok(std::move(names));
}

// A regular file's bytes, read without following a link and never blocking
// on a FIFO; what the file turned out to be decides the message.
std::optional<std::string> read_member(const std::string& path, std::string& bytes) {
  // Declared outside the try block so that the result outlives it.
  data::Result<std::string, std::string> read = data::Result<std::string, std::string>::err("");
  try {
    read = read_whole_file(path, O_NOFOLLOW);
  } catch (const std::bad_alloc&) {
    // A file too large for memory becomes an ordinary message naming its path instead of an
    // exception that leaves the loader.
    return failed("cannot read", path, "out of memory");
  } catch (const std::length_error&) {
    return failed("cannot read", path, "out of memory");
  }
  if (read) {
    bytes = std::move(read).value();
    return std::nullopt;
  }
  // The caller saw a regular file a moment ago, so a link or another kind found here means the
  // path has changed since. A directory gets the general read error.
  auto st = lstat_path(path);
  if (st && S_ISLNK(st.value().st_mode)) return named("observation bundle may not contain a symlink:", path);
  if (st && !S_ISREG(st.value().st_mode) && !S_ISDIR(st.value().st_mode))
    return named("observation bundle contains a non-file:", path);
  return failed("cannot read", path, read.error());
}

kernel::ComparisonLayer kernel_layer(Layer layer) {
  switch (layer) {
    case Layer::Semantic: return kernel::ComparisonLayer::Semantic;
    case Layer::GeneratedSource: return kernel::ComparisonLayer::GeneratedSource;
    case Layer::Provenance: return kernel::ComparisonLayer::Provenance;
    case Layer::NativeBinary: return kernel::ComparisonLayer::NativeBinary;
  }
  // Reached only by a value outside the enumeration, since the four cases above return.
  return kernel::ComparisonLayer::Semantic;
}

// Returns 0 for equal inputs and 1 for a difference; a failed write gives 1 too, so the status
// alone does not tell these apart.
int print_record(const kernel::ComparisonRecord& record) {
  write_out(record.document);
  // Flushing here brings out a write error, such as a full disk, while the exit status can still
  // reflect it.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    report_error("cannot write compiler comparison: cannot write to standard output");
    output_failure_reported();
    return 1;
  }
  return record.equal ? 0 : 1;
}

}  // namespace

// `dir` must be `root` or a path spelled with `root` in front, as the relative paths are cut by
// length. After a failure `out` still holds the files gathered so far.
std::optional<std::string> collect_observation_files(const std::string& root, const std::string& dir,
                                                     std::vector<ObservationFile>& out) {
  // An explicit stack of directories still being listed, so the depth of the
  // tree never reaches the call stack; entries are visited in the order a
  // recursive walk would visit them.
  struct Open {
    std::string path;
    std::vector<std::string> names;
    // Index of the name to visit next, which lets a directory resume where it stopped once a
    // subdirectory is done.
    size_t next = 0;
  };
  std::vector<Open> stack;
  auto push = [&](const std::string& path) -> std::optional<std::string> {
    // The stack is empty only for the first directory, so that one alone is opened as the root.
    auto names = list_directory(path, stack.empty());
    if (!names) return names.error();
    stack.push_back(Open{path, std::move(names).value(), 0});
    return std::nullopt;
  };
  if (auto bad = push(dir)) return bad;
  while (!stack.empty()) {
    Open& top = stack.back();
    if (top.next == top.names.size()) {
      stack.pop_back();
      continue;
    }
    // The index advances and the path is built before any push, because a push may reallocate the
    // stack and leave `top` dangling.
    std::string path = str_cat({top.path, "/", top.names[top.next++]});
    auto st = lstat_path(path);
    if (!st) return failed("cannot inspect", path, os_error_text(st.error()));
    mode_t mode = st.value().st_mode;
    if (S_ISDIR(mode)) {
      if (auto bad = push(path)) return bad;
      continue;
    }
    if (S_ISLNK(mode)) return named("observation bundle may not contain a symlink:", path);
    if (!S_ISREG(mode)) return named("observation bundle contains a non-file:", path);
    ObservationFile file;
    // Drops the root and one slash: with root `out/b`, 6 characters go and `out/b/gen/x` becomes
    // `gen/x`.
    file.path = path.substr(root.size() + 1);
    std::replace(file.path.begin(), file.path.end(), '\\', '/');
    file.schema = kernel::schema_for_path(file.path);
    if (auto bad = read_member(path, file.bytes)) return bad;
    out.push_back(std::move(file));
  }
  return std::nullopt;
}

data::Result<kernel::ObservationBundle, std::string> load_observation_bundle(const std::string& dir) {
  using R = data::Result<kernel::ObservationBundle, std::string>;
  // Follows links, in step with the listing, which also accepts a linked root.
  auto st = stat_path(dir);
  if (!st || !S_ISDIR(st.value().st_mode)) return R::err(named("observation path", dir) + " is not a directory");
  kernel::ObservationBundle bundle;
  if (auto bad = collect_observation_files(dir, dir, bundle.files)) return R::err(std::move(*bad));
  // The walk sorts names within a directory, which is not the order of whole paths: it visits
  // `a/x` before `a.txt`, but "." sorts before "/", so `a.txt` comes first here.
  std::sort(bundle.files.begin(), bundle.files.end(),
            [](const ObservationFile& a, const ObservationFile& b) { return a.path < b.path; });
  // The check is empty when the bundle is valid and otherwise holds the message.
  if (kernel::Check bad = bundle.validate()) return R::err(std::move(*bad));
  return R::ok(std::move(bundle));
}

int compiler_validate_observation(const std::string& dir) {
  auto bundle = load_observation_bundle(dir);
  if (!bundle) {
    report_error(failed("invalid compiler observation", dir, bundle.error()));
    return 1;
  }
  write_out(str_cat({dir, ": compiler-observation-valid\n"}));
  return 0;
}

int compiler_compare(const std::string& left, const std::string& right, Layer layer) {
  // For this layer the two paths name files and not bundle directories, so they bypass the loader
  // and are compared as bytes.
  if (layer == Layer::NativeBinary) {
    std::string bytes[2];
    const std::string* paths[2] = {&left, &right};
    for (int i = 0; i < 2; ++i) {
      auto read = read_whole_file(*paths[i]);
      if (!read) {
        report_error(failed("cannot read native binary", *paths[i], read.error()));
        return 1;
      }
      bytes[i] = std::move(read).value();
    }
    return print_record(kernel::compare_native_binaries(bytes[0], bytes[1]));
  }
  // The left bundle is loaded and validated first, so when both are bad only the left one is
  // reported.
  auto l = load_observation_bundle(left);
  if (!l) {
    report_error(failed("invalid left compiler observation", left, l.error()));
    return 1;
  }
  auto r = load_observation_bundle(right);
  if (!r) {
    report_error(failed("invalid right compiler observation", right, r.error()));
    return 1;
  }
  // Two bundles that are each valid can still fail to compare, which is reported apart from a
  // difference.
  auto record = kernel::compare_observations(l.value(), r.value(), kernel_layer(layer));
  if (!record) {
    report_error("cannot compare compiler observations: " + record.error());
    return 1;
  }
  return print_record(record.value());
}

}  // namespace quarn::cli
