// The leaf-vector runner's JSON reader.
#include "mini_json.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "quarn_diag/utf8.h"

namespace quarn::value::testing {
namespace {

// Recursive-descent JSON reader that moves one cursor, `pos`, over the text and fills a `Json`
// tree in place. `value` looks at the next character and hands over to the string, number or
// literal reader, or recurses for arrays and objects. A successful reader leaves `pos` just past
// what it consumed; a failing one returns false, and its callers stop at once. `parse_json` starts
// the parser and also insists that nothing but whitespace follows the value.
struct Parser {
  std::string_view s;
  size_t pos = 0;
  std::string error;

  bool fail(const std::string& what) {
    // Keeps the first message only, so the innermost cause and its offset survive when an outer
    // caller reports failure as well.
    if (error.empty()) error = what + " at byte " + std::to_string(pos);
    return false;
  }
  void ws() {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r')) ++pos;
  }
  bool literal(std::string_view word) {
    // `substr` shortens the count near the end of the text, so a cut-off word such as `tru`
    // compares unequal instead of reading past the end.
    if (s.substr(pos, word.size()) != word) return fail("expected " + std::string(word));
    pos += word.size();
    return true;
  }
  bool hex4(uint32_t& out) {
    if (pos + 4 > s.size()) return fail("short \\u escape");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s[pos++];
      // Each digit shifts the earlier ones up by four bits: `00e9` gives 0, 0, 0xe, 0xe9.
      out <<= 4;
      if (c >= '0' && c <= '9') out |= c - '0';
      else if (c >= 'a' && c <= 'f') out |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') out |= c - 'A' + 10;
      else return fail("bad \\u escape");
    }
    return true;
  }
  bool string(std::string& out) {
    // The caller must make sure that `pos` is inside the text. Characters are appended to `out`,
    // so it must also start empty.
    if (s[pos] != '"') return fail("expected string");
    ++pos;
    while (true) {
      if (pos >= s.size()) return fail("unterminated string");
      char c = s[pos++];
      if (c == '"') return true;
      // The cast matters where `char` is signed: UTF-8 bytes from 0x80 up would be negative and be
      // refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return fail("control character in string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos >= s.size()) return fail("unterminated escape");
      char e = s[pos++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00) {
            uint32_t lo = 0;
            if (s.substr(pos, 2) != "\\u") return fail("lone high surrogate");
            pos += 2;
            if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return fail("bad low surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            return fail("lone low surrogate");
          }
          diag::append_utf8(out, cp);
          break;
        }
        default: return fail("unknown escape");
      }
    }
  }
  bool number(Json& out) {
    size_t start = pos;
    if (s[pos] == '-') ++pos;
    bool integral = true;
    // Takes the whole run of number characters and leaves judging its form to the conversion, so
    // `1-2` is one lexeme that fails below.
    while (pos < s.size() && std::string_view("0123456789.eE+-").find(s[pos]) != std::string_view::npos) {
      // A point or exponent makes it a `Number` even when the value is whole: `1e3` is not an
      // `Int`.
      if (s[pos] == '.' || s[pos] == 'e' || s[pos] == 'E') integral = false;
      ++pos;
    }
    std::string_view lexeme = s.substr(start, pos - start);
    if (integral) {
      out.kind = Json::Kind::Int;
      auto r = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), out.integer);
      // `ec` reports a value out of range, and the pointer check catches characters left
      // unconverted.
      if (r.ec != std::errc() || r.ptr != lexeme.data() + lexeme.size())
        return fail("integer outside the signed 64-bit range or malformed");
      return true;
    }
    out.kind = Json::Kind::Number;
    // `strtod` needs a terminating null, which a `string_view` does not guarantee.
    std::string copy(lexeme);
    char* end = nullptr;
    errno = 0;
    out.number = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size()) return fail("malformed number");
    return true;
  }
  bool value(Json& out, int depth) {
    // Bounds the recursion: the root has depth 0, and a value at depth 4001 is refused.
    if (depth > 4000) return fail("nesting too deep");
    ws();
    if (pos >= s.size()) return fail("unexpected end");
    char c = s[pos];
    // The comma expression runs only after the word has matched, and it yields true as the result.
    if (c == 'n') return literal("null") && (out.kind = Json::Kind::Null, true);
    if (c == 't') return literal("true") && (out.kind = Json::Kind::Bool, out.boolean = true, true);
    if (c == 'f') return literal("false") && (out.kind = Json::Kind::Bool, out.boolean = false, true);
    if (c == '"') {
      out.kind = Json::Kind::String;
      return string(out.text);
    }
    if (c == '[') {
      ++pos;
      out.kind = Json::Kind::Array;
      ws();
      // An empty array needs its own exit because the loop requires a value on each pass; for the
      // same reason `[1,]` is refused.
      if (pos < s.size() && s[pos] == ']') return ++pos, true;
      while (true) {
        out.items.emplace_back();
        // Parses straight into the new element. The reference stays valid because the recursion
        // appends only inside that element.
        if (!value(out.items.back(), depth + 1)) return false;
        ws();
        if (pos < s.size() && s[pos] == ',') {
          ++pos;
          continue;
        }
        if (pos < s.size() && s[pos] == ']') return ++pos, true;
        return fail("expected , or ]");
      }
    }
    if (c == '{') {
      ++pos;
      out.kind = Json::Kind::Object;
      ws();
      if (pos < s.size() && s[pos] == '}') return ++pos, true;
      while (true) {
        ws();
        std::string key;
        if (pos >= s.size() || !string(key)) return fail("expected member name");
        ws();
        if (pos >= s.size() || s[pos] != ':') return fail("expected :");
        ++pos;
        // Names are not compared, so repeated ones are all kept in source order.
        out.members.emplace_back(std::move(key), Json{});
        if (!value(out.members.back().second, depth + 1)) return false;
        ws();
        if (pos < s.size() && s[pos] == ',') {
          ++pos;
          continue;
        }
        if (pos < s.size() && s[pos] == '}') return ++pos, true;
        return fail("expected , or }");
      }
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number(out);
    return fail("unexpected character");
  }
};

}  // namespace

bool parse_json(std::string_view text, Json& out, std::string& error) {
  Parser p;
  p.s = text;
  // The readers append to what is there, so leftovers in `out` are cleared first. After a failure
  // it may hold a partial tree.
  out = Json{};
  bool ok = p.value(out, 0);
  if (ok) {
    p.ws();
    // For `1 2` the value ends after the first digit, and the error is reported at byte 2.
    if (p.pos != text.size()) ok = p.fail("trailing text");
  }
  if (!ok) error = p.error;
  return ok;
}

}  // namespace quarn::value::testing
