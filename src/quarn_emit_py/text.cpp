// Mangled names, string literals, tuples and span tuples, appended to one
// growing string each; nothing else is allocated per character.
#include "quarn_emit_py/text.h"

#include <algorithm>
#include <charconv>

namespace quarn::emit_py {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The high nibble goes first and there are always two digits, so byte 0x0A becomes "0a". The fixed
// width keeps mangled names of different byte strings apart.
void append_hex_byte(std::string& out, unsigned char b) {
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0xF]);
}

void append_u_escape(std::string& out, uint32_t cp) {
  out.append("\\u");
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(cp >> shift) & 0xF]);
}

// The length of the valid UTF-8 sequence at `s[i]`, or 0.
size_t sequence_length(std::string_view s, size_t i) {
  // Plain `char` may be signed; without the cast, bytes from 0x80 up could compare as negative in
  // the range tests below.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  // The bounds test comes first, so a sequence cut off by the end of the text fails here and
  // nothing past the view is read.
  const auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  // C0 and C1 are left out because they could only start overlong spellings of ASCII.
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    // A second byte below 0x90 would be an overlong spelling of a code point under U+10000.
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;
    // F4 90 and up would lie beyond U+10FFFF, the last code point.
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

// Hex digits make any name a valid ASCII identifier, whatever script or punctuation it holds: "a"
// becomes `_q_61`, and an empty name just `_q_`.
void append_mangled(std::string& out, std::string_view name) {
  out.append("_q_");
  for (char c : name) append_hex_byte(out, static_cast<unsigned char>(c));
}

std::string mangle(std::string_view name) {
  std::string out;
  // The exact final length, three bytes of prefix and two per source byte, so the appends never
  // reallocate.
  out.reserve(3 + 2 * name.size());
  append_mangled(out, name);
  return out;
}

void append_py_string(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '\t': out.append("\\t"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        default:
          if (c < 0x20 || c == 0x7F) append_u_escape(out, c);
          else out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    const size_t n = sequence_length(text, i);
    if (n == 0) {
      out.append("\\ufffd");
      ++i;
      continue;
    }
    // U+0080..U+009F are the two-byte sequences C2 80..C2 9F.
    if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      append_u_escape(out, static_cast<unsigned char>(text[i + 1]));
    else
      out.append(text.substr(i, n));
    i += n;
  }
  out.push_back('"');
}

std::string py_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_py_string(out, text);
  return out;
}

std::string py_tuple(const std::vector<std::string>& items) {
  std::string out = "(";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out.append(", ");
    out.append(items[i]);
  }
  // Without the comma Python would read `(x)` as plain `x` in parentheses, not as a tuple of one.
  if (items.size() == 1) out.push_back(',');
  out.push_back(')');
  return out;
}

void append_span(std::string& out, diag::Span span) {
  const auto number = [&out](uint32_t n) {
    // A 32-bit number has at most ten digits, so the conversion cannot run out of room. `to_chars`
    // writes no terminator, hence the length taken from its end pointer.
    char buf[16];
    out.append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, n).ptr - buf));
  };
  out.push_back('(');
  number(span.file.value);
  out.append(", ");
  number(span.lo);
  out.append(", ");
  number(span.hi);
  out.push_back(')');
}

std::string span_text(diag::Span span) {
  std::string out;
  append_span(out, span);
  return out;
}

std::string py_text_block(std::string_view text) {
  if (text.empty() || text.back() != '\\')
    for (std::string_view quotes : {std::string_view("'''"), std::string_view("\"\"\"")}) {
      // A final quote would join the closing triple and end the literal one character early. A
      // text ending in a single quote can still take the double-quoted triple on the next pass.
      if (text.find(quotes) != std::string_view::npos || text.ends_with(quotes[0])) continue;
      std::string out = "r";
      // Eight is the exact overhead: the `r`, two triples and the line feed.
      out.reserve(text.size() + 8);
      out += quotes;
      out += '\n';
      out += text;
      out += quotes;
      return out;
    }
  std::string with_line = "\n";
  with_line += text;
  return py_string(with_line);
}

std::string py_string_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out.append(", ");
    append_py_string(out, items[i]);
  }
  out.push_back(']');
  return out;
}

void PyOut::number(uint64_t n) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  text_.append(buf, static_cast<size_t>(end - buf));
}

void PyOut::append(const PyOut& other) {
  // Must run before `depth_` changes below: with 3 brackets open here and a deepest nesting of 4
  // in `other`, the peak is 7.
  max_depth_ = std::max(max_depth_, depth_ + other.max_depth_);
  text_.append(other.text_);
  depth_ += other.depth_;
}

void PyOut::swap_tail(size_t first, size_t second) {
  // Rotates in place, with `first <= second <= size()` required: "pBBCCC" with 1 and 3 becomes
  // "pCCCBB".
  std::rotate(text_.begin() + static_cast<std::ptrdiff_t>(first), text_.begin() + static_cast<std::ptrdiff_t>(second),
              text_.end());
}

}  // namespace quarn::emit_py
