// Unicode White_Space and trimming it from both ends of a text, as the
// number parsers of the conversions, big integers and math do.
#include "quarn_value/white_space.h"

#include "quarn_diag/utf8.h"

namespace quarn::value {

// Characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// The start of the scalar that ends just before `end`.
size_t scalar_start_before(std::string_view s, size_t end) {
  size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  size_t lo = 0;
  while (lo < s.size()) {
    size_t next = lo;
    if (!is_white_space(diag::decode_at(s, next))) break;
    lo = next;
  }
  size_t hi = s.size();
  while (hi > lo) {
    size_t start = scalar_start_before(s, hi);
    size_t pos = start;
    char32_t c = diag::decode_at(s, pos);
    if (pos != hi || !is_white_space(c)) break;
    hi = start;
  }
  return s.substr(lo, hi - lo);
}

}  // namespace quarn::value
