// The typed-node log of one module: one entry per (kind, span), a later
// type replacing an earlier one in its place. Two distinct nodes may share
// kind and span; they share the entry. The index is an open-addressing table
// of entry positions, so recording a million nodes allocates a few arrays,
// not a million map nodes, and keeps the memory it touches small. Each slot
// also keeps its key's hash: a probe reads an entry only when the hashes
// agree, and growing the table never reads the entries at all.
#pragma once

#include <cstdint>
#include <vector>

#include "quarn_check/unit.h"

namespace quarn::check {

class NodeLog {
 public:
  void record(TypedNodeKind kind, diag::Span span, Type t);
  // Room for about this many entries; space not yet used is never touched.
  void reserve(size_t entries);
  const std::vector<TypedNode>& nodes() const { return nodes_; }
  std::vector<TypedNode> take();

 private:
  void grow();
  std::vector<TypedNode> nodes_;
  struct Slot {
    uint32_t hash = 0;
    uint32_t entry = 0;  // entry position + 1, 0 for an empty slot
  };
  // A power of two long.
  std::vector<Slot> slots_;
};

}  // namespace quarn::check
