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
// A second module-level binding of one name.
inline constexpr diag::Code DUPLICATE_BINDING{"QRN3008"};
// An imported or namespace-qualified name the module does not export.
inline constexpr diag::Code NOT_EXPORTED{"QRN3009"};
inline constexpr diag::Code EXPORTS_NOTHING{"QRN3010"};
inline constexpr diag::Code EXPORTED_MUTABLE{"QRN3011"};
// A namespace used as a value.
inline constexpr diag::Code NAMESPACE_AS_VALUE{"QRN3012"};
// Namespace members and qualified types that name the wrong kind of thing.
inline constexpr diag::Code NAMESPACE_MEMBER_KIND{"QRN3013"};
inline constexpr diag::Code PRIVATE_TYPE_EXPORTED{"QRN3014"};
// An assignment to an imported binding.
inline constexpr diag::Code ASSIGN_IMPORTED{"QRN3015"};
inline constexpr diag::Code RESERVED_ROOT{"QRN3016"};
inline constexpr diag::Code DUPLICATE_IMPORT{"QRN3017"};
// An imported module's initialiser reads a binding initialised later.
inline constexpr diag::Code INIT_ORDER{"QRN3018"};
inline constexpr diag::Code EXTERN_NOT_DECLARED = diag::extern_codes::DECL;

}  // namespace quarn::resolve::codes
