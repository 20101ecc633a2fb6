// The typed-node log and its (kind, span) index.
#include "quarn_check/node_log.h"

#include <utility>

namespace quarn::check {

namespace {

uint32_t key_hash(TypedNodeKind kind, diag::Span span) {
  uint64_t h = (uint64_t{span.lo} << 32 | span.hi) ^
               (uint64_t{span.file.value} << 8 | static_cast<uint8_t>(kind)) * 0x9E3779B97F4A7C15ull;
  h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDull;
  h = (h ^ (h >> 33)) * 0xC4CEB9FE1A85EC53ull;
  return static_cast<uint32_t>(h ^ (h >> 33));
}

bool same_key(const TypedNode& n, TypedNodeKind kind, diag::Span span) { return n.kind == kind && n.span == span; }

}  // namespace

void NodeLog::record(TypedNodeKind kind, diag::Span span, Type t) {
  if ((nodes_.size() + 1) * 2 > slots_.size()) grow();
  size_t mask = slots_.size() - 1;
  for (size_t i = key_hash(kind, span) & mask;; i = (i + 1) & mask) {
    uint32_t& slot = slots_[i];
    if (slot == 0) {
      nodes_.push_back(TypedNode{kind, span, t});
      slot = static_cast<uint32_t>(nodes_.size());
      return;
    }
    if (same_key(nodes_[slot - 1], kind, span)) {
      nodes_[slot - 1].ty = t;
      return;
    }
  }
}

void NodeLog::reserve(size_t entries) { nodes_.reserve(entries); }

void NodeLog::grow() {
  slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, 0);
  size_t mask = slots_.size() - 1;
  for (uint32_t k = 0; k < nodes_.size(); ++k) {
    size_t i = key_hash(nodes_[k].kind, nodes_[k].span) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = k + 1;
  }
}

std::vector<TypedNode> NodeLog::take() {
  slots_.clear();
  return std::exchange(nodes_, {});
}

}  // namespace quarn::check
