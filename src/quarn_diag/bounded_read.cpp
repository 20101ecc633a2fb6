// The bounded read loop (POSIX).
#include "quarn_diag/bounded_read.h"

#include <unistd.h>

#include <cerrno>

#include "quarn_diag/source_map.h"

namespace quarn::diag {

BoundedRead read_bounded(int fd, size_t expected) {
  BoundedRead out;
  out.text.reserve(expected);
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // An interrupted read delivered no bytes, so repeating it loses nothing.
      if (errno == EINTR) continue;
      out.error = errno;
      return out;
    }
    if (n == 0) return out;
    out.text.append(buf, static_cast<size_t>(n));
    // Tested after the append, so a text of exactly MAX_SOURCE_LEN passes, and one reported as too
    // long may exceed it by up to a buffer.
    if (out.text.size() > MAX_SOURCE_LEN) {
      out.too_long = true;
      return out;
    }
  }
}

}  // namespace quarn::diag
