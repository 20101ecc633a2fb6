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

struct Key {
  uint64_t module_file, lo_hi;
  uint32_t kind, index;
  bool same_node_key(const Key& o) const {
    return module_file == o.module_file && lo_hi == o.lo_hi && kind == o.kind;
  }
};

// One stable counting pass over one byte of the key; a byte that every key
// shares needs no pass.
template <class Digit>
void radix_pass(std::vector<Key>& keys, std::vector<Key>& scratch, Digit digit) {
  size_t count[256] = {};
  for (const Key& k : keys) ++count[digit(k)];
  for (size_t c : count)
    if (c == keys.size()) return;
  size_t at = 0;
  for (size_t& c : count) at += std::exchange(c, at);
  scratch.resize(keys.size());
  for (const Key& k : keys) scratch[count[digit(k)]++] = k;
  keys.swap(scratch);
}

}  // namespace

// Module names are ranked bytewise once; the nodes' keys are then sorted
// least significant byte first, each pass stable, so equal keys keep the
// order they were pushed in. Spans of one source vary in a few bytes only,
// so a sort takes a handful of linear passes.
void sort_nodes(TypedUnit& unit) {
  std::vector<uint32_t> order(unit.module_names.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return unit.module_names[a] < unit.module_names[b]; });
  std::vector<uint32_t> rank(order.size());
  for (uint32_t r = 0; r < order.size(); ++r) rank[order[r]] = r;
  std::vector<Key> keys;
  keys.reserve(unit.nodes.size());
  for (uint32_t i = 0; i < unit.nodes.size(); ++i) {
    const TypedNode& n = unit.nodes[i];
    keys.push_back(Key{uint64_t{rank[n.module]} << 32 | n.span.file.value, uint64_t{n.span.lo} << 32 | n.span.hi,
                       static_cast<uint8_t>(n.kind), i});
  }
  std::vector<Key> scratch;
  radix_pass(keys, scratch, [](const Key& k) { return k.kind & 0xFF; });
  for (int shift = 0; shift < 64; shift += 8)
    radix_pass(keys, scratch, [shift](const Key& k) { return (k.lo_hi >> shift) & 0xFF; });
  for (int shift = 0; shift < 64; shift += 8)
    radix_pass(keys, scratch, [shift](const Key& k) { return (k.module_file >> shift) & 0xFF; });
  std::vector<TypedNode> sorted;
  sorted.reserve(keys.size());
  for (size_t k = 0; k < keys.size(); ++k)
    if (k == 0 || !keys[k].same_node_key(keys[k - 1])) sorted.push_back(unit.nodes[keys[k].index]);
  unit.nodes = std::move(sorted);
}

}  // namespace quarn::hir
