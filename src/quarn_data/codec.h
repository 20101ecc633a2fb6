// The byte-level halves of the `Codec` natives: stored-block DEFLATE and its
// gzip member, the deterministic fixed-Huffman compressor and its zlib
// framing, store-only Zstandard frames and RS(255,223) parity. Encoders are
// pure functions of their input; the decoders accept only what the encoders
// write (plus an empty last block after full ones) and never allocate from a
// size the input declares. Failures are the natives' own messages.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "quarn_data/bytes.h"
#include "quarn_data/result.h"

namespace quarn::data {

using CodecResult = Result<ByteVec, std::string>;

inline constexpr size_t STORED_BLOCK_MAX_BYTES = 65'535;
inline constexpr uint64_t GZIP_MAX_INPUT_BYTES = 4'294'967'295;
inline constexpr uint64_t FIXED_DEFLATE_MAX_INPUT_BYTES = 268'435'456;
inline constexpr size_t ZSTD_BLOCK_MAX = 131'072;
inline constexpr size_t REED_SOLOMON_DATA_BYTES = 223;
inline constexpr size_t REED_SOLOMON_PARITY_BYTES = 32;
inline constexpr size_t REED_SOLOMON_CODEWORD_BYTES = 255;
inline constexpr size_t REED_SOLOMON_MAX_SHARDS = 65'535;
inline constexpr uint64_t REED_SOLOMON_MAX_INPUT_BYTES = REED_SOLOMON_DATA_BYTES * REED_SOLOMON_MAX_SHARDS;

// Stored-block DEFLATE: full 65,535-byte blocks, then one last block; the
// empty input is the single empty last block 01 00 00 FF FF.
ByteVec deflate_stored(ByteView input);
// `Codec.deflateCompress`: never fails.
CodecResult codec_deflate_compress(ByteView input);
CodecResult codec_deflate_decompress(ByteView stream);

bool gzip_input_too_large(uint64_t length);
// A gzip member with the fixed header 1F 8B 08 00 00000000 00 FF.
CodecResult codec_gzip_compress(ByteView input);
CodecResult codec_gzip_decompress(ByteView member);

bool fixed_deflate_input_too_large(uint64_t length);
// `prefix` followed by one fixed-Huffman block of `input`; the caller checks
// the input limit first.
ByteVec deterministic_fixed_deflate_with_prefix(ByteView input, ByteView prefix);
CodecResult codec_deflate_fixed_compress(ByteView input);
CodecResult codec_zlib_fixed_compress(ByteView input);
uint32_t adler32(ByteView input);

// Appends the frame header descriptor and the content-size field for a
// content of `length` bytes (the shortest form that holds it).
void push_zstd_frame_content_size(ByteVec& out, uint64_t length);
// The level is checked by the native; it never changes the frame.
ByteVec zstd_compress(ByteView input);
CodecResult codec_zstd_decompress(ByteView frame);

// The 33 coefficients of g(x) = (x - a^0)...(x - a^31), highest degree first.
const std::array<uint8_t, 33>& reed_solomon_generator();
// The remainder of data(x) * x^32 divided by g(x).
std::array<uint8_t, REED_SOLOMON_PARITY_BYTES> reed_solomon_255_223_parity(ByteView data223);
CodecResult codec_reed_solomon_255_223_protect(ByteView input);

}  // namespace quarn::data
