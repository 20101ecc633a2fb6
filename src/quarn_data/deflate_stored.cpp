// Stored-block DEFLATE and the gzip member around it: the writers cut the
// input into full 65,535-byte blocks and one last block; the one reader loop
// serves both decoders and refuses every other form, so an accepted stream
// never decodes to more bytes than it holds.
#include <string>

#include "quarn_data/codec.h"
#include "quarn_data/hash.h"
#include "quarn_data/little_endian.h"

namespace quarn::data {

namespace {

constexpr uint8_t kGzipHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF};

size_t stored_size(size_t n) {
  // Rounds up, with one block even for no input. 65,536 bytes need two blocks, so 65,536 + 10 =
  // 65,546 bytes.
  const size_t blocks = n == 0 ? 1 : (n + STORED_BLOCK_MAX_BYTES - 1) / STORED_BLOCK_MAX_BYTES;
  return n + 5 * blocks;
}

void push_stored(ByteVec& out, ByteView input) {
  if (input.empty()) {
    out.insert(out.end(), {0x01, 0x00, 0x00, 0xFF, 0xFF});
    return;
  }
  for (size_t at = 0; at < input.size(); at += STORED_BLOCK_MAX_BYTES) {
    const size_t len = std::min(STORED_BLOCK_MAX_BYTES, input.size() - at);
    // The flag goes on the block that reaches the end of the input, so exactly 65,535 bytes give
    // one last block and no empty one after it.
    out.push_back(at + len == input.size() ? 0x01 : 0x00);
    push_u16_le(out, static_cast<uint16_t>(len));
    // The length is followed by its complement: 5 is written as 05 00 FA FF.
    push_u16_le(out, static_cast<uint16_t>(len ^ 0xFFFF));
    out.insert(out.end(), input.begin() + at, input.begin() + at + len);
  }
}

CodecResult fail(std::string_view native, std::string_view what) {
  std::string m = "Codec.";
  m.append(native).append(": ").append(what);
  return CodecResult::err(std::move(m));
}

// Reads the stored blocks that fill `region` exactly; `trailing` is the
// native's text for bytes left after the last block.
CodecResult read_stored(ByteView region, std::string_view native, std::string_view trailing) {
  ByteVec out;
  // The output is smaller than the region, as each block spends five bytes on its header, so this
  // one reservation is enough whatever lengths the blocks claim.
  out.reserve(region.size());
  size_t at = 0;
  for (;;) {
    // The position never passes the end of the region, so the subtraction cannot wrap. Having five
    // bytes here is also what allows both length reads below to be dereferenced unchecked.
    if (region.size() - at < 5) return fail(native, "truncated deflate block");
    const uint8_t header = region[at];
    // Bits 1 and 2 hold the block type, 0 for stored. The five bits above are padding, since every
    // block here starts on a byte boundary, and must be zero.
    if ((header & 0x06) != 0) return fail(native, "unsupported deflate block type");
    if ((header & 0xF8) != 0) return fail(native, "non-canonical stored block header");
    const uint16_t len = *read_u16_le(region, at + 1);
    const uint16_t nlen = *read_u16_le(region, at + 3);
    if ((len ^ nlen) != 0xFFFF) return fail(native, "invalid stored block length");
    const bool last = (header & 0x01) != 0;
    // Only the last block may be short, which rules out other ways of cutting the same data.
    if (!last && len != STORED_BLOCK_MAX_BYTES) return fail(native, "non-canonical stored block length");
    at += 5;
    // Checked before the copy, so a declared length never reads beyond the region.
    if (region.size() - at < len) return fail(native, "truncated stored block");
    out.insert(out.end(), region.begin() + at, region.begin() + at + len);
    at += len;
    if (last) break;
  }
  if (at != region.size()) return fail(native, trailing);
  return CodecResult::ok(std::move(out));
}

}  // namespace

ByteVec deflate_stored(ByteView input) {
  ByteVec out;
  out.reserve(stored_size(input.size()));
  push_stored(out, input);
  return out;
}

CodecResult codec_deflate_compress(ByteView input) { return CodecResult::ok(deflate_stored(input)); }

CodecResult codec_deflate_decompress(ByteView stream) {
  return read_stored(stream, "deflateDecompress", "trailing data after final block");
}

bool gzip_input_too_large(uint64_t length) { return length > GZIP_MAX_INPUT_BYTES; }

CodecResult codec_gzip_compress(ByteView input) {
  if (gzip_input_too_large(input.size())) return fail("gzipCompress", "input exceeds gzip ISIZE limit");
  ByteVec out;
  // 18 is the 10-byte header plus the 8-byte trailer.
  out.reserve(stored_size(input.size()) + 18);
  out.insert(out.end(), std::begin(kGzipHeader), std::end(kGzipHeader));
  push_stored(out, input);
  // The trailer is the CRC and then the length, both of the uncompressed input; the reader finds
  // them at n - 8 and n - 4.
  push_u32_le(out, crc32_iso_hdlc(input));
  push_u32_le(out, static_cast<uint32_t>(input.size()));
  return CodecResult::ok(std::move(out));
}

CodecResult codec_gzip_decompress(ByteView member) {
  constexpr std::string_view native = "gzipDecompress";
  const size_t n = member.size();
  // This bound keeps the fixed header reads, the subspan length and the trailer reads in range.
  // Exactly 18 bytes leave an empty region, which read_stored then refuses as truncated.
  if (n < 18) return fail(native, "truncated gzip stream");
  if (member[0] != 0x1F || member[1] != 0x8B || member[2] != 0x08) return fail(native, "invalid gzip header");
  if (member[3] != 0) return fail(native, "unsupported gzip header flags");
  if (*read_u32_le(member, 4) != 0) return fail(native, "non-canonical gzip mtime");
  if (member[8] != 0 || member[9] != 0xFF) return fail(native, "non-canonical gzip header");
  CodecResult data = read_stored(member.subspan(10, n - 18), native, "trailing deflate data before gzip trailer");
  if (!data) return data;
  // Refers into data, which therefore has to stay in place until both checks are done.
  const ByteVec& out = data.value();
  // The length is compared first, as it costs nothing next to a CRC over the whole output.
  if (gzip_input_too_large(out.size()) || out.size() != *read_u32_le(member, n - 4)) return fail(native, "ISIZE mismatch");
  if (crc32_iso_hdlc(out) != *read_u32_le(member, n - 8)) return fail(native, "CRC32 mismatch");
  return data;
}

}  // namespace quarn::data
