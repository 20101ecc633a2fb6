// Textual field scanning over a message body.
#include "quarn_lsp/scan.h"

#include "quarn_data/hex.h"
#include "quarn_diag/json_text.h"
#include "quarn_diag/utf8.h"

#include <vector>

namespace quarn::lsp {

namespace {

// Exactly the four blanks JSON allows. `std::isspace` would also take a vertical tab or a form
// feed, and so accept text that is not JSON.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// When nothing but blanks is left the result is `body.size()`, so callers test the bound before
// they index.
size_t skip_space(std::string_view body, size_t at) {
  while (at < body.size() && is_json_space(body[at])) ++at;
  return at;
}

// After a key's closing quote: where the value begins when a colon follows.
std::optional<size_t> after_colon(std::string_view body, size_t at) {
  at = skip_space(body, at);
  if (at >= body.size() || body[at] != ':') return std::nullopt;
  // The value may turn out to begin at `body.size()`, as in `{"a":`. Whoever reads the value has
  // to notice that there is none.
  return skip_space(body, at + 1);
}

std::optional<uint32_t> hex4(std::string_view body, size_t at) {
  if (at + 4 > body.size()) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    int d = data::hex_digit(body[i]);
    if (d < 0) return std::nullopt;
    // Each digit shifts the ones before it by four bits: `00e9` goes 0, 0, 14, then 14 * 16 + 9 =
    // 233.
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

// The end of the JSON string literal at `at` (just past its closing
// quote), or none when it is malformed.
std::optional<size_t> string_end(std::string_view body, size_t at) {
  // Steps over the opening quote without testing it: callers have already seen a `"` at `at`.
  ++at;
  while (at < body.size()) {
    // Unsigned, so that the bytes of a multi-byte UTF-8 character (0x80 and up) do not turn
    // negative where `char` is signed and fail the control character test below.
    const unsigned char c = static_cast<unsigned char>(body[at]);
    if (c == '"') return at + 1;
    if (c < 0x20) return std::nullopt;
    if (c != '\\') {
      ++at;
      continue;
    }
    if (at + 1 >= body.size()) return std::nullopt;
    const char e = body[at + 1];
    if (e == 'u') {
      // Only the four digits are checked here. Whether surrogates pair up is left to
      // parse_json_string, so a string can pass this scan and still not decode.
      if (!hex4(body, at + 2)) return std::nullopt;
      at += 6;
    } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
      at += 2;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The end of the JSON number at `at`, or none.
std::optional<size_t> number_end(std::string_view body, size_t at) {
  auto digits = [&](size_t from) {
    size_t to = from;
    while (to < body.size() && body[to] >= '0' && body[to] <= '9') ++to;
    return to;
  };
  if (at < body.size() && body[at] == '-') ++at;
  if (at >= body.size()) return std::nullopt;
  // A leading zero stands alone. For `012` the number ends after the `0`, and the caller then
  // refuses the `1` it finds where a comma, a closer or the end should be.
  if (body[at] == '0') {
    ++at;
  } else {
    const size_t end = digits(at);
    if (end == at) return std::nullopt;
    at = end;
  }
  if (at < body.size() && body[at] == '.') {
    const size_t end = digits(at + 1);
    // At least one digit must follow the point, so `1.` is malformed; the exponent below is held
    // to the same rule.
    if (end == at + 1) return std::nullopt;
    at = end;
  }
  if (at < body.size() && (body[at] == 'e' || body[at] == 'E')) {
    ++at;
    if (at < body.size() && (body[at] == '+' || body[at] == '-')) ++at;
    const size_t end = digits(at);
    if (end == at) return std::nullopt;
    at = end;
  }
  return at;
}

// The end of the scalar (string, number, literal) at `at`, or none.
std::optional<size_t> scalar_end(std::string_view body, size_t at) {
  if (at >= body.size()) return std::nullopt;
  const char c = body[at];
  if (c == '"') return string_end(body, at);
  // The first letter settles which word it must be, so `nul` is refused at once instead of being
  // tried as a number. What follows the word is the caller's to judge.
  for (std::string_view word : {std::string_view("true"), std::string_view("false"), std::string_view("null")})
    if (c == word[0]) return body.substr(at, word.size()) == word ? std::optional<size_t>(at + word.size()) : std::nullopt;
  return number_end(body, at);
}

// The end of the JSON value at `at` (blanks before it skipped), or none
// when it is malformed. Iterative: containers nest as deep as the body says.
std::optional<size_t> value_end(std::string_view body, size_t at) {
  std::vector<char> open;  // the containers around, innermost last
  at = skip_space(body, at);
  // Each outer pass starts at the beginning of a value, and the inner loop runs once a value has
  // ended. For `[1,{"a":2}]`, `[` is opened, `1` ends and the comma leads to the next pass; `{` is
  // opened and its key passed, `2` ends, then `}` and `]` close in turn and 11 is returned.
  for (;;) {
    // A value begins here.
    if (at < body.size() && (body[at] == '{' || body[at] == '[')) {
      const char c = body[at];
      at = skip_space(body, at + 1);
      // An empty container is a whole value already. Testing for the closer only here, right after
      // the opener, is what keeps `[1,]` out: after a comma the next pass wants a value and finds
      // `]`.
      if (at < body.size() && body[at] == (c == '{' ? '}' : ']')) {
        ++at;
      } else {
        open.push_back(c);
        if (c == '{') {
          if (at >= body.size() || body[at] != '"') return std::nullopt;
          auto key = string_end(body, at);
          if (!key) return std::nullopt;
          auto colon = after_colon(body, *key);
          if (!colon) return std::nullopt;
          at = *colon;
        }
        continue;
      }
    } else {
      auto end = scalar_end(body, at);
      if (!end) return std::nullopt;
      at = *end;
    }
    // A value ended: close what it ends, or go on to the next member.
    for (;;) {
      // With no container open, the value that ended is the one asked for. Text after it is not
      // looked at.
      if (open.empty()) return at;
      at = skip_space(body, at);
      if (at >= body.size()) return std::nullopt;
      const char c = body[at];
      // Only the closer of the innermost container counts, so `[1}` falls through to the comma
      // test and is refused.
      if (c == (open.back() == '{' ? '}' : ']')) {
        open.pop_back();
        ++at;
        continue;
      }
      if (c != ',') return std::nullopt;
      at = skip_space(body, at + 1);
      // Inside an object a comma must bring another key, which also refuses `{"a":1,}`. Passing
      // the key and colon here leaves `at` on a value, as the outer loop expects.
      if (open.back() == '{') {
        if (at >= body.size() || body[at] != '"') return std::nullopt;
        auto key = string_end(body, at);
        if (!key) return std::nullopt;
        auto colon = after_colon(body, *key);
        if (!colon) return std::nullopt;
        at = *colon;
      }
      break;
    }
  }
}

}  // namespace

bool json_well_formed(std::string_view body) {
  auto end = value_end(body, 0);
  // value_end stops at the end of the first value, so something like `{} x` is caught only by this
  // comparison.
  return end && skip_space(body, *end) == body.size();
}

std::optional<DecodedString> parse_json_string(std::string_view body, size_t start) {
  if (start >= body.size() || body[start] != '"') return std::nullopt;
  std::string out;
  size_t at = start + 1;
  while (at < body.size()) {
    char c = body[at];
    if (c == '"') return DecodedString{std::move(out), at + 1};
    if (c != '\\') {
      // Copy the run up to the next quote or backslash in one go.
      size_t stop = body.find_first_of("\"\\", at);
      // With neither a quote nor a backslash ahead, the literal is never closed.
      if (stop == std::string_view::npos) return std::nullopt;
      out.append(body.substr(at, stop - at));
      at = stop;
      continue;
    }
    if (at + 1 >= body.size()) return std::nullopt;
    char e = body[at + 1];
    // Moves past the escape letter before the switch, so the `u` case finds its digits at `at`.
    at += 2;
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        auto unit = hex4(body, at);
        if (!unit) return std::nullopt;
        at += 4;
        char32_t cp = *unit;
        // A low surrogate is valid only as the second half of a pair, which the branch below
        // consumes together with the first.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (at + 2 > body.size() || body[at] != '\\' || body[at + 1] != 'u') return std::nullopt;
          auto low = hex4(body, at + 2);
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
          at += 6;
          cp = 0x10000 + ((cp & 0x3FF) << 10) + (*low & 0x3FF);
        }
        diag::append_utf8(out, cp);
        break;
      }
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<size_t> json_member(std::string_view body, size_t object, std::string_view key) {
  size_t at = skip_space(body, object);
  if (at >= body.size() || body[at] != '{') return std::nullopt;
  at = skip_space(body, at + 1);
  while (at < body.size() && body[at] == '"') {
    const std::optional<size_t> key_end = string_end(body, at);
    if (!key_end) return std::nullopt;
    // `*key_end` is past the closing quote, so both quotes are taken off the length: with `"id"`
    // at 1 the key ends at 5, and 5 - 1 - 2 leaves the two letters.
    std::string_view raw = body.substr(at + 1, *key_end - at - 2);
    bool same = raw == key;
    // A key written with escapes is compared as it reads.
    if (!same && raw.find('\\') != std::string_view::npos)
      if (std::optional<DecodedString> decoded = parse_json_string(body, at)) same = decoded->text == key;
    const std::optional<size_t> value = after_colon(body, *key_end);
    if (!value) return std::nullopt;
    if (same) return value;
    // The value is skipped whole, nested objects included, so the next key read belongs to this
    // object again.
    const std::optional<size_t> end = value_end(body, *value);
    if (!end) return std::nullopt;
    at = skip_space(body, *end);
    if (at >= body.size() || body[at] != ',') return std::nullopt;
    at = skip_space(body, at + 1);
  }
  return std::nullopt;
}

std::optional<size_t> json_path(std::string_view body, size_t from, std::initializer_list<std::string_view> keys) {
  // With no keys the answer is `from` itself, past its blanks. A step that lands on something
  // other than an object ends the walk, since json_member finds nothing there.
  std::optional<size_t> at = skip_space(body, from);
  for (std::string_view key : keys) {
    at = json_member(body, *at, key);
    if (!at) return std::nullopt;
  }
  return at;
}

// Takes an optional so that the result of a path lookup can be passed straight in: a missing field
// reads as an empty list.
std::vector<size_t> json_elements(std::string_view body, std::optional<size_t> array) {
  std::vector<size_t> out;
  if (!array) return out;
  size_t at = skip_space(body, *array);
  if (at >= body.size() || body[at] != '[') return out;
  at = skip_space(body, at + 1);
  while (at < body.size() && body[at] != ']') {
    out.push_back(at);
    const std::optional<size_t> end = value_end(body, at);
    // The start of the malformed element is already in the list and stays there.
    if (!end) return out;
    at = skip_space(body, *end);
    if (at < body.size() && body[at] == ',') at = skip_space(body, at + 1);
  }
  return out;
}

std::optional<uint32_t> json_u32_at(std::string_view body, size_t at) {
  at = skip_space(body, at);
  uint64_t n = 0;
  size_t digits = 0;
  while (at < body.size() && body[at] >= '0' && body[at] <= '9') {
    n = n * 10 + static_cast<uint64_t>(body[at] - '0');
    // Tested after every digit, so `n` is at most 4294967295 before the next multiplication and a
    // run of digits of any length cannot overflow 64 bits.
    if (n > UINT32_MAX) return std::nullopt;
    ++at;
    ++digits;
  }
  // A sign, a quote or any other kind of value stops the loop before its first digit and ends up
  // here.
  if (digits == 0) return std::nullopt;
  // `1.5` and `1e3` are numbers, but not whole ones written as such.
  if (at < body.size() && (body[at] == '.' || body[at] == 'e' || body[at] == 'E')) return std::nullopt;
  return static_cast<uint32_t>(n);
}

std::optional<std::string> json_string_at(std::string_view body, size_t at) {
  std::optional<DecodedString> decoded = parse_json_string(body, skip_space(body, at));
  if (!decoded) return std::nullopt;
  return std::move(decoded->text);
}

std::optional<bool> json_bool_at(std::string_view body, size_t at) {
  at = skip_space(body, at);
  // At the very end of the body `substr` gives an empty view, which matches neither word; it would
  // throw only for an offset beyond the end.
  if (body.substr(at, 4) == "true") return true;
  if (body.substr(at, 5) == "false") return false;
  return std::nullopt;
}

namespace {

Envelope refused(Envelope::Kind kind, std::string why) {
  Envelope out{kind, {}, "null", std::nullopt, std::move(why)};
  return out;
}

// The id at `at` as JSON text for a reply, or none when it is not a
// string, a number or null.
std::optional<std::string> id_text(std::string_view body, size_t at) {
  // Indexed without a bound test: the caller passes the start of a member's value in a body
  // already found well formed.
  if (body[at] == '"') {
    std::optional<DecodedString> decoded = parse_json_string(body, at);
    if (!decoded) return std::nullopt;
    std::string out;
    diag::push_json_string(out, decoded->text);
    return out;
  }
  if (body.substr(at, 4) == "null") return std::string("null");
  if (body[at] != '-' && (body[at] < '0' || body[at] > '9')) return std::nullopt;
  const std::optional<size_t> end = number_end(body, at);
  if (!end) return std::nullopt;
  // The number's own spelling is copied, not its value, so a large or fractional id goes back
  // unchanged.
  return std::string(body.substr(at, *end - at));
}

}  // namespace

Envelope lsp_envelope(std::string_view body) {
  using Kind = Envelope::Kind;
  // This has to come first: it guarantees that `body[start]` below exists and that the member
  // lookups walk sound JSON.
  if (!json_well_formed(body)) return refused(Kind::ParseError, "parse error: the message is not JSON");
  const size_t start = skip_space(body, 0);
  if (body[start] == '[')
    return refused(Kind::InvalidRequest,
                   "invalid request: a batch (an array of messages) is not served; send each message in a frame of "
                   "its own");
  if (body[start] != '{') return refused(Kind::InvalidRequest, "invalid request: a message must be a JSON object");
  Envelope out{Kind::Notification, {}, "null", json_member(body, start, "params"), {}};
  const std::optional<size_t> id = json_member(body, start, "id");
  // The member's presence decides, not its value: `"id":null` beside a method still makes a
  // request, answered with the id `null`.
  if (id) {
    std::optional<std::string> text = id_text(body, *id);
    if (!text) return refused(Kind::InvalidRequest, "invalid request: `id` must be a string, a number or null");
    out.id = std::move(*text);
  }
  const std::optional<size_t> method = json_member(body, start, "method");
  if (!method) {
    // What the client sends back for a request of the server's.
    if (id && (json_member(body, start, "result") || json_member(body, start, "error"))) {
      out.kind = Kind::Response;
      return out;
    }
    Envelope bad = refused(Kind::InvalidRequest, "invalid request: `method` must be a string");
    // refused() sets the id to `null`. The one read above is put back so that the error reply
    // names the message it answers; without an id it is `null` anyway.
    bad.id = std::move(out.id);
    return bad;
  }
  std::optional<std::string> name = json_string_at(body, *method);
  if (!name) {
    Envelope bad = refused(Kind::InvalidRequest, "invalid request: `method` must be a string");
    bad.id = std::move(out.id);
    return bad;
  }
  out.method = std::move(*name);
  out.kind = id ? Kind::Request : Kind::Notification;
  return out;
}

// The body is never scanned for an id here, so the error goes out under `null`.
Envelope lsp_not_utf8(std::string_view defect) {
  return refused(Envelope::Kind::ParseError, "parse error: the message is not UTF-8 (" + std::string(defect) + ")");
}

}  // namespace quarn::lsp
