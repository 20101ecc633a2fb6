// SHA-256 (FIPS 180-4 sections 4.2.2, 5.1.1, 5.3.3, 6.2). Whole blocks are
// compressed straight from the input; only the tail is copied for padding.
#include <algorithm>
#include <cstring>

#include "quarn_data/hash.h"

namespace quarn::data {
namespace {

// Computes SHA-256 digests in one shot or incrementally, and HMAC tags on top of the one-shot
// form. Message bytes go through compress in 64-byte blocks, each folded into eight 32-bit state
// words, and finish_tail pads what is left over and serialises the state. The incremental context
// carries the state, up to 63 pending bytes and the running byte total between updates. Finishing
// folds the padding into that same state, so a finished context no longer stands for the message
// prefix and cannot be continued.
constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must stay within 1 to 31, because a shift by 32 is undefined; the sigma functions pass only
// constants in that range.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
// Each byte is widened to unsigned before shifting, so a high first byte never reaches a sign bit.
// Reading bytewise also works at any alignment and host byte order.
inline uint32_t load_be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

inline uint32_t big_sigma0(uint32_t x) { return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22); }
inline uint32_t big_sigma1(uint32_t x) { return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25); }
inline uint32_t small_sigma0(uint32_t x) { return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3); }
inline uint32_t small_sigma1(uint32_t x) { return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10); }

// One round; the callers rotate the roles of the eight working variables
// instead of moving their values.
inline void sha_round(uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e, uint32_t f, uint32_t g, uint32_t& h,
                  uint32_t k, uint32_t w) {
  // The e term is a bitwise choice: where e has a 1 the result is f (g ^ f ^ g), where it has a 0
  // the result is g.
  uint32_t t1 = h + big_sigma1(e) + (g ^ (e & (f ^ g))) + k + w;
  uint32_t t2 = big_sigma0(a) + ((a & b) | (c & (a | b)));
  d += t1;
  h = t1 + t2;
}

// The message schedule is kept as a rolling window of 16 words.
void compress(uint32_t h[8], const uint8_t* block) {
  uint32_t w[16];
  for (int t = 0; t < 16; ++t) w[t] = load_be32(block + 4 * t);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
  for (int t = 0; t < 64; t += 8) {
    // Slot j & 15 still holds word j - 16, so += supplies that term. For j = 16 this is w[0] +=
    // sigma1(w[14]) + w[9] + sigma0(w[1]). The order must ascend, since word 18 already needs the
    // new word 16.
    if (t >= 16)
      for (int j = t; j < t + 8; ++j)
        w[j & 15] += small_sigma1(w[(j - 2) & 15]) + w[(j - 7) & 15] + small_sigma0(w[(j - 15) & 15]);
    // A round writes only its d and h arguments, so the next call passes the old h as its a. After
    // eight calls the names are back in their first roles, which is why the loop steps by eight.
    sha_round(a, b, c, d, e, f, g, hh, K[t], w[t & 15]);
    sha_round(hh, a, b, c, d, e, f, g, K[t + 1], w[(t + 1) & 15]);
    sha_round(g, hh, a, b, c, d, e, f, K[t + 2], w[(t + 2) & 15]);
    sha_round(f, g, hh, a, b, c, d, e, K[t + 3], w[(t + 3) & 15]);
    sha_round(e, f, g, hh, a, b, c, d, K[t + 4], w[(t + 4) & 15]);
    sha_round(d, e, f, g, hh, a, b, c, K[t + 5], w[(t + 5) & 15]);
    sha_round(c, d, e, f, g, hh, a, b, K[t + 6], w[(t + 6) & 15]);
    sha_round(b, c, d, e, f, g, hh, a, K[t + 7], w[(t + 7) & 15]);
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += hh;
}

constexpr uint32_t H0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The tail, 0x80, zeros up to 56 mod 64, then the bit length big-endian.
Sha256Digest finish_tail(uint32_t h[8], const uint8_t* rest_data, size_t rest, uint64_t total_len) {
  uint8_t tail[128] = {};
  if (rest) std::memcpy(tail, rest_data, rest);
  tail[rest] = 0x80;
  // The marker and the length take 9 bytes: rest = 55 fills one block exactly, while rest = 56
  // spills into a second.
  size_t tail_len = rest < 56 ? 64 : 128;
  // The length covers the whole message, including blocks compressed earlier, not just the tail.
  uint64_t bits = total_len * 8;
  for (int i = 0; i < 8; ++i) tail[tail_len - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  for (size_t i = 0; i < tail_len; i += 64) compress(h, tail + i);

  Sha256Digest out;
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<uint8_t>(h[i] >> (24 - 8 * k));
  return out;
}

}  // namespace

Sha256Digest sha256(ByteView data) {
  uint32_t h[8];
  std::memcpy(h, H0, sizeof h);
  size_t full = data.size() / 64 * 64;
  for (size_t i = 0; i < full; i += 64) compress(h, data.data() + i);
  return finish_tail(h, data.data() + full, data.size() - full, data.size());
}

Sha256Context::Sha256Context() { std::memcpy(h_, H0, sizeof h_); }

void Sha256Context::update(ByteView data) {
  const uint8_t* p = data.data();
  size_t n = data.size();
  total_ += n;
  // Pending bytes must be completed first to keep message order. With 60 pending and 10 arriving,
  // 4 complete the block and the other 6 end up buffered. If the block is still short, the early
  // return keeps the final assignment from resetting the fill count.
  if (filled_) {
    size_t take = std::min(n, size_t{64} - filled_);
    std::memcpy(block_ + filled_, p, take);
    filled_ += take;
    p += take;
    n -= take;
    if (filled_ < 64) return;
    compress(h_, block_);
    filled_ = 0;
  }
  for (; n >= 64; p += 64, n -= 64) compress(h_, p);
  if (n) std::memcpy(block_, p, n);
  filled_ = n;
}

Sha256Digest Sha256Context::finish() { return finish_tail(h_, block_, filled_, total_); }

Sha256Digest hmac_sha256(ByteView key, ByteView message) {
  uint8_t block[64] = {};
  // A key over 64 bytes is replaced by its 32-byte digest; one of exactly 64 is used as it is.
  // Shorter keys keep the zero padding.
  if (key.size() > 64) {
    Sha256Digest hashed = sha256(key);
    std::memcpy(block, hashed.data(), hashed.size());
  } else if (!key.empty()) {
    std::memcpy(block, key.data(), key.size());
  }
  // The padded key and the message are joined in one buffer, so memory use grows with the message.
  ByteVec inner(64 + message.size());
  for (int i = 0; i < 64; ++i) inner[i] = block[i] ^ 0x36;
  if (!message.empty()) std::memcpy(inner.data() + 64, message.data(), message.size());
  Sha256Digest inner_digest = sha256(inner);
  uint8_t outer[64 + 32];
  for (int i = 0; i < 64; ++i) outer[i] = block[i] ^ 0x5c;
  std::memcpy(outer + 64, inner_digest.data(), inner_digest.size());
  return sha256(ByteView(outer, sizeof outer));
}

}  // namespace quarn::data
