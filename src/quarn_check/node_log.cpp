// The typed-node log, its node-id index and its (kind, span) table.
#include "quarn_check/node_log.h"

#include <utility>

namespace quarn::check {

namespace {

// Mixes file, kind and span into 32 bits. Neighbouring spans differ mostly in a few low bits, and
// the multiply and shift rounds spread such a difference over the word, since a slot is picked by
// the low bits alone.
uint32_t key_hash(TypedNodeKind kind, diag::Span span) {
  uint64_t h = (uint64_t{span.lo} << 32 | span.hi) ^
               (uint64_t{span.file.value} << 8 | static_cast<uint8_t>(kind)) * 0x9E3779B97F4A7C15ull;
  h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDull;
  h = (h ^ (h >> 33)) * 0xC4CEB9FE1A85EC53ull;
  return static_cast<uint32_t>(h ^ (h >> 33));
}

bool same_key(const TypedNode& n, TypedNodeKind kind, diag::Span span) { return n.kind == kind && n.span == span; }

}  // namespace

void NodeLog::record(TypedNodeKind kind, syntax::NodeId node, diag::Span span, Type t) {
  // An id numbers a node within its own file only.
  if (node < at_node_.size() && span.file == file_) {
    // The reference stays valid over the append below, which grows `nodes_` and not `at_node_`.
    uint32_t& entry = at_node_[node];
    if (entry != 0) {
      nodes_[entry - 1].ty = t;
      return;
    }
    append(kind, node, span, t);
    entry = static_cast<uint32_t>(nodes_.size());
    return;
  }
  record_hashed(kind, node, span, t);
}

void NodeLog::record_hashed(TypedNodeKind kind, syntax::NodeId node, diag::Span span, Type t) {
  // Growth comes before the probe, so at least half of the slots are empty and the loop below ends
  // at one. The first hashed record makes 64 slots (2 > 0); with 32 keys held, the next one
  // doubles them (66 > 64).
  if ((hashed_ + 1) * 2 > slots_.size()) grow();
  const uint32_t hash = key_hash(kind, span);
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.entry == 0) {
      append(kind, node, span, t);
      slot = Slot{hash, static_cast<uint32_t>(nodes_.size())};
      ++hashed_;
      return;
    }
    if (slot.hash == hash && same_key(nodes_[slot.entry - 1], kind, span)) {
      nodes_[slot.entry - 1].ty = t;
      return;
    }
  }
}

void NodeLog::append(TypedNodeKind kind, syntax::NodeId node, diag::Span span, Type t) {
  nodes_.push_back(TypedNode{kind, span, t, node});
}

void NodeLog::reserve(size_t entries) { nodes_.reserve(entries); }

void NodeLog::index_nodes(diag::FileId file, uint32_t nodes) {
  // Entries already logged stay where they are found: in the table.
  if (!nodes_.empty()) return;
  file_ = file;
  at_node_.assign(nodes, 0);
}

void NodeLog::grow() {
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots_.empty() ? 64 : slots_.size() * 2));
  const size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.entry == 0) continue;
    // The stored hash alone gives the new place. No keys are compared, since no two old slots hold
    // the same one.
    size_t i = s.hash & mask;
    while (slots_[i].entry != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

std::vector<TypedNode> NodeLog::take() {
  // Both indexes hold positions in the vector given away, so they are emptied with it.
  slots_ = {};
  hashed_ = 0;
  at_node_ = {};
  return std::exchange(nodes_, {});
}

}  // namespace quarn::check
