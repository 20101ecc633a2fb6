// Recursive descent over the input bytes. Positions are not tracked while
// reading: an error records its byte offset, and line and column are counted
// from the text once, when the error is reported.
#include "quarn_data/json_parser.h"

#include <memory>
#include <unordered_set>

#include "quarn_data/json_build.h"
#include "quarn_diag/utf8.h"

namespace quarn::data {
namespace {

using detail::JsonBits;
using detail::JsonDocBuilder;
using detail::JsonDocEntry;

// Bytes copied unchanged inside a string: printable ASCII except `"` and `\`.
constexpr auto kPlainStringByte = [] {
  struct Table {
    bool at[256] = {};
  } t;
  // 0x7F is in the table too, since only bytes below 0x20 count as control characters here. Bytes
  // from 0x80 up stay false, which sends them through the UTF-8 check in parse_string.
  for (int c = 0x20; c < 0x80; ++c) t.at[c] = c != '"' && c != '\\';
  return t;
}();

// Value of one hexadecimal digit in either case, or -1, which parse_hex4 turns into an error.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

class Parser {
 public:
  // Keeps a pointer into `text`, so the text must outlive the parser. The builder gets the input
  // size because it derives the size of its first chunk from it.
  explicit Parser(std::string_view text)
      : s_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()), doc_(text.size()) {}

  bool parse_document(JsonBits& out) {
    skip_ws();
    if (!parse_value(out, 0)) return false;
    skip_ws();
    if (p_ < n_) return fail(p_, "unexpected trailing characters after JSON value");
    return true;
  }

  // Call once, after parse_document has succeeded: the builder gives up the document's chunks to
  // the returned handle. If the parse failed, the builder's destructor frees them instead.
  JsonValue finish(JsonBits root) { return doc_.finish(root); }
  size_t error_offset() const { return err_off_; }
  std::string& error_message() { return err_msg_; }

 private:
  // Returns false so that a caller can record the error and leave in one statement. Callers pass
  // the false straight up, so the first error is the one reported.
  bool fail(size_t offset, std::string message) {
    err_off_ = offset;
    err_msg_ = std::move(message);
    return false;
  }

  // Length of the well-formed UTF-8 scalar at `at`, or 0.
  size_t scalar_len(size_t at) const {
    // Needs `at` < n_. Beyond ASCII, a lead byte of length 1 is rejected, and so is a sequence
    // that would run past the end, before the view over it is built.
    if (s_[at] < 0x80) return 1;
    size_t len = diag::utf8_len(s_[at]);
    if (len == 1 || at + len > n_) return 0;
    auto view = std::string_view(reinterpret_cast<const char*>(s_ + at), len);
    return diag::valid_utf8_prefix(view) == len ? len : 0;
  }

  // Consumes the scalar at p_, then fails just past it.
  bool fail_past_scalar(const char* message) {
    // Needs p_ < n_, so callers test for the end of input first. The error lands after the
    // offending character: in `{"a" 1}` the `1` is at offset 5, the error is recorded at 6 and is
    // reported as column 7.
    size_t len = scalar_len(p_);
    if (len == 0) return fail(p_, "invalid UTF-8 in input");
    p_ += len;
    return fail(p_, message);
  }

  void skip_ws() {
    while (p_ < n_) {
      unsigned char c = s_[p_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++p_;
    }
  }

  bool parse_value(JsonBits& out, uint32_t depth) {
    // `depth` is the number of containers around this value, 0 for the root. A value inside 128
    // containers passes and one inside 129 fails, which also bounds the recursion through
    // parse_array and parse_object.
    if (depth > JSON_MAX_DEPTH) return fail(p_, "JSON nesting exceeds the depth limit");
    if (p_ >= n_) return fail(n_, "unexpected end of input");
    unsigned char c = s_[p_];
    switch (c) {
      case 'n': return parse_literal("null", JsonDocBuilder::kNull, out);
      case 't': return parse_literal("true", JsonDocBuilder::kTrue, out);
      case 'f': return parse_literal("false", JsonDocBuilder::kFalse, out);
      case '"': {
        std::string_view text;
        if (!parse_string(text)) return false;
        // The builder copies the text into its node, so the next string may overwrite the scratch
        // buffer.
        out = doc_.string(text);
        return true;
      }
      case '[': return parse_array(out, depth);
      case '{': return parse_object(out, depth);
      default:
        if (c == '-' || is_digit(c)) return parse_number(out);
        // The character is quoted in the message, so it must be a whole valid scalar. Unlike
        // fail_past_scalar, the error stays at the start of the character.
        size_t len = scalar_len(p_);
        if (len == 0) return fail(p_, "invalid UTF-8 in input");
        std::string message = "unexpected character `";
        message.append(reinterpret_cast<const char*>(s_ + p_), len).append("`");
        return fail(p_, std::move(message));
    }
  }

  bool parse_literal(std::string_view word, JsonBits value, JsonBits& out) {
    // The first letter was already matched by parse_value and is simply read again. For `nulx` the
    // error is recorded at offset 4, past the `x`. What follows a complete word is left to the
    // caller, so `nullx` fails there as trailing characters.
    for (char expected : word) {
      if (p_ >= n_) return fail(n_, "invalid literal, expected `" + std::string(word) + "`");
      if (s_[p_] != static_cast<unsigned char>(expected)) {
        std::string message = "invalid literal, expected `" + std::string(word) + "`";
        size_t len = scalar_len(p_);
        if (len == 0) return fail(p_, "invalid UTF-8 in input");
        p_ += len;
        return fail(p_, std::move(message));
      }
      ++p_;
    }
    out = value;
    return true;
  }

  // The decoded text of a string: a view of the input when it holds no
  // escape, else of the reader's scratch buffer (valid until the next string).
  bool parse_string(std::string_view& text) {
    ++p_;  // the opening quotation mark
    size_t start = p_;
    while (p_ < n_ && kPlainStringByte.at[s_[p_]]) ++p_;
    // The common case ends here without a copy. If the run stopped at anything else, or at the end
    // of input, the loop below takes over and reports the error if there is one.
    if (p_ < n_ && s_[p_] == '"') {
      text = std::string_view(reinterpret_cast<const char*>(s_ + start), p_ - start);
      ++p_;
      return true;
    }
    // The plain bytes already passed over must go in first, since the returned text will now come
    // from the scratch buffer alone.
    scratch_.assign(reinterpret_cast<const char*>(s_ + start), p_ - start);
    for (;;) {
      if (p_ >= n_) return fail(n_, "unterminated string");
      unsigned char c = s_[p_];
      if (c == '"') {
        ++p_;
        text = scratch_;
        return true;
      }
      if (c == '\\') {
        if (!parse_escape(scratch_)) return false;
      } else if (c < 0x20) {
        // The offset is past the control character. For a raw line feed this means the error is
        // reported at column 1 of the following line.
        return fail(p_ + 1, "unescaped control character in string");
      } else if (c >= 0x80) {
        size_t len = scalar_len(p_);
        if (len == 0) return fail(p_, "invalid UTF-8 in input");
        scratch_.append(reinterpret_cast<const char*>(s_ + p_), len);
        p_ += len;
      }
      // Copies the next plain run in one append. It may be empty, for example between two adjacent
      // escapes.
      start = p_;
      while (p_ < n_ && kPlainStringByte.at[s_[p_]]) ++p_;
      scratch_.append(reinterpret_cast<const char*>(s_ + start), p_ - start);
    }
  }

  bool parse_escape(std::string& out) {
    ++p_;  // the backslash
    if (p_ >= n_) return fail(n_, "invalid string escape");
    char decoded;
    switch (s_[p_]) {
      case '"': decoded = '"'; break;
      case '\\': decoded = '\\'; break;
      case '/': decoded = '/'; break;
      case 'b': decoded = '\b'; break;
      case 'f': decoded = '\f'; break;
      case 'n': decoded = '\n'; break;
      case 'r': decoded = '\r'; break;
      case 't': decoded = '\t'; break;
      // The four digits are read from p_, so the `u` has to be consumed first.
      case 'u': ++p_; return parse_unicode_escape(out);
      default: return fail_past_scalar("invalid string escape");
    }
    ++p_;
    out.push_back(decoded);
    return true;
  }

  // Reads exactly four digits, so the value is at most 0xFFFF: `00e9` gives 14 * 16 + 9 = 233.
  // Digits after the fourth are ordinary string text.
  bool parse_hex4(uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ >= n_) return fail(n_, "invalid \\u escape");
      int d = hex_value(s_[p_]);
      if (d < 0) return fail_past_scalar("invalid \\u escape");
      value = value * 16 + static_cast<uint32_t>(d);
      ++p_;
    }
    return true;
  }

  bool parse_unicode_escape(std::string& out) {
    uint32_t unit;
    if (!parse_hex4(unit)) return false;
    char32_t scalar = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      for (char expected : {'\\', 'u'}) {
        if (p_ >= n_) return fail(n_, "expected a low surrogate");
        if (s_[p_] != static_cast<unsigned char>(expected)) return fail_past_scalar("expected a low surrogate");
        ++p_;
      }
      uint32_t low;
      if (!parse_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail(p_, "invalid low surrogate");
      scalar = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return fail(p_, "unexpected low surrogate");
    }
    diag::append_utf8(out, scalar);
    return true;
  }

  // Only checks the grammar and finds where the number ends. parse_value guarantees that p_ is on
  // a `-` or a digit.
  bool parse_number(JsonBits& out) {
    size_t start = p_;
    if (s_[p_] == '-') ++p_;
    if (p_ >= n_) return fail(n_, "invalid number");
    if (s_[p_] == '0') {
      ++p_;
      // A zero must be the whole integer part: `0.5` goes on, while `012` fails at offset 1, on
      // the digit after the zero.
      if (p_ < n_ && is_digit(s_[p_])) return fail(p_, "leading zeros are not allowed");
    } else if (is_digit(s_[p_])) {
      while (p_ < n_ && is_digit(s_[p_])) ++p_;
    } else {
      return fail(p_, "invalid number");
    }
    if (p_ < n_ && s_[p_] == '.') {
      ++p_;
      if (p_ >= n_ || !is_digit(s_[p_])) return fail(p_, "expected digits after the decimal point");
      while (p_ < n_ && is_digit(s_[p_])) ++p_;
    }
    if (p_ < n_ && (s_[p_] == 'e' || s_[p_] == 'E')) {
      ++p_;
      if (p_ < n_ && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
      if (p_ >= n_ || !is_digit(s_[p_])) return fail(p_, "expected digits in the exponent");
      while (p_ < n_ && is_digit(s_[p_])) ++p_;
    }
    // The text is stored as written, and the builder also works out its exact integer if it has
    // one: `1e2` keeps its spelling and reads as 100.
    out = doc_.number(std::string_view(reinterpret_cast<const char*>(s_ + start), p_ - start));
    return true;
  }

  // Elements and members collect on two work stacks shared by every level:
  // a container's own entries sit above those of the containers around it and
  // are placed into its node when it closes, so no container grows a vector
  // of its own.
  bool parse_array(JsonBits& out, uint32_t depth) {
    ++p_;
    skip_ws();
    // Marks where this array's items start. In `[1,[2,3]]` the inner array has base 1, places the
    // two items above it and cuts the stack back to one, after which the outer array pushes the
    // inner node.
    size_t base = items_.size();
    if (p_ < n_ && s_[p_] == ']') {
      ++p_;
      out = doc_.array(nullptr, 0);
      return true;
    }
    for (;;) {
      skip_ws();
      JsonBits item;
      // After a comma a value is required, so `[1,]` fails here with an unexpected `]`.
      if (!parse_value(item, depth + 1)) return false;
      items_.push_back(item);
      skip_ws();
      if (p_ >= n_) return fail(n_, "expected `,` or `]` in array");
      unsigned char c = s_[p_];
      if (c == ']') break;
      if (c != ',') return fail_past_scalar("expected `,` or `]` in array");
      ++p_;
    }
    ++p_;
    out = doc_.array(items_.data() + base, items_.size() - base);
    // Cut back only after the items are placed, because the builder reads them straight from the
    // stack.
    items_.resize(base);
    return true;
  }

  // Duplicate keys must be found as they are read, since the error reports
  // the first repeated member in text order. Small objects compare linearly;
  // larger ones switch to a hash set over work-stack indexes.
  struct KeyIndex {
    // Points at the vector and not at its elements, because the stack may reallocate as it grows.
    // Indexes stay right, since nested objects push above them and cut back to their own base.
    const std::vector<JsonDocEntry>* members;
    size_t operator()(size_t i) const { return std::hash<std::string_view>()((*members)[i].key); }
    bool operator()(size_t a, size_t b) const { return (*members)[a].key == (*members)[b].key; }
  };
  // Up to this many members are checked by scanning; the ninth moves the object to the hash set.
  static constexpr size_t kLinearKeys = 8;

  // A key is a view of the input when it holds no escape; decoded keys are
  // kept in `decoded_keys_`, whose strings do not move, until their object
  // closes.
  bool parse_key(std::string_view& key) {
    if (!parse_string(key)) return false;
    // An equal data pointer means the key was decoded into the scratch buffer. It needs a copy of
    // its own, as the next string read, often this member's value, overwrites that buffer.
    if (key.data() == scratch_.data()) {
      decoded_keys_.push_back(std::make_unique<std::string>(key));
      key = *decoded_keys_.back();
    }
    return true;
  }

  bool parse_object(JsonBits& out, uint32_t depth) {
    ++p_;
    skip_ws();
    size_t base = members_.size(), decoded_base = decoded_keys_.size();
    if (p_ < n_ && s_[p_] == '}') {
      ++p_;
      out = doc_.object(nullptr, 0);
      return true;
    }
    std::unordered_set<size_t, KeyIndex, KeyIndex> seen(0, KeyIndex{&members_}, KeyIndex{&members_});
    for (;;) {
      skip_ws();
      // A comma must be followed by another key, so `{"a":1,}` fails here on the closing brace.
      if (p_ >= n_ || s_[p_] != '"') return fail(p_, "expected a string key in object");
      std::string_view key;
      if (!parse_key(key)) return false;
      skip_ws();
      if (p_ >= n_) return fail(n_, "expected `:` after the object key");
      if (s_[p_] != ':') return fail_past_scalar("expected `:` after the object key");
      ++p_;
      skip_ws();
      JsonBits value;
      // The value is read before the key is checked, so an error inside the value is reported
      // ahead of a duplicate key.
      if (!parse_value(value, depth + 1)) return false;
      // The members recorded before this one. Objects nested in the value have already removed
      // theirs.
      size_t count = members_.size() - base;
      bool duplicate = false;
      if (count < kLinearKeys) {
        // Compare before pushing, or the new member would match itself.
        for (size_t i = base; i < members_.size() && !duplicate; ++i) duplicate = same_key(members_[i].key, key);
        members_.push_back({key, value});
      } else {
        if (count == kLinearKeys)
          for (size_t i = base; i < members_.size(); ++i) seen.insert(i);
        // Push before inserting: the set hashes an index by reading the member stored there. The
        // ninth member first loads the eight earlier indexes, then adds its own; a failed insert
        // means an equal key exists.
        members_.push_back({key, value});
        duplicate = !seen.insert(members_.size() - 1).second;
      }
      // The offset is just past the repeated member's value: `{"a":1,"a":2}` fails at offset 12,
      // column 13.
      if (duplicate) return fail(p_, "duplicate object key");
      skip_ws();
      if (p_ >= n_) return fail(n_, "expected `,` or `}` in object");
      unsigned char c = s_[p_];
      if (c == '}') break;
      if (c != ',') return fail_past_scalar("expected `,` or `}` in object");
      ++p_;
    }
    ++p_;
    // The builder may reorder this range while sorting by key, which is harmless as `seen` is no
    // longer consulted. It relies on the keys being unique and does not merge repeats.
    out = doc_.object(members_.data() + base, members_.size() - base);
    members_.resize(base);
    // Decoded keys can go only now, because the entries just placed viewed them until the builder
    // copied their bytes.
    decoded_keys_.resize(decoded_base);
    return true;
  }

  // Unsigned, so that a byte from 0x80 up compares as a large value and can index the byte table.
  const unsigned char* s_;
  size_t n_;
  size_t p_ = 0;
  std::string scratch_;
  JsonDocBuilder doc_;
  std::vector<JsonBits> items_;
  std::vector<JsonDocEntry> members_;
  std::vector<std::unique_ptr<std::string>> decoded_keys_;
  size_t err_off_ = 0;
  std::string err_msg_;
};

// Saturates, so that a huge position does not wrap round to a small one.
uint32_t clamp_u32(size_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

}  // namespace

std::string debug_text(const JsonParseError& error) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "JsonParseError { message: \"";
  for (size_t i = 0; i < error.message.size();) {
    size_t start = i;
    // The loop has no step of its own: decode_at moves `i` past the scalar, and `start` keeps
    // where it began.
    char32_t c = diag::decode_at(error.message, i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        // Control characters can get into a message through the character quoted by parse_value.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          out += "\\u{";
          bool started = false;
          for (int shift = 20; shift >= 0; shift -= 4) {
            unsigned d = (c >> shift) & 15;
            if (d || started || shift == 0) {
              out.push_back(kHex[d]);
              started = true;
            }
          }
          out += "}";
        } else {
          out.append(error.message, start, i - start);
        }
    }
  }
  out += "\", line: " + std::to_string(error.line) + ", column: " + std::to_string(error.column) + " }";
  return out;
}

Result<JsonValue, JsonParseError> json_parse(std::string_view text) {
  Parser parser(text);
  JsonBits root = JsonDocBuilder::kNull;
  if (parser.parse_document(root)) return Result<JsonValue, JsonParseError>::ok(parser.finish(root));
  // Everything before the error offset has been read as well-formed UTF-8.
  size_t offset = parser.error_offset();
  std::string_view before = text.substr(0, offset);
  size_t line_start = before.rfind('\n');
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  size_t lines = 0;
  for (char c : before) lines += c == '\n';
  JsonParseError error{std::move(parser.error_message()), clamp_u32(lines + 1),
                       clamp_u32(diag::count_scalars(before.substr(line_start)) + 1)};
  return Result<JsonValue, JsonParseError>::err(std::move(error));
}

}  // namespace quarn::data
