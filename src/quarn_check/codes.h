// Diagnostic codes of the checker (QRN5xxx), from the toolchain's code
// table; the static-guard codes it shares with the engines (type mismatch,
// redeclaration, keys) are quarn_diag's.
#pragma once

#include "quarn_diag/code_table.h"

namespace quarn::check::codes {

#define QUARN_CODE_check QUARN_DEFINE_CODE
#include "quarn_diag/codes.def"
#undef QUARN_CODE_check

inline constexpr diag::Code TYPE = diag::guard_codes::TYPE;
inline constexpr diag::Code COMPARE = diag::guard_codes::COMPARE;
inline constexpr diag::Code REDECLARE = diag::guard_codes::REDECLARE;
inline constexpr diag::Code UNBOUND = diag::guard_codes::UNBOUND;
inline constexpr diag::Code IMMUTABLE = diag::guard_codes::IMMUTABLE;
inline constexpr diag::Code ARITY = diag::guard_codes::ARITY;
inline constexpr diag::Code NOT_CALLABLE = diag::guard_codes::NOT_CALLABLE;
inline constexpr diag::Code REPLAY = diag::extern_codes::REPLAY;

}  // namespace quarn::check::codes
