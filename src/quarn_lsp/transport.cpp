// Reading and writing framed messages on raw descriptors, with the
// transport's own failure messages.
#include "quarn_lsp/transport.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "quarn_diag/os_error.h"
#include "quarn_diag/utf8.h"
#include "quarn_value/white_space.h"

namespace quarn::lsp {

namespace {

// The colon is part of the prefix, so the value starts right after it. The match is
// case-sensitive, and lines without this prefix are skipped.
constexpr std::string_view kContentLength = "Content-Length:";

// An optional `+` and one or more ASCII digits, without overflow.
std::optional<uint64_t> parse_length(std::string_view v) {
  // One sign is dropped: "+12" gives 12, while "+" and "++1" give none.
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. With n at
    // 1844674407370955161, a digit of 5 reaches exactly UINT64_MAX and passes; a digit of 6 is
    // refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

ReadOutcome failure(std::string message) { return ReadOutcome{ReadOutcome::Failure, std::move(message)}; }

}  // namespace

std::optional<std::string> utf8_defect(std::string_view bytes) {
  const size_t valid = diag::valid_utf8_prefix(bytes);
  if (valid == bytes.size()) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + valid;
  const size_t left = bytes.size() - valid;
  const diag::Utf8Lead lead = diag::utf8_lead(p[0]);
  // How many bytes of the sequence were well formed before it broke; a
  // sequence cut off by the end of the bytes is incomplete instead.
  size_t good = 1;
  bool cut = false;
  // For a three-byte lead E2: the bytes E2 82 at the end of input are incomplete, E2 82 41 is an
  // invalid sequence of 2 bytes, and E2 41 one of 1. A length of 0 marks a byte that cannot start
  // a sequence and leaves the count at 1.
  if (lead.len != 0) {
    if (left < 2) {
      cut = true;
    } else if (p[1] >= lead.lo && p[1] <= lead.hi) {
      good = 2;
      while (good < lead.len && good < left && (p[good] & 0xC0) == 0x80) ++good;
      cut = good < lead.len && good == left;
    }
  }
  if (cut) return "incomplete utf-8 byte sequence from index " + std::to_string(valid);
  return "invalid utf-8 sequence of " + std::to_string(good) + " bytes from index " + std::to_string(valid);
}

// Overwrites the buffer from its start, so call it when `pos_ == end_` or unread bytes are lost.
// At end of input or on failure the positions stay as they were.
long MessageReader::fill() {
  for (;;) {
    ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
    // A signal interrupted the read before any data arrived; this is no failure, so read again.
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      pos_ = 0;
      end_ = static_cast<size_t>(n);
    }
    return static_cast<long>(n);
  }
}

// Gathers a line across as many refills as it needs; bytes after the LF stay buffered for the next
// line or the body. End of input is a success that leaves `line` empty or without its LF.
bool MessageReader::read_line(std::string& line, std::string& error) {
  line.clear();
  for (;;) {
    if (pos_ == end_) {
      long n = fill();
      if (n < 0) {
        error = diag::os_error_text(errno);
        return false;
      }
      if (n == 0) break;
    }
    const char* start = buffer_ + pos_;
    const void* lf = std::memchr(start, '\n', end_ - pos_);
    size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) + 1 : end_ - pos_;
    line.append(start, take);
    pos_ += take;
    if (lf) break;
    // Stops a line that has not ended yet; without this check the string would grow for as long as
    // no LF came.
    if (line.size() > kMaxHeaderLine) {
      error = "header line longer than " + std::to_string(kMaxHeaderLine) + " bytes";
      return false;
    }
  }
  // Covers a line whose LF came in the last chunk, which skips the check in the loop. The LF is
  // not counted: 65536 bytes plus LF pass, 65537 plus LF do not.
  if (line.size() > kMaxHeaderLine + (line.ends_with('\n') ? 1 : 0)) {
    error = "header line longer than " + std::to_string(kMaxHeaderLine) + " bytes";
    return false;
  }
  if (!diag::is_valid_utf8(line)) {
    error = "stream did not contain valid UTF-8";
    return false;
  }
  return true;
}

ReadOutcome MessageReader::read_message() {
  std::optional<uint64_t> length;
  std::string line, error;
  for (;;) {
    if (!read_line(line, error)) return failure("cannot read header: " + error);
    // Empty before stripping means end of input; a blank line still holds its LF here and is
    // recognised after the stripping below.
    if (line.empty()) {
      if (!length) return ReadOutcome{ReadOutcome::End, {}};
      return failure("unexpected EOF in LSP headers");
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) break;
    if (line.starts_with(kContentLength)) {
      std::string_view declared = value::trim_white_space(std::string_view(line).substr(kContentLength.size()));
      // A repeated header replaces the earlier value, so the last one counts.
      length = parse_length(declared);
      if (!length) return failure("invalid Content-Length `" + std::string(declared) + "`");
    }
  }
  if (!length) return failure("missing Content-Length");
  if (*length > kMaxBodyBytes)
    return failure("cannot read body: Content-Length " + std::to_string(*length) + " exceeds the limit of " +
                   std::to_string(kMaxBodyBytes) + " bytes");

  std::string body;
  const size_t want = static_cast<size_t>(*length);
  // Uses up bytes already buffered behind the headers before reading more. A length of 0 skips the
  // loop and yields an empty body.
  while (body.size() < want) {
    if (pos_ == end_) {
      long n = fill();
      if (n < 0) return failure("cannot read body: " + diag::os_error_text(errno));
      if (n == 0) return failure("cannot read body: failed to fill whole buffer");
    }
    // Capped at what the body still lacks, so the start of a following message stays in the
    // buffer.
    size_t take = std::min(want - body.size(), end_ - pos_);
    body.append(buffer_ + pos_, take);
    pos_ += take;
  }
  if (auto defect = utf8_defect(body)) return ReadOutcome{ReadOutcome::NotUtf8, std::move(*defect)};
  return ReadOutcome{ReadOutcome::Body, std::move(body)};
}

std::optional<std::string> write_lsp_message(int fd, std::string_view body) {
  std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  frame.append(body);
  size_t done = 0;
  // A write may accept part of the frame, so continue from `done` until all of it is out.
  while (done < frame.size()) {
    ssize_t n = ::write(fd, frame.data() + done, frame.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "cannot write response: " + diag::os_error_text(errno);
    done += static_cast<size_t>(n);
  }
  return std::nullopt;
}

}  // namespace quarn::lsp
