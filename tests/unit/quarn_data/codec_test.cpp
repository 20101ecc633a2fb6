// The codecs beyond what the shared vector rows hold: the fixed-Huffman
// compressor read back by a separate fixed-Huffman reader on inputs that
// stress its match finder, the readers' refusal of every truncation of an
// accepted stream, and the bounds of the little-endian readers.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fixed_inflate.h"
#include "quarn_data/codec.h"
#include "quarn_data/little_endian.h"

namespace quarn::data {
namespace {

ByteVec random_bytes(std::mt19937_64& rng, size_t n, uint32_t alphabet = 256) {
  ByteVec out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng() % alphabet);
  return out;
}

struct FixedCase {
  const char* name;
  ByteVec input;
};

std::vector<FixedCase> fixed_cases() {
  std::mt19937_64 rng(3);
  std::vector<FixedCase> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"two bytes", {1, 2}});
  cases.push_back({"run of 100,000", ByteVec(100'000, 0x41)});
  cases.push_back({"run of high bytes", ByteVec(5'000, 0xF0)});
  cases.push_back({"four letters", random_bytes(rng, 200'000, 4)});
  ByteVec block = random_bytes(rng, 32'768);
  for (size_t gap : {0u, 1u, 2u}) {
    ByteVec in = block;
    in.insert(in.end(), gap, 0x55);
    in.insert(in.end(), block.begin(), block.end());
    cases.push_back({"repeat across the window", std::move(in)});
  }
  // Positions far apart that share slots modulo the window, so chains go
  // stale while their heads still point into the window.
  ByteVec stale;
  for (int i = 0; i < 6; ++i) {
    ByteVec chunk = random_bytes(rng, 32'768 - 3, 16);
    stale.insert(stale.end(), chunk.begin(), chunk.end());
    stale.insert(stale.end(), {'a', 'b', 'c'});
  }
  cases.push_back({"slots reused", std::move(stale)});
  cases.push_back({"random", random_bytes(rng, 70'000)});
  return cases;
}

TEST(FixedDeflate, EveryOutputInflatesToItsInput) {
  for (const auto& c : fixed_cases()) {
    auto out = codec_deflate_fixed_compress(c.input);
    ASSERT_TRUE(out) << c.name;
    auto back = testing::FixedInflate::read(out.value());
    ASSERT_TRUE(back) << c.name << ": not one well-formed fixed block";
    EXPECT_EQ(*back, c.input) << c.name;
    EXPECT_EQ(codec_deflate_fixed_compress(c.input).value(), out.value()) << c.name << ": not deterministic";
  }
}

TEST(FixedDeflate, ARunCostsFarLessThanItsLiterals) {
  // 100,000 equal bytes are one literal and matches of 258 (13 bits each).
  auto out = codec_deflate_fixed_compress(ByteVec(100'000, 0x41)).value();
  EXPECT_LT(out.size(), 100'000u / 258 * 13 / 8 + 16);
}

TEST(Readers, RefuseEveryTruncationOfAnAcceptedStream) {
  std::mt19937_64 rng(4);
  const ByteVec data = random_bytes(rng, 70'000);
  const ByteVec deflate = deflate_stored(data);
  const ByteVec gzip = codec_gzip_compress(data).value();
  const ByteVec zstd = zstd_compress(data);
  struct Reader {
    const char* name;
    const ByteVec& stream;
    CodecResult (*read)(ByteView);
  } readers[] = {{"deflate", deflate, codec_deflate_decompress},
                 {"gzip", gzip, codec_gzip_decompress},
                 {"zstd", zstd, codec_zstd_decompress}};
  for (const auto& r : readers) {
    ASSERT_EQ(r.read(r.stream).value(), data) << r.name;
    for (size_t cut = 0; cut < r.stream.size(); cut += 1 + cut / 3)
      EXPECT_FALSE(r.read(ByteView(r.stream).first(cut))) << r.name << " cut to " << cut;
  }
}

TEST(LittleEndian, ReadersGiveNothingPastTheEnd) {
  const ByteVec b = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(read_u16_le(b, 6), 0x0807);
  EXPECT_FALSE(read_u16_le(b, 7));
  EXPECT_EQ(read_u32_le(b, 4), 0x08070605u);
  EXPECT_FALSE(read_u32_le(b, 5));
  EXPECT_EQ(read_u64_le(b, 0), 0x0807060504030201u);
  EXPECT_FALSE(read_u64_le(b, 1));
  EXPECT_FALSE(read_u16_le(b, SIZE_MAX));
  ByteVec out;
  push_u24_le(out, 0xAABBCCDD);
  EXPECT_EQ(out, (ByteVec{0xDD, 0xCC, 0xBB}));
}

}  // namespace
}  // namespace quarn::data
