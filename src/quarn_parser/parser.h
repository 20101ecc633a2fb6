// The parser library's entry points: one source file to its syntax tree,
// through the raw lexer, the layout pass and the parser, on a chosen
// language line. Every stage always finishes, so one file always yields a
// `Program`; problems come back as diagnostics in stage order.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "quarn_diag/diagnostic.h"
#include "quarn_diag/span.h"
#include "quarn_lexer/layout.h"
#include "quarn_lexer/lexer.h"
#include "quarn_syntax/ast.h"
#include "quarn_syntax/lang_version.h"
#include "quarn_syntax/token.h"

namespace quarn::parser {

struct ParseOutput {
  // Always present; statements that failed to parse are missing from it.
  syntax::Program program;
  // For `parse_with_options`: the lexer's, then the layout pass's, then the
  // parser's diagnostics. For `parse_layout_tokens`: the parser's only.
  diag::Diagnostics diagnostics;
};

// Every stage of one parse kept whole, for callers that need the tokens too.
struct StagedParse {
  lexer::LexOutput lexed;
  lexer::LayoutOutput layout;
  // The tree and the parser's own diagnostics only.
  ParseOutput parsed;
};

// `parse_with_options` on the library's default line, 5.1.
ParseOutput parse(diag::FileId file, std::string_view src);

// Parses `src` as the text of `file` on `version`; the three diagnostic lists
// are concatenated in stage order and the token lists dropped.
ParseOutput parse_with_options(diag::FileId file, std::string_view src, syntax::LangVersion version);

// Lexes, lays out and parses; each stage runs whatever the earlier ones
// reported.
StagedParse parse_staged(diag::FileId file, std::string_view src, syntax::LangVersion version);

// The parser stage alone, over the layout pass's tokens for `src`. A list
// that does not end with Eof is read as if one followed it at the end of the
// text.
ParseOutput parse_layout_tokens(diag::FileId file, std::string_view src, std::span<const syntax::Token> tokens,
                                syntax::LangVersion version);

// The first name a pattern binds, in source order, or none.
std::optional<syntax::Ident> first_binding(const syntax::Pattern& pattern);

}  // namespace quarn::parser
