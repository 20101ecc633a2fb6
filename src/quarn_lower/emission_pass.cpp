// A structural walk that records texts, closures and the landmarks code
// generation looks for before it walks a statement. Every span the tree
// holds is recorded (a name is an identifier's span, a literal's text its
// expression's span, a string run its part's span), so the rule is written
// once for every node rather than per node kind. Recursion follows
// the source nesting on the toolchain's large-stack thread.
#include "quarn_lower/emission_pass.h"

#include <algorithm>
#include <concepts>

#include "quarn_syntax/ast_walk.h"

namespace quarn::lower::emission {

namespace {

using Landmark = hir::emission::LoweredText::Landmark;

// The expressions that hold no child: a literal, a name.
using ExprTag = syntax::ExprKind::Tag;
static_assert(static_cast<unsigned>(ExprTag::Comprehension) < 64, "a tag past the mask's bits");
constexpr uint64_t bit(ExprTag tag) { return uint64_t{1} << static_cast<unsigned>(tag); }
constexpr uint64_t kLeaves = bit(ExprTag::Int) | bit(ExprTag::Float) | bit(ExprTag::Duration) | bit(ExprTag::Bool) |
                             bit(ExprTag::Null) | bit(ExprTag::Unit) | bit(ExprTag::Ident) | bit(ExprTag::Placeholder);

class Pass {
 public:
  Pass(hir::emission::LoweredText& text, TreeChecks* checks, diag::FileId file)
      : text_(text), checks_(checks), file_(file.value) {}

  bool all_slices() const { return all_slices_; }

  void visit_root(const syntax::Program& tree) {
    record(tree.span);
    for (const syntax::Stmt& stmt : tree.items) visit(stmt);
  }

  template <class N>
  void visit(const N& node) {
    if constexpr (std::is_same_v<N, syntax::Ident>) {
      record(node.span);
    } else {
      if constexpr (requires { { node.span } -> std::convertible_to<diag::Span>; }) record(node.span);
      if constexpr (std::is_same_v<N, syntax::FunctionDecl>) function(node);
      if constexpr (std::is_same_v<N, syntax::Expr>) expression(node);
      if constexpr (std::is_same_v<N, syntax::StringLit>) {
        string(node);
        return;
      }
      if constexpr (std::is_same_v<N, syntax::CaseClause>)
        if (const auto* ret = node.body.template get_if<syntax::CaseArmBody::Return>()) {
          record(ret->span);
          text_.record_landmark(Landmark::Exit, ret->span);
        }
      if constexpr (std::is_same_v<N, syntax::ImplMethod>) function_at(node.decl.name.span);
      if constexpr (std::is_same_v<N, syntax::Stmt>) {
        if (node.kind.template is<syntax::StmtKind::Function>()) function_at(node.span);
        statement_landmark(node);
        if (!lowered(node)) {
          ++unlowered_;
          syntax::for_each_child(node, [&](const auto& child) { step(child); });
          --unlowered_;
          return;
        }
      }
      syntax::for_each_child(node, [&](const auto& child) { step(child); });
    }
  }

 private:
  // A span of the tree's own file is entered only where the table looks
  // such questions up (see `kEntersTreeSpans`); elsewhere it is only
  // checked to be a slice, which is all the builder's verdict needs.
  // Asked once per span of the tree: the check is answered in line, the
  // entry (nearly never made in such builds) out of line.
  [[gnu::always_inline]] void record(diag::Span span) {
    if (hir::emission::LoweredText::kEntersTreeSpans || span.file.value != file_) enter(span);
    else if (checks_ && !text_.slices(span)) all_slices_ = false;
  }

  // A child, where a leaf (a literal or a name, a pattern that binds a
  // name, a type named without arguments: most of them) is taken in line,
  // as all the pass does with one is record its spans.
  template <class C>
  [[gnu::always_inline]] void step(const C& child) {
    if constexpr (std::is_same_v<C, syntax::Expr>) {
      if ((kLeaves >> static_cast<unsigned>(child.kind.tag())) & 1u) {
        record(child.span);
        return;
      }
    }
    if constexpr (std::is_same_v<C, syntax::Pattern>) {
      if (const auto* name = child.kind.template get_if<syntax::PatternKind::Binding>()) {
        record(child.span);
        record(name->value.span);
        return;
      }
    }
    if constexpr (std::is_same_v<C, syntax::Type>) {
      if (const auto* named = child.kind.template get_if<syntax::TypeKind::Named>(); named && named->args.empty()) {
        record(child.span);
        record(named->name.span);
        return;
      }
    }
    visit(child);
  }

  [[gnu::noinline]] void enter(diag::Span span) {
    if (!text_.record(span)) all_slices_ = false;
  }

  // Declarations the operation builder passes over whole.
  static bool lowered(const syntax::Stmt& stmt) {
    using K = syntax::StmtKind;
    return !(stmt.kind.is<K::Import>() || stmt.kind.is<K::TypeAlias>() || stmt.kind.is<K::Enum>() ||
             stmt.kind.is<K::Newtype>() || stmt.kind.is<K::Protocol>());
  }
  void closure(diag::Span closure, diag::Span body) {
    text_.record_closure_body(closure, body);
    if (checks_ && unlowered_ == 0) checks_->closures.push_back(closure);
  }
  void function_at(diag::Span span) {
    if (checks_ && unlowered_ == 0) checks_->function_spans.push_back(span);
  }

  void function(const syntax::FunctionDecl& decl) {
    const diag::Span body = decl.body->span;
    diag::Span closure = decl.name.span;
    closure.lo = std::min(closure.lo, body.lo);
    closure.hi = std::max(closure.hi, body.hi);
    this->closure(closure, body);
  }

  void expression(const syntax::Expr& expr) {
    using Tag = syntax::ExprKind::Tag;
    switch (expr.kind.tag()) {
      case Tag::Lambda: closure(expr.span, expr.kind.get<syntax::ExprKind::Lambda>().body->span); return;
      case Tag::Concurrent: text_.record_landmark(Landmark::Unlisted, expr.span); return;
      case Tag::Try: text_.record_landmark(Landmark::Exit, expr.span); return;
      default: return;
    }
  }

  void statement_landmark(const syntax::Stmt& stmt) {
    using Tag = syntax::StmtKind::Tag;
    switch (stmt.kind.tag()) {
      case Tag::Defer: text_.record_landmark(Landmark::Unlisted, stmt.span); return;
      case Tag::Impl:
      case Tag::Protocol: text_.record_landmark(Landmark::Methods, stmt.span); return;
      case Tag::Return: text_.record_landmark(Landmark::Exit, stmt.span); return;
      case Tag::Let:
        if (hir::emission::is_plain_let_mut(stmt.kind.get<syntax::StmtKind::Let>()))
          text_.record_landmark(Landmark::LetMut, stmt.span);
        return;
      default: return;
    }
  }

  // The tag, then the text runs and the interpolations in source order, so
  // that the table's starts keep rising and sealing it sorts nothing.
  void string(const syntax::StringLit& lit) {
    if (lit.tag) record(*lit.tag);
    for (const syntax::StringPart& part : lit.parts) {
      if (const auto* run = part.get_if<syntax::StringPart::Text>()) record(run->value);
      else step(part);
    }
  }

  hir::emission::LoweredText& text_;
  TreeChecks* checks_;
  uint32_t file_;  // the tree's own file
  bool all_slices_ = true;
  uint32_t unlowered_ = 0;  // how many declarations the builder passes over enclose the node
};

}  // namespace

std::pair<hir::emission::Program, hir::emission::LoweredText> program(std::string module,
                                                                      std::shared_ptr<const syntax::Program> tree,
                                                                      const diag::SharedText& source,
                                                                      TreeChecks* checks) {
  hir::emission::Program out;
  hir::emission::LoweredText text(std::move(module), source);
  const diag::FileId file = tree->span.file;
  Pass pass(text, checks, file);
  // About one span per node, a few more for names and string runs; room
  // never written is never touched.
  if (hir::emission::LoweredText::kEntersTreeSpans) text.reserve(size_t{tree->node_count} * 2 + 16);
  pass.visit_root(*tree);
  if (checks && !pass.all_slices()) checks->all_slices = false;
  text.seal();
  text.set_tree_recorded(file, hir::emission::LoweredText::kEntersTreeSpans);
  text.set_landmarks_complete();
  out.source = source;
  out.tree = std::move(tree);
  return {std::move(out), std::move(text)};
}

}  // namespace quarn::lower::emission
