// The native scalar backend: a checked unit as one native module computing on
// bare Rust scalars, or the boxed module with native versions of the
// top-level functions that can have one, or the plain boxed module; and the
// record of which it chose and why.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "quarn_emit/emit.h"
#include "quarn_emit/native_decision.h"
#include "quarn_hir/lowered.h"

namespace quarn::emit {

struct NativeEmitted {
  std::string text;
  NativeAttemptDecision decision;
};

// Which forms the backend may choose: a unit whose exports are called from
// outside (a web package) needs the boxed module's export entry points,
// which the whole-unit native form does not have.
enum class NativeScope : uint8_t { WholeUnitFirst, FunctionsOnly };

// Native first (unless `scope` rules it out), hybrid next, boxed last.
// Declines are recorded in the decision, never returned; the only failure
// is the boxed emitter's own.
std::variant<NativeEmitted, Failure> emit_native_or_hybrid(const hir::LoweredUnit& unit,
                                                           NativeScope scope = NativeScope::WholeUnitFirst);

// The whole-unit attempt alone: "#![forbid(unsafe_code)]\n" and the native
// module, or the decline that stopped it.
Emitted emit_native_checked(const hir::LoweredUnit& unit);

}  // namespace quarn::emit
