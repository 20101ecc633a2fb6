// Textual field scanning over a message body.
#include "quarn_lsp/scan.h"

#include "quarn_data/hex.h"
#include "quarn_diag/json_text.h"
#include "quarn_diag/utf8.h"

#include <vector>

namespace quarn::lsp {

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skip_space(std::string_view body, size_t at) {
  while (at < body.size() && is_json_space(body[at])) ++at;
  return at;
}

// After a key's closing quote: where the value begins when a colon follows.
std::optional<size_t> after_colon(std::string_view body, size_t at) {
  at = skip_space(body, at);
  if (at >= body.size() || body[at] != ':') return std::nullopt;
  return skip_space(body, at + 1);
}

std::optional<uint32_t> hex4(std::string_view body, size_t at) {
  if (at + 4 > body.size()) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    int d = data::hex_digit(body[i]);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

// The id's value start in the outermost object, or none.
std::optional<size_t> outer_id_value(std::string_view body) {
  size_t at = skip_space(body, 0);
  if (at >= body.size() || body[at] != '{') return std::nullopt;
  size_t depth = 0;
  while (at < body.size()) {
    char c = body[at];
    if (c == '"') {
      size_t start = at++;
      while (at < body.size() && body[at] != '"') at += body[at] == '\\' ? 2 : 1;
      if (at >= body.size()) return std::nullopt;
      ++at;
      if (depth == 1 && body.substr(start, at - start) == "\"id\"") {
        if (auto value = after_colon(body, at)) return value;
      }
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') {
      if (depth <= 1) return std::nullopt;
      --depth;
    }
    ++at;
  }
  return std::nullopt;
}

// The end of the JSON string literal at `at` (just past its closing
// quote), or none when it is malformed.
std::optional<size_t> string_end(std::string_view body, size_t at) {
  ++at;
  while (at < body.size()) {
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
  if (body[at] == '0') {
    ++at;
  } else {
    const size_t end = digits(at);
    if (end == at) return std::nullopt;
    at = end;
  }
  if (at < body.size() && body[at] == '.') {
    const size_t end = digits(at + 1);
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
  for (std::string_view word : {std::string_view("true"), std::string_view("false"), std::string_view("null")})
    if (c == word[0]) return body.substr(at, word.size()) == word ? std::optional<size_t>(at + word.size()) : std::nullopt;
  return number_end(body, at);
}

// The end of the JSON value at `at` (blanks before it skipped), or none
// when it is malformed. Iterative: containers nest as deep as the body says.
std::optional<size_t> value_end(std::string_view body, size_t at) {
  std::vector<char> open;  // the containers around, innermost last
  at = skip_space(body, at);
  for (;;) {
    // A value begins here.
    if (at < body.size() && (body[at] == '{' || body[at] == '[')) {
      const char c = body[at];
      at = skip_space(body, at + 1);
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
      if (open.empty()) return at;
      at = skip_space(body, at);
      if (at >= body.size()) return std::nullopt;
      const char c = body[at];
      if (c == (open.back() == '{' ? '}' : ']')) {
        open.pop_back();
        ++at;
        continue;
      }
      if (c != ',') return std::nullopt;
      at = skip_space(body, at + 1);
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
  return end && skip_space(body, *end) == body.size();
}

std::optional<FieldLocation> json_field_value_start(std::string_view body, std::string_view key) {
  std::string needle;
  needle.reserve(key.size() + 2);
  needle.push_back('"');
  needle.append(key);
  needle.push_back('"');
  size_t from = 0;
  for (;;) {
    size_t hit = body.find(needle, from);
    if (hit == std::string_view::npos) return std::nullopt;
    if (auto value = after_colon(body, hit + needle.size())) return FieldLocation{*value, hit};
    from = hit + 1;
  }
}

std::optional<uint32_t> json_u32_field(std::string_view body, std::string_view key) {
  auto field = json_field_value_start(body, key);
  if (!field) return std::nullopt;
  size_t at = field->value;
  uint64_t n = 0;
  size_t digits = 0;
  while (at < body.size() && body[at] >= '0' && body[at] <= '9') {
    n = n * 10 + static_cast<uint64_t>(body[at] - '0');
    if (n > UINT32_MAX) return std::nullopt;
    ++at;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<uint32_t>(n);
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
      if (stop == std::string_view::npos) return std::nullopt;
      out.append(body.substr(at, stop - at));
      at = stop;
      continue;
    }
    if (at + 1 >= body.size()) return std::nullopt;
    char e = body[at + 1];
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

std::optional<std::string> json_string_field(std::string_view body, std::string_view key) {
  auto field = json_field_value_start(body, key);
  if (!field) return std::nullopt;
  auto decoded = parse_json_string(body, field->value);
  if (!decoded) return std::nullopt;
  return std::move(decoded->text);
}

std::optional<std::string> lsp_request_id(std::string_view body) {
  auto start = outer_id_value(body);
  if (!start || *start >= body.size()) return std::nullopt;
  if (body[*start] == '"') {
    auto decoded = parse_json_string(body, *start);
    if (!decoded) return std::nullopt;
    std::string out;
    diag::push_json_string(out, decoded->text);
    return out;
  }
  // An object or an array is taken whole, so that the reply echoes JSON.
  if (body[*start] == '{' || body[*start] == '[') {
    auto end = value_end(body, *start);
    if (!end) return std::nullopt;
    return std::string(body.substr(*start, *end - *start));
  }
  size_t end = *start;
  while (end < body.size() && !is_json_space(body[end]) && body[end] != ',' && body[end] != ']' && body[end] != '}')
    ++end;
  if (end == *start) return std::nullopt;
  return std::string(body.substr(*start, end - *start));
}

}  // namespace quarn::lsp
