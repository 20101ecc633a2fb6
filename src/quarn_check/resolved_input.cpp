#include "quarn_check/resolved_input.h"

namespace quarn::check {

static_assert(resolve::kNoModule == kOutsideUnit, "the resolver's and the checker's outside mark agree");

namespace {

// One `UnitModule` per module of `unit`, in the unit's order, viewing the
// unit's texts and syntax trees, with the resolver's import links.
std::vector<UnitModule> unit_modules(const resolve::ResolveOutput& unit) {
  std::vector<UnitModule> modules;
  modules.reserve(unit.modules.size());
  for (const resolve::ResolvedModule& m : unit.modules)
    modules.push_back(UnitModule{m.name, m.extern_replay_error, unit.source_map.file(m.file).src(), &*m.program,
                                 m.is_entry, m.is_extern, m.imports, m.bindings, m.functions});
  return modules;
}

}  // namespace

CheckOutput check_unit(const resolve::ResolveOutput& unit, syntax::LangVersion version, bool typed) {
  return check_unit_with_version(unit_modules(unit), version, typed);
}

}  // namespace quarn::check
