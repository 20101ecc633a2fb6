// Lines and Unicode White_Space trimming.
#include "corpus-extract/text.h"

#include "quarn_diag/utf8.h"

namespace quarn::corpus {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view first_word(std::string_view s) {
  size_t end = 0;
  while (end < s.size()) {
    size_t next = end;
    // `decode_at` moves `next` past the character, and `end` follows only when that character is
    // kept, so the cut never splits a multi-byte one.
    if (is_white_space(diag::decode_at(s, next))) break;
    end = next;
  }
  return s.substr(0, end);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, which must outlive them.
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    // Only a "\r" right before "\n" goes: "a\r\nb\r" gives "a" and "b\r".
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    // After a final "\n" this equals the size and ends the loop, so "a\n" is one line, not two.
    start = nl + 1;
  }
  return lines;
}

std::string_view trim_start(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t next = pos;
    if (!is_white_space(diag::decode_at(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    // Backs over at most three continuation bytes to a lead byte: for "x" plus U+3000 (E3 80 80),
    // `start` goes 3, 2, 1.
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t pos = start;
    // The decoded character must end exactly at `end`; otherwise a space followed by a stray 0x80
    // would be cut together with that byte.
    if (!is_white_space(diag::decode_at(s, pos)) || pos != end) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// Each end is stripped independently, so quotes need not balance, and a text of quotes alone
// becomes empty.
std::string_view strip_all(std::string_view s, char quote) {
  while (!s.empty() && s.front() == quote) s.remove_prefix(1);
  while (!s.empty() && s.back() == quote) s.remove_suffix(1);
  return s;
}

}  // namespace quarn::corpus
