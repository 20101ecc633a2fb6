// Ordering the typed form's nodes.
#include "quarn_hir/typed_unit.h"

#include <algorithm>
#include <utility>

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

namespace {

// One stable counting pass over one byte of the nodes' key; a byte that every
// node shares needs no pass.
template <class Digit>
void radix_pass(std::vector<TypedNode>& nodes, std::vector<TypedNode>& scratch, Digit digit) {
  size_t count[256] = {};
  for (const TypedNode& n : nodes) ++count[digit(n)];
  for (size_t c : count)
    if (c == nodes.size()) return;
  size_t at = 0;
  for (size_t& c : count) at += std::exchange(c, at);
  scratch.resize(nodes.size());
  for (const TypedNode& n : nodes) scratch[count[digit(n)]++] = n;
  nodes.swap(scratch);
}

bool same_key(const TypedNode& a, const TypedNode& b) {
  return a.module == b.module && a.span == b.span && a.kind == b.kind;
}

}  // namespace

// The module names are put in bytewise order first, so a node's module index
// is its rank; the nodes are then sorted least significant byte of their key
// first, each pass stable, so equal keys keep the order they were pushed in.
// Spans of one source differ in a few bytes only: a sort is a handful of
// linear passes over the nodes themselves.
void sort_nodes(TypedUnit& unit) {
  std::vector<uint32_t> order(unit.module_names.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return unit.module_names[a] < unit.module_names[b]; });
  std::vector<uint32_t> rank(order.size());
  std::vector<std::string> names(order.size());
  for (uint32_t r = 0; r < order.size(); ++r) {
    rank[order[r]] = r;
    names[r] = std::move(unit.module_names[order[r]]);
  }
  unit.module_names = std::move(names);
  for (TypedNode& n : unit.nodes) n.module = rank[n.module];

  std::vector<TypedNode>& nodes = unit.nodes;
  std::vector<TypedNode> scratch;
  radix_pass(nodes, scratch, [](const TypedNode& n) { return static_cast<uint8_t>(n.kind); });
  for (int shift = 0; shift < 32; shift += 8)
    radix_pass(nodes, scratch, [shift](const TypedNode& n) { return (n.span.hi >> shift) & 0xFF; });
  for (int shift = 0; shift < 32; shift += 8)
    radix_pass(nodes, scratch, [shift](const TypedNode& n) { return (n.span.lo >> shift) & 0xFF; });
  for (int shift = 0; shift < 32; shift += 8)
    radix_pass(nodes, scratch, [shift](const TypedNode& n) { return (n.span.file.value >> shift) & 0xFF; });
  for (int shift = 0; shift < 32; shift += 8)
    radix_pass(nodes, scratch, [shift](const TypedNode& n) { return (n.module >> shift) & 0xFF; });
  nodes.erase(std::unique(nodes.begin(), nodes.end(), same_key), nodes.end());
}

}  // namespace quarn::hir
