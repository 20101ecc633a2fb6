#include "quarn_check/resolved_input.h"

namespace quarn::check {

std::vector<UnitModule> unit_modules(const resolve::ResolveOutput& unit) {
  std::vector<UnitModule> modules;
  modules.reserve(unit.modules.size());
  for (const resolve::ResolvedModule& m : unit.modules)
    modules.push_back(UnitModule{m.name, m.extern_replay_error, unit.source_map.file(m.file).src(), &m.program,
                                 m.is_entry, m.is_extern});
  return modules;
}

}  // namespace quarn::check
