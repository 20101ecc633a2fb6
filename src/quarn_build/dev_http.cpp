// The request side of the development server: heads as their bytes come,
// their Host, method and path, files resolved inside the development
// directory, and the head of the response.
#include "quarn_build/dev_http.h"

#include <algorithm>
#include <cctype>

#include "quarn_build/artifact_fs.h"
#include "quarn_data/url.h"
#include "quarn_diag/str_cat.h"
#include "quarn_diag/utf8.h"

namespace quarn::build {

namespace fs = std::filesystem;
using diag::str_cat;

namespace {

struct MimeRow {
  std::string_view extension;
  std::string_view type;
};
// web_mime scans these rows from the top and returns the first match, so when two rows share an
// extension, the earlier one wins.
constexpr MimeRow kMimeTypes[] = {
#define DEV_MIME(extension, type) {extension, type},
#include "quarn_build/dev_mime.def"
#undef DEV_MIME
};

// Wider than is_ows: CR, LF, VT and FF count too, so next_word stops at the CR that ends a request
// line.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The next whitespace-separated word of `text` from `at`, or empty.
std::string_view next_word(std::string_view text, size_t& at) {
  while (at < text.size() && is_blank(text[at])) ++at;
  // `at` is left just past the word, so successive calls walk the line. Once the text runs out,
  // the result is an empty view.
  const size_t start = at;
  while (at < text.size() && !is_blank(text[at])) ++at;
  return text.substr(start, at - start);
}

bool is_ows(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && is_ows(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ows(text.back())) text.remove_suffix(1);
  return text;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds ASCII letters only, so the result does not depend on the process's locale.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Nothing when the header fields after the request line hold exactly one
// Host, well formed, which names this server; else the refusal: BadRequest
// for none, several, a field name with a blank in it or a folded line (each
// lets two readers of the head see different hosts) and for a value that is
// no host at all, MisdirectedHost for another server's.
std::optional<DevRequest::Answer> host_refusal(std::string_view head, uint16_t port) {
  // Being optional separates no Host seen from a Host with an empty value, which
  // dev_host_well_formed then rejects because its name is empty.
  std::optional<std::string_view> host;
  // Starting at the first line break skips the request line. A head without any line break has no
  // fields and ends as BadRequest.
  size_t at = head.find('\n');
  while (at != std::string_view::npos) {
    const size_t start = at + 1;
    // `at` moves on before any `continue` below, so a skipped line cannot stall the loop. On the
    // last line it becomes npos, which ends the loop after that line is handled.
    at = head.find('\n', start);
    std::string_view line = head.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (is_ows(line.front())) return DevRequest::Answer::BadRequest;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    // "Host : localhost" is refused here rather than passed over as some unknown field.
    if (std::any_of(name.begin(), name.end(), is_blank)) return DevRequest::Answer::BadRequest;
    if (!equals_ignoring_case(name, "host")) continue;
    // A second Host is refused even when it repeats the first one's value.
    if (host) return DevRequest::Answer::BadRequest;
    host = trim_ows(line.substr(colon + 1));
  }
  if (!host || !dev_host_well_formed(*host)) return DevRequest::Answer::BadRequest;
  if (!dev_host_allowed(*host, port)) return DevRequest::Answer::MisdirectedHost;
  return std::nullopt;
}

}  // namespace

std::optional<uint16_t> parse_dev_port(std::string_view text) {
  // One leading plus is accepted: "+8080" gives 8080, while "+" alone is left empty and gives
  // nothing.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checked after each digit, so the value never exceeds 65535 before the next multiplication
    // and cannot overflow, however long the text is.
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<uint16_t>(value);
}

void RequestHead::clear() {
  // A large buffer is given back instead of staying with an idle slot; up to 4096 bytes of
  // capacity are kept for the next connection that uses the slot.
  if (bytes_.capacity() > 4096) std::string().swap(bytes_);
  bytes_.clear();
  line_start_ = end_ = 0;
  state_ = State::Reading;
}

RequestHead::State RequestHead::add(std::string_view bytes) {
  // Complete and TooLarge are final until clear(); bytes that arrive later are dropped.
  if (state_ != State::Reading) return state_;
  // One byte past the limit tells a head that ends in time from one that
  // does not; nothing more is kept.
  size_t at = bytes_.size();
  // While the state is Reading, at most kDevHeadLimit bytes are held, so this subtraction cannot
  // wrap below zero.
  bytes_.append(bytes.substr(0, kDevHeadLimit + 1 - bytes_.size()));
  // Only the new bytes are scanned. `line_start_` persists between calls, so a blank line split
  // across two reads is still found.
  for (; at < bytes_.size(); ++at) {
    if (bytes_[at] != '\n') continue;
    const size_t length = at - line_start_;
    // A blank line, ended by LF or CRLF, closes the head. For "GET / HTTP/1.1\r\n\r\n" the second
    // line starts at 16 and its LF is at 17, so the length is 1, the byte at 16 is CR, and `end_`
    // becomes 16.
    if (length == 0 || (length == 1 && bytes_[line_start_] == '\r')) {
      end_ = line_start_;
      // `at` is the index of the last byte, so a head of exactly kDevHeadLimit bytes, blank line
      // included, still fits.
      state_ = at < kDevHeadLimit ? State::Complete : State::TooLarge;
      return state_;
    }
    line_start_ = at + 1;
  }
  if (bytes_.size() > kDevHeadLimit) state_ = State::TooLarge;
  return state_;
}

// Before completion this returns all bytes so far, which read_head uses when the peer stops
// sending early. The view points into `bytes_` and must not be used after add() or clear().
std::string_view RequestHead::text() const {
  std::string_view all = bytes_;
  return state_ == State::Complete ? all.substr(0, end_) : all;
}

bool dev_host_well_formed(std::string_view host) {
  std::string_view port_text;
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos || !data::ipv6_address(host.substr(1, close - 1))) return false;
    // The colon stays in `port_text`, as in the other branch: "[::1]:3000" leaves ":3000".
    port_text = host.substr(close + 1);
  } else {
    // The first colon splits, so "a:b:80" leaves ":b:80" and fails the digit check below.
    const size_t colon = host.find(':');
    const std::string_view name = host.substr(0, colon);
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
      const auto c = static_cast<unsigned char>(name[i]);
      if (c == '%') {
        if (i + 2 >= name.size() || !std::isxdigit(static_cast<unsigned char>(name[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(name[i + 2])))
          return false;
        i += 2;
      } else if (!std::isalnum(c) && std::string_view("-._~!$&'()*+,;=").find(static_cast<char>(c)) == std::string_view::npos) {
        return false;
      }
    }
    port_text = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
  }
  // After the host, nothing, or a colon and the port: empty (the scheme's),
  // or at most five digits naming a port that exists.
  if (port_text.empty()) return true;
  if (port_text.front() != ':') return false;
  port_text.remove_prefix(1);
  if (port_text.empty()) return true;
  // Five digits cannot overflow the sum below. Leading zeros count towards the five: "00080"
  // passes as 80, "000080" does not.
  if (port_text.size() > 5) return false;
  uint32_t value = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

bool dev_host_allowed(std::string_view host, uint16_t port) {
  std::string_view name = host, port_text;
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    // The brackets are kept, since the comparison below is with "[::1]".
    name = host.substr(0, close + 1);
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    port_text = rest.empty() ? rest : rest.substr(1);
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port_text = host.substr(colon + 1);
  }
  // Another name is refused even if it resolves to loopback, and so are other spellings of these
  // addresses.
  if (!equals_ignoring_case(name, "localhost") && name != "127.0.0.1" && name != "[::1]") return false;
  // No port (or an empty one) is the scheme's, 80.
  uint32_t value = port_text.empty() ? 80 : 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  return value == port;
}

DevRequest route_dev_request(std::string_view head, uint16_t port) {
  DevRequest request;
  // The request goes back as constructed, the same value read_head passes on for a head that is
  // too large.
  if (head.find('\0') != std::string_view::npos || !diag::is_valid_utf8(head)) return request;
  // Host is judged before the method and path, so a POST meant for another server gets 421, not
  // 405.
  if (const std::optional<DevRequest::Answer> refused = host_refusal(head, port)) {
    request.answer = *refused;
    return request;
  }
  const std::string_view line = head.substr(0, head.find('\n'));
  size_t at = 0;
  const std::string_view method = next_word(line, at);
  const std::string_view target = next_word(line, at);
  if (method != "GET" && method != "HEAD") {
    request.answer = DevRequest::Answer::MethodNotAllowed;
    return request;
  }
  // Set before the version check, so HEAD on that endpoint also gets no body.
  request.head_only = method == "HEAD";
  std::string_view path = target.substr(0, target.find('?'));
  if (path == kDevVersionPath) {
    request.answer = DevRequest::Answer::Version;
    return request;
  }
  // Set ahead of the checks so that each early return below reports a bad path; File replaces it
  // only after every part has passed.
  request.answer = DevRequest::Answer::BadPath;
  // Percent escapes are refused, not decoded, so an encoded ".." cannot slip past the comparison
  // of parts below.
  if (path.find_first_of("%\\") != std::string_view::npos) return request;
  while (path.starts_with('/')) path.remove_prefix(1);
  // With its leading slashes gone the path is relative. An absolute one would replace the root
  // when resolve_dev_file joins the two.
  if (path.empty()) path = "index.html";
  // Whole parts are compared: "a/../b" is refused, while "a..b" passes. With `<=`, the empty part
  // after a trailing slash is visited too, and then the loop ends.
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
  // For root "/dev/web-app", 12 bytes long, "/dev/web-app/a.js" has a slash at index 12 and
  // passes. A root of "/" already ends in the separator, hence the `r.back()` test. The root
  // itself is not inside, because the size must be greater.
  const bool inside = f.size() > r.size() && f.starts_with(r) && (r.back() == '/' || f[r.size()] == '/');
  if (!inside) return 400;
  auto st = lstat_path(*file);
  // A directory gets 400, not 404. The file may still change before it is opened, so respond()
  // checks its type again on the descriptor.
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
  // ".env" has its only dot at 0 and gets the fallback type; "a.tar.gz" is looked up as "gz". The
  // lookup is case-sensitive.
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
    case 421: return "Misdirected Request";
    default: return "Error";
  }
}

// The length is passed apart from any body, so a HEAD response can state the size GET would send.
// "Connection: close" matches send_more, which shuts down the sending side after one response.
std::string http_response_head(int status, std::string_view content_type, uint64_t length) {
  return str_cat({"HTTP/1.1 ", std::to_string(status), " ", http_reason(status), "\r\nContent-Type: ", content_type,
                  "\r\nContent-Length: ", std::to_string(length),
                  "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n"});
}

// The result carries either a body text or a file path, and respond() chooses by whether `file` is
// empty. BadRequest and BadPath keep the status DevAnswer starts with; the other cases set their
// own.
DevAnswer answer_dev_request(const DevRequest& request, const fs::path& dir, uint64_t version) {
  DevAnswer answer;
  switch (request.answer) {
    case DevRequest::Answer::Version:
      answer.status = 200;
      answer.body = std::to_string(version);
      break;
    case DevRequest::Answer::BadRequest: answer.body = "bad request"; break;
    case DevRequest::Answer::MisdirectedHost:
      answer.status = 421;
      answer.body = "misdirected request";
      break;
    case DevRequest::Answer::MethodNotAllowed:
      answer.status = 405;
      answer.body = "method not allowed";
      break;
    case DevRequest::Answer::BadPath: answer.body = "bad path"; break;
    case DevRequest::Answer::File: {
      std::variant<fs::path, int> resolved = resolve_dev_file(dir, request.path);
      if (const int* refused = std::get_if<int>(&resolved)) {
        answer.status = *refused;
        answer.body = answer.status == 404 ? "not found" : "bad path";
        break;
      }
      answer.status = 200;
      answer.file = std::get<fs::path>(std::move(resolved));
      break;
    }
  }
  return answer;
}

}  // namespace quarn::build
