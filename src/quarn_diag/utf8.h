// Small UTF-8 helpers shared by every library: scalar counting and decoding of
// text that is already known to be valid UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::diag {

// Number of Unicode scalars in valid UTF-8 text: every byte that is not a
// continuation byte starts one.
inline size_t count_scalars(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Length in bytes of the scalar whose first byte is `lead` (1 for stray bytes).
inline size_t utf8_len(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Decodes the scalar at `pos` of valid UTF-8 text and advances `pos` past it.
inline char32_t decode_at(std::string_view text, size_t& pos) {
  unsigned char c = static_cast<unsigned char>(text[pos]);
  size_t n = utf8_len(c);
  if (pos + n > text.size()) n = 1;
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  pos += n;
  return cp;
}

// Appends the UTF-8 encoding of a scalar value.
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// What a lead byte starts: the length of the well-formed sequence, and the
// range its second byte must lie in (which rules out overlong forms,
// surrogates and values above U+10FFFF); `len` is 0 for a byte that starts
// no multi-byte sequence (ASCII, continuation bytes, C0, C1, F5..FF).
struct Utf8Lead {
  uint8_t len;
  unsigned char lo;
  unsigned char hi;
};
constexpr Utf8Lead utf8_lead(unsigned char c) {
  using B = unsigned char;
  if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
  if (c >= 0xE0 && c <= 0xEF) return {3, B(c == 0xE0 ? 0xA0 : 0x80), B(c == 0xED ? 0x9F : 0xBF)};
  if (c >= 0xF0 && c <= 0xF4) return {4, B(c == 0xF0 ? 0x90 : 0x80), B(c == 0xF4 ? 0x8F : 0xBF)};
  return {0, 0, 0};
}

// Strictly decodes the scalar that starts at p (p < end) into `out` and
// returns its length in bytes, or 0 when the bytes there are not a
// well-formed scalar (stray continuation byte, overlong form, surrogate,
// above U+10FFFF, or cut off by `end`). For readers that must stay sound on
// text nobody validated.
inline size_t decode_strict(const unsigned char* p, const unsigned char* end, char32_t& out) {
  unsigned char c = p[0];
  if (c < 0x80) {
    out = c;
    return 1;
  }
  const Utf8Lead lead = utf8_lead(c);
  const size_t len = lead.len;
  if (len == 0) return 0;
  if (static_cast<size_t>(end - p) < len || p[1] < lead.lo || p[1] > lead.hi) return 0;
  char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  out = cp;
  return len;
}

// Strict validation: no overlong forms, no surrogates, nothing above U+10FFFF.
// Returns the length of the longest valid prefix.
size_t valid_utf8_prefix(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

// The text of any bytes: every ill-formed sequence becomes U+FFFD, one per
// maximal subpart (the longest prefix that could have begun a well-formed
// sequence, at least one byte).
std::string to_text_lossy(std::string_view bytes);

}  // namespace quarn::diag
