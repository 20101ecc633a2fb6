// Ordering the typed form's nodes.
#include "quarn_hir/typed_unit.h"

#include <algorithm>
#include <tuple>

namespace quarn::hir {

std::string_view word(TypedNodeKind k) {
  static constexpr std::string_view words[] = {"expression", "pattern", "binding", "declaration"};
  return words[static_cast<size_t>(k)];
}

void sort_nodes(TypedUnit& unit) {
  auto key = [](const TypedNode& n) {
    return std::tuple<std::string_view, uint32_t, uint32_t, uint32_t, uint8_t>(
        n.module, n.span.file.value, n.span.lo, n.span.hi, static_cast<uint8_t>(n.kind));
  };
  std::stable_sort(unit.nodes.begin(), unit.nodes.end(),
                   [&](const TypedNode& a, const TypedNode& b) { return key(a) < key(b); });
  auto last = std::unique(unit.nodes.begin(), unit.nodes.end(),
                          [&](const TypedNode& a, const TypedNode& b) { return key(a) == key(b); });
  unit.nodes.erase(last, unit.nodes.end());
}

}  // namespace quarn::hir
