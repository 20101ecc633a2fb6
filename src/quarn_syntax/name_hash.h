// A hash for names in the resolver's and checker's tables. Names are mostly
// a few bytes long and are hashed once or more per identifier of a module,
// so the hash is worked out inline: a name of up to eight bytes is read in
// at most two loads and mixed once, a longer one eight bytes at a time.
// Only tables whose iteration order never shows use it: its values differ
// from std::hash's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quarn::syntax {

namespace name_hash_detail {

inline uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint64_t load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// Every bit of the result depends on every bit of `h`, low bits included:
// the tables take their home slot from the low bits and a tag from the high.
inline uint64_t finish(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

}  // namespace name_hash_detail

inline uint64_t name_hash(std::string_view name) {
  using namespace name_hash_detail;
  const char* p = name.data();
  const size_t n = name.size();
  uint64_t h = n * 0x9e3779b97f4a7c15ull;
  if (n > 8) {
    // Whole words, then the last eight bytes (overlapping the words read).
    for (size_t i = 0; i + 8 < n; i += 8) {
      h = (h ^ load64(p + i)) * 0xbf58476d1ce4e5b9ull;
      h ^= h >> 31;
    }
    h ^= load64(p + n - 8);
  } else if (n >= 4) {
    // Two overlapping halves cover every byte.
    h ^= (load32(p) << 32) | load32(p + n - 4);
  } else if (n > 0) {
    const auto byte = [&](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
    h ^= (byte(0) << 16) | (byte(n >> 1) << 8) | byte(n - 1);
  }
  return finish(h);
}

}  // namespace quarn::syntax
