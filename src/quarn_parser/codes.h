// Diagnostic codes of the parser (QRN2xxx), from the toolchain's code table.
#pragma once

#include "quarn_diag/code_table.h"

namespace quarn::parser::codes {

#define QUARN_CODE_parser QUARN_DEFINE_CODE
#include "quarn_diag/codes.def"
#undef QUARN_CODE_parser

}  // namespace quarn::parser::codes
