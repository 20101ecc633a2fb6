// Whole-file reads and directory listings over POSIX, errors as values.
#include "corpus-extract/io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "quarn_diag/os_error.h"
#include "quarn_diag/utf8.h"

namespace quarn::corpus {

IoResult<std::string> read_text(const std::string& path) {
  // Non-blocking, so that opening a FIFO without a writer returns at once;
  // the type check below then refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return IoError{diag::os_error_text(errno)};
  // The type is checked on the open descriptor, not on the path, so it is that of the very file
  // read below.
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    int err = errno;
    ::close(fd);
    return IoError{diag::os_error_text(err)};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return IoError{S_ISDIR(st.st_mode) ? diag::os_error_text(EISDIR) : "not a regular file"};
  }
  std::string text;
  // The size is only a hint to avoid regrowth; the loop reads until end of file, even if the file
  // has grown or shrunk since.
  text.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is simply tried again.
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return IoError{diag::os_error_text(err)};
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // Checked once on the whole text, since a multi-byte character may be split between two reads.
  if (!diag::is_valid_utf8(text)) return IoError{"stream did not contain valid UTF-8"};
  return text;
}

IoResult<std::vector<DirEntry>> list_dir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return IoError{diag::os_error_text(errno)};
  std::vector<DirEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on every round because the stat call below may leave a value in it.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      int err = errno;
      ::closedir(d);
      if (err != 0) return IoError{diag::os_error_text(err)};
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry{name};
    struct stat st;
    // A failed stat is not an error of the listing: the entry, such as a dangling link, stays in
    // it as a non-directory.
    if (::stat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      entry.is_dir = true;
      entry.dev = st.st_dev;
      entry.ino = st.st_ino;
    }
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Does not check the type, so an existing plain file gets an id as well; in walk_files the listing
// that follows then reports the error.
IoResult<DirId> dir_id(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return IoError{diag::os_error_text(errno)};
  return DirId{st.st_dev, st.st_ino};
}

namespace {

// A directory still to list, with the directories above it on the walk's
// path: meeting one of those again means a symbolic link made a loop.
struct Pending {
  std::string path;
  std::vector<DirId> above;
};

// An empty `dir` adds no slash, so walking from an empty `top` gives "a/b" and not "/a/b".
std::string join(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

IoError at(const std::string& rel, IoError err) { return IoError{diag::to_text_lossy(rel) + ": " + err.message}; }

}  // namespace

// Uses an explicit stack instead of recursion. Subdirectories are pushed in listing order and
// taken from the back, which gives the last-listed-first order.
IoResult<std::vector<std::string>> walk_files(const std::string& base, const std::string& top, Walk mode) {
  auto top_id = dir_id(join(base, top));
  if (auto* err = std::get_if<IoError>(&top_id)) {
    if (mode == Walk::Lenient) return std::vector<std::string>{};
    return at(top, *err);
  }
  std::vector<std::string> files;
  // The chain starts with the id of `top` itself, so a link back to it is caught as well.
  std::vector<Pending> stack{{top, {std::get<DirId>(top_id)}}};
  while (!stack.empty()) {
    // Moved out before the pop, as the pushes below may reallocate the stack.
    Pending dir = std::move(stack.back());
    stack.pop_back();
    auto listed = list_dir(join(base, dir.path));
    if (auto* err = std::get_if<IoError>(&listed)) {
      if (mode == Walk::Lenient) continue;
      return at(dir.path, *err);
    }
    for (const DirEntry& e : std::get<std::vector<DirEntry>>(listed)) {
      std::string rel = join(dir.path, e.name);
      if (!e.is_dir) {
        files.push_back(std::move(rel));
        continue;
      }
      DirId id{e.dev, e.ino};
      // Only directories above this one are compared, not every one visited. Two links to the same
      // directory elsewhere are no loop, and its files are then listed under both paths.
      if (std::find(dir.above.begin(), dir.above.end(), id) != dir.above.end()) {
        if (mode == Walk::Lenient) continue;
        return IoError{diag::to_text_lossy(rel) + ": directory loop through a symbolic link"};
      }
      // Each subdirectory carries its own copy of the chain, so siblings do not count as being
      // above one another.
      std::vector<DirId> above = dir.above;
      above.push_back(id);
      stack.push_back({std::move(rel), std::move(above)});
    }
  }
  return files;
}

}  // namespace quarn::corpus
