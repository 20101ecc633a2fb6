// Descriptor-based file access for the native host. Confined operations open
// first and check afterwards: the canonical path of the opened file must
// still name the very file the descriptor holds (same device and inode) and
// lie under a canonical root. Writing and creating happen only after that
// check, in a directory held open, and never through a link.
#include "quarn_host_native/file_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "quarn_diag/bounded_read.h"
#include "quarn_diag/source_map.h"
#include "quarn_diag/temp_files.h"
#include "quarn_diag/utf8.h"
#include "quarn_host_native/paths.h"

namespace quarn::host_native {

namespace {

FsError os(int err) { return FsError{FsError::Os, err}; }
FsError outside() { return FsError{FsError::Outside, 0}; }
FsError not_found() { return FsError{FsError::NotFound, 0}; }

// Closes a descriptor when the scope ends.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::optional<std::string> real_path(const std::string& path) {
  char* r = ::realpath(path.empty() ? "." : path.c_str(), nullptr);
  if (!r) return std::nullopt;
  std::string out(r);
  std::free(r);
  return out;
}

// The canonical path of the file `fd` holds, provided `path` still leads
// to that same file.
std::optional<std::string> canonical_of(int fd, const std::string& path) {
  std::optional<std::string> canon = real_path(path);
  if (!canon) return std::nullopt;
  struct stat held, named;
  if (::fstat(fd, &held) != 0 || ::stat(canon->c_str(), &named) != 0) return std::nullopt;
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return std::nullopt;
  return canon;
}

bool inside(int fd, const std::string& path, const CanonicalRoots& roots) {
  std::optional<std::string> canon = canonical_of(fd, path);
  return canon && allowed(*canon, roots.paths);
}

// A confined open never blocks before its check (a FIFO planted behind a
// link): it opens non-blocking and turns blocking back on once checked.
int open_for_check(const char* path, int flags, bool confined) {
  return ::open(path, flags | (confined ? O_NONBLOCK : 0));
}

bool make_blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

std::string parent_of(const std::string& target) {
  size_t slash = target.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return target.substr(0, slash);
}

std::string leaf_of(const std::string& target) {
  size_t slash = target.rfind('/');
  return slash == std::string::npos ? target : target.substr(slash + 1);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A whole file, read no further than the bound sources have: an endless
// device (`/dev/zero`) is refused once it passes it, not read until memory
// runs out.
FsResult<std::string> read_all(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return value::unexpected(os(errno));
  if (S_ISDIR(st.st_mode)) return value::unexpected(os(EISDIR));
  const bool regular = S_ISREG(st.st_mode);
  if (regular && static_cast<uint64_t>(st.st_size) > diag::MAX_SOURCE_LEN)
    return value::unexpected(FsError{FsError::TooLarge, 0});
  diag::BoundedRead read = diag::read_bounded(fd, regular ? static_cast<size_t>(st.st_size) : 0);
  if (read.error != 0) return value::unexpected(os(read.error));
  if (read.too_long) return value::unexpected(FsError{FsError::TooLarge, 0});
  return std::move(read.text);
}

// Replaces the contents of a file already opened for writing (and checked).
FsResult<void> replace_contents(int fd, std::string_view bytes) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return value::unexpected(os(errno));
  if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) return value::unexpected(os(errno));
  if (!write_all(fd, bytes)) return value::unexpected(os(errno));
  return {};
}

// Opens the directory that would hold `target` and checks it lies under
// the roots; the descriptor, or why not.
FsResult<int> checked_parent(const std::string& target, const CanonicalRoots& roots) {
  const std::string parent = parent_of(target);
  int dir = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return value::unexpected(errno == ENOENT ? not_found() : os(errno));
  if (!inside(dir, parent, roots)) {
    ::close(dir);
    return value::unexpected(outside());
  }
  return dir;
}

}  // namespace

CanonicalRoots canonical_roots(const std::string& base, const std::vector<std::string>& roots) {
  std::string canon_base = real_path(base).value_or(base);
  CanonicalRoots out;
  for (const std::string& root : roots) {
    std::optional<std::string> canon = real_path(root);
    if (canon && under_root(*canon, canon_base)) out.paths.push_back(std::move(*canon));
  }
  return out;
}

FsResult<void> probe(const std::string& target, const CanonicalRoots* roots) {
  if (has_nul(target)) return value::unexpected(os(EINVAL));
  int fd = ::open(target.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return value::unexpected(not_found());
  Fd held(fd);
  if (roots && !inside(fd, target, *roots)) return value::unexpected(outside());
  return {};
}

FsResult<std::string> read_file(const std::string& target, const CanonicalRoots* roots) {
  if (has_nul(target)) return value::unexpected(os(EINVAL));
  int fd = open_for_check(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, roots != nullptr);
  if (fd < 0) return value::unexpected(errno == ENOENT ? not_found() : os(errno));
  Fd held(fd);
  if (roots && !inside(fd, target, *roots)) return value::unexpected(outside());
  if (roots && !make_blocking(fd)) return value::unexpected(os(errno));
  return read_all(fd);
}

namespace {

// Where a whole-content write lands: the directory that holds the file (an
// O_PATH descriptor), the file's name there, and its metadata when it exists.
struct Destination {
  int dir = -1;
  std::string leaf;
  std::optional<struct stat> existing;
  ~Destination() {
    if (dir >= 0) ::close(dir);
  }
};

// The path a chain of symbolic links at the leaf of `target` ends at
// (the directories above it are left to the kernel to follow).
FsResult<std::string> follow_leaf_links(std::string target) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096), '\0');
    ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
    if (n < 0) return value::unexpected(os(errno));
    link.resize(static_cast<size_t>(n));
    target = link.starts_with('/') ? link : parent_of(target) + "/" + link;
  }
  return value::unexpected(os(ELOOP));
}

FsResult<void> locate(const std::string& target, const CanonicalRoots* roots, Destination& out) {
  std::string path = target;
  if (!roots) {
    auto followed = follow_leaf_links(target);
    if (!followed) return value::unexpected(followed.error());
    path = std::move(*followed);
    out.dir = ::open(parent_of(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (out.dir < 0) return value::unexpected(os(errno));
  } else {
    // An existing file is checked where it really lies, its canonical path;
    // a missing one in its checked directory, never through a dangling link.
    int fd = ::open(target.c_str(), O_PATH | O_CLOEXEC);
    if (fd >= 0) {
      Fd held(fd);
      std::optional<std::string> canon = canonical_of(fd, target);
      if (!canon || !allowed(*canon, roots->paths)) return value::unexpected(outside());
      path = std::move(*canon);
    } else if (errno != ENOENT) {
      return value::unexpected(os(errno));
    }
    auto dir = checked_parent(path, *roots);
    if (!dir) return value::unexpected(dir.error().kind == FsError::NotFound ? os(ENOENT) : dir.error());
    out.dir = *dir;
  }
  out.leaf = leaf_of(path);
  struct stat st;
  if (::fstatat(out.dir, out.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (roots && S_ISLNK(st.st_mode)) return value::unexpected(outside());
    out.existing = st;
  } else if (errno != ENOENT) {
    return value::unexpected(os(errno));
  }
  return {};
}

// Something that is not a regular file (a device, a FIFO) cannot be
// replaced by renaming: it is written in place.
FsResult<void> write_in_place(const Destination& d, std::string_view bytes) {
  if (S_ISDIR(d.existing->st_mode)) return value::unexpected(os(EISDIR));
  int fd = ::openat(d.dir, d.leaf.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return value::unexpected(os(errno));
  Fd held(fd);
  return replace_contents(fd, bytes);
}

}  // namespace

// The new contents go to a temporary file beside the target, are flushed to
// the disk and then renamed over it, so a reader, a crash or a kill sees
// the old file or the new one, never a mix; the old file's mode is kept.
FsResult<void> write_file(const std::string& target, std::string_view bytes, const CanonicalRoots* roots) {
  if (has_nul(target)) return value::unexpected(os(EINVAL));
  Destination d;
  if (auto found = locate(target, roots, d); !found) return value::unexpected(found.error());
  if (d.existing && !S_ISREG(d.existing->st_mode)) return write_in_place(d, bytes);
  diag::remove_stale_temporaries(d.dir, d.leaf);
  if (d.existing) {
    // What a plain write would refuse is refused: a rename would replace a
    // file its owner made read-only.
    if (::faccessat(d.dir, d.leaf.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 &&
        (errno == EACCES || errno == EPERM))
      return value::unexpected(os(errno));
    // A file with other names is written where it is: a rename would give
    // this name a new file and leave the others with the old contents.
    if (d.existing->st_nlink > 1) return write_in_place(d, bytes);
  }
  static unsigned serial = 0;
  std::string temp;
  int fd = -1;
  std::optional<diag::TemporaryGuard> guard;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = diag::temporary_name(d.leaf, ++serial);
    guard.emplace(d.dir, temp);
    fd = ::openat(d.dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) guard.reset();
    // A writable file in a directory this process may not add to is still
    // written, in place as before.
    if (fd < 0 && errno == EACCES && d.existing) return write_in_place(d, bytes);
    if (fd < 0 && errno != EEXIST) return value::unexpected(os(errno));
  }
  if (fd < 0) return value::unexpected(os(EEXIST));
  int err = 0;
  {
    Fd held(fd);
    if (d.existing && ::fchmod(fd, d.existing->st_mode & 07777) != 0) err = errno;
    if (!err && !write_all(fd, bytes)) err = errno;
    if (!err && ::fsync(fd) != 0) err = errno;
  }
  if (!err && ::renameat(d.dir, temp.c_str(), d.dir, d.leaf.c_str()) != 0) err = errno;
  if (err) {
    ::unlinkat(d.dir, temp.c_str(), 0);
    return value::unexpected(os(err));
  }
  return {};
}

FsResult<std::vector<value::HostDirEntry>> list_directory(const std::string& target, const CanonicalRoots* roots) {
  if (has_nul(target)) return value::unexpected(os(EINVAL));
  int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return value::unexpected(os(errno));
  if (roots && !inside(fd, target, *roots)) {
    ::close(fd);
    return value::unexpected(outside());
  }
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int err = errno;
    ::close(fd);
    return value::unexpected(os(err));
  }
  std::vector<value::HostDirEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) {
      int err = errno;
      if (err != 0) {
        ::closedir(dir);
        return value::unexpected(os(err));
      }
      break;
    }
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      int err = errno;
      ::closedir(dir);
      return value::unexpected(os(err));
    }
    value::HostDirEntry entry;
    entry.name = diag::to_text_lossy(name);
    if (S_ISREG(st.st_mode)) {
      entry.kind = "file";
      if (st.st_size >= 0) entry.size_bytes = static_cast<int64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
      entry.kind = "directory";
    } else if (S_ISLNK(st.st_mode)) {
      entry.kind = "symlink";
    } else {
      entry.kind = "other";
    }
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const value::HostDirEntry& a, const value::HostDirEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace quarn::host_native
