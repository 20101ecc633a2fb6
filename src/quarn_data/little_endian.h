// Little-endian writers and bounds-checked readers of the codec framings
// (DEFLATE stored blocks, gzip trailers, Zstandard headers).
#pragma once

#include <cstdint>
#include <optional>

#include "quarn_data/bytes.h"

namespace quarn::data {

inline void push_u16_le(ByteVec& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// The low 24 bits of `v`.
inline void push_u24_le(ByteVec& out, uint32_t v) {
  for (int shift = 0; shift < 24; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

inline void push_u32_le(ByteVec& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

inline void push_u64_le(ByteVec& out, uint64_t v) {
  for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// The `width`-byte number at `offset`, or nothing when the bytes run out.
inline std::optional<uint64_t> read_le(ByteView bytes, size_t offset, size_t width) {
  if (offset > bytes.size() || bytes.size() - offset < width) return std::nullopt;
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(bytes[offset + i]) << (8 * i);
  return v;
}

inline std::optional<uint16_t> read_u16_le(ByteView bytes, size_t offset) {
  auto v = read_le(bytes, offset, 2);
  return v ? std::optional<uint16_t>(static_cast<uint16_t>(*v)) : std::nullopt;
}

inline std::optional<uint32_t> read_u32_le(ByteView bytes, size_t offset) {
  auto v = read_le(bytes, offset, 4);
  return v ? std::optional<uint32_t>(static_cast<uint32_t>(*v)) : std::nullopt;
}

inline std::optional<uint64_t> read_u64_le(ByteView bytes, size_t offset) { return read_le(bytes, offset, 8); }

}  // namespace quarn::data
