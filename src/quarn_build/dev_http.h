// The development server's HTTP side, apart from its loop: the `--port`
// text, the request head read from a connection within one deadline, the
// routing of a request to the version endpoint or to a file of the
// development directory, the content types, and the one response every
// connection gets before it is closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quarn_build/native_build.h"

namespace quarn::build {

// A request head may take this many bytes, its empty line included, and
// must arrive whole within the deadline however slowly its bytes come.
inline constexpr size_t kDevHeadLimit = 16384;
inline constexpr std::chrono::milliseconds kDevRequestDeadline{2000};

// The path whose answer is the development build's version counter.
inline constexpr std::string_view kDevVersionPath = "/__quarn_version";
// The content type of the version and of every error answer.
inline constexpr std::string_view kDevPlainText = "text/plain; charset=utf-8";

// `--port`: an optional "+", then decimal digits of a value from 1 to 65535.
std::optional<uint16_t> parse_dev_port(std::string_view text);

// A request head as its bytes arrive. It ends at its first empty line (a
// line feed, optionally after a carriage return, right after the previous
// line's); what follows it is not read. More than `kDevHeadLimit` bytes
// before the head ends make it too large.
class RequestHead {
 public:
  enum class State : uint8_t { Reading, Complete, TooLarge };

  State add(std::string_view bytes);
  State state() const { return state_; }
  // The head without its empty line once complete; before that, what has
  // arrived.
  std::string_view text() const;
  bool empty() const { return bytes_.empty(); }

 private:
  std::string bytes_;
  size_t line_start_ = 0;  // where the line being read began
  size_t end_ = 0;         // the head's length once complete
  State state_ = State::Reading;
};

// What the server does for one request.
struct DevRequest {
  enum class Answer : uint8_t {
    Version,           // 200, the counter
    File,              // `path` below the development directory
    BadRequest,        // 400 "bad request": a head too large, not UTF-8 or holding NUL
    MethodNotAllowed,  // 405 "method not allowed"
    BadPath,           // 400 "bad path"
  };
  Answer answer = Answer::BadRequest;
  bool head_only = false;  // a HEAD request: the answer without its body
  std::string path;        // "/"-separated, plain names only
};

// The answer to a complete head: the method (exactly "GET" or "HEAD") and
// the target are the first two words of its first line; the path is the
// target up to any "?". A path with "%" or "\" is bad; so is one with "."
// or ".." after its leading "/"s are dropped; nothing left names
// "index.html".
DevRequest route_dev_request(std::string_view head);

// The file `rel` names in the development directory: its canonical path;
// 404 when the directory or the file cannot be resolved; 400 when the
// file resolves outside the directory (a link out of it) or is not a
// regular file.
std::variant<std::filesystem::path, int> resolve_dev_file(const std::filesystem::path& dir, std::string_view rel);

// The content type of a file by its name's extension.
std::string_view web_mime(const std::filesystem::path& path);

// "OK", "Bad Request", "Not Found", "Method Not Allowed", or "Error".
std::string_view http_reason(int status);

// The status line and the header fields of a response of `length` bytes,
// ended by the empty line.
std::string http_response_head(int status, std::string_view content_type, size_t length);

// Sends one response on the connection `fd`; the body is left out for a
// HEAD request, its length still given. Each wait for the peer to take more
// bytes is bounded by the request deadline. The error text when the
// response could not be sent whole.
std::optional<std::string> write_http(int fd, int status, std::string_view content_type, std::string_view body,
                                      bool head_only);

// Answers the connection `fd` completely: reads its head, sends one
// response (or, when no request came whole, prints why as one
// "quarn: dev request failed: " line) and ends the sending side; the caller
// closes it.
void serve_dev_connection(int fd, const std::filesystem::path& dir, uint64_t version, const ErrorWriter& write_err);

}  // namespace quarn::build
