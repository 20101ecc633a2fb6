// Store-only Zstandard frames: a single-segment frame header with the
// shortest content-size field, raw blocks of 131,072 bytes and a last block
// with the rest; no checksum, dictionary or window descriptor. The reader
// takes exactly those frames (plus an empty last block after full ones) and
// reserves output only as far as the input can fill it.
#include <algorithm>
#include <limits>
#include <string>

#include "quarn_data/codec.h"
#include "quarn_data/little_endian.h"

namespace quarn::data {

namespace {

constexpr uint8_t kMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};

void push_raw_block_header(ByteVec& out, size_t length, bool last) {
  // Bit 0 is the last-block flag, bits 1 and 2 the block type (0, raw) and the length starts at
  // bit 3, hence the factor 8: a full last block of 131,072 bytes gives 1,048,577, well within 24
  // bits.
  push_u24_le(out, static_cast<uint32_t>(length * 8 + (last ? 1 : 0)));
}

CodecResult fail(std::string_view what) { return CodecResult::err("Codec.zstdDecompress: " + std::string(what)); }

}  // namespace

void push_zstd_frame_content_size(ByteVec& out, uint64_t length) {
  if (length <= 255) {
    out.push_back(0x20);
    out.push_back(static_cast<uint8_t>(length));
  } else if (length <= 65'791) {
    // The two-byte field stores the length less 256, since shorter lengths take the one-byte form:
    // 256 is written as 0 and 65,791 as 65,535.
    out.push_back(0x60);
    push_u16_le(out, static_cast<uint16_t>(length - 256));
  } else if (length <= 4'294'967'295) {
    out.push_back(0xA0);
    push_u32_le(out, static_cast<uint32_t>(length));
  } else {
    out.push_back(0xE0);
    push_u64_le(out, length);
  }
}

ByteVec zstd_compress(ByteView input) {
  // Rounds up, so 131,073 bytes take two blocks; empty input still takes one, because a frame ends
  // only at a block flagged as last.
  const size_t blocks = input.empty() ? 1 : (input.size() + ZSTD_BLOCK_MAX - 1) / ZSTD_BLOCK_MAX;
  ByteVec out;
  // 13 is the longest header: four magic bytes, the descriptor and an eight-byte size. Each block
  // adds a three-byte header.
  out.reserve(input.size() + 13 + 3 * blocks);
  for (uint8_t m : kMagic) out.push_back(m);
  push_zstd_frame_content_size(out, input.size());
  if (input.empty()) push_raw_block_header(out, 0, true);
  for (size_t at = 0; at < input.size(); at += ZSTD_BLOCK_MAX) {
    const size_t len = std::min(ZSTD_BLOCK_MAX, input.size() - at);
    // Input that is an exact multiple of the block size has its final full block flagged as last,
    // with no empty block after it.
    push_raw_block_header(out, len, at + len == input.size());
    out.insert(out.end(), input.begin() + at, input.begin() + at + len);
  }
  return out;
}

CodecResult codec_zstd_decompress(ByteView frame) {
  // The smallest frame has four magic bytes, a descriptor, a one-byte size and a block header,
  // nine in all; this also keeps the magic comparison and frame[4] in bounds.
  if (frame.size() < 9) return fail("truncated zstd frame");
  if (!std::equal(std::begin(kMagic), std::end(kMagic), frame.begin())) return fail("invalid zstd magic");
  size_t width = 0;
  switch (frame[4]) {
    case 0x20: width = 1; break;
    case 0x60: width = 2; break;
    case 0xA0: width = 4; break;
    case 0xE0: width = 8; break;
    default: return fail("unsupported zstd frame header");
  }
  auto field = read_le(frame, 5, width);
  if (!field) return fail("truncated frame header");
  const uint64_t content_size = *field + (width == 2 ? 256 : 0);
  // A four- or eight-byte field must hold a value too large for the next narrower one. The
  // two-byte form needs no test, as its offset of 256 already keeps it clear of the one-byte
  // range.
  if ((width == 4 && content_size <= 65'791) || (width == 8 && content_size <= 4'294'967'295))
    return fail("non-canonical frame content size");
  if (content_size > std::numeric_limits<size_t>::max()) return fail("frame content size exceeds platform limit");
  const uint64_t largest_block = std::min<uint64_t>(content_size, ZSTD_BLOCK_MAX);
  ByteVec out;
  out.reserve(std::min<uint64_t>(content_size, frame.size()));
  size_t at = 5 + width;
  for (;;) {
    auto header = read_le(frame, at, 3);
    if (!header) return fail("truncated block header");
    at += 3;
    const bool last = (*header & 1) != 0;
    const uint32_t type = (*header >> 1) & 3;
    const uint64_t size = *header >> 3;
    if (type == 3) return fail("reserved zstd block type");
    if (type != 0) return fail("unsupported zstd block type");
    if (size > largest_block) return fail("raw block exceeds maximum size");
    if (!last && size != ZSTD_BLOCK_MAX) return fail("non-canonical raw block length");
    // Tested before the copy, so the output never grows past the declared size.
    if (out.size() + size > content_size) return fail("content size mismatch");
    // The block header was just read, so `at` is at most the frame size and the subtraction cannot
    // wrap.
    if (frame.size() - at < size) return fail("truncated raw block");
    out.insert(out.end(), frame.begin() + at, frame.begin() + at + size);
    at += size;
    if (last) break;
  }
  if (at != frame.size()) return fail("trailing data after zstd frame");
  // The test in the loop stops only an excess; this one catches a last block that comes before the
  // declared size is reached.
  if (out.size() != content_size) return fail("content size mismatch");
  return CodecResult::ok(std::move(out));
}

}  // namespace quarn::data
