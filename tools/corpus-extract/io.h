// The file-system reads of the corpus tools: whole regular files as UTF-8
// text, sorted directory listings, and the I/O errors they give as values.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace quarn::corpus {

// An I/O failure as its display text ("No such file or directory (os error
// 2)", "<path>: unparseable line: ...").
struct IoError {
  std::string message;
};

template <class T>
using IoResult = std::variant<T, IoError>;

// The whole file as text. Only regular files are read (a FIFO or a device
// is an error, never a wait), and the text must be valid UTF-8.
IoResult<std::string> read_text(const std::string& path);

struct DirEntry {
  std::string name;
  // Whether the entry is a directory, symbolic links followed (a dangling
  // link is not one).
  bool is_dir = false;
  // The directory's identity, for walks that must not loop.
  unsigned long long dev = 0, ino = 0;
};

// The entries of `dir` other than "." and "..", sorted by name bytes, so
// that everything built from a listing comes in a reproducible order.
IoResult<std::vector<DirEntry>> list_dir(const std::string& dir);

// Whether `path` names a regular file, symbolic links followed.
bool is_regular_file(const std::string& path);

// Device and inode of a directory, links followed.
struct DirId {
  unsigned long long dev = 0, ino = 0;
  bool operator==(const DirId&) const = default;
};
IoResult<DirId> dir_id(const std::string& dir);

// Every non-directory entry below `top`, as paths relative to `base`
// (`top` itself empty for `base`): a directory's files in listing order
// before those of its subdirectories, which are taken last-listed first.
// Directories are followed through symbolic links, never into a loop. A
// strict walk fails on the first directory it cannot list or on a loop; a
// lenient one passes over them.
enum class Walk { Strict, Lenient };
IoResult<std::vector<std::string>> walk_files(const std::string& base, const std::string& top, Walk mode);

}  // namespace quarn::corpus
