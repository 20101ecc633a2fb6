// Language-server positions: zero-based lines (only LF ends one) and UTF-16
// characters within a line, against byte offsets into a document's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::lsp {

struct Position {
  uint64_t line = 0;
  uint64_t character = 0;
};

// The byte offset of a position: a character past its line's end lands on
// the line's LF, one inside a surrogate pair on the start of its character,
// a line past the last at the end of the text.
size_t position_to_offset(std::string_view text, uint32_t line, uint32_t character);

// The positions of byte offsets in one text, answered from an index of its
// line starts. An offset is clamped to the text; an offset of 0 or one inside
// a UTF-8 sequence is line 0, character 0.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text);
  Position position(size_t offset) const;
  // `"range":{"start":{...},"end":{...}}` of [lo, hi), without the key.
  void push_range(std::string& out, size_t lo, size_t hi) const;

 private:
  std::string_view text_;
  std::vector<size_t> starts_;
};

}  // namespace quarn::lsp
