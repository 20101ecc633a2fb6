// Strict decoding of one UTF-8 scalar, for readers that must stay sound on
// text that is not valid UTF-8 (the lexer is a public entry point and does
// not trust its caller to have validated the text).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn::lexer {

// Decodes the scalar that starts at p (p < end) into `out` and returns its
// length in bytes, or 0 when the bytes there are not a well-formed scalar
// (stray continuation byte, overlong form, surrogate, above U+10FFFF, or cut
// off by `end`).
inline size_t decode_scalar(const unsigned char* p, const unsigned char* end, char32_t& out) {
  unsigned char c = p[0];
  if (c < 0x80) {
    out = c;
    return 1;
  }
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (static_cast<size_t>(end - p) < len || p[1] < lo || p[1] > hi) return 0;
  char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  out = cp;
  return len;
}

}  // namespace quarn::lexer
