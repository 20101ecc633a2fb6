// Diagnostic codes of module resolution (QRN3xxx; the extern-namespace code
// is shared with the driver and the checker), from the toolchain's code table.
#pragma once

#include "quarn_diag/code_table.h"

namespace quarn::resolve::codes {

#define QUARN_CODE_resolve QUARN_DEFINE_CODE
#include "quarn_diag/codes.def"
#undef QUARN_CODE_resolve
inline constexpr diag::Code EXTERN_NOT_DECLARED = diag::extern_codes::DECL;

}  // namespace quarn::resolve::codes
