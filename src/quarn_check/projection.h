// The typed form of a unit that checked without errors, made from the
// checker's typed logs.
#pragma once

#include <array>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quarn_check/type.h"
#include "quarn_check/unit.h"
#include "quarn_hir/typed_unit.h"

namespace quarn::check {

// Describes checker types as semantic types of one unit's table, ids of
// parameters and variables dropped. Each distinct checker type is described
// once; equal descriptions share one id.
class SemanticProjector {
 public:
  explicit SemanticProjector(hir::SemanticTypes& types) : types_(types) {}
  // Inline for the cache hit that nearly every node of a unit is.
  hir::SemanticTypeId operator()(Type t) {
    Recent& recent = recent_[(reinterpret_cast<uintptr_t>(t.node()) >> 4) % recent_.size()];
    if (recent.node == t.node()) return recent.id;
    return project(t);
  }

 private:
  // Describes `t` (and whatever it holds) unless described already, and
  // caches its id.
  hir::SemanticTypeId project(Type t);
  hir::SemanticType describe(Type t) const;
  hir::SemanticTypes& types_;
  std::unordered_map<Type, hir::SemanticTypeId> memo_;
  // A direct-mapped cache in front of `memo_`: a unit's nodes name a few
  // types over and over, and a hit costs one compare instead of a lookup.
  struct Recent {
    const void* node = nullptr;
    hir::SemanticTypeId id{};
  };
  std::array<Recent, 1024> recent_{};
};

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
