// The whitespace formatter of `fmt`: line ends, trailing blanks, the order of
// the import statements at the head of a file and the final line feed. It never
// changes a token, so a line whose break lies inside a multiline string
// literal keeps every byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_syntax/ast.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::tools::fmt {

// The formatted form of `text`: CRLF and LF line ends become LF (a lone CR
// inside a line stays), trailing spaces, tabs and CRs go, the import
// statements at the head are
// sorted (organize_import_statements; only in a text that parses at
// `language`), empty lines at the end go, and a non-empty result ends with
// one LF.
std::string format_source(std::string_view text, syntax::LangVersion language = syntax::CURRENT);

// The same, and what parsing the result found: when `text` parses, the
// result is parsed again and compared with it statement by statement (the
// moved imports in their new places), and any difference is named. A
// difference is the formatter's fault; the result must not be written.
struct FormattedText {
  std::string text;
  std::optional<std::string> meaning_changed;
};
FormattedText format_checked(std::string_view text, syntax::LangVersion language = syntax::CURRENT);
// The same for a text already parsed without an error into `program`.
FormattedText format_checked(std::string_view text, const syntax::Program& program, syntax::LangVersion language);

// Sorts the runs of import statements at the head of a file, each run by
// itself and stably by the bytes of its statements' lines. `program` is
// `text` parsed; `lines` holds one view per line of `text` (possibly cut
// short at its end). Only what the parser delimits moves: an import
// statement that begins a line and ends one (blanks or a line comment may
// follow it), with all its lines. Blank lines separate runs; the first line
// that begins no such statement (a comment, a declaration, an import sharing
// a line with a block comment or another statement) ends the pass. The
// result is the program's items in their new order, as indices.
std::vector<size_t> organize_import_statements(std::string_view text, const syntax::Program& program,
                                               std::vector<std::string_view>& lines);

// How `after` differs from `before` (parsed as `before_program`) once its
// statements are taken in `order`: a parse failure, another number of
// statements, or a statement whose tree (spans aside) or tokens differ; none
// when they mean the same.
std::optional<std::string> meaning_changed(std::string_view before, const syntax::Program& before_program,
                                           const std::vector<size_t>& order, std::string_view after,
                                           syntax::LangVersion language);

// A half-open byte range of a text.
struct TextRange {
  size_t lo, hi;
};

// The text runs of the string literals that span a line break, in source
// order: a line break inside one is part of the string.
std::vector<TextRange> multiline_text_runs(std::string_view text);

}  // namespace quarn::tools::fmt
