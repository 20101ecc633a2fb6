// libFuzzer harness round-tripping every encoder: the stored, gzip and
// Zstandard writers through their readers, the fixed-Huffman compressor and
// its zlib framing through a small fixed-Huffman reader, and Reed-Solomon
// output checked for its data bytes and its length. Inputs longer than a
// block are made by repeating the fuzz input.
#include <cstring>

#include "codec_read_fuzz.h"
#include "fixed_inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarn::data;
  using quarn::fuzz::check;
  ByteVec input(data, data + size);
  // A first byte FF or FE asks for the rest repeated past a stored block
  // (65,535 bytes) or a Zstandard block (131,072 bytes).
  if (size > 1 && (data[0] == 0xFF || data[0] == 0xFE)) {
    const size_t target = data[0] == 0xFF ? 66'000 : 132'000;
    input.erase(input.begin());
    while (input.size() < target) input.insert(input.end(), data + 1, data + size);
  }
  const ByteView in(input);
  auto same = [&](const CodecResult& r) { return r && r.value() == input; };

  check(same(codec_deflate_decompress(deflate_stored(in))));
  auto gz = codec_gzip_compress(in);
  check(gz && same(codec_gzip_decompress(gz.value())));
  check(same(codec_zstd_decompress(zstd_compress(in))));

  auto fixed = codec_deflate_fixed_compress(in);
  check(fixed.is_ok());
  auto inflated = quarn::testing::FixedInflate::read(fixed.value());
  check(inflated && *inflated == input);
  auto z = codec_zlib_fixed_compress(in);
  check(z && z.value().size() == fixed.value().size() + 6 && z.value()[0] == 0x78 && z.value()[1] == 0x01 &&
        std::memcmp(z.value().data() + 2, fixed.value().data(), fixed.value().size()) == 0);
  const uint32_t adler = adler32(in);
  const uint8_t* tail = z.value().data() + z.value().size() - 4;
  check(((uint32_t{tail[0]} << 24) | (uint32_t{tail[1]} << 16) | (uint32_t{tail[2]} << 8) | tail[3]) == adler);

  auto rs = codec_reed_solomon_255_223_protect(in);
  if (input.empty()) {
    check(!rs);
  } else {
    check(rs.is_ok());
    const size_t shards = (input.size() + 222) / 223;
    check(rs.value().size() == shards * 255);
    for (size_t i = 0; i < input.size(); ++i) check(rs.value()[(i / 223) * 255 + i % 223] == input[i]);
  }
  return 0;
}
