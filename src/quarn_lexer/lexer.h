// The raw lexer: one source text to tokens (kinds and spans, never text),
// line terminators kept as Newline tokens for the layout pass. It never
// stops at a problem: each becomes a diagnostic and lexing goes on, and the
// token list always ends with exactly one Eof.
#pragma once

#include <string_view>
#include <vector>

#include "quarn_diag/diagnostic.h"
#include "quarn_diag/span.h"
#include "quarn_syntax/token.h"

namespace quarn::lexer {

struct LexOutput {
  // In source order; the last token is the only Eof (empty span at the
  // text's length).
  std::vector<syntax::Token> tokens;
  // QRN0001 to QRN0006, in the order found.
  diag::Diagnostics diagnostics;
  // How many of the tokens are identifiers.
  size_t identifiers = 0;
};

// Lexes `src` as the text of `file`. The result is the same on every
// language line. Text that is not valid UTF-8 is reported (QRN0001) byte run
// by byte run; a text longer than diag::MAX_SOURCE_LEN (which the source map
// refuses before lexing) is lexed up to that length.
LexOutput lex(diag::FileId file, std::string_view src);

}  // namespace quarn::lexer
