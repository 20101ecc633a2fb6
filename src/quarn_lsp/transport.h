// The language server's framing: messages of header lines, an empty line and
// a body of exactly `Content-Length` bytes, read from one buffered reader and
// written as one checked write each.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::lsp {

// A body larger than this ends the server: the buffer grows as bytes arrive,
// so a header alone can never make it allocate, and no editor sends this much.
inline constexpr size_t kMaxBodyBytes = 1073741824;
// A header line longer than this ends the server rather than buffering an
// endless line.
inline constexpr size_t kMaxHeaderLine = 65536;

struct ReadOutcome {
  // `NotUtf8`: a whole body that is not UTF-8, read past so that the next
  // message can be read.
  enum Kind { Body, End, Failure, NotUtf8 } kind;
  // The body, or the failure message or the UTF-8 defect (without
  // "quarn lsp: ").
  std::string text;
};

// Standard input (or any descriptor) behind one 8 KiB buffer shared by the
// header lines and the bodies.
class MessageReader {
 public:
  explicit MessageReader(int fd) : fd_(fd) {}
  ReadOutcome read_message();

 private:
  // Refills the buffer; 0 at end of input, -1 with errno on failure.
  long fill();
  // One line up to and including its LF (or to the end of input); false with
  // `error` set on failure.
  bool read_line(std::string& line, std::string& error);

  int fd_;
  char buffer_[8192];
  size_t pos_ = 0, end_ = 0;
};

// Writes "Content-Length: {n}\r\n\r\n{body}" in full; the failure message
// ("cannot write response: ...") on failure.
std::optional<std::string> write_lsp_message(int fd, std::string_view body);

// How a byte string fails to be UTF-8, worded as the transport reports it:
// "invalid utf-8 sequence of {n} bytes from index {i}" or "incomplete utf-8
// byte sequence from index {i}"; none for valid UTF-8.
std::optional<std::string> utf8_defect(std::string_view bytes);

}  // namespace quarn::lsp
