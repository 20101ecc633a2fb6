// Units for lowering tests: in-memory sources resolved and checked as the
// driver does, then lowered either way.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <span>
#include <string>
#include <vector>

#include "quarn_check/resolved_input.h"
#include "quarn_check/unit.h"
#include "quarn_lower/lower.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"

namespace quarn::lower::testing {

struct Unit {
  resolve::ResolveOutput resolve;
  check::CheckOutput checked;
};

inline Unit unit_of(const std::map<std::string, std::string>& files) {
  resolve::InMemoryProvider provider;
  for (const auto& [path, text] : files) provider.add_file(path, text);
  Unit u;
  u.resolve = resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::LangVersion::V5_11);
  u.checked = check::check_unit(u.resolve, syntax::LangVersion::V5_11, true);
  return u;
}

inline Unit unit_of(const std::string& main) { return unit_of({{"main.qrn", main}}); }

// Gives the entry module an edited copy of its tree: a resolved tree is
// shared with whatever was lowered from it, so it is never changed in place.
template <class Edit>
void edit_tree(Unit& u, Edit edit) {
  syntax::Program tree = *u.resolve.modules[0].program;
  edit(tree);
  u.resolve.modules[0].program = std::move(tree);
}

inline hir::LoweredUnit take(Lowered lowered) {
  if (const auto* error = std::get_if<LowerError>(&lowered)) {
    ADD_FAILURE() << display(*error);
    return {};
  }
  return std::move(std::get<hir::LoweredUnit>(lowered));
}

inline hir::LoweredUnit checked(const Unit& u) { return take(lower_checked(u.resolve, u.checked)); }
inline hir::LoweredUnit compat(const Unit& u) { return take(lower_resolved_compat(u.resolve)); }

inline std::vector<std::string> rendered(const hir::LoweredUnit& unit, std::span<const hir::OperationId> ids) {
  std::vector<std::string> out;
  for (const hir::OperationId& id : ids) out.push_back(unit.render(id));
  return out;
}

inline std::vector<std::string> sorted_ids(const hir::LoweredUnit& unit) {
  std::vector<std::string> out;
  for (const hir::LoweredOperation& op : unit.operations) out.push_back(unit.render(op.id));
  return out;
}

// The operation whose rendered id ends in `suffix` and starts at `lo`.
inline const hir::LoweredOperation* find(const hir::LoweredUnit& unit, uint32_t lo, std::string_view suffix) {
  for (const hir::LoweredOperation& op : unit.operations)
    if (op.id.span.lo == lo && unit.render(op.id).ends_with(suffix)) return &op;
  ADD_FAILURE() << "no operation at " << lo << " ending in " << suffix;
  return nullptr;
}

}  // namespace quarn::lower::testing
