// The typed form of a unit that checked without errors, made from the
// checker's typed logs.
#pragma once

#include <vector>

#include "quarn_check/type.h"
#include "quarn_check/unit.h"
#include "quarn_hir/typed_unit.h"

namespace quarn::check {

hir::SemanticType semantic_of(Type t);
hir::MonoTy mono_of(Type t);
hir::TypedUnit typed_unit(const std::vector<UnitModule>& modules, const std::vector<TypedLocal>& locals,
                          const std::vector<TypedNode>& nodes);
// Adds one typed call per call plan of every ordinary module, typed from the
// unit's sorted nodes, and sorts the calls.
void add_typed_calls(hir::TypedUnit& unit, const std::vector<UnitModule>& modules);
// Adds the byte-record parameters and byte projections of every ordinary
// module, confirmed by the typed-local log, and sorts them.
void add_byte_facts(hir::TypedUnit& unit, const std::vector<UnitModule>& modules,
                    const std::vector<TypedLocal>& locals);

}  // namespace quarn::check
