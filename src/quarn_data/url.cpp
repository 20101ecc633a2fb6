// The URL parser. Its steps run in a fixed order and the first failure is
// the answer, so a text with several faults always gives the same message.
#include "quarn_data/url.h"

#include <tuple>

#include "quarn_diag/utf8.h"

namespace quarn::data {

namespace {

using Parsed = Result<UrlParts, std::string>;

// The White_Space property and the control characters (category Cc).
bool space_or_control(char32_t c) {
  // The first range takes in the space along with the control characters. The second runs from DEL
  // through the C1 controls to the no-break space.
  if (c <= 0x20 || (c >= 0x7F && c <= 0xA0)) return true;
  return c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Changes ASCII letters only and does not depend on the locale. Bytes of other characters pass
// through.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// (text before the first `c`, text after it when there is one)
std::pair<std::string_view, std::optional<std::string_view>> split_once_char(std::string_view s, char c) {
  const size_t at = s.find(c);
  // A missing `c` and a `c` with nothing after it stay distinct: `a` gives nullopt, `a?` split at
  // `?` gives an empty view. The canonical URL depends on this to keep a bare `?` or `#`.
  if (at == std::string_view::npos) return {s, std::nullopt};
  return {s.substr(0, at), s.substr(at + 1)};
}

// One to four hex digits, as a group of an IPv6 address is written.
bool hex_group(std::string_view s) {
  if (s.empty() || s.size() > 4) return false;
  for (char c : s)
    if (hex_value(c) < 0) return false;
  return true;
}

// A decimal octet without a leading zero, 0 to 255.
bool dec_octet(std::string_view s) {
  // The length limit also keeps `n` at 999 or less. `0` passes, while `01` and `256` fail.
  if (s.empty() || s.size() > 3 || (s.size() > 1 && s[0] == '0')) return false;
  int n = 0;
  for (char c : s) {
    if (!ascii_digit(c)) return false;
    n = n * 10 + (c - '0');
  }
  return n <= 255;
}

bool ipv4_address(std::string_view s) {
  // Takes three octets that each end in a dot, and the rest must be the fourth. For `1.2.3.4.5`
  // the rest is `4.5`, which fails on its dot.
  for (int i = 0; i < 3; ++i) {
    const size_t dot = s.find('.');
    if (dot == std::string_view::npos || !dec_octet(s.substr(0, dot))) return false;
    s.remove_prefix(dot + 1);
  }
  return dec_octet(s);
}

// The groups of one side of an IPv6 address (empty, or groups between
// colons, the last of them an IPv4 address when `ipv4_last` allows it),
// counted in 16-bit pieces; -1 when malformed.
int ipv6_pieces(std::string_view s, bool ipv4_last) {
  if (s.empty()) return 0;
  int pieces = 0;
  for (;;) {
    const size_t colon = s.find(':');
    const std::string_view group = s.substr(0, colon);
    if (colon == std::string_view::npos) {
      if (ipv4_last && group.find('.') != std::string_view::npos) return ipv4_address(group) ? pieces + 2 : -1;
      return hex_group(group) ? pieces + 1 : -1;
    }
    // An empty group fails here or at the end of the text, so a leading, trailing or doubled colon
    // makes the side malformed.
    if (!hex_group(group)) return -1;
    ++pieces;
    s.remove_prefix(colon + 1);
  }
}

}  // namespace

bool ipv6_address(std::string_view s) {
  const size_t gap = s.find("::");
  // Without `::` all eight pieces have to be written out.
  if (gap == std::string_view::npos) return ipv6_pieces(s, true) == 8;
  const std::string_view after = s.substr(gap + 2);
  // IPv4 form is allowed only on the right, where the address ends. A second `::` leaves an empty
  // group in `after`, so the right side gives -1.
  const int left = ipv6_pieces(s.substr(0, gap), false), right = ipv6_pieces(after, true);
  // At most 7, because `::` has to stand for at least one piece. `::1` gives 0 + 1 and passes.
  return left >= 0 && right >= 0 && left + right <= 7;
}

bool valid_url_scheme(std::string_view s) {
  if (s.empty() || !ascii_letter(s[0])) return false;
  for (char c : s)
    if (!ascii_letter(c) && !ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

Result<std::string, std::string> percent_decode_component(std::string_view s) {
  using R = Result<std::string, std::string>;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // A plus sign means a space in query text. A literal plus has to be written as `%2B`.
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // The escape needs three characters, counted from the `%`. The test also keeps the two reads
      // below inside the text.
      if (s.size() - i < 3) return R::err("URL.parse: dangling percent escape");
      // Exactly two hex digits: a sign is not a digit, so "%+1" is refused.
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return R::err("URL.parse: invalid percent escape");
      // For `%41` this is 4 * 16 + 1 = 65, the letter A.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  // Checked on the whole result, since one character may be spread over several escapes: `%C3%A9`
  // is valid although neither byte is on its own.
  if (!diag::is_valid_utf8(out)) return R::err("URL.parse: invalid UTF-8 percent escape");
  return R::ok(std::move(out));
}

Result<UrlQueryPairs, std::string> parse_url_query(std::optional<std::string_view> raw) {
  using R = Result<UrlQueryPairs, std::string>;
  UrlQueryPairs pairs;
  // A missing query and an empty one both give no pairs. Without this test an empty query would
  // yield one pair of empty strings.
  if (!raw || raw->empty()) return R::ok(std::move(pairs));
  std::string_view rest = *raw;
  for (;;) {
    const auto [part, more] = split_once_char(rest, '&');
    // Splits before decoding, so `%26` and `%3D` stay part of a key or value. Only the first `=`
    // counts: `a=b=c` gives `a` and `b=c`, and a part without `=` gets an empty value.
    const auto [key, value] = split_once_char(part, '=');
    auto k = percent_decode_component(key);
    if (!k) return R::err(std::move(k).error());
    auto v = percent_decode_component(value.value_or(std::string_view()));
    if (!v) return R::err(std::move(v).error());
    // Pairs keep their order, and repeated keys are all kept. An empty part, as in `a&&b`, adds a
    // pair of empty strings.
    pairs.emplace_back(std::move(k).value(), std::move(v).value());
    if (!more) break;
    rest = *more;
  }
  return R::ok(std::move(pairs));
}

Parsed parse_url_text(std::string_view text) {
  bool clean = !text.empty();
  for (size_t i = 0; clean && i < text.size();) clean = !space_or_control(diag::decode_at(text, i));
  if (!clean) return Parsed::err("URL.parse: URL is empty or contains whitespace/control characters");
  // The scheme ends at the first colon, and later ones belong to the rest, so a port cannot be
  // mistaken for it.
  const auto [scheme, after_scheme] = split_once_char(text, ':');
  if (!after_scheme) return Parsed::err("URL.parse: missing scheme");
  if (!valid_url_scheme(scheme)) return Parsed::err("URL.parse: invalid scheme");
  UrlParts u;
  u.scheme = lower_ascii(scheme);
  // The fragment is cut off before the query is looked for, because a `?` after `#` belongs to the
  // fragment. `s:p#a?b` has fragment `a?b` and no query.
  const auto [before_fragment, fragment] = split_once_char(*after_scheme, '#');
  const auto [rest, query] = split_once_char(before_fragment, '?');
  if (rest.starts_with("//")) {
    const std::string_view after = rest.substr(2);
    const size_t slash = after.find('/');
    const std::string_view authority = after.substr(0, slash);
    u.path = slash == std::string_view::npos ? std::string("/") : std::string(after.substr(slash));
    if (authority.empty() || authority.find('@') != std::string_view::npos)
      return Parsed::err("URL.parse: authority must contain a host and no userinfo");
    // A host in brackets is an IPv6 address; only a port may follow it.
    std::string_view host;
    std::optional<std::string_view> port;
    if (authority.starts_with('[')) {
      const size_t close = authority.find(']');
      // `close` is at least 1, because the text starts with `[`, so the length cannot wrap. Empty
      // brackets fail as an address.
      if (close == std::string_view::npos || !ipv6_address(authority.substr(1, close - 1)))
        return Parsed::err("URL.parse: invalid IPv6 address");
      // The host keeps its brackets, so the authority can be put together again: `[::1]:80` gives
      // host `[::1]` and port `80`.
      host = authority.substr(0, close + 1);
      const std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return Parsed::err("URL.parse: invalid port");
        port = after.substr(1);
      }
    } else {
      // Splits at the first colon. A further one lands in the port and is refused there as a
      // non-digit.
      std::tie(host, port) = split_once_char(authority, ':');
      if (host.empty()) return Parsed::err("URL.parse: host is empty");
    }
    if (port) {
      // A colon with nothing after it is an error, not a missing port.
      bool digits = !port->empty();
      for (char c : *port) digits = digits && ascii_digit(c);
      if (!digits) return Parsed::err("URL.parse: invalid port");
    }
    u.host = lower_ascii(host);
    u.authority = port ? *u.host + ":" + std::string(*port) : *u.host;
  } else {
    u.path = rest;
  }
  auto pairs = parse_url_query(query);
  if (!pairs) return Parsed::err(std::move(pairs).error());
  u.query = std::move(pairs).value();
  if (fragment) u.fragment = std::string(*fragment);
  // The one extra byte is for the `/` that may have been added as the path. Nothing else makes the
  // text longer.
  u.canonical.reserve(text.size() + 1);
  u.canonical += u.scheme;
  u.canonical += ':';
  if (u.authority) u.canonical += "//" + *u.authority;
  u.canonical += u.path;
  if (query) u.canonical += "?" + std::string(*query);
  if (fragment) u.canonical += "#" + std::string(*fragment);
  return Parsed::ok(std::move(u));
}

}  // namespace quarn::data
