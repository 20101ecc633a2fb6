// Lowering: a resolved unit (and, when it checked, its typed form) turned
// into the lowered unit code generation reads. Two entries: the checked one,
// which attaches the typed facts and the closure captures, and the
// compatibility one for `--unchecked` builds, from the resolve output alone.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "quarn_check/unit.h"
#include "quarn_hir/lowered.h"
#include "quarn_resolve/output.h"

namespace quarn::lower {

struct Rejected {};
struct MissingTypedIr {};
struct MissingClosureParent {
  std::string module;
  std::string name;
  uint32_t lo = 0, hi = 0;
};
// A span or file id the resolve output cannot have produced: the toolchain's
// own fault, reported as an internal error, never a crash.
struct InternalError {
  std::string message;
};
using LowerError = std::variant<Rejected, MissingTypedIr, MissingClosureParent, InternalError>;

// The one-line display of an error.
std::string display(const LowerError& error);

using Lowered = std::variant<hir::LoweredUnit, LowerError>;

// Whether lowering builds the operation graph. Code generation reads the
// modules' trees, text tables and captures, the typed form and the import
// edges, never the operations: lowered for it alone (`Omitted`), a unit has
// no operations, operation ids, typed calls or runtime leaves. It is refused
// exactly when the whole lowering would be, with the same error.
enum class Graph : bool { Built, Omitted };

// Refuses a unit with an error diagnostic (resolver's first, then the
// checker's) and a checked unit without typed form.
Lowered lower_checked(const resolve::ResolveOutput& resolve, const check::CheckOutput& checked,
                      Graph graph = Graph::Built);
// The same, taking the typed form over instead of copying it; `checked` is
// left without one.
Lowered lower_checked(const resolve::ResolveOutput& resolve, check::CheckOutput&& checked,
                      Graph graph = Graph::Built);
// Ignores every diagnostic; fails only on an internal error.
Lowered lower_resolved_compat(const resolve::ResolveOutput& resolve, Graph graph = Graph::Built);

// What a reference names: "{module}::{name}", "source:{file}:{lo}:{hi}" or
// "builtin::{text}".
std::string reference_identity(const resolve::ResolvedReferenceFact& fact);

}  // namespace quarn::lower
