// The typed-node log and its (kind, span) index.
#include "quarn_check/node_log.h"

#include <utility>

namespace quarn::check {

namespace {

uint32_t key_hash(TypedNodeKind kind, diag::Span span) {
  uint64_t h = (uint64_t{span.lo} << 32 | span.hi) ^ (uint64_t{span.file.value} << 8 | static_cast<uint8_t>(kind)) * 0x9E3779B97F4A7C15ull;
  h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDull;
  h = (h ^ (h >> 33)) * 0xC4CEB9FE1A85EC53ull;
  return static_cast<uint32_t>(h ^ (h >> 33));
}

bool same_key(const TypedNode& n, TypedNodeKind kind, diag::Span span) { return n.kind == kind && n.span == span; }

}  // namespace

// A slot keeps the key's hash beside the entry's position, so a probe reads
// an entry only when the hashes agree.
void NodeLog::record(TypedNodeKind kind, diag::Span span, Type t) {
  if ((nodes_.size() + 1) * 2 > slots_.size()) grow();
  uint32_t hash = key_hash(kind, span);
  size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    uint64_t& slot = slots_[i];
    if (slot == 0) {
      nodes_.push_back(TypedNode{kind, span, t});
      slot = uint64_t{hash} << 32 | nodes_.size();
      return;
    }
    if (slot >> 32 == hash && same_key(nodes_[(slot & 0xFFFFFFFFu) - 1], kind, span)) {
      nodes_[(slot & 0xFFFFFFFFu) - 1].ty = t;
      return;
    }
  }
}

void NodeLog::grow() {
  std::vector<uint64_t> old(slots_.empty() ? 64 : slots_.size() * 2, 0);
  old.swap(slots_);
  size_t mask = slots_.size() - 1;
  for (uint64_t slot : old) {
    if (slot == 0) continue;
    size_t i = (slot >> 32) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

std::vector<TypedNode> NodeLog::take() {
  slots_.clear();
  return std::exchange(nodes_, {});
}

}  // namespace quarn::check
