// One connection of the development server, from its first byte to its
// response. Every wait is bounded: the head by one deadline for the whole
// of it, each part of the response by the same span, and the closing
// exchange by a short linger; a connection can hold the server no longer.
#include "quarn_build/dev_http.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "quarn_build/artifact_fs.h"
#include "quarn_diag/str_cat.h"
#include "quarn_diag/utf8.h"

namespace quarn::build {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using diag::str_cat;

namespace {

struct MimeRow {
  std::string_view extension;
  std::string_view type;
};
constexpr MimeRow kMimeTypes[] = {
#define DEV_MIME(extension, type) {extension, type},
#include "quarn_build/dev_mime.def"
#undef DEV_MIME
};

// After its response the server reads what the peer still sends, for this
// long at most, so that closing with unread bytes does not reset the
// connection under a response the peer has not read yet.
constexpr std::chrono::milliseconds kLinger{250};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The next whitespace-separated word of `text` from `at`, or empty.
std::string_view next_word(std::string_view text, size_t& at) {
  while (at < text.size() && is_blank(text[at])) ++at;
  const size_t start = at;
  while (at < text.size() && !is_blank(text[at])) ++at;
  return text.substr(start, at - start);
}

// Waits until `fd` is ready for `events` or `deadline` passes: 1 ready (or
// in a state the next call reports), 0 timed out, -1 failed (errno).
int wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : n;
  }
}

enum class Arrival : uint8_t { Complete, TooLarge, TimedOut, Closed, Failed };

Arrival read_head(int fd, RequestHead& head, int& err) {
  const Clock::time_point deadline = Clock::now() + kDevRequestDeadline;
  char buf[4096];
  for (;;) {
    const int ready = wait_ready(fd, POLLIN, deadline);
    if (ready < 0) {
      err = errno;
      return Arrival::Failed;
    }
    if (ready == 0) return Arrival::TimedOut;
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      err = errno;
      return Arrival::Failed;
    }
    if (n == 0) return Arrival::Closed;
    switch (head.add(std::string_view(buf, static_cast<size_t>(n)))) {
      case RequestHead::State::Complete: return Arrival::Complete;
      case RequestHead::State::TooLarge: return Arrival::TooLarge;
      case RequestHead::State::Reading: break;
    }
  }
}

// Ends the sending side, then reads until the peer closes or the linger
// ends.
void finish_connection(int fd) {
  if (::shutdown(fd, SHUT_WR) != 0) return;
  const Clock::time_point deadline = Clock::now() + kLinger;
  char buf[4096];
  while (wait_ready(fd, POLLIN, deadline) > 0) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return;
  }
}

}  // namespace

std::optional<uint16_t> parse_dev_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<uint16_t>(value);
}

RequestHead::State RequestHead::add(std::string_view bytes) {
  if (state_ != State::Reading) return state_;
  // One byte past the limit tells a head that ends in time from one that
  // does not; nothing more is kept.
  size_t at = bytes_.size();
  bytes_.append(bytes.substr(0, kDevHeadLimit + 1 - bytes_.size()));
  for (; at < bytes_.size(); ++at) {
    if (bytes_[at] != '\n') continue;
    const size_t length = at - line_start_;
    if (length == 0 || (length == 1 && bytes_[line_start_] == '\r')) {
      end_ = line_start_;
      state_ = at < kDevHeadLimit ? State::Complete : State::TooLarge;
      return state_;
    }
    line_start_ = at + 1;
  }
  if (bytes_.size() > kDevHeadLimit) state_ = State::TooLarge;
  return state_;
}

std::string_view RequestHead::text() const {
  std::string_view all = bytes_;
  return state_ == State::Complete ? all.substr(0, end_) : all;
}

DevRequest route_dev_request(std::string_view head) {
  DevRequest request;
  if (head.find('\0') != std::string_view::npos || !diag::is_valid_utf8(head)) return request;
  const std::string_view line = head.substr(0, head.find('\n'));
  size_t at = 0;
  const std::string_view method = next_word(line, at);
  const std::string_view target = next_word(line, at);
  if (method != "GET" && method != "HEAD") {
    request.answer = DevRequest::Answer::MethodNotAllowed;
    return request;
  }
  request.head_only = method == "HEAD";
  std::string_view path = target.substr(0, target.find('?'));
  if (path == kDevVersionPath) {
    request.answer = DevRequest::Answer::Version;
    return request;
  }
  request.answer = DevRequest::Answer::BadPath;
  if (path.find_first_of("%\\") != std::string_view::npos) return request;
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    if (part == "." || part == "..") return request;
    start = slash + 1;
  }
  request.answer = DevRequest::Answer::File;
  request.path = std::string(path);
  return request;
}

std::variant<fs::path, int> resolve_dev_file(const fs::path& dir, std::string_view rel) {
  int err = 0;
  std::optional<fs::path> root = canonical_path(dir, err);
  if (!root) return 404;
  std::optional<fs::path> file = canonical_path(*root / rel, err);
  if (!file) return 404;
  // Inside by whole components: "/dev/web-app2" is not inside "/dev/web-app".
  const std::string& r = root->native();
  const std::string& f = file->native();
  const bool inside = f.size() > r.size() && f.starts_with(r) && (r.back() == '/' || f[r.size()] == '/');
  if (!inside) return 400;
  auto st = lstat_path(*file);
  if (!st || !S_ISREG(st.value().st_mode)) return 400;
  return *std::move(file);
}

std::string_view web_mime(const fs::path& path) {
  // The extension as the platform's path rules take it: after the last
  // dot of the file name, unless that dot starts the name.
  const std::string& text = path.native();
  const size_t slash = text.rfind('/');
  const std::string_view name = std::string_view(text).substr(slash == std::string::npos ? 0 : slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0 && name != "..") {
    const std::string_view extension = name.substr(dot + 1);
    for (const MimeRow& row : kMimeTypes)
      if (row.extension == extension) return row.type;
  }
  return "application/octet-stream";
}

std::string_view http_reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "Error";
  }
}

std::string http_response_head(int status, std::string_view content_type, size_t length) {
  return str_cat({"HTTP/1.1 ", std::to_string(status), " ", http_reason(status), "\r\nContent-Type: ", content_type,
                  "\r\nContent-Length: ", std::to_string(length),
                  "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n"});
}

std::optional<std::string> write_http(int fd, int status, std::string_view content_type, std::string_view body,
                                      bool head_only) {
  const std::string head = http_response_head(status, content_type, body.size());
  iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                    {const_cast<char*>(body.data()), head_only ? 0 : body.size()}};
  size_t first = 0;
  while (first < 2) {
    if (parts[first].iov_len == 0) {
      ++first;
      continue;
    }
    msghdr message{};
    message.msg_iov = parts + first;
    message.msg_iovlen = 2 - first;
    // A peer that is gone is an error here, never a signal that ends the
    // server.
    const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return os_error_text(errno);
      const int ready = wait_ready(fd, POLLOUT, Clock::now() + kDevRequestDeadline);
      if (ready < 0) return os_error_text(errno);
      if (ready == 0) return std::string("the client took no more of the response within 2 seconds");
      continue;
    }
    for (size_t left = static_cast<size_t>(sent); left > 0 && first < 2;) {
      const size_t step = std::min(left, parts[first].iov_len);
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + step;
      parts[first].iov_len -= step;
      left -= step;
      if (parts[first].iov_len == 0) ++first;
    }
  }
  return std::nullopt;
}

void serve_dev_connection(int fd, const fs::path& dir, uint64_t version, const ErrorWriter& write_err) {
  const auto failed = [&](std::string_view why) { write_err(str_cat({"quarn: dev request failed: ", why, "\n"})); };
  RequestHead head;
  int err = 0;
  DevRequest request;
  switch (read_head(fd, head, err)) {
    case Arrival::TimedOut:
      failed("no whole request head arrived within 2 seconds");
      return;
    case Arrival::Failed:
      failed(os_error_text(err));
      return;
    case Arrival::Closed:
      // A peer that stopped sending after part of a head is answered on
      // what it sent.
      if (head.empty()) {
        failed("the connection closed before a request arrived");
        return;
      }
      request = route_dev_request(head.text());
      break;
    case Arrival::TooLarge:
      break;  // a bad request
    case Arrival::Complete:
      request = route_dev_request(head.text());
      break;
  }
  int status = 400;
  std::string_view type = kDevPlainText;
  std::string body;
  switch (request.answer) {
    case DevRequest::Answer::Version:
      status = 200;
      body = std::to_string(version);
      break;
    case DevRequest::Answer::BadRequest: body = "bad request"; break;
    case DevRequest::Answer::MethodNotAllowed:
      status = 405;
      body = "method not allowed";
      break;
    case DevRequest::Answer::BadPath: body = "bad path"; break;
    case DevRequest::Answer::File: {
      std::variant<fs::path, int> resolved = resolve_dev_file(dir, request.path);
      if (const int* refused = std::get_if<int>(&resolved)) {
        status = *refused;
        body = status == 404 ? "not found" : "bad path";
        break;
      }
      const fs::path& path = std::get<fs::path>(resolved);
      auto bytes = read_whole_file(path, O_NOFOLLOW);
      if (!bytes) {
        failed(bytes.error());
        return;
      }
      status = 200;
      type = web_mime(path);
      body = std::move(bytes.value());
      break;
    }
  }
  if (auto error = write_http(fd, status, type, body, request.head_only)) {
    failed(*error);
    return;
  }
  finish_connection(fd);
}

}  // namespace quarn::build
