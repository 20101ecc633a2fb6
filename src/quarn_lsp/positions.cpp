// Conversions between byte offsets and UTF-16 positions.
#include "quarn_lsp/positions.h"

#include <algorithm>

#include "quarn_diag/utf8.h"

namespace quarn::lsp {

namespace {

// UTF-16 code units of the character whose first byte is `lead`.
uint32_t utf16_width(unsigned char lead) { return diag::utf8_len(lead) == 4 ? 2 : 1; }

// Continuation bytes have the top bits 10, so masking with 0xC0 leaves 0x80: 0xA9 passes, while
// 0x41 gives 0x40.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

void push_position(std::string& out, Position p) {
  out += "{\"line\":";
  out += std::to_string(p.line);
  out += ",\"character\":";
  out += std::to_string(p.character);
  out += '}';
}

}  // namespace

size_t position_to_offset(std::string_view text, uint32_t line, uint32_t character) {
  size_t at = 0;
  for (uint32_t l = 0; l < line; ++l) {
    size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) return text.size();
    at = lf + 1;
  }
  // 64 bits wide, so that adding a width cannot wrap when `character` is near the 32-bit limit.
  uint64_t column = 0;
  while (at < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    if (column >= character || c == '\n') break;
    uint32_t width = utf16_width(c);
    // With a four-byte character at column 1, asking for character 2 stops before it, as 1 + 2 >
    // 2; asking for 3 steps over it.
    if (column + width > character) break;
    column += width;
    at += diag::utf8_len(c);
  }
  // A sequence cut off at the end of the text can carry `at` past it.
  return std::min(at, text.size());
}

// Keeps only a view, so the text must outlive the index. A final LF opens an empty last line:
// `a\n` has starts 0 and 2.
LineIndex::LineIndex(std::string_view text) : text_(text) {
  starts_.push_back(0);
  for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
    starts_.push_back(at + 1);
}

Position LineIndex::position(size_t offset) const {
  offset = std::min(offset, text_.size());
  if (offset == 0 || (offset < text_.size() && is_continuation(text_[offset]))) return {};
  size_t line = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin()) - 1;
  uint64_t character = 0;
  for (size_t at = starts_[line]; at < offset;) {
    unsigned char c = static_cast<unsigned char>(text_[at]);
    character += utf16_width(c);
    at += diag::utf8_len(c);
  }
  return Position{line, character};
}

void LineIndex::push_range(std::string& out, size_t lo, size_t hi) const {
  out += "{\"start\":";
  push_position(out, position(lo));
  out += ",\"end\":";
  push_position(out, position(hi));
  out += '}';
}

}  // namespace quarn::lsp
