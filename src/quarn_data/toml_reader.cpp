// Reading TOML text. Each line is handled on its own; between lines the reader
// keeps the root table and the current section. Every step returns its error
// text, and the line loop adds the "TOML.parse: line N: " prefix.
#include "quarn_data/toml_reader.h"

#include <optional>
#include <vector>

#include "quarn_data/float_text.h"
#include "quarn_data/json_value.h"
#include "quarn_data/toml_editor.h"
#include "quarn_diag/utf8.h"

namespace quarn::data {
namespace {

using detail::TomlEditor;
using Error = std::optional<std::string>;  // set when a step failed

// Takes a decoded code point, never a raw byte. In UTF-8 the byte A0 can also be the tail of
// another character (`à` is C3 A0), so a byte-wise test would cut characters apart.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trims Unicode white space from both ends of valid UTF-8 text.
std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    size_t pos = 0;
    if (!is_white_space(diag::decode_at(s, pos))) break;
    // `decode_at` has moved `pos` past the character, so the whole sequence goes at once.
    s.remove_prefix(pos);
  }
  while (!s.empty()) {
    // UTF-8 cannot be decoded backwards, so this steps back over continuation bytes (10xxxxxx) to
    // the lead byte. For U+3000, stored as E3 80 80, `start` moves from the last 80 to E3 and all
    // three bytes are removed together.
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t pos = start;
    if (!is_white_space(diag::decode_at(s, pos))) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

std::string quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('`');
  out += s;
  out.push_back('`');
  return out;
}

// Walks text outside and inside double-quoted strings, where a backslash
// takes the next character with it. Calls `visit(i, c)` for every byte
// outside strings (quotation marks excluded); `visit` returns false to stop.
// Returns whether a string is still open at the end.
template <class Visit>
bool scan_outside_strings(std::string_view s, Visit visit) {
  bool in_string = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (in_string) {
      // Skipping the escaped character keeps `\"` from closing the string. When the backslash is
      // the last byte, `i` runs past the end and the string counts as still open.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (!visit(i, c)) {
      return false;
    }
  }
  return in_string;
}

// A `#` inside a string stays. The scan's result is ignored here: an open string, as in `a = "x #
// y`, keeps its whole text and is refused later by the step that parses it.
std::string_view strip_toml_comment(std::string_view line) {
  size_t end = line.size();
  scan_outside_strings(line, [&](size_t i, char c) {
    if (c != '#') return true;
    end = i;
    return false;
  });
  return line.substr(0, end);
}

// The first `=` outside strings at bracket depth 0, or npos.
size_t split_toml_eq(std::string_view s) {
  size_t found = std::string_view::npos;
  long long depth = 0;
  scan_outside_strings(s, [&](size_t i, char c) {
    if (c == '[' || c == '{') ++depth;
    else if (c == ']' || c == '}') --depth;
    else if (c == '=' && depth == 0) {
      found = i;
      return false;
    }
    return true;
  });
  return found;
}

// Decodes a basic string; `s` starts with a quotation mark.
Error parse_toml_string(std::string_view s, std::string& out) {
  // Starts after the opening quotation mark, which the callers have already seen. Decoded text is
  // appended to `out`, so callers pass an empty string.
  size_t i = 1;
  for (;;) {
    if (i >= s.size()) return "unterminated or trailing string content";
    char c = s[i];
    if (c == '"') {
      ++i;
      break;
    }
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= s.size()) return "dangling string escape";
    switch (s[i + 1]) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      default: {
        // The message quotes the whole character after the backslash, not just its first byte, so
        // that the error text does not end in the middle of a UTF-8 sequence.
        size_t len = diag::utf8_len(static_cast<unsigned char>(s[i + 1]));
        return "unsupported escape `\\" + std::string(s.substr(i + 1, len)) + "`";
      }
    }
    i += 2;
  }
  // The first unescaped quotation mark ends the string, and only white space may follow. `"a" "b"`
  // therefore fails here instead of losing its second half.
  if (!trim(s.substr(i)).empty()) return "unterminated or trailing string content";
  return std::nullopt;
}

// Answers true for empty text, so the caller has to refuse an empty segment first.
bool is_bare_key(std::string_view s) {
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Segments beyond this many are checked but not kept: a path that long is
// already deeper than any value may sit, and the callers' depth checks see
// that from the length they get.
constexpr size_t kMaxKeptSegments = JSON_MAX_DEPTH + 2;

Error parse_toml_segment(std::string_view raw, std::vector<std::string>& path) {
  std::string_view seg = trim(raw);
  // Catches `a..b`, `.a`, `a.` and a header such as `[]`. A quoted empty key `""` is not empty at
  // this point and is accepted.
  if (seg.empty()) return "empty key segment";
  std::string key;
  if (seg[0] == '"') {
    if (Error e = parse_toml_string(seg, key)) return e;
  } else if (is_bare_key(seg)) {
    key = seg;
  } else {
    return "invalid key segment " + quoted(seg);
  }
  // Past the limit the last kept segment is no longer the last one written. That does no harm,
  // because the callers compare the path length with the depth limit before they use
  // `path.back()`.
  if (path.size() < kMaxKeptSegments) path.push_back(std::move(key));
  return std::nullopt;
}

// On success `path` holds at least one segment, which the callers rely on when they take
// `path.back()` or `path.size() - 1`. Dots inside quotation marks do not split, so `a."b.c"` gives
// the two segments `a` and `b.c`.
Error parse_toml_key_path(std::string_view s, std::vector<std::string>& path) {
  // A first pass over the whole text only asks whether a string is left open. The splitting pass
  // below may stop early and could not tell.
  if (scan_outside_strings(s, [](size_t, char) { return true; })) return "unterminated quoted key";
  size_t start = 0;
  Error error;
  scan_outside_strings(s, [&](size_t i, char c) {
    if (c != '.') return true;
    error = parse_toml_segment(s.substr(start, i - start), path);
    start = i + 1;
    return !error;
  });
  if (error) return error;
  // The text after the last dot has no dot behind it to trigger the visitor, so it is handled
  // here. Without any dot this is the whole path.
  return parse_toml_segment(s.substr(start), path);
}

// The elements of the inside of an array or inline table.
Error split_toml_array(std::string_view s, std::vector<std::string_view>& elements) {
  long long depth = 0;
  size_t start = 0;
  bool open = scan_outside_strings(s, [&](size_t i, char c) {
    if (c == '[' || c == '{') ++depth;
    else if (c == ']' || c == '}') --depth;
    else if (c == ',' && depth == 0) {
      // Pushed even when empty, so in `[1,,2]` the middle element reaches the value parser as
      // empty text and is refused there.
      elements.push_back(trim(s.substr(start, i - start)));
      start = i + 1;
    }
    return true;
  });
  if (open || depth != 0) return "unterminated array value";
  std::string_view last = trim(s.substr(start));
  // Empty text after the last comma is dropped. `[]` therefore has no elements, and `[1,]` has
  // one.
  if (!last.empty()) elements.push_back(last);
  return std::nullopt;
}

// Reads an optional sign and then decimal digits only. Empty text, a lone sign, any other
// character and values outside 64 bits give nullopt. Underscores must be gone before the call.
std::optional<int64_t> read_integer(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  int64_t v = 0;  // accumulated negatively so that the minimum reads too
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    int d = s[i] - '0';
    // Checks before multiplying, since signed overflow is undefined. Division truncates toward
    // zero, which gives the smallest `v` that still fits. With `v` at -922337203685477580 a next
    // digit 8 passes and gives exactly INT64_MIN, while for 9 the bound is -922337203685477579 and
    // the text is refused.
    if (v < (INT64_MIN + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!negative) {
    // The minimum has no positive counterpart: 9223372036854775808 without a minus sign is out of
    // range, and negating it would overflow.
    if (v == INT64_MIN) return std::nullopt;
    v = -v;
  }
  return v;
}

// Adds one entry below `table`, creating the tables named by `path`. With path `a`, `b` and key
// `c`, the value lands at a.b.c. A key that is already present is an error and never overwrites.
Error insert_toml_at(TomlValue& table, std::span<const std::string> path, std::string key, TomlValue value) {
  TomlValue* current = &table;
  for (const std::string& head : path) {
    // Never null here: the root is a table, and each step below goes on only to a table. The
    // editor also gives the node an owner of its own before it is changed.
    TomlTable* entries = TomlEditor::entries(*current);
    auto it = entries->find(head);
    if (it == entries->end()) it = entries->emplace(head, TomlValue::table()).first;
    else if (it->second.kind() != TomlKind::Table) return quoted(head) + " is already a scalar value";
    // Entries of a std::map stay where they are when others are added, so this pointer remains
    // good during the rest of the walk.
    current = &it->second;
  }
  TomlTable* entries = TomlEditor::entries(*current);
  if (entries->count(key)) return "duplicate key " + quoted(key);
  entries->emplace(std::move(key), std::move(value));
  return std::nullopt;
}

// Walks `path` from `table`, creating missing tables; the table reached is
// returned through `out`.
Error walk_tables(TomlValue& table, std::span<const std::string> path, TomlValue*& out) {
  TomlValue* current = &table;
  for (const std::string& head : path) {
    TomlTable* entries = TomlEditor::entries(*current);
    auto it = entries->find(head);
    if (it == entries->end()) it = entries->emplace(head, TomlValue::table()).first;
    else if (it->second.kind() != TomlKind::Table) return quoted(head) + " is already a scalar value";
    current = &it->second;
  }
  out = current;
  return std::nullopt;
}

// Only makes sure that the tables exist. A header naming an existing table opens it again, and a
// repeated key in it is then caught by `insert_toml_at`.
Error ensure_toml_table(TomlValue& root, std::span<const std::string> path) {
  TomlValue* table;
  return walk_tables(root, path, table);
}

// Each `[[path]]` header adds one fresh table to the array at `path`, so two `[[a]]` headers make
// `a` an array of two tables. `path` must not be empty.
Error append_toml_array_table(TomlValue& root, std::span<const std::string> path) {
  TomlValue* parent;
  if (Error e = walk_tables(root, path.first(path.size() - 1), parent)) return e;
  TomlTable* entries = TomlEditor::entries(*parent);
  const std::string& last = path.back();
  auto it = entries->find(last);
  if (it == entries->end()) {
    // The first header for this name creates the array together with its first table, so the key
    // lines that follow have a table to go into.
    entries->emplace(last, TomlValue::array({TomlValue::table()}));
  } else if (auto* items = TomlEditor::items(it->second)) {
    items->push_back(TomlValue::table());
  } else {
    return quoted(last) + " is already a non-array value";
  }
  return std::nullopt;
}

// Key lines below a `[[section]]` header go into the last table of that array. `section` leads to
// the array itself, and `prefix` holds the dotted part of the key inside the table, so `b.c = 1`
// comes with prefix `b` and key `c`.
Error insert_toml_in_array_table(TomlValue& root, std::span<const std::string> section,
                                 std::span<const std::string> prefix, std::string key, TomlValue value) {
  TomlValue* parent;
  if (Error e = walk_tables(root, section.first(section.size() - 1), parent)) return e;
  TomlTable* entries = TomlEditor::entries(*parent);
  auto it = entries->find(section.back());
  std::vector<TomlValue>* items = it == entries->end() ? nullptr : TomlEditor::items(it->second);
  // The header has already appended a table, so its key lines find one at the back. The tests come
  // before `back()`, which must not be called on an empty vector.
  if (!items || items->empty() || items->back().kind() != TomlKind::Table)
    return quoted(section.back()) + " is already a non-array value";
  return insert_toml_at(items->back(), prefix, std::move(key), std::move(value));
}

constexpr const char* kTooDeep = "nesting exceeds the depth limit";

// Reads a value that will sit at `depth` (the root table is at depth 0).
Error parse_toml_value(std::string_view text, size_t depth, TomlValue& out) {
  // Checked on entry, before any recursion, so the limit also bounds the stack that nested arrays
  // and inline tables can use.
  if (depth > JSON_MAX_DEPTH) return kTooDeep;
  std::string_view t = trim(text);
  if (!t.empty() && t[0] == '"') {
    std::string s;
    if (Error e = parse_toml_string(t, s)) return e;
    out = TomlValue::string(std::move(s));
    return std::nullopt;
  }
  if (t == "true" || t == "false") {
    out = TomlValue::boolean(t == "true");
    return std::nullopt;
  }
  // The size test keeps a lone `[` from passing and keeps `t.size() - 2` from wrapping. Text
  // without its closing bracket falls through to the number branch and is refused there.
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
    std::vector<std::string_view> elements;
    if (Error e = split_toml_array(t.substr(1, t.size() - 2), elements)) return e;
    // Sized up front so that each element is parsed straight into its slot, in order. The first
    // bad element ends the whole value.
    std::vector<TomlValue> items(elements.size());
    for (size_t i = 0; i < elements.size(); ++i)
      if (Error e = parse_toml_value(elements[i], depth + 1, items[i])) return e;
    out = TomlValue::array(std::move(items));
    return std::nullopt;
  }
  if (t.size() >= 2 && t.front() == '{' && t.back() == '}') {
    std::vector<std::string_view> elements;
    // Inline tables split like arrays, so a trailing comma is accepted here too. An empty element
    // in the middle fails below for want of an `=`.
    if (Error e = split_toml_array(t.substr(1, t.size() - 2), elements)) return e;
    TomlValue table = TomlValue::table();
    for (std::string_view element : elements) {
      size_t eq = split_toml_eq(element);
      if (eq == std::string_view::npos) return "expected `key = value` in inline table";
      std::vector<std::string> path;
      if (Error e = parse_toml_key_path(element.substr(0, eq), path)) return e;
      TomlValue value;
      // Each segment of a dotted key adds a level. In a table at depth 1, `a.b = 5` puts the 5 at
      // depth 3.
      if (Error e = parse_toml_value(element.substr(eq + 1), depth + path.size(), value)) return e;
      std::string key = std::move(path.back());
      path.pop_back();
      if (Error e = insert_toml_at(table, path, std::move(key), std::move(value))) return e;
    }
    out = std::move(table);
    return std::nullopt;
  }
  std::string number;
  number.reserve(t.size());
  // Underscores are dropped wherever they stand, so `1_000` reads as 1000. Error messages still
  // quote the text as it was written.
  for (char c : t)
    if (c != '_') number.push_back(c);
  // A point or an exponent letter is all that sends text to the float branch. `1e3` is a float and
  // `1000` an integer, and a bare word such as `hello` is also judged as a float because of its
  // `e`.
  if (number.find_first_of(".eE") != std::string::npos) {
    if (!detail::is_decimal_float_text(number)) return "invalid float " + quoted(t);
    double v = detail::decimal_float_value(number);
    // For an infinity or a NaN the difference is NaN, which compares unequal to 0. For a finite
    // value it is exactly 0.
    if (v - v != 0) return "non-finite floats are not supported";
    // The double served only for the check. The tree keeps the text, so no digits change when it
    // is written again.
    out = TomlValue::float_text(std::move(number));
    return std::nullopt;
  }
  std::optional<int64_t> integer = read_integer(number);
  if (!integer) return "unsupported value " + quoted(t);
  out = TomlValue::integer(*integer);
  return std::nullopt;
}

// Holds what one line leaves for the next. Lines must be given in document order, and after an
// error reading has to stop, since the tree may already hold tables created for the failed line.
class Reader {
 public:
  Error line(std::string_view raw) {
    // Must come before `trim`, which decodes characters and expects valid text. The later cuts are
    // made at ASCII bytes or whole characters, so the pieces stay valid.
    if (!diag::is_valid_utf8(raw)) return "invalid UTF-8";
    std::string_view s = trim(strip_toml_comment(raw));
    if (s.empty()) return std::nullopt;
    // Tested before the single bracket, which would match these lines as well.
    if (s.starts_with("[[")) {
      if (s.size() < 4 || !s.ends_with("]]")) return "unsupported or malformed table header";
      std::vector<std::string> path;
      if (Error e = parse_toml_key_path(s.substr(2, s.size() - 4), path)) return e;
      // The array sits at `path.size()` and its new table one level deeper, hence the extra 1.
      if (path.size() + 1 > JSON_MAX_DEPTH) return kTooDeep;
      if (Error e = append_toml_array_table(root_, path)) return e;
      // The section changes only after the tree accepted the header, so the two always agree for
      // the next key line.
      section_ = std::move(path);
      array_section_ = true;
      return std::nullopt;
    }
    if (s.starts_with("[")) {
      if (s.size() < 2 || !s.ends_with("]")) return "unsupported or malformed table header";
      std::vector<std::string> path;
      if (Error e = parse_toml_key_path(s.substr(1, s.size() - 2), path)) return e;
      if (path.size() > JSON_MAX_DEPTH) return kTooDeep;
      if (Error e = ensure_toml_table(root_, path)) return e;
      section_ = std::move(path);
      array_section_ = false;
      return std::nullopt;
    }
    size_t eq = split_toml_eq(s);
    if (eq == std::string_view::npos) return "expected `key = value`";
    std::vector<std::string> prefix;
    if (Error e = parse_toml_key_path(s.substr(0, eq), prefix)) return e;
    // Counts the levels down to the value. Under `[[a.b]]`, a key `c` gives 2 + 1 + 1 = 4: table
    // `a`, array `b`, its table, then the value.
    size_t depth = section_.size() + (array_section_ ? 1 : 0) + prefix.size();
    TomlValue value;
    if (Error e = parse_toml_value(s.substr(eq + 1), depth, value)) return e;
    std::string key = std::move(prefix.back());
    prefix.pop_back();
    if (array_section_) return insert_toml_in_array_table(root_, section_, prefix, std::move(key), std::move(value));
    // In a plain section the path is walked from the root for each key line. Under `[a]`, `b.c =
    // 1` becomes path `a`, `b` with key `c`. Before any header the section is empty and keys go
    // into the root table.
    std::vector<std::string> path = section_;
    path.insert(path.end(), prefix.begin(), prefix.end());
    return insert_toml_at(root_, path, std::move(key), std::move(value));
  }

  // Moves the tree out and leaves the reader without a root, so this must be the last call.
  TomlValue take_root() { return std::move(root_); }

 private:
  TomlValue root_ = TomlValue::table();
  std::vector<std::string> section_;
  bool array_section_ = false;
};

}  // namespace

Result<TomlValue, std::string> toml_parse_text(std::string_view text) {
  Reader reader;
  size_t line_no = 0, start = 0;
  // `<=` lets the empty text after a final line feed count as a last line, and lets an empty
  // document run once. Both are blank lines, so an empty text gives an empty table.
  while (start <= text.size()) {
    ++line_no;
    size_t end = text.find('\n', start);
    bool last = end == std::string_view::npos;
    std::string_view line = text.substr(start, last ? std::string_view::npos : end - start);
    // Drops the CR of a CRLF ending. A CR at the end of a last line without LF is left for the
    // reader to trim as white space.
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    if (Error e = reader.line(line))
      return Result<TomlValue, std::string>::err("TOML.parse: line " + std::to_string(line_no) + ": " + *e);
    if (last) break;
    start = end + 1;
  }
  return Result<TomlValue, std::string>::ok(reader.take_root());
}

}  // namespace quarn::data
