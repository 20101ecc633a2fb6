// File-system steps shared by managed output directories and build
// workspaces: platform error texts, whole-file reads, synced new files,
// directory creation that records what it made, and tree removal that never
// follows a symbolic link.
#pragma once

#include <sys/stat.h>

#include <cerrno>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_data/result.h"
#include "quarn_diag/os_error.h"

namespace quarn::build {

// "No such file or directory (os error 2)": how the driver prints a platform error.
using diag::os_error_text;

// A path between backquotes, as messages name it.
std::string quoted(const std::filesystem::path& path);

// The metadata of a path, without (`lstat`) or with (`stat`) following a
// final symbolic link; the error number on failure.
quarn::data::Result<struct stat, int> lstat_path(const std::filesystem::path& path);
quarn::data::Result<struct stat, int> stat_path(const std::filesystem::path& path);

// A file time in nanoseconds, for comparing what two looks at a file saw.
inline int64_t nanos_of(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

inline bool is_missing(int err) { return err == ENOENT || err == ENOTDIR; }

// The path with every link resolved (`realpath`); the error number on
// failure in `err`.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path, int& err);

// Reads a whole regular file. A directory fails with the platform's "is a
// directory" error, and other kinds of file fail too, so a FIFO can never
// block a reader. `open_flags` are added to the open (O_NOFOLLOW for a reader
// that must not follow a link swapped in after it looked).
quarn::data::Result<std::string, std::string> read_whole_file(const std::filesystem::path& path, int open_flags = 0);

// The same, when the text must be UTF-8 ("stream did not contain valid UTF-8").
quarn::data::Result<std::string, std::string> read_text_file(const std::filesystem::path& path);

// Creates a new file (failing when anything is there), writes every byte and
// flushes it to stable storage. A file this call created is removed again
// when writing fails. `keep_fd`, when given, receives the open descriptor
// instead of closing it; it then holds an exclusive advisory lock (flock),
// taken before the first byte was written.
std::optional<std::string> write_new_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                                          int* keep_fd = nullptr);

// Creates or truncates a file and writes every byte; a symbolic link at the
// name is refused, never followed.
std::optional<std::string> overwrite_file(const std::filesystem::path& path, std::string_view bytes);

// Whether `name` is a temporary that an interrupted replacement of one of
// `files` left beside it (".FILE.PID.N.tmp").
bool is_replacement_leftover(std::string_view name, std::span<const std::string_view> files);

// Replaces a file atomically: the bytes go to a new temporary sibling
// (".NAME.PID.NANOS.tmp", flushed, removed on failure or a signal), which is
// then renamed over the name; a symbolic link there is replaced, never
// followed. An existing file's permission bits are kept.
std::optional<std::string> replace_file(const std::filesystem::path& path, std::string_view bytes);

// Creates a directory and its missing ancestors with `mode` (before the
// umask). An existing directory, or a symbolic link to one, is fine; an
// existing file of another kind fails with the platform's "exists" error.
// Every directory this call made is appended to `created`, outermost first.
std::optional<std::string> make_directories(const std::filesystem::path& path, mode_t mode,
                                            std::vector<std::filesystem::path>* created = nullptr);

// A walk of a directory tree: `file` is called for every entry that is not
// a directory (with the descriptor of the directory holding it), `left` for
// every directory below the top once everything inside it was walked (with
// the descriptor of its parent); each returns 0 or an error number, which
// ends the walk.
struct TreeWalk {
  std::function<int(int dir, const char* name)> file;
  std::function<int(int dir, const char* name)> left;
};
// Where a walk stopped: the error number (0 when `message` says it) and the
// path it was at.
struct TreeWalkFailure {
  int err = 0;
  std::filesystem::path where;
  std::string message;
};
// Walks the directory `top` depth first through directory descriptors,
// never following a symbolic link and at any depth (no path is built).
std::optional<TreeWalkFailure> walk_tree(const std::filesystem::path& top, const TreeWalk& walk);

// Removes a path without following any symbolic link: a file or link is
// unlinked, a directory emptied depth first through directory descriptors
// (at any depth) and removed. The result tells whether anything was there.
quarn::data::Result<bool, std::string> remove_tree(const std::filesystem::path& path);

// An exclusive lock on a directory, held until the object goes: flock on the
// directory itself, so nothing is added to it, and the system drops it when
// the process ends however it ends.
class DirectoryLock {
 public:
  // Creates `dir` with its missing ancestors (0777 before the umask) and
  // locks it; when another process holds the lock, `on_wait` is called once
  // and the lock is then waited for.
  static quarn::data::Result<DirectoryLock, std::string> take(const std::filesystem::path& dir,
                                                              const std::function<void()>& on_wait);
  DirectoryLock(DirectoryLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DirectoryLock& operator=(DirectoryLock&&) = delete;
  DirectoryLock(const DirectoryLock&) = delete;
  ~DirectoryLock();

 private:
  explicit DirectoryLock(int fd) : fd_(fd) {}
  int fd_;
};

// The process id and the wall clock in nanoseconds since the Unix epoch (0
// when the clock reads earlier), for unique names.
uint32_t process_id();
uint64_t epoch_nanos();

}  // namespace quarn::build
