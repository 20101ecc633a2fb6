// SHA-512 (FIPS 180-4 sections 4.2.3, 5.1.2, 5.3.5, 6.4).
#include <cstring>

#include "quarn_data/hash.h"

namespace quarn::data {
namespace {

// Computes a SHA-512 digest of a complete in-memory message. Full 128-byte blocks are compressed
// directly from the input into eight 64-bit state words held on the stack; the remainder is padded
// in a local buffer and compressed the same way. The state is then written out as 64 big-endian
// bytes. Nothing persists between calls, so there is no incremental use here.
constexpr uint64_t K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

// n must stay within 1 to 63, since a shift by 64 is undefined; the callers pass constants from 1
// to 61.
inline uint64_t rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }
// The first byte is shifted up seven times and ends in the top 8 bits, whatever the host byte
// order.
inline uint64_t load_be64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

inline uint64_t big_sigma0(uint64_t x) { return rotr(x, 28) ^ rotr(x, 34) ^ rotr(x, 39); }
inline uint64_t big_sigma1(uint64_t x) { return rotr(x, 14) ^ rotr(x, 18) ^ rotr(x, 41); }
inline uint64_t small_sigma0(uint64_t x) { return rotr(x, 1) ^ rotr(x, 8) ^ (x >> 7); }
inline uint64_t small_sigma1(uint64_t x) { return rotr(x, 19) ^ rotr(x, 61) ^ (x >> 6); }

// One round; the callers rotate the roles of the eight working variables.
inline void sha_round(uint64_t a, uint64_t b, uint64_t c, uint64_t& d, uint64_t e, uint64_t f, uint64_t g, uint64_t& h,
                  uint64_t k, uint64_t w) {
  // The e term picks bits of f where e is 1 and of g where e is 0. t1 has to be taken before h is
  // overwritten below, as the old h is one of its inputs.
  uint64_t t1 = h + big_sigma1(e) + (g ^ (e & (f ^ g))) + k + w;
  // The second term is a bitwise majority: for bits a = 1, b = 0, c = 1 it gives 0 | (1 & 1) = 1.
  uint64_t t2 = big_sigma0(a) + ((a & b) | (c & (a | b)));
  d += t1;
  h = t1 + t2;
}

// The message schedule is kept as a rolling window of 16 words.
void compress(uint64_t h[8], const uint8_t* block) {
  uint64_t w[16];
  for (int t = 0; t < 16; ++t) w[t] = load_be64(block + 8 * t);
  uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
  for (int t = 0; t < 80; t += 8) {
    // The first 16 rounds use the block's own words. Later passes replace eight slots just before
    // the eight rounds that read them: at t = 16 slots 0 to 7 become words 16 to 23, while slots 8
    // to 15 still hold words 8 to 15 as inputs.
    if (t >= 16)
      for (int j = t; j < t + 8; ++j)
        w[j & 15] += small_sigma1(w[(j - 2) & 15]) + w[(j - 7) & 15] + small_sigma0(w[(j - 15) & 15]);
    // Arguments shift by one place per call, so the value just written to hh serves as a in the
    // next. Eight calls complete the cycle, and ten passes make the 80 rounds.
    sha_round(a, b, c, d, e, f, g, hh, K[t], w[t & 15]);
    sha_round(hh, a, b, c, d, e, f, g, K[t + 1], w[(t + 1) & 15]);
    sha_round(g, hh, a, b, c, d, e, f, K[t + 2], w[(t + 2) & 15]);
    sha_round(f, g, hh, a, b, c, d, e, K[t + 3], w[(t + 3) & 15]);
    sha_round(e, f, g, hh, a, b, c, d, K[t + 4], w[(t + 4) & 15]);
    sha_round(d, e, f, g, hh, a, b, c, K[t + 5], w[(t + 5) & 15]);
    sha_round(c, d, e, f, g, hh, a, b, K[t + 6], w[(t + 6) & 15]);
    sha_round(b, c, d, e, f, g, hh, a, K[t + 7], w[(t + 7) & 15]);
  }
  // The block's starting state is added back in, and the sum is the starting state for the next
  // block. Blocks must therefore be compressed in message order.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += hh;
}

}  // namespace

Sha512Digest sha512(ByteView data) {
  uint64_t h[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
                   0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  size_t full = data.size() / 128 * 128;
  for (size_t i = 0; i < full; i += 128) compress(h, data.data() + i);

  // The tail, 0x80, zeros up to 112 mod 128, then the bit length as a
  // 128-bit big-endian number (its high half is zero for any input here).
  uint8_t tail[256] = {};
  size_t rest = data.size() - full;
  // An empty input may have a null data pointer, which memcpy must not receive even for zero
  // bytes.
  if (rest) std::memcpy(tail, data.data() + full, rest);
  tail[rest] = 0x80;
  // The marker and the 16-byte length need 17 bytes, so rest = 111 just fits in one block and rest
  // = 112 needs two.
  size_t tail_len = rest < 112 ? 128 : 256;
  // Widening before the multiplication keeps the bits that a 64-bit product would lose.
  unsigned __int128 bits = static_cast<unsigned __int128>(data.size()) * 8;
  for (int i = 0; i < 16; ++i) tail[tail_len - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  for (size_t i = 0; i < tail_len; i += 128) compress(h, tail + i);

  Sha512Digest out;
  // Shifts run from 56 down to 0, so each word's most significant byte comes first.
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 8; ++k) out[8 * i + k] = static_cast<uint8_t>(h[i] >> (56 - 8 * k));
  return out;
}

}  // namespace quarn::data
