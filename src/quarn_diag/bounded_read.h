// Reading a whole source file from an open descriptor without ever holding
// more than a source map accepts: the one read loop of the front end's files.
#pragma once

#include <cstddef>
#include <string>

namespace quarn::diag {

struct BoundedRead {
  std::string text;
  int error = 0;          // errno of a failed read; 0 otherwise
  bool too_long = false;  // the file holds more than MAX_SOURCE_LEN bytes
};

// Reads `fd` to its end (retrying interrupted reads), `expected` being the
// size known beforehand; stops as soon as the text passes MAX_SOURCE_LEN,
// since a file may grow while it is read.
BoundedRead read_bounded(int fd, size_t expected);

}  // namespace quarn::diag
