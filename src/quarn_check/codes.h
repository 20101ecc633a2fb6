// Diagnostic codes the checker's declaration forming reports (QRN5xxx). The
// shared static-guard codes (type, redeclaration, key) live in quarn_diag.
#pragma once

#include "quarn_diag/diagnostic.h"

namespace quarn::check::codes {

inline constexpr diag::Code TYPE = diag::guard_codes::TYPE;
inline constexpr diag::Code COMPARE = diag::guard_codes::COMPARE;
inline constexpr diag::Code REDECLARE = diag::guard_codes::REDECLARE;
// A branch join that leaves an inference variable unresolved.
inline constexpr diag::Code NEEDS_CONTEXT{"QRN5020"};
// Malformed annotations and declarations: counts, literals, reserved names.
inline constexpr diag::Code MALFORMED_TYPE{"QRN5022"};
inline constexpr diag::Code ALIAS_CYCLE{"QRN5023"};
inline constexpr diag::Code VARIADIC_NOT_FINAL{"QRN5024"};
// A qualified type whose namespace or name the imports do not provide.
inline constexpr diag::Code UNKNOWN_QUALIFIED_TYPE{"QRN5025"};

}  // namespace quarn::check::codes
