// The deterministic fixed-Huffman DEFLATE compressor and its zlib framing.
// The output is pinned to the bit: a multiplicative hash of three bytes into
// 65,536 heads, chains through the slot of each position modulo the window
// (a slot reused by a newer position ends the chain), at most 128 candidates
// newest first with a one-byte quick test, the nearest of equal lengths, a
// match only when its bits are strictly fewer than the literals', greedy,
// one block. Any RFC 1951 decoder reads it; no decoder for it lives here.
#include <algorithm>
#include <tuple>
#include <vector>

#include "quarn_data/codec.h"
#include "quarn_data/little_endian.h"

namespace quarn::data {

namespace {

constexpr uint32_t kWindowBytes = 32'768;
// Works as a modulo only because the window size is a power of two.
constexpr uint32_t kWindowMask = kWindowBytes - 1;
constexpr uint32_t kHashSize = 65'536;
constexpr uint32_t kMaxMatch = 258;
constexpr uint32_t kMinMatch = 3;
constexpr uint32_t kMaxChainSearches = 128;

// Length 258 has an entry of its own with no extra bits, although base 227 with five extra bits
// would also reach it; the index table picks the last base that fits, so 258 takes its own entry.
constexpr uint16_t kLengthBases[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtraBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBases[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                         193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtraBits[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// DEFLATE sends Huffman codes from their top bit, while the writer fills bytes from the lowest, so
// codes are mirrored first: 00011 in five bits becomes 11000.
constexpr uint32_t reverse_bits(uint32_t code, int bits) {
  uint32_t r = 0;
  for (int i = 0; i < bits; ++i) r |= ((code >> i) & 1u) << (bits - 1 - i);
  return r;
}

struct SymbolCode {
  uint16_t reversed = 0;
  uint8_t bits = 0;
};

// The fixed literal/length code, already reversed for the LSB-first writer.
constexpr std::array<SymbolCode, 288> symbol_table() {
  std::array<SymbolCode, 288> t{};
  for (uint32_t s = 0; s < 288; ++s) {
    uint32_t code = 0;
    int bits = 0;
    // Symbol 65 gets 0x30 + 65 = 0x71 in 8 bits, stored mirrored as 0x8E.
    if (s <= 143) code = 0x30 + s, bits = 8;
    else if (s <= 255) code = 0x190 + (s - 144), bits = 9;
    else if (s <= 279) code = s - 256, bits = 7;
    else code = 0xC0 + (s - 280), bits = 8;
    t[s] = SymbolCode{static_cast<uint16_t>(reverse_bits(code, bits)), static_cast<uint8_t>(bits)};
  }
  return t;
}
constexpr std::array<SymbolCode, 288> kSymbols = symbol_table();

// Code index per length 3..258 and per distance 1..32,768 (the last base at
// most the value).
constexpr std::array<uint8_t, kMaxMatch + 1> length_index_table() {
  std::array<uint8_t, kMaxMatch + 1> t{};
  // The index only moves forward, as lengths and bases both ascend. Length 12 stops at index 8,
  // since base 11 fits and base 13 does not.
  for (uint32_t l = kMinMatch, i = 0; l <= kMaxMatch; ++l) {
    while (i + 1 < 29 && kLengthBases[i + 1] <= l) ++i;
    t[l] = static_cast<uint8_t>(i);
  }
  return t;
}
constexpr std::array<uint8_t, kMaxMatch + 1> kLengthIndex = length_index_table();

uint32_t distance_index(uint32_t d) {
  // Finds the first base above d and steps back one: d = 6 lies between bases 5 and 7 and gives
  // index 4. A distance of 0 would step before the table, so d must be at least 1.
  const uint16_t* it = std::upper_bound(std::begin(kDistanceBases), std::end(kDistanceBases), d);
  return static_cast<uint32_t>(it - std::begin(kDistanceBases)) - 1;
}

// Packs bits into bytes lowest bit first. Fewer than 8 bits stay pending between calls, and the
// widest write here is 13 bits, so the 32-bit accumulator does not overflow.
class BitWriter {
 public:
  BitWriter(ByteVec& out) : out_(out) {}
  void write_bits(uint32_t value, uint32_t count) {
    // The value must have no bits set at or above count, or they would corrupt the bits written
    // next.
    pending_value_ |= value << pending_bits_;
    pending_bits_ += count;
    while (pending_bits_ >= 8) {
      out_.push_back(static_cast<uint8_t>(pending_value_));
      pending_value_ >>= 8;
      pending_bits_ -= 8;
    }
  }
  void write_symbol(uint32_t s) { write_bits(kSymbols[s].reversed, kSymbols[s].bits); }
  void finish() {
    // A partial last byte goes out with its unused high bits zero, so whatever is appended
    // afterwards starts on a byte boundary.
    if (pending_bits_ > 0) out_.push_back(static_cast<uint8_t>(pending_value_));
    pending_value_ = 0;
    pending_bits_ = 0;
  }

 private:
  ByteVec& out_;
  uint32_t pending_value_ = 0;
  uint32_t pending_bits_ = 0;
};

// The order is set by the format: length symbol, its extra bits, distance code, its extra bits.
// Only the codes are mirrored; extra bits go out as plain numbers. Length 12 at distance 6 writes
// symbol 265, extra bit 1, distance code 4, extra bit 1.
void write_match(BitWriter& w, uint32_t length, uint32_t distance) {
  const uint32_t li = kLengthIndex[length];
  w.write_symbol(257 + li);
  if (kLengthExtraBits[li] > 0) w.write_bits(length - kLengthBases[li], kLengthExtraBits[li]);
  const uint32_t di = distance_index(distance);
  w.write_bits(reverse_bits(di, 5), 5);
  if (kDistanceExtraBits[di] > 0) w.write_bits(distance - kDistanceBases[di], kDistanceExtraBits[di]);
}

// Must count exactly what write_match emits, as the choice between match and literals depends on
// it. Length 3 at distance 1 costs 7 + 5 = 12 bits.
uint32_t match_bit_count(uint32_t length, uint32_t distance) {
  const uint32_t li = kLengthIndex[length];
  return kSymbols[257 + li].bits + kLengthExtraBits[li] + 5 + kDistanceExtraBits[distance_index(distance)];
}

uint32_t literal_bit_count(const uint8_t* bytes, uint32_t length) {
  uint32_t bits = 0;
  // Mirrors the symbol table, where byte values from 144 up have 9-bit codes.
  for (uint32_t i = 0; i < length; ++i) bits += bytes[i] <= 143 ? 8 : 9;
  return bits;
}

uint32_t hash_three_bytes(const uint8_t* b) {
  const uint32_t v = (uint32_t{b[0]} << 16) | (uint32_t{b[1]} << 8) | b[2];
  // The product wraps to 32 bits and its top 16 are kept, so the result always indexes one of the
  // 65,536 heads.
  return (v * 0x1E35A7BDu) >> 16;
}

// The three match-finder tables, fresh for each call.
struct MatchFinder {
  // -1 marks an empty entry. Signed 32-bit positions suffice because the input limit is
  // 268,435,456 bytes.
  std::vector<int32_t> hash_heads = std::vector<int32_t>(kHashSize, -1);
  std::vector<int32_t> previous_positions = std::vector<int32_t>(kWindowBytes, -1);
  std::vector<int32_t> slot_positions = std::vector<int32_t>(kWindowBytes, -1);

  void insert(const uint8_t* data, uint32_t n, uint32_t p) {
    // The last two positions have no three bytes to hash and are never entered.
    if (p + 3 > n) return;
    const uint32_t h = hash_three_bytes(data + p);
    const uint32_t slot = p & kWindowMask;
    // The old head must be saved as this position's predecessor before the head is replaced, or
    // the chain would be lost.
    previous_positions[slot] = hash_heads[h];
    slot_positions[slot] = static_cast<int32_t>(p);
    hash_heads[h] = static_cast<int32_t>(p);
  }

  // The longest match for position p (nearest among equal lengths), as
  // {length, distance}; length 0 when there is none.
  std::pair<uint32_t, uint32_t> search(const uint8_t* data, uint32_t n, uint32_t p) const {
    // Keeps distances within 32,768, the largest the format can express: for p = 40,000 the oldest
    // candidate is 7,232.
    const int64_t lowest = p < kWindowBytes ? 0 : int64_t{p} - kWindowBytes;
    const uint32_t longest = std::min(kMaxMatch, n - p);
    // Position p must not be inserted yet, or it would find itself at distance 0.
    int64_t c = hash_heads[hash_three_bytes(data + p)];
    uint32_t best_len = 0, best_dist = 0;
    for (uint32_t examined = 0; c != -1 && c >= lowest && examined < kMaxChainSearches; ++examined) {
      const uint32_t cand = static_cast<uint32_t>(c);
      const uint32_t slot = cand & kWindowMask;
      if (slot_positions[slot] != static_cast<int32_t>(cand)) break;  // the chain went stale
      // A candidate can only beat the best length if it also agrees at the byte just past it. That
      // read stays inside the input because a match of the full possible length ends the search.
      if (best_len == 0 || data[cand + best_len] == data[p + best_len]) {
        uint32_t len = 0;
        while (len < longest && data[cand + len] == data[p + len]) ++len;
        // Strictly longer, so among equal lengths the one met first, which is the nearest, stays.
        if (len > best_len) {
          best_len = len;
          best_dist = p - cand;
          if (len == longest) break;
        }
      }
      c = previous_positions[slot];
    }
    return {best_len, best_dist};
  }
};

CodecResult too_large(std::string_view native) {
  return CodecResult::err("Codec." + std::string(native) + ": input exceeds 256 MiB");
}

}  // namespace

bool fixed_deflate_input_too_large(uint64_t length) { return length > FIXED_DEFLATE_MAX_INPUT_BYTES; }

ByteVec deterministic_fixed_deflate_with_prefix(ByteView input, ByteView prefix) {
  const uint8_t* data = input.data();
  // The narrowing is exact only because callers have checked the input limit.
  const uint32_t n = static_cast<uint32_t>(input.size());
  ByteVec out;
  // Literals cost at most 9 bits, hence n + n / 8, and a match is used only when it is cheaper;
  // the 16 leave room for the block header, end symbol and a checksum.
  out.reserve(input.size() + input.size() / 8 + 16 + prefix.size());
  out.insert(out.end(), prefix.begin(), prefix.end());
  BitWriter w(out);
  w.write_bits(1, 1);  // BFINAL
  w.write_bits(1, 2);  // BTYPE 01: fixed Huffman codes
  MatchFinder finder;
  uint32_t p = 0;
  while (p < n) {
    uint32_t length = 0, distance = 0;
    if (p + 3 <= n) std::tie(length, distance) = finder.search(data, n, p);
    // A hash collision can return a length below 3, which has no code. Cost matters too: length 3
    // at distance 20,000 takes 7 + 5 + 13 = 25 bits, so three 8-bit literals win with 24.
    if (length >= kMinMatch && match_bit_count(length, distance) < literal_bit_count(data + p, length)) {
      write_match(w, length, distance);
      // Every covered position is entered, so later matches can start inside this one; skipping
      // some would change the output.
      for (uint32_t q = p; q < p + length; ++q) finder.insert(data, n, q);
      p += length;
    } else {
      w.write_symbol(data[p]);
      finder.insert(data, n, p);
      ++p;
    }
  }
  // Symbol 256 ends the block, even for an empty input.
  w.write_symbol(256);
  w.finish();
  return out;
}

CodecResult codec_deflate_fixed_compress(ByteView input) {
  if (fixed_deflate_input_too_large(input.size())) return too_large("deflateFixedCompress");
  return CodecResult::ok(deterministic_fixed_deflate_with_prefix(input, {}));
}

CodecResult codec_zlib_fixed_compress(ByteView input) {
  if (fixed_deflate_input_too_large(input.size())) return too_large("zlibFixedCompress");
  // Read as a big-endian number the two bytes must be a multiple of 31, as zlib requires: 0x7801 =
  // 30,721 = 31 * 991.
  static constexpr uint8_t kHeader[2] = {0x78, 0x01};
  ByteVec out = deterministic_fixed_deflate_with_prefix(input, kHeader);
  const uint32_t check = adler32(input);
  // The zlib checksum is stored high byte first, unlike the little-endian gzip trailer.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(check >> shift));
  return CodecResult::ok(std::move(out));
}

uint32_t adler32(ByteView input) {
  constexpr uint32_t kMod = 65'521;
  constexpr size_t kRun = 5'552;  // the most bytes before the sums could overflow
  // Starting low at 1 makes the length count even for zero bytes. The single byte 97 gives low =
  // high = 98, so 0x00620062.
  uint32_t low = 1, high = 0;
  for (size_t at = 0; at < input.size(); at += kRun) {
    const size_t end = std::min(input.size(), at + kRun);
    for (size_t i = at; i < end; ++i) {
      low += input[i];
      high += low;
    }
    low %= kMod;
    high %= kMod;
  }
  return (high << 16) | low;
}

}  // namespace quarn::data
