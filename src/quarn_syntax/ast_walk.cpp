// Numbering the nodes of a freshly built tree (see ast_walk.h).
#include "quarn_syntax/ast_walk.h"

namespace quarn::syntax {

namespace {

struct Numberer {
  uint32_t next = 0;

  template <class T>
  void operator()(T& node) {
    if constexpr (std::is_same_v<T, Expr> || std::is_same_v<T, Stmt> || std::is_same_v<T, Pattern> ||
                  std::is_same_v<T, Type>) {
      if (node.id != kNoNode) return;  // shared, and numbered through its other parent
      node.id = next++;
    }
    for_each_child(node, *this);
  }
};

}  // namespace

void number_nodes(Program& program) {
  Numberer numberer;
  for_each_child(program, numberer);
  program.node_count = numberer.next;
}

}  // namespace quarn::syntax
