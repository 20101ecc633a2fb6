// Ordering the typed form's nodes.
#include "quarn_hir/typed_unit.h"

#include <algorithm>
#include <tuple>

namespace quarn::hir {

std::string_view word(TypedNodeKind k) {
  static constexpr std::string_view words[] = {"expression", "pattern", "binding", "declaration"};
  return words[static_cast<size_t>(k)];
}

// Sorts compact keys rather than the nodes themselves, which carry whole
// type trees, and moves each kept node once. Module names are ranked first,
// so a comparison never leaves the key array.
void sort_nodes(TypedUnit& unit) {
  std::vector<std::string_view> names;
  for (const TypedNode& n : unit.nodes)
    if (names.empty() || names.back() != n.module) names.push_back(n.module);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  struct Key {
    uint32_t module, file, lo, hi;
    uint8_t kind;
    uint32_t index;
    auto tied() const { return std::tie(module, file, lo, hi, kind); }
  };
  std::vector<Key> keys;
  keys.reserve(unit.nodes.size());
  for (uint32_t i = 0; i < unit.nodes.size(); ++i) {
    const TypedNode& n = unit.nodes[i];
    auto rank = static_cast<uint32_t>(std::lower_bound(names.begin(), names.end(), n.module) - names.begin());
    keys.push_back(Key{rank, n.span.file.value, n.span.lo, n.span.hi, static_cast<uint8_t>(n.kind), i});
  }
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.tied() < b.tied(); });
  std::vector<TypedNode> sorted;
  sorted.reserve(keys.size());
  for (size_t k = 0; k < keys.size(); ++k)
    if (k == 0 || keys[k].tied() != keys[k - 1].tied()) sorted.push_back(std::move(unit.nodes[keys[k].index]));
  unit.nodes = std::move(sorted);
}

}  // namespace quarn::hir
