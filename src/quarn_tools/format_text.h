// The whitespace formatter of `fmt`: line ends, trailing blanks, the order of
// the import runs at the head of a file and the final line feed. It never
// changes a token, so a line whose break lies inside a multiline string
// literal keeps every byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarn::tools::fmt {

// The formatted form of `text`: CRLF and LF line ends become LF (a lone CR
// stays), trailing spaces and tabs go, the import runs at the head are
// sorted, empty lines at the end go, and a non-empty result ends with one LF.
std::string format_source(std::string_view text);

// Sorts, each by itself and stably by bytes, the runs of lines beginning with
// "import " that start at the first non-blank line and at each non-blank line
// right after a run; the first other non-blank line ends the pass. Lines are
// never merged, dropped or moved between runs.
void organize_import_lines(std::vector<std::string_view>& lines);

// A half-open byte range of a text.
struct TextRange {
  size_t lo, hi;
};

// The text runs of the string literals that span a line break, in source
// order: a line break inside one is part of the string.
std::vector<TextRange> multiline_text_runs(std::string_view text);

}  // namespace quarn::tools::fmt
