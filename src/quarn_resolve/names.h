// The name check of a resolved unit: builds every module's name table, checks
// the module-level rules (duplicate top-level names, `export let mut`,
// imports of names that are not exported or of modules that export nothing,
// private types in exported signatures), walks every scope of every module
// (scope_walk.h) and records the unit's name facts. Resolution runs it only
// on a unit that is clean so far.
#pragma once

#include "quarn_resolve/output.h"

namespace quarn::resolve::names {

// Reads the modules in their order, appends the diagnostics after the
// existing ones (every table diagnostic of the unit first, then each
// module's import, surface and walk diagnostics) and replaces the name facts.
// Never stops early: the facts are recorded whatever it reports.
void check(ResolveOutput& output);

}  // namespace quarn::resolve::names
