// Lowercase hex text of byte strings: the one hex writer of the toolchain
// (byte rendering, digests, envelopes) and the strict reader of `Bytes.fromHex`.
#pragma once

#include <string>
#include <string_view>

#include "quarn_data/bytes.h"

namespace quarn::data {

// Appends two lowercase hex digits per byte, high nibble first.
void bytes_to_hex_into(std::string& out, ByteView bytes);

inline std::string bytes_to_hex(ByteView bytes) {
  std::string out;
  bytes_to_hex_into(out, bytes);
  return out;
}

// The value of one hex digit of either case, or -1.
int hex_digit(char c);

// Both letter cases; no prefix, separator or white space. Errors:
// "Bytes.fromHex: odd-length hex string" (odd UTF-8 byte length),
// "Bytes.fromHex: invalid hex digit".
Result<ByteVec, std::string> hex_decode(std::string_view text);

}  // namespace quarn::data
