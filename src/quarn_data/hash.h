// Digest and checksum cores: SHA-256 and SHA-512 (FIPS 180-4), HMAC-SHA-256
// (RFC 2104) and CRC-32/ISO-HDLC. Pure and total: any input length, no state
// between calls. Callers that print a digest use bytes_to_hex_into.
#pragma once

#include <array>
#include <cstdint>

#include "quarn_data/bytes.h"

namespace quarn::data {

using Sha256Digest = std::array<uint8_t, 32>;
using Sha512Digest = std::array<uint8_t, 64>;

Sha256Digest sha256(ByteView data);

// SHA-256 fed in pieces: any split of the same bytes gives the digest that
// sha256 gives over their concatenation. Used where the input is too large to
// gather first (package content hashes).
class Sha256Context {
 public:
  Sha256Context();
  void update(ByteView data);
  // Pads and returns the digest; the context is spent afterwards.
  Sha256Digest finish();

 private:
  uint32_t h_[8];
  uint8_t block_[64];
  size_t filled_ = 0;
  uint64_t total_ = 0;
};
Sha512Digest sha512(ByteView data);
// A key longer than the 64-byte block is replaced by its SHA-256 digest.
Sha256Digest hmac_sha256(ByteView key, ByteView message);
// Reflected polynomial 0xEDB88320, initial value and final complement
// 0xFFFFFFFF (the CRC of gzip); "123456789" gives 0xCBF43926.
uint32_t crc32_iso_hdlc(ByteView data);

}  // namespace quarn::data
