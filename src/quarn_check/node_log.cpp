// The typed-node log and its (kind, span) index.
#include "quarn_check/node_log.h"

#include <utility>

namespace quarn::check {

namespace {

// Starts share a chain in groups of four: a node per few bytes of source is
// what code has, so the index costs a byte per byte of source.
constexpr unsigned START_SHIFT = 2;
// Entries a chain holds before further ones go to the table: enough for the
// nesting ordinary code has at a few starts, few enough that a walk of the
// chain stays short whatever the input.
constexpr size_t CHAIN_LIMIT = 24;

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
  if (span.file == file_ && (span.lo >> START_SHIFT) < at_start_.size()) {
    uint32_t& first = at_start_[span.lo >> START_SHIFT];
    size_t length = 0;
    for (uint32_t e = first; e != 0; e = next_[e - 1], ++length) {
      TypedNode& n = nodes_[e - 1];
      if (n.kind == kind && n.span.lo == span.lo && n.span.hi == span.hi) {
        n.ty = t;
        return;
      }
    }
    if (length < CHAIN_LIMIT) {
      append(kind, span, t, first);
      first = static_cast<uint32_t>(nodes_.size());
      return;
    }
  }
  record_hashed(kind, span, t);
}

void NodeLog::record_hashed(TypedNodeKind kind, diag::Span span, Type t) {
  if ((hashed_ + 1) * 2 > slots_.size()) grow();
  const uint32_t hash = key_hash(kind, span);
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.entry == 0) {
      append(kind, span, t, 0);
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

void NodeLog::append(TypedNodeKind kind, diag::Span span, Type t, uint32_t next) {
  nodes_.push_back(TypedNode{kind, span, t});
  next_.push_back(next);
}

void NodeLog::reserve(size_t entries) {
  nodes_.reserve(entries);
  next_.reserve(entries);
}

void NodeLog::index_starts(diag::FileId file, size_t bytes) {
  // Entries already logged stay where they are found: in the table.
  if (!nodes_.empty()) return;
  file_ = file;
  at_start_.assign((bytes >> START_SHIFT) + 1, 0);  // a span may start at the very end
}

void NodeLog::grow() {
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots_.empty() ? 64 : slots_.size() * 2));
  const size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.entry == 0) continue;
    size_t i = s.hash & mask;
    while (slots_[i].entry != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

std::vector<TypedNode> NodeLog::take() {
  slots_ = {};
  hashed_ = 0;
  at_start_ = {};
  next_ = {};
  return std::exchange(nodes_, {});
}

}  // namespace quarn::check
