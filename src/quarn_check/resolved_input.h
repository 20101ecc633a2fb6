// The checker's input from a resolved unit: the one place a driver turns
// the resolver's product into the checker's, so that every command and the
// kernel check the same unit the same way.
#pragma once

#include "quarn_check/unit.h"
#include "quarn_resolve/output.h"

namespace quarn::check {

// Checks `unit`'s modules in the resolver's order. A unit resolution
// reported errors for is not in that order and is not to be checked.
CheckOutput check_unit(const resolve::ResolveOutput& unit, syntax::LangVersion version, bool typed);

}  // namespace quarn::check
