// Diagnostic codes the usage profiles report (QRN5801),
// from the toolchain's code table.
#pragma once

#include "quarn_diag/code_table.h"

namespace quarn::profile::codes {

#define QUARN_CODE_driver QUARN_DEFINE_CODE
#include "quarn_diag/codes.def"
#undef QUARN_CODE_driver

}  // namespace quarn::profile::codes
