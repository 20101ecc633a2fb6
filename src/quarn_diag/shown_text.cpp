// Escaping and picturing the control characters of shown text.
#include "quarn_diag/shown_text.h"

#include <cstdint>
#include <cstring>

#include "quarn_diag/utf8.h"

namespace quarn::diag {

namespace {

// The length of the control character at `at` (1, or 2 for a C1 one), or 0.
size_t control_at(std::string_view text, size_t at, bool keep_line_breaks) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x20 || c == 0x7F) return keep_line_breaks && (c == '\n' || c == '\t') ? 0 : 1;
  // U+0080 to U+009F: C2 80 to C2 9F.
  if (c == 0xC2 && at + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

uint32_t control_code(std::string_view text, size_t at, size_t len) {
  const auto c = static_cast<unsigned char>(text[at]);
  return len == 1 ? c : static_cast<unsigned char>(text[at + 1]);
}

// Whether any of the eight bytes of `w` may start a control character: one
// below 0x20, 0x7F, or 0xC2 (the first byte of a C1 control). It may answer
// yes for a word that holds none, never no for one that holds one.
bool may_hold_control(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101ull;
  constexpr uint64_t highs = 0x8080808080808080ull;
  const auto zero_byte = [](uint64_t x) { return (x - ones) & ~x & highs; };
  return (((w - 0x20 * ones) & ~w & highs) | zero_byte(w ^ (0x7F * ones)) | zero_byte(w ^ (0xC2 * ones))) != 0;
}

template <class Show>
std::string replace_controls(std::string_view text, bool keep_line_breaks, Show show) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t at = 0; at < text.size();) {
    const size_t len = control_at(text, at, keep_line_breaks);
    if (len == 0) {
      out.push_back(text[at++]);
      continue;
    }
    show(out, control_code(text, at, len));
    at += len;
  }
  return out;
}

}  // namespace

// The whole text of a command's output passes here: eight bytes at a time
// while none of them can start a control character, byte by byte otherwise.
bool has_control_characters(std::string_view text, bool keep_line_breaks) {
  size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + at, 8);
    if (!may_hold_control(w)) continue;
    for (size_t k = at; k < at + 8; ++k)
      if (control_at(text, k, keep_line_breaks) != 0) return true;
  }
  for (; at < text.size(); ++at)
    if (control_at(text, at, keep_line_breaks) != 0) return true;
  return false;
}

std::string escape_controls(std::string_view text, bool keep_line_breaks) {
  if (!has_control_characters(text, keep_line_breaks)) return std::string(text);
  return replace_controls(text, keep_line_breaks, [](std::string& out, uint32_t code) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u{";
    if (code >= 0x10) out.push_back(kHex[code >> 4]);
    out.push_back(kHex[code & 0xF]);
    out.push_back('}');
  });
}

std::string picture_controls(std::string_view text) {
  if (!has_control_characters(text, false)) return std::string(text);
  return replace_controls(text, false, [](std::string& out, uint32_t code) {
    if (code == '\t') out.push_back('\t');
    else append_utf8(out, code < 0x20 ? 0x2400 + code : code == 0x7F ? 0x2421 : 0xFFFD);
  });
}

}  // namespace quarn::diag
