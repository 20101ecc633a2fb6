// A small reader of one fixed-Huffman DEFLATE block (BFINAL 1, BTYPE 01),
// for tests of the fixed-Huffman compressor: nothing in the toolchain reads
// such streams. Answers the decoded bytes, or nothing for any stream that is
// not exactly one well-formed fixed block (zero fill bits after the end).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quarn::testing {

class FixedInflate {
 public:
  static std::optional<std::vector<uint8_t>> read(std::span<const uint8_t> in) {
    FixedInflate r(in);
    return r.run();
  }

 private:
  explicit FixedInflate(std::span<const uint8_t> in) : in_(in) {}

  std::optional<uint32_t> bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (pos_ >= in_.size() * 8) return std::nullopt;
      v |= static_cast<uint32_t>((in_[pos_ / 8] >> (pos_ % 8)) & 1u) << i;
      ++pos_;
    }
    return v;
  }

  // Huffman codes arrive most significant bit first.
  std::optional<uint32_t> code(int n, uint32_t prefix = 0, int have = 0) {
    uint32_t v = prefix;
    for (int i = have; i < n; ++i) {
      auto b = bits(1);
      if (!b) return std::nullopt;
      v = (v << 1) | *b;
    }
    return v;
  }

  // The fixed literal/length code: 7-bit 0..23 -> 256..279; 8-bit
  // 0x30..0xBF -> 0..143, 0xC0..0xC7 -> 280..287; 9-bit 0x190..0x1FF -> 144..255.
  std::optional<uint32_t> symbol() {
    auto c7 = code(7);
    if (!c7) return std::nullopt;
    if (*c7 <= 23) return 256 + *c7;
    auto c8 = code(8, *c7, 7);
    if (!c8) return std::nullopt;
    if (*c8 >= 0x30 && *c8 <= 0xBF) return *c8 - 0x30;
    if (*c8 >= 0xC0 && *c8 <= 0xC7) return 280 + (*c8 - 0xC0);
    auto c9 = code(9, *c8, 8);
    if (!c9) return std::nullopt;
    return 144 + (*c9 - 0x190);
  }

  std::optional<std::vector<uint8_t>> run() {
    static constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                               193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    auto header = bits(3);
    if (!header || *header != 3) return std::nullopt;  // BFINAL 1, BTYPE 01
    std::vector<uint8_t> out;
    for (;;) {
      auto s = symbol();
      if (!s || *s > 285) return std::nullopt;
      if (*s < 256) {
        out.push_back(static_cast<uint8_t>(*s));
        continue;
      }
      if (*s == 256) break;
      const uint32_t li = *s - 257;
      auto le = bits(kLenExtra[li]);
      auto dc = code(5);
      if (!le || !dc || *dc > 29) return std::nullopt;
      auto de = bits(kDistExtra[*dc]);
      if (!de) return std::nullopt;
      const size_t length = kLenBase[li] + *le, distance = kDistBase[*dc] + *de;
      if (distance > out.size()) return std::nullopt;
      for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
    }
    // Only zero fill bits may follow, and no whole byte.
    if (in_.size() * 8 - pos_ >= 8) return std::nullopt;
    auto fill = bits(static_cast<int>(in_.size() * 8 - pos_));
    if (!fill || *fill != 0) return std::nullopt;
    return out;
  }

  std::span<const uint8_t> in_;
  size_t pos_ = 0;
};

}  // namespace quarn::testing
