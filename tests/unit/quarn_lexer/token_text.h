// Token lists and diagnostics as compact text, so that a test table row can
// be written as source -> expected text.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "quarn_diag/diagnostic.h"
#include "quarn_syntax/token.h"

namespace quarn::lexer::testing {

// Kind and span of every token: "Ident[0,1) Newline[1,3) Eof[4,4)". Payloads
// are written as in the debug form, string starts as StringStart,
// StringStart(tagged), StringStart(multiline) or StringStart(tagged,multiline).
std::string render_tokens(std::span<const syntax::Token> tokens);

// The source text of each token, separators as Sep[lo,hi) and Eof as Eof:
// "let x = 1 Sep[9,10) x Eof". Supplied empty closers print their kind.
std::string render_layout(std::span<const syntax::Token> tokens, std::string_view src);

// "QRN0003[0,1) single-line string literal is not closed before the line
// break / string starts here", one per line; the label follows " / " when it
// is not empty.
std::string render_diagnostics(const diag::Diagnostics& diags);

}  // namespace quarn::lexer::testing
