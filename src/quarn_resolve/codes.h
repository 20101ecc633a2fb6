// Diagnostic codes of module resolution (QRN3xxx; the extern-namespace code
// is shared with the driver and the checker).
#pragma once

#include "quarn_diag/diagnostic.h"

namespace quarn::resolve::codes {

// Entry missing, standard-library module unknown, module file missing.
inline constexpr diag::Code MODULE_NOT_FOUND{"QRN3001"};
// `..` in the entry or root; entry outside the root.
inline constexpr diag::Code ROOT_CONTAINMENT{"QRN3002"};
// The source map refused a text.
inline constexpr diag::Code CANNOT_LOAD{"QRN3003"};
inline constexpr diag::Code PATH_COLLISION{"QRN3004"};
// Physically outside the root through a symbolic link or an alias.
inline constexpr diag::Code OUTSIDE_ROOT{"QRN3005"};
inline constexpr diag::Code IMPORT_CYCLE{"QRN3006"};
inline constexpr diag::Code FREE_STATEMENT{"QRN3007"};
inline constexpr diag::Code RESERVED_ROOT{"QRN3016"};
inline constexpr diag::Code DUPLICATE_IMPORT{"QRN3017"};
inline constexpr diag::Code EXTERN_NOT_DECLARED = diag::extern_codes::DECL;

}  // namespace quarn::resolve::codes
