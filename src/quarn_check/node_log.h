// The typed-node log of one module: one entry per node, a later type
// replacing an earlier one in its place.
//
// An expression or pattern of the module's own tree is found by its node id
// through a vector over the module's ids, so recording a node is one index
// and no search. A name's declaration (an identifier, which has no id of its
// own), a node built outside the module's numbering and a node of another
// file go by (kind, span) to an open-addressing table whose slots keep their
// key's hash, so a probe reads an entry only when the hashes agree and
// growing never reads entries at all. Recording a million nodes allocates a
// few arrays, not a million map nodes.
#pragma once

#include <cstdint>
#include <vector>

#include "quarn_check/unit.h"
#include "quarn_syntax/ast.h"

namespace quarn::check {

class NodeLog {
 public:
  void record(TypedNodeKind kind, syntax::NodeId node, diag::Span span, Type t);
  // A declaration (a name, with no id) keeps the record of its name in the
  // resolver's list in place of an id: the first logged of a span stays.
  void record_declaration(diag::Span span, Type t, uint32_t declaration) {
    record_hashed(TypedNodeKind::Declaration, declaration, span, t);
  }
  // Room for about this many entries; space not yet used is never touched.
  void reserve(size_t entries);
  // Finds the nodes of `file` numbered below `nodes` by their id.
  void index_nodes(diag::FileId file, uint32_t nodes);
  const std::vector<TypedNode>& nodes() const { return nodes_; }
  std::vector<TypedNode> take();

 private:
  void record_hashed(TypedNodeKind kind, syntax::NodeId node, diag::Span span, Type t);
  void append(TypedNodeKind kind, syntax::NodeId node, diag::Span span, Type t);
  void grow();
  std::vector<TypedNode> nodes_;
  // Per node id of the indexed file, its entry + 1, 0 before it is logged.
  diag::FileId file_{};
  std::vector<uint32_t> at_node_;
  struct Slot {
    uint32_t hash = 0;
    uint32_t entry = 0;  // entry position + 1, 0 for an empty slot
  };
  // A power of two long.
  std::vector<Slot> slots_;
  size_t hashed_ = 0;
};

}  // namespace quarn::check
