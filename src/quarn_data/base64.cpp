// Base64 text in and out.
#include "quarn_data/base64.h"

#include <algorithm>

namespace quarn::data {
namespace {

// The encoder packs three bytes into a 24-bit number and cuts it into four 6-bit digits, each an
// index into this alphabet; the decoder reverses that. The reverse table is built from the same
// string at compile time, so the two directions cannot disagree.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character to its digit, or to -1 when it is outside the alphabet, which includes `=`.
// Indexing through unsigned char keeps bytes above 127 from becoming negative indexes.
constexpr auto kSextet = [] {
  struct Table {
    int8_t at[256];
  } t{};
  for (int i = 0; i < 256; ++i) t.at[i] = -1;
  for (int i = 0; i < 64; ++i) t.at[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}();

}  // namespace

std::string base64_encode(ByteView bytes) {
  // Filling with `=` first means that the tail code writes digits only. Four bytes give (4 + 2) /
  // 3 * 4 = 8 characters.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  size_t o = 0, i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out[o++] = kAlphabet[n >> 18];
    out[o++] = kAlphabet[(n >> 12) & 63];
    out[o++] = kAlphabet[(n >> 6) & 63];
    out[o++] = kAlphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // A single leftover byte 77 gives the digits 19 and 16, so the text is "TQ==".
    uint32_t n = uint32_t{bytes[i]} << 16 | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
    out[o++] = kAlphabet[n >> 18];
    out[o++] = kAlphabet[(n >> 12) & 63];
    if (rest == 2) out[o] = kAlphabet[(n >> 6) & 63];
  }
  return out;
}

Result<ByteVec, std::string> base64_decode(std::string_view text) {
  using R = Result<ByteVec, std::string>;
  if (text.empty()) return R::ok({});
  if (text.size() % 4 != 0) return R::err("Bytes.fromBase64: length is not a multiple of 4");
  size_t pads = static_cast<size_t>(std::count(text.begin(), text.end(), '='));
  // With the pads counted, the first `=` must lie within the last `pads` characters. "T=Q=" has
  // two pads but its first is at 1, before 4 - 2, so it is refused.
  if (pads > 2 || text.find('=') < text.size() - pads) return R::err("Bytes.fromBase64: misplaced padding");
  for (size_t i = 0; i < text.size() - pads; ++i)
    if (kSextet.at[static_cast<unsigned char>(text[i])] < 0) return R::err("Bytes.fromBase64: invalid base64 character");

  ByteVec out(text.size() / 4 * 3 - pads);
  size_t o = 0;
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t n = 0;
    for (size_t k = 0; k < 4; ++k) {
      int8_t v = kSextet.at[static_cast<unsigned char>(text[i + k])];
      n = n << 6 | static_cast<uint32_t>(v < 0 ? 0 : v);  // `=` counts as 0
    }
    bool last = i + 4 == text.size();
    size_t take = last ? 3 - pads : 3;
    // Bits that no output byte takes must be zero. "TR==" would otherwise decode to 77 just as
    // "TQ==" does, giving two texts for one value.
    if (last && pads == 1 && (n & 0xFF) != 0) return R::err("Bytes.fromBase64: non-canonical padding bits");
    if (last && pads == 2 && (n & 0xFFFF) != 0) return R::err("Bytes.fromBase64: non-canonical padding bits");
    out[o++] = static_cast<uint8_t>(n >> 16);
    if (take > 1) out[o++] = static_cast<uint8_t>(n >> 8);
    if (take > 2) out[o++] = static_cast<uint8_t>(n);
  }
  return R::ok(std::move(out));
}

}  // namespace quarn::data
