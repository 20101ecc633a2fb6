// File-system steps of managed output directories and build workspaces, on
// the POSIX calls themselves so that every step can refuse to follow a link.
#include "quarn_build/artifact_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "quarn_diag/str_cat.h"
#include "quarn_diag/temp_files.h"
#include "quarn_diag/utf8.h"
#include "quarn_diag/huge_pages.h"

namespace quarn::build {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) { return diag::backquoted(path.native()); }

data::Result<struct stat, int> lstat_path(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return data::Result<struct stat, int>::err(errno);
  return data::Result<struct stat, int>::ok(st);
}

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
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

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

std::optional<fs::path> canonical_path(const fs::path& path, int& err) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) {
    err = errno;
    return std::nullopt;
  }
  fs::path out(resolved);
  ::free(resolved);
  return out;
}

TextResult read_whole_file(const fs::path& path, int open_flags) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | open_flags);
  if (fd < 0) return os_failure(errno);
  FdCloser closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return os_failure(errno);
  if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
  if (!S_ISREG(st.st_mode)) return TextResult::err("not a regular file");
  std::string text;
  diag::reserve_large(text, static_cast<size_t>(st.st_size));
  text.resize(static_cast<size_t>(st.st_size));
  size_t have = 0;
  for (;;) {
    // Once the size fstat gave is read, the end is probed in a small buffer:
    // growing the text for a read that finds nothing would copy it whole.
    char probe[4096];
    const bool full = have == text.size();
    char* into = full ? probe : text.data() + have;
    ssize_t n = ::read(fd, into, full ? sizeof probe : text.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (n == 0) break;
    if (full) text.append(probe, static_cast<size_t>(n));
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
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return os_error_text(errno);
  FdCloser closer{fd};
  if ((keep_fd && ::flock(fd, LOCK_EX) != 0) || !write_all(fd, bytes) || ::fsync(fd) != 0) {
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

std::optional<std::string> overwrite_file(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return os_error_text(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return os_error_text(err);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return os_error_text(errno);
  return std::nullopt;
}

bool is_replacement_leftover(std::string_view name, std::span<const std::string_view> files) {
  if (!name.starts_with('.') || !name.ends_with(".tmp")) return false;
  for (std::string_view f : files)
    if (name.size() > f.size() + 1 && name.substr(1, f.size()) == f && name[f.size() + 1] == '.') return true;
  return false;
}

std::optional<std::string> replace_file(const fs::path& path, std::string_view bytes) {
  const fs::path parent = path.parent_path();
  const std::string leaf = path.filename().native();
  int dir = ::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return os_error_text(errno);
  FdCloser dir_closer{dir};
  diag::remove_stale_temporaries(dir, leaf);
  struct stat old {};
  const bool had_file = ::fstatat(dir, leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
  const std::string temp = diag::temporary_name(leaf, epoch_nanos());
  diag::TemporaryGuard guard(dir, temp);
  int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return os_error_text(errno);
  int err = 0;
  {
    FdCloser closer{fd};
    if (had_file && ::fchmod(fd, old.st_mode & 07777) != 0) err = errno;
    if (!err && (!write_all(fd, bytes) || ::fsync(fd) != 0)) err = errno;
  }
  if (!err && ::renameat(dir, temp.c_str(), dir, leaf.c_str()) != 0) err = errno;
  if (err) {
    ::unlinkat(dir, temp.c_str(), 0);
    return os_error_text(err);
  }
  return std::nullopt;
}

data::Result<DirectoryLock, std::string> DirectoryLock::take(const fs::path& dir, const std::function<void()>& on_wait) {
  using R = data::Result<DirectoryLock, std::string>;
  if (auto error = make_directories(dir, 0777)) return R::err("cannot create " + quoted(dir) + ": " + *error);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return R::err("cannot open " + quoted(dir) + ": " + os_error_text(errno));
  DirectoryLock lock(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return R::ok(std::move(lock));
  if (errno != EWOULDBLOCK) return R::err("cannot lock " + quoted(dir) + ": " + os_error_text(errno));
  on_wait();
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return R::err("cannot lock " + quoted(dir) + ": " + os_error_text(errno));
  return R::ok(std::move(lock));
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> make_directories(const fs::path& path, mode_t mode, std::vector<fs::path>* created) {
  // Walk down from the outermost component, so the record of created
  // directories is exact and nothing is created above an existing file.
  std::vector<fs::path> prefixes;
  fs::path prefix;
  for (auto it = path.begin(); it != path.end(); ++it) {
    prefix /= *it;
    bool root = it == path.begin() && path.has_root_directory();
    if (!root && !it->empty() && *it != ".") prefixes.push_back(prefix);
  }
  for (size_t i = 0; i < prefixes.size(); ++i) {
    if (::mkdir(prefixes[i].c_str(), mode) == 0) {
      if (created) created->push_back(prefixes[i]);
      continue;
    }
    int err = errno;
    if (err != EEXIST) return os_error_text(err);
    if (i + 1 == prefixes.size()) {
      auto st = stat_path(prefixes[i]);
      if (!st || !S_ISDIR(st.value().st_mode)) return os_error_text(EEXIST);
    }
  }
  return std::nullopt;
}

namespace {

// A directory being walked: which it is (device and inode, so that `..`
// is known to lead back to it), its name in its parent, and the
// subdirectories of it still to walk.
struct Level {
  dev_t dev;
  ino_t ino;
  std::string name;
  std::vector<std::string> subdirs;
};

// Calls `each(name, is_dir)` for every entry of the directory `fd` holds
// but "." and ".."; stops at the first error `each` returns. 0 or the error.
int list_directory(int fd, const std::function<int(const char*, bool)>& each) {
  int listing = ::dup(fd);
  if (listing < 0) return errno;
  DIR* d = ::fdopendir(listing);
  if (!d) {
    int err = errno;
    ::close(listing);
    return err;
  }
  int err = 0;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) dir = S_ISDIR(st.st_mode);
    }
    if ((err = each(e->d_name, dir)) != 0) break;
    errno = 0;
  }
  if (!err) err = errno;
  ::closedir(d);
  return err;
}

}  // namespace

// One descriptor is open at a time: a directory is entered by `openat` with
// O_NOFOLLOW from the one holding it and left through `..` only when that is
// still the directory it was entered from; no path is ever built, so depth
// is no limit.
std::optional<TreeWalkFailure> walk_tree(const fs::path& top, const TreeWalk& walk) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return TreeWalkFailure{errno, top, {}};
  std::vector<Level> levels;
  // Where the walk stands, for a message: the top joined with the levels'
  // names (and `child`, when given).
  auto here = [&](const std::string* child = nullptr) {
    fs::path p = top;
    for (size_t i = 1; i < levels.size(); ++i) p /= levels[i].name;
    if (child) p /= *child;
    return p;
  };
  auto fail = [&](int err, fs::path where, std::string message = {}) {
    ::close(fd);
    return TreeWalkFailure{err, std::move(where), std::move(message)};
  };
  auto enter = [&](std::string name) -> int {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    levels.push_back(Level{st.st_dev, st.st_ino, std::move(name), {}});
    Level& level = levels.back();
    return list_directory(fd, [&](const char* entry, bool dir) {
      if (dir) {
        level.subdirs.emplace_back(entry);
        return 0;
      }
      return walk.file(fd, entry);
    });
  };
  if (int err = enter(std::string())) return fail(err, top);
  for (;;) {
    if (!levels.back().subdirs.empty()) {
      std::string name = std::move(levels.back().subdirs.back());
      levels.back().subdirs.pop_back();
      int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        if (errno == ENOENT) continue;
        if (errno != ENOTDIR && errno != ELOOP) return fail(errno, here(&name));
        // A directory swapped for a link or a file since it was listed is
        // what it now is.
        if (int err = walk.file(fd, name.c_str())) return fail(err, here(&name));
        continue;
      }
      ::close(fd);
      fd = child;
      if (int err = enter(std::move(name))) return fail(err, here());
      continue;
    }
    if (levels.size() == 1) break;
    int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return fail(errno, here());
    const Level& up = levels[levels.size() - 2];
    struct stat st;
    if (::fstat(parent, &st) != 0 || st.st_dev != up.dev || st.st_ino != up.ino) {
      ::close(parent);
      return fail(0, here(), "a directory was moved while it was being walked");
    }
    ::close(fd);
    fd = parent;
    const std::string name = std::move(levels.back().name);
    levels.pop_back();
    if (int err = walk.left(fd, name.c_str())) return fail(err, here(&name));
  }
  ::close(fd);
  return std::nullopt;
}

data::Result<bool, std::string> remove_tree(const fs::path& path) {
  using R = data::Result<bool, std::string>;
  auto top = lstat_path(path);
  if (!top) return is_missing(top.error()) ? R::ok(false) : R::err(os_error_text(top.error()));
  if (!S_ISDIR(top.value().st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return R::err(os_error_text(errno));
    return R::ok(true);
  }
  const auto unlinked = [](int dir, const char* name, int flags) {
    return ::unlinkat(dir, name, flags) != 0 && errno != ENOENT ? errno : 0;
  };
  TreeWalk walk{[&](int dir, const char* name) { return unlinked(dir, name, 0); },
                [&](int dir, const char* name) { return unlinked(dir, name, AT_REMOVEDIR); }};
  if (auto failed = walk_tree(path, walk)) {
    if (is_missing(failed->err) && failed->where == path) return R::ok(false);
    return R::err(failed->message.empty() ? os_error_text(failed->err) : failed->message);
  }
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return R::err(os_error_text(errno));
  return R::ok(true);
}

uint32_t process_id() { return static_cast<uint32_t>(::getpid()); }

uint64_t epoch_nanos() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return nanos < 0 ? 0 : static_cast<uint64_t>(nanos);
}

}  // namespace quarn::build
