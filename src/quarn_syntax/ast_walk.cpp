// Measuring the depth of a tree within a bound, and taking apart a tree too
// deep for any recursive walk (see ast_walk.h).
#include "quarn_syntax/ast_walk.h"

#include <type_traits>
#include <vector>

namespace quarn::syntax {

namespace {

// Follows the tree down, but never past `max_depth` levels: the caller
// derives that bound from its stack, and the walk stops at the first node
// beyond it.
class DepthProbe {
 public:
  explicit DepthProbe(uint32_t max_depth) : max_depth_(max_depth) {}

  template <class T>
  void operator()(const T& node) {
    if (too_deep_) return;
    if constexpr (std::is_same_v<T, Expr> || std::is_same_v<T, Stmt> || std::is_same_v<T, Pattern> ||
                  std::is_same_v<T, Type>) {
      if (depth_ == max_depth_) {
        too_deep_ = node.span;
        return;
      }
      ++depth_;
      for_each_child(node, *this);
      --depth_;
    } else {
      for_each_child(node, *this);
    }
  }

  const std::optional<diag::Span>& too_deep() const { return too_deep_; }

 private:
  uint32_t max_depth_;
  uint32_t depth_ = 0;
  std::optional<diag::Span> too_deep_;
};

}  // namespace

std::optional<diag::Span> deeper_than(const Program& program, uint32_t max_depth) {
  DepthProbe probe(max_depth);
  for_each_child(program, probe);
  return probe.too_deep();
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
  auto take_apart_last = [&take](auto& nodes) {
    auto node = std::move(nodes.back());
    nodes.pop_back();
    for_each_nearest<Expr, Stmt, Pattern, Type>(node, take);
  };
  for (;;) {
    if (!exprs.empty())
      take_apart_last(exprs);
    else if (!stmts.empty())
      take_apart_last(stmts);
    else if (!patterns.empty())
      take_apart_last(patterns);
    else if (!types.empty())
      take_apart_last(types);
    else
      return;
  }
}

}  // namespace quarn::syntax
