// The layout pass: decides which line breaks separate statements. It reads
// the raw tokens and writes the tokens the parser reads, without Newline or
// Semicolon tokens and with a Sep wherever a separator is meant.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "quarn_diag/diagnostic.h"
#include "quarn_syntax/lang_version.h"
#include "quarn_syntax/token.h"

namespace quarn::lexer {

struct LayoutOutput {
  // Every input token except Newline and Semicolon, in input order, with
  // Sep tokens inserted; never empty, and ends with the input's Eof (or with
  // an Eof at the text's end when the input lacks one).
  std::vector<syntax::Token> tokens;
  // QRN1001, in the order found.
  diag::Diagnostics diagnostics;
};

// `raw` is the lexer's token list for `src`. The text is read only to
// recognise the word `import`; the language line decides the rules that
// differ between 5.1 and the module lines.
LayoutOutput normalize_with_options(std::span<const syntax::Token> raw, std::string_view src,
                                    syntax::LangVersion version);

}  // namespace quarn::lexer
