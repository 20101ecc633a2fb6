// Numbering the nodes of a freshly built tree and taking a tree apart, both
// with explicit work lists: they run before anything knows how deep the
// tree is (see ast_walk.h).
#include "quarn_syntax/ast_walk.h"

#include <vector>

namespace quarn::syntax {

namespace {

// One node on a work list: which of the four kinds, and where.
struct NodeRef {
  enum class Kind : uint8_t { Expr, Stmt, Pattern, Type } kind;
  void* node;
  uint32_t depth;

  template <class F>
  void with(F&& f) const {
    switch (kind) {
      case Kind::Expr: return f(*static_cast<Expr*>(node));
      case Kind::Stmt: return f(*static_cast<Stmt*>(node));
      case Kind::Pattern: return f(*static_cast<Pattern*>(node));
      case Kind::Type: return f(*static_cast<Type*>(node));
    }
  }
};

NodeRef::Kind kind_of(const Expr&) { return NodeRef::Kind::Expr; }
NodeRef::Kind kind_of(const Stmt&) { return NodeRef::Kind::Stmt; }
NodeRef::Kind kind_of(const Pattern&) { return NodeRef::Kind::Pattern; }
NodeRef::Kind kind_of(const Type&) { return NodeRef::Kind::Type; }

// Appends the nearest nodes below `node`, in source order.
template <class N>
void push_children(N& node, uint32_t depth, std::vector<NodeRef>& out) {
  for_each_nearest<Expr, Stmt, Pattern, Type>(
      node, [&out, depth](auto& child) { out.push_back(NodeRef{kind_of(child), &child, depth}); });
}

}  // namespace

std::optional<diag::Span> number_nodes(Program& program, uint32_t max_depth) {
  std::vector<NodeRef> pending, children;
  push_children(program, 1, children);
  pending.assign(children.rbegin(), children.rend());
  uint32_t next = 0;
  std::optional<diag::Span> too_deep;
  while (!pending.empty() && !too_deep) {
    const NodeRef ref = pending.back();
    pending.pop_back();
    ref.with([&](auto& node) {
      if (node.id != kNoNode) return;  // shared, and numbered through its other parent
      if (ref.depth > max_depth) {
        too_deep = node.span;
        return;
      }
      node.id = next++;
      children.clear();
      push_children(node, ref.depth + 1, children);
      pending.insert(pending.end(), children.rbegin(), children.rend());
    });
  }
  program.node_count = next;
  return too_deep;
}

void dismantle(Program&& program) {
  // Every node is moved out of its parent before the parent is destroyed, so
  // each destructor meets only emptied children.
  std::vector<Expr> exprs;
  std::vector<Stmt> stmts;
  std::vector<Pattern> patterns;
  std::vector<Type> types;
  auto take = Overloaded{[&](Expr& e) { exprs.push_back(std::move(e)); },
                         [&](Stmt& s) { stmts.push_back(std::move(s)); },
                         [&](Pattern& p) { patterns.push_back(std::move(p)); },
                         [&](Type& t) { types.push_back(std::move(t)); }};
  for_each_nearest<Expr, Stmt, Pattern, Type>(program, take);
  program = Program{};
  for (;;) {
    if (!exprs.empty()) {
      Expr e = std::move(exprs.back());
      exprs.pop_back();
      for_each_nearest<Expr, Stmt, Pattern, Type>(e, take);
    } else if (!stmts.empty()) {
      Stmt s = std::move(stmts.back());
      stmts.pop_back();
      for_each_nearest<Expr, Stmt, Pattern, Type>(s, take);
    } else if (!patterns.empty()) {
      Pattern p = std::move(patterns.back());
      patterns.pop_back();
      for_each_nearest<Expr, Stmt, Pattern, Type>(p, take);
    } else if (!types.empty()) {
      Type t = std::move(types.back());
      types.pop_back();
      for_each_nearest<Expr, Stmt, Pattern, Type>(t, take);
    } else {
      return;
    }
  }
}

}  // namespace quarn::syntax
