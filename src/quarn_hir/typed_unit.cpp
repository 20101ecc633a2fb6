// Ordering the typed form's nodes.
#include "quarn_hir/typed_unit.h"

#include <algorithm>
#include <tuple>

namespace quarn::hir {

std::string_view word(TypedNodeKind k) {
  static constexpr std::string_view words[] = {"expression", "pattern", "binding", "declaration"};
  return words[static_cast<size_t>(k)];
}

uint32_t TypedUnit::module_index(std::string_view name) {
  for (uint32_t i = 0; i < module_names.size(); ++i)
    if (module_names[i] == name) return i;
  module_names.emplace_back(name);
  return static_cast<uint32_t>(module_names.size() - 1);
}

// Module names are ranked bytewise once, so a comparison of two nodes never
// compares strings.
void sort_nodes(TypedUnit& unit) {
  std::vector<uint32_t> order(unit.module_names.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return unit.module_names[a] < unit.module_names[b]; });
  std::vector<uint32_t> rank(order.size());
  for (uint32_t r = 0; r < order.size(); ++r) rank[order[r]] = r;
  auto key = [&](const TypedNode& n) {
    return std::tuple(rank[n.module], n.span.file.value, n.span.lo, n.span.hi, static_cast<uint8_t>(n.kind));
  };
  std::stable_sort(unit.nodes.begin(), unit.nodes.end(),
                   [&](const TypedNode& a, const TypedNode& b) { return key(a) < key(b); });
  auto last = std::unique(unit.nodes.begin(), unit.nodes.end(),
                          [&](const TypedNode& a, const TypedNode& b) { return key(a) == key(b); });
  unit.nodes.erase(last, unit.nodes.end());
}

}  // namespace quarn::hir
