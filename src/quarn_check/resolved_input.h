// The checker's input from a resolved unit: the one place a driver turns
// the resolver's modules into `UnitModule`s, so that every command and the
// kernel check the same unit the same way.
#pragma once

#include <vector>

#include "quarn_check/unit.h"
#include "quarn_resolve/output.h"

namespace quarn::check {

// One `UnitModule` per module of `unit`, in the unit's order. The modules
// view the unit's texts and syntax trees: `unit` must outlive them.
std::vector<UnitModule> unit_modules(const resolve::ResolveOutput& unit);

}  // namespace quarn::check
