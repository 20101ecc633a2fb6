// Diagnostic codes of the raw lexer, the string lexer (QRN0xxx) and the
// layout pass (QRN1xxx), from the toolchain's code table.
#pragma once

#include "quarn_diag/code_table.h"

namespace quarn::lexer::codes {

#define QUARN_CODE_lexer QUARN_DEFINE_CODE
#include "quarn_diag/codes.def"
#undef QUARN_CODE_lexer

}  // namespace quarn::lexer::codes
