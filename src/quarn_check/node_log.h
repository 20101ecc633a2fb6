// The typed-node log of one module: one entry per (kind, span), a later
// type replacing an earlier one in its place. Two distinct nodes may share
// kind and span; they share the entry.
//
// Entries are found through a direct index over the starts of spans in the
// module's own file: the entries starting in each small group of offsets
// form a short chain. The checker records nodes roughly in source order, so
// the index is read and written nearly in sequence, where a hash table would
// touch a random line of memory per record. A group of starts shared by many
// entries (a long left-nested chain of operators) keeps only the first few
// in its chain; the rest, and every span of another file, go to an
// open-addressing table whose slots keep their key's hash, so a probe reads
// an entry only when the hashes agree and growing never reads entries at
// all. Recording a million nodes allocates a few arrays, not a million map
// nodes.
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
  // Indexes the spans of `file` starting before `bytes` directly.
  void index_starts(diag::FileId file, size_t bytes);
  const std::vector<TypedNode>& nodes() const { return nodes_; }
  std::vector<TypedNode> take();

 private:
  void record_hashed(TypedNodeKind kind, diag::Span span, Type t);
  void append(TypedNodeKind kind, diag::Span span, Type t, uint32_t next);
  void grow();
  std::vector<TypedNode> nodes_;
  // Per entry, the entry before it in its start's chain + 1, 0 at the end.
  std::vector<uint32_t> next_;
  // Per group of start offsets of the indexed file, the chain's first entry
  // + 1.
  diag::FileId file_{};
  std::vector<uint32_t> at_start_;
  struct Slot {
    uint32_t hash = 0;
    uint32_t entry = 0;  // entry position + 1, 0 for an empty slot
  };
  // A power of two long.
  std::vector<Slot> slots_;
  size_t hashed_ = 0;
};

}  // namespace quarn::check
