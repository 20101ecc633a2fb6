// Hex text in and out.
#include "quarn_data/hex.h"

namespace quarn::data {

void bytes_to_hex_into(std::string& out, ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  size_t at = out.size();
  // Grows the string once; the write pointer is taken only afterwards, since resizing may move the
  // buffer.
  out.resize(at + 2 * bytes.size());
  char* dst = out.data() + at;
  for (uint8_t b : bytes) {
    *dst++ = kDigits[b >> 4];
    *dst++ = kDigits[b & 15];
  }
}

// Callers must test for -1 before combining digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<ByteVec, std::string> hex_decode(std::string_view text) {
  using R = Result<ByteVec, std::string>;
  // With an even length, the index 2 * i + 1 below is always in range.
  if (text.size() % 2 != 0) return R::err("Bytes.fromHex: odd-length hex string");
  ByteVec out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return R::err("Bytes.fromHex: invalid hex digit");
    // The high digit comes first: 4a gives 4 * 16 + 10 = 74.
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return R::ok(std::move(out));
}

}  // namespace quarn::data
