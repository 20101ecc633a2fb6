// The scoped part of the name check: one walk over every item of a module,
// keeping the open local scopes, recording the scopes, local declarations
// and references it meets, and reporting the misuses of module-level names
// that only show inside bodies (namespaces as values, namespace members and
// qualified types of the wrong kind or not exported, assignments to imports).
// A name that denotes nothing is recorded without a target, never reported.
#pragma once

#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quarn_diag/diagnostic.h"
#include "quarn_resolve/facts.h"
#include "quarn_resolve/module_table.h"
#include "quarn_syntax/ast.h"

namespace quarn::resolve {

// Every module's table and file, by dotted module name. The keys view the
// module names of the resolved unit.
struct UnitTables {
  std::unordered_map<std::string_view, ModuleTable> tables;
  // A module's file, and its position in the unit's list of modules.
  struct ModuleAt {
    diag::FileId file;
    uint32_t position = 0;
  };
  std::unordered_map<std::string_view, ModuleAt> module_files;

  // Resolution guarantees that every imported path names a module of the
  // unit; an unknown one reads as a module with an empty table.
  const ModuleTable& table(std::string_view module) const;

  // Per module by position (empty until it is checked), per entry of its
  // table (in binding order): the index of the entry's declaration record,
  // so that `ns.member` is bound to the member's record in the namespace's
  // module.
  std::vector<std::vector<uint32_t>> entry_declarations;
  // The record of `entry` of `table`, the table of the module at `module`,
  // or kNoFact.
  uint32_t declaration_of(const ModuleAt& module, const ModuleTable& table, const ModuleTable::Entry& entry) const;
};

// The module being walked: its name, file, text and tree, and per entry of
// its table (in binding order) the index of the entry's declaration record.
// The entries' records are the ones from `first_entry_record` on, one per
// entry, in order of the declaring name's span.
struct WalkedModule {
  std::string_view name;
  diag::FileId file;
  std::string_view source;
  const syntax::Program& program;
  std::span<const uint32_t> entry_declarations;
  uint32_t first_entry_record = 0;
};

// Walks every item of `module` in order, appending to `diagnostics` and
// `facts` in walk order and filling `bindings`, one per node of the module,
// and `functions` (see `ResolvedModule::functions`). Module-level names are
// not declared again (the table records them); their bodies and
// initialisers are walked all the same.
void walk_module(const WalkedModule& module, const UnitTables& unit, diag::Diagnostics& diagnostics,
                 NameResolutionFacts& facts, std::vector<NodeBinding>& bindings, std::vector<uint32_t>& functions);

}  // namespace quarn::resolve
