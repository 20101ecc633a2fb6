// The development server's HTTP side, apart from its connections: the
// `--port` text, the request head as its bytes arrive, the routing of a
// request (its Host, its method and its path) to the version endpoint or to
// a file of the development directory, the content types, and the head of
// the one response every connection gets before it is closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quarn::build {

// A request head may take this many bytes, its empty line included, and
// must arrive whole within the deadline however slowly its bytes come. A
// response must not stall for longer than the deadline either.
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
  // Ready for the next connection; a large buffer is given back rather
  // than kept for every connection after it.
  void clear();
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
    BadRequest,        // 400 "bad request": a head too large, not UTF-8, holding NUL,
                       // without exactly one Host, or with a Host that is no host
    MisdirectedHost,   // 421 "misdirected request": a Host that names another server
    MethodNotAllowed,  // 405 "method not allowed"
    BadPath,           // 400 "bad path"
  };
  Answer answer = Answer::BadRequest;
  bool head_only = false;  // a HEAD request: the answer without its body
  std::string path;        // "/"-separated, plain names only
};

// The answer to a complete head of a request to the server on loopback
// port `port`. Its Host must be well formed and name this server (below):
// a web page whose name an attacker points at 127.0.0.1 (DNS rebinding)
// reads nothing. The method (exactly "GET" or "HEAD") and the target are the first two words
// of its first line; the path is the target up to any "?". A path with "%"
// or "\" is bad; so is one with "." or ".." after its leading "/"s are
// dropped; nothing left names "index.html".
DevRequest route_dev_request(std::string_view head, uint16_t port);

// Whether a Host value is a host at all: a registered name (letters,
// digits, `-._~`, the sub-delimiters and percent escapes; an IPv4 address
// is one) or an IPv6 address in brackets, then optionally a colon and a
// port, empty or of at most five digits from 1 to 65535.
bool dev_host_well_formed(std::string_view host);

// Whether a Host value names the server on loopback port `port`:
// `localhost`, `127.0.0.1` or `[::1]` (in any case), with that port, which
// may be left out only when it is 80.
bool dev_host_allowed(std::string_view host, uint16_t port);

// The file `rel` names in the development directory: its canonical path;
// 404 when the directory or the file cannot be resolved; 400 when the
// file resolves outside the directory (a link out of it) or is not a
// regular file.
std::variant<std::filesystem::path, int> resolve_dev_file(const std::filesystem::path& dir, std::string_view rel);

// The content type of a file by its name's extension.
std::string_view web_mime(const std::filesystem::path& path);

// "OK", "Bad Request", "Not Found", "Method Not Allowed", "Misdirected
// Request", or "Error".
std::string_view http_reason(int status);

// The status line and the header fields of a response of `length` bytes,
// ended by the empty line.
std::string http_response_head(int status, std::string_view content_type, uint64_t length);

// What answers one request: a status with a text body, or a file of the
// development directory (its canonical path), sent with its content type.
struct DevAnswer {
  int status = 400;
  std::string body;            // the text of a status without a file
  std::filesystem::path file;  // when not empty, the body is this file's bytes
};

// The answer to `request` from the development directory `dir` while the
// version counter is `version`. A file is resolved (never opened) here.
DevAnswer answer_dev_request(const DevRequest& request, const std::filesystem::path& dir, uint64_t version);

}  // namespace quarn::build
