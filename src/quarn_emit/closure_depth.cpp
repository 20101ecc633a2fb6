// How deep lambdas nest, asked of the syntax before anything is lowered: the
// emitter puts `kClosureNesting` levels of Rust around every lambda's body,
// so a lambda nested k lambdas deep sits at least that many times k levels
// deep, whatever else lies between them.
#include "quarn_emit/emit.h"
#include "quarn_emit/emitter.h"
#include "quarn_syntax/ast_walk.h"

namespace quarn::emit {

namespace {

// Walks a tree counting the lambdas around each node (and the functions
// declared inside them, which are closures too); stops at the first lambda
// whose closures alone reach the bound. Recursive along the nesting, like
// every walk of the tree, on the toolchain's large-stack thread.
class ClosureDepth {
 public:
  std::optional<diag::Span> found;

  void operator()(const syntax::Expr& e) { visit(e, e.kind.is<syntax::ExprKind::Lambda>()); }
  void operator()(const syntax::Stmt& s) { visit(s, depth_ > 0 && s.kind.is<syntax::StmtKind::Function>()); }
  template <class Node>
  void operator()(const Node& n) {
    if (!found) syntax::for_each_child(n, *this);
  }

 private:
  template <class Node>
  void visit(const Node& n, bool closure) {
    if (found) return;
    if (closure) {
      ++depth_;
      // The emitter refuses once it opens a level with MAX_RUST_NESTING
      // already open: within this closure's own levels at the latest.
      if (kClosureNesting * depth_ - 1 >= MAX_RUST_NESTING) {
        found = n.span;
        return;
      }
    }
    syntax::for_each_child(n, *this);
    if (closure) --depth_;
  }

  uint32_t depth_ = 0;
};

}  // namespace

std::optional<EmitError> closure_nesting_refusal(const syntax::Program& program) {
  ClosureDepth walk;
  syntax::for_each_child(program, walk);
  if (!walk.found) return std::nullopt;
  return EmitError{EmitError::Kind::Unsupported, "nesting deeper than the Rust compiler accepts", walk.found};
}

}  // namespace quarn::emit
