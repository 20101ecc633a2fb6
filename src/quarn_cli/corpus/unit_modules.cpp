// The checker's module list for a resolved unit, as the gates hand it to the
// checker: the same lines as the checking gate's, kept here until both call
// one shared function.
#include "quarn_cli/corpus/gates.h"

namespace quarn::cli::corpus {

std::vector<check::UnitModule> corpus_unit_modules(const resolve::ResolveOutput& unit) {
  std::vector<check::UnitModule> modules;
  modules.reserve(unit.modules.size());
  for (const resolve::ResolvedModule& m : unit.modules)
    modules.push_back(check::UnitModule{m.name, m.extern_replay_error, unit.source_map.file(m.file).src(), &m.program,
                                        m.is_entry, m.is_extern});
  return modules;
}

}  // namespace quarn::cli::corpus
