// The decimal text of 64-bit integers, measured first and then written
// straight into a buffer of that size, so that leaves building a string of
// known parts (interpolation, JSON writing) allocate it once at its length.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn::value {

namespace detail {
inline constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline uint64_t magnitude(int64_t v) noexcept {
  return v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

inline size_t decimal_digits(uint64_t u) noexcept {
  size_t d = 1;
  for (;;) {
    if (u < 10) return d;
    if (u < 100) return d + 1;
    if (u < 1000) return d + 2;
    if (u < 10000) return d + 3;
    u /= 10000;
    d += 4;
  }
}
}  // namespace detail

// Bytes of the text of `v`: its digits, and a leading '-' when negative.
inline size_t int_text_size(int64_t v) noexcept { return (v < 0) + detail::decimal_digits(detail::magnitude(v)); }

// Writes the int_text_size(v) bytes of the text of `v` at `out`; returns
// the end of what it wrote.
inline char* write_int_text(char* out, int64_t v) noexcept {
  uint64_t u = detail::magnitude(v);
  char* end = out + int_text_size(v);
  char* p = end;
  while (u >= 100) {
    const size_t pair = static_cast<size_t>(u % 100) * 2;
    u /= 100;
    *--p = detail::DIGIT_PAIRS[pair + 1];
    *--p = detail::DIGIT_PAIRS[pair];
  }
  if (u >= 10) {
    const size_t pair = static_cast<size_t>(u) * 2;
    *--p = detail::DIGIT_PAIRS[pair + 1];
    *--p = detail::DIGIT_PAIRS[pair];
  } else {
    *--p = static_cast<char>('0' + u);
  }
  if (v < 0) *--p = '-';
  return end;
}

}  // namespace quarn::value
