// Diagnostic codes the driver itself reports (the usage profiles' QRN5801),
// from the toolchain's code table.
#pragma once

#include "quarn_diag/code_table.h"

namespace quarn::cli::codes {

#define QUARN_CODE_driver QUARN_DEFINE_CODE
#include "quarn_diag/codes.def"
#undef QUARN_CODE_driver

}  // namespace quarn::cli::codes
