// Systematic RS(255,223) parity over GF(2^8) with the primitive polynomial
// 0x11D and first consecutive root a^0: each 223-byte shard (the last one
// zero-filled) is followed by the remainder of shard(x) * x^32 divided by the
// generator. Encoding only; the field tables are rebuilt for each call.
#include <algorithm>
#include <string>

#include "quarn_data/codec.h"

namespace quarn::data {

namespace {

struct GaloisTables {
  std::array<uint8_t, 512> exponent{};
  std::array<uint8_t, 256> logarithm{};

  GaloisTables() {
    uint32_t x = 1;
    for (uint32_t i = 0; i < 255; ++i) {
      exponent[i] = static_cast<uint8_t>(x);
      logarithm[x] = static_cast<uint8_t>(i);
      x <<= 1;
      if (x & 0x100) x ^= 0x11D;
    }
    // Sums of two logarithms (at most 508) need no reduction.
    for (uint32_t i = 255; i < 512; ++i) exponent[i] = exponent[i - 255];
  }

  uint8_t multiply(uint8_t a, uint8_t b) const {
    if (a == 0 || b == 0) return 0;
    return exponent[uint32_t{logarithm[a]} + logarithm[b]];
  }
};

std::array<uint8_t, 33> build_generator() {
  const GaloisTables gf;
  // Multiplies in one root at a time; coefficients lowest degree first here.
  std::array<uint8_t, 33> low_first{};
  low_first[0] = 1;
  for (uint32_t i = 0; i < 32; ++i) {
    const uint8_t root = gf.exponent[i];
    for (uint32_t k = i + 1; k > 0; --k) low_first[k] = low_first[k - 1] ^ gf.multiply(low_first[k], root);
    low_first[0] = gf.multiply(low_first[0], root);
  }
  std::array<uint8_t, 33> g{};
  std::reverse_copy(low_first.begin(), low_first.end(), g.begin());
  return g;
}

// The products of every feedback byte with the generator's 32 lower
// coefficients, one row per feedback byte: the division step becomes 32
// lookups.
struct FeedbackTable {
  std::array<std::array<uint8_t, REED_SOLOMON_PARITY_BYTES>, 256> rows{};

  FeedbackTable(const GaloisTables& gf, const std::array<uint8_t, 33>& g) {
    for (uint32_t f = 0; f < 256; ++f)
      for (size_t i = 0; i < 32; ++i) rows[f][i] = gf.multiply(g[i + 1], static_cast<uint8_t>(f));
  }
};

std::array<uint8_t, REED_SOLOMON_PARITY_BYTES> parity(const uint8_t* data, const FeedbackTable& table) {
  std::array<uint8_t, REED_SOLOMON_PARITY_BYTES> r{};
  for (size_t k = 0; k < REED_SOLOMON_DATA_BYTES; ++k) {
    const uint8_t f = data[k] ^ r[0];
    std::copy(r.begin() + 1, r.end(), r.begin());
    r[31] = 0;
    if (f == 0) continue;
    const auto& row = table.rows[f];
    for (size_t i = 0; i < 32; ++i) r[i] ^= row[i];
  }
  return r;
}

}  // namespace

const std::array<uint8_t, 33>& reed_solomon_generator() {
  static const std::array<uint8_t, 33> g = build_generator();
  return g;
}

std::array<uint8_t, REED_SOLOMON_PARITY_BYTES> reed_solomon_255_223_parity(ByteView data223) {
  std::array<uint8_t, REED_SOLOMON_DATA_BYTES> shard{};
  std::copy_n(data223.begin(), std::min(data223.size(), shard.size()), shard.begin());
  return parity(shard.data(), FeedbackTable(GaloisTables(), reed_solomon_generator()));
}

CodecResult codec_reed_solomon_255_223_protect(ByteView input) {
  constexpr std::string_view native = "Codec.reedSolomon255223Protect: ";
  if (input.empty()) return CodecResult::err(std::string(native) + "input must not be empty");
  if (input.size() > REED_SOLOMON_MAX_INPUT_BYTES)
    return CodecResult::err(std::string(native) + "input requires more than 65535 shards");
  const size_t shards = (input.size() + REED_SOLOMON_DATA_BYTES - 1) / REED_SOLOMON_DATA_BYTES;
  ByteVec out(shards * REED_SOLOMON_CODEWORD_BYTES, 0);
  const FeedbackTable table(GaloisTables(), reed_solomon_generator());
  for (size_t k = 0; k < shards; ++k) {
    const size_t from = k * REED_SOLOMON_DATA_BYTES;
    const size_t len = std::min(REED_SOLOMON_DATA_BYTES, input.size() - from);
    uint8_t* codeword = out.data() + k * REED_SOLOMON_CODEWORD_BYTES;
    std::copy_n(input.begin() + from, len, codeword);
    const auto r = parity(codeword, table);
    std::copy(r.begin(), r.end(), codeword + REED_SOLOMON_DATA_BYTES);
  }
  return CodecResult::ok(std::move(out));
}

}  // namespace quarn::data
