// File-system steps of managed output directories and build workspaces, on
// the POSIX calls themselves so that every step can refuse to follow a link.
#include "quarn_cli/artifact_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "quarn_diag/str_cat.h"
#include "quarn_diag/utf8.h"

namespace quarn::cli {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) { return diag::str_cat({"`", path.native(), "`"}); }

// A link at the end of the path is described itself, not what it points to. The error is the raw
// `errno`, so callers can tell a missing path from other failures.
data::Result<struct stat, int> lstat_path(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return data::Result<struct stat, int>::err(errno);
  return data::Result<struct stat, int>::ok(st);
}

// Follows links, so a link to a directory passes as a directory; `make_directories` accepts one as
// its last component this way.
data::Result<struct stat, int> stat_path(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return data::Result<struct stat, int>::err(errno);
  return data::Result<struct stat, int>::ok(st);
}

namespace {

using TextResult = data::Result<std::string, std::string>;

TextResult os_failure(int err) { return TextResult::err(os_error_text(err)); }

// Closes a descriptor when the scope ends.
struct FdCloser {
  int fd;
  // A descriptor set to -1 is left alone, which is how `write_new_file` hands its own over to the
  // caller.
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// One `write` may take only part of the bytes, so the loop advances by what was taken. On false,
// `errno` still holds the cause.
bool write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TextResult read_whole_file(const fs::path& path, int open_flags) {
  // `O_NONBLOCK` keeps the open of a FIFO without a writer from waiting; the file kind tests below
  // then reject it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | open_flags);
  if (fd < 0) return os_failure(errno);
  FdCloser closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return os_failure(errno);
  if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
  if (!S_ISREG(st.st_mode)) return TextResult::err("not a regular file");
  std::string text;
  text.resize(static_cast<size_t>(st.st_size));
  size_t have = 0;
  for (;;) {
    // The `fstat` size is only a first guess, since reading ends when `read` returns 0 and that
    // needs spare room. A 10-byte file grows the buffer to 65546, reads 0 and is cut back to 10; a
    // full 100000-byte buffer grows to 150000.
    if (have == text.size()) text.resize(text.size() + (text.size() < 65536 ? 65536 : text.size() / 2));
    ssize_t n = ::read(fd, text.data() + have, text.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  text.resize(have);
  return TextResult::ok(std::move(text));
}

TextResult read_text_file(const fs::path& path) {
  auto read = read_whole_file(path);
  if (read && !diag::is_valid_utf8(read.value())) return TextResult::err("stream did not contain valid UTF-8");
  return read;
}

std::optional<std::string> write_new_file(const fs::path& path, std::string_view bytes, mode_t mode, int* keep_fd) {
  // With `O_EXCL` an existing path fails here, so the unlink below is reached only after this call
  // has created the file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return os_error_text(errno);
  FdCloser closer{fd};
  // The lock is taken before the first byte is written and belongs to the open file, so it
  // outlasts this call when the descriptor is kept.
  if ((keep_fd && ::flock(fd, LOCK_EX) != 0) || !write_all(fd, bytes) || ::fsync(fd) != 0) {
    // Saved first, because `unlink` may overwrite `errno`.
    int err = errno;
    ::unlink(path.c_str());
    return os_error_text(err);
  }
  if (keep_fd) {
    *keep_fd = fd;
    closer.fd = -1;
  }
  return std::nullopt;
}

// On failure the directories already made stay in place; `created` lists them outermost first, so
// a caller can undo them in reverse.
std::optional<std::string> make_directories(const fs::path& path, mode_t mode, std::vector<fs::path>* created) {
  // Walk down from the outermost component, so the record of created
  // directories is exact and nothing is created above an existing file.
  std::vector<fs::path> prefixes;
  fs::path prefix;
  for (auto it = path.begin(); it != path.end(); ++it) {
    prefix /= *it;
    bool root = it == path.begin() && path.has_root_directory();
    // For `/a/./b` this keeps `/a` and `/a/./b`: the root, `.` and the empty component of a
    // trailing slash need no `mkdir`.
    if (!root && !it->empty() && *it != ".") prefixes.push_back(prefix);
  }
  for (size_t i = 0; i < prefixes.size(); ++i) {
    if (::mkdir(prefixes[i].c_str(), mode) == 0) {
      if (created) created->push_back(prefixes[i]);
      continue;
    }
    int err = errno;
    if (err != EEXIST) return os_error_text(err);
    // An earlier component that exists but is no directory makes the next `mkdir` fail, so only
    // the last one needs this test.
    if (i + 1 == prefixes.size()) {
      auto st = stat_path(prefixes[i]);
      if (!st || !S_ISDIR(st.value().st_mode)) return os_error_text(EEXIST);
    }
  }
  return std::nullopt;
}

// Gives false when nothing was at `path` and true once it is removed. An error can leave the tree
// partly removed.
data::Result<bool, std::string> remove_tree(const fs::path& path) {
  using R = data::Result<bool, std::string>;
  auto top = lstat_path(path);
  if (!top) return is_missing(top.error()) ? R::ok(false) : R::err(os_error_text(top.error()));
  // A link to a directory lands here too, so the link goes and its target stays.
  if (!S_ISDIR(top.value().st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return R::err(os_error_text(errno));
    return R::ok(true);
  }
  // Depth first over an explicit list: a directory is listed when first met
  // and removed when met again after everything pushed above it.
  struct Item {
    fs::path path;
    bool listed;
  };
  std::vector<Item> work;
  work.push_back({path, false});
  while (!work.empty()) {
    if (work.back().listed) {
      fs::path dir = std::move(work.back().path);
      work.pop_back();
      if (::rmdir(dir.c_str()) != 0 && errno != ENOENT) return R::err(os_error_text(errno));
      continue;
    }
    // Marked before any child is pushed, since a push may move the items of `work`; `dir` is a
    // copy for the same reason.
    work.back().listed = true;
    fs::path dir = work.back().path;
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
      if (errno == ENOENT) {
        work.pop_back();
        continue;
      }
      return R::err(os_error_text(errno));
    }
    // `readdir` returns null both at the end and on failure, and only a changed `errno` tells them
    // apart.
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      fs::path child = dir / name;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        auto st = lstat_path(child);
        if (!st) continue;
        type = S_ISDIR(st.value().st_mode) ? DT_DIR : DT_REG;
      }
      if (type == DT_DIR) {
        work.push_back({std::move(child), false});
      } else if (::unlink(child.c_str()) != 0 && errno != ENOENT) {
        int err = errno;
        ::closedir(d);
        return R::err(os_error_text(err));
      }
      errno = 0;
    }
    int err = errno;
    ::closedir(d);
    if (err != 0) return R::err(os_error_text(err));
  }
  return R::ok(true);
}

uint32_t process_id() { return static_cast<uint32_t>(::getpid()); }

uint64_t epoch_nanos() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
  return nanos < 0 ? 0 : static_cast<uint64_t>(nanos);
}

}  // namespace quarn::cli
