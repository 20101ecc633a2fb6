// The one walk that collects the names a node reads and the names it binds
// anywhere inside it, for the capture analysis (closure_captures.cpp) and
// for the `function` declarations that reference each other
// (closures.cpp).
#pragma once

#include <algorithm>
#include <vector>

#include "quarn_emit/emitter.h"
#include "quarn_syntax/ast_queries.h"

namespace quarn::emit {

using syntax::Block;
using syntax::Expr;
using syntax::ExprKind;
using syntax::Stmt;
using syntax::StmtKind;

// Collects the names a node reads and the names it binds anywhere inside
// it. A nested closure body's lists come from the emitter's memo, so each
// body is walked once however many enclosing sequences ask about it. The
// names a lambda, a `case`, a `for` expression or a comprehension binds are
// its own: its reads of them are not the node's, and a read of the same
// name outside it stays one (`(5 |> (i) => i + 1) + i` reads `i`).
class IdentCollector {
 public:
  // The collector appends to the caller's lists and never clears them, so several walks can add to
  // the same `out`. Both references must outlive it.
  IdentCollector(Emitter& e, Emitter::Idents& out) : e_(e), out_(out) {}

  // Reads are appended as the walk meets them, with duplicates kept; whether a read is free is
  // settled later, in `free_reads` or by whoever uses the lists.
  void expr(const Expr& x) {
    using Tag = ExprKind::Tag;
    const ExprKind& k = x.kind;
    switch (k.tag()) {
      case Tag::Int:
      case Tag::Float:
      case Tag::Duration:
      case Tag::Bool:
      case Tag::Null:
      case Tag::Unit: return;
      case Tag::Ident: out_.reads.push_back(e_.text(x.span)); return;
      // The placeholder counts as a read of the name `_`.
      case Tag::Placeholder: out_.reads.push_back("_"); return;
      case Tag::String:
        for (const syntax::StringPart& p : k.get<ExprKind::String>().value.parts)
          if (const auto* i = p.get_if<syntax::StringPart::Interpolation>()) expr(i->value);
        return;
      case Tag::Paren: return expr(*k.get<ExprKind::Paren>().value);
      case Tag::Try: return expr(*k.get<ExprKind::Try>().value);
      case Tag::Unary: return expr(*k.get<ExprKind::Unary>().operand);
      // Only the object is walked, since the member's name after the dot is no variable.
      case Tag::Member: return expr(*k.get<ExprKind::Member>().object);
      case Tag::OptionalAccess: return expr(*k.get<ExprKind::OptionalAccess>().object);
      case Tag::Index: {
        const auto& i = k.get<ExprKind::Index>();
        expr(*i.object);
        return expr(*i.index);
      }
      case Tag::Binary: {
        const auto& b = k.get<ExprKind::Binary>();
        expr(*b.lhs);
        return expr(*b.rhs);
      }
      case Tag::Compose: {
        const auto& c = k.get<ExprKind::Compose>();
        expr(*c.lhs);
        return expr(*c.rhs);
      }
      case Tag::Range: {
        const auto& r = k.get<ExprKind::Range>();
        expr(*r.lo);
        expr(*r.hi);
        if (r.step) expr(**r.step);
        return;
      }
      case Tag::Block: return block(*k.get<ExprKind::Block>().value);
      case Tag::If: {
        const auto& i = k.get<ExprKind::If>();
        expr(*i.cond);
        block(*i.then_block);
        if (i.else_branch) expr(**i.else_branch);
        return;
      }
      case Tag::Match: {
        const auto& m = k.get<ExprKind::Match>();
        // The scrutinee is read in this node's own lists, before any arm binds: in a `match` on
        // `x` with an arm that binds `x`, the outer `x` stays a read.
        expr(*m.scrutinee);
        for (const syntax::CaseClause& c : m.cases)
          scoped(bound(c.pattern), [&](IdentCollector& in) {
            // The guard is walked inside the arm's scope because it may use the names the pattern
            // binds.
            if (c.guard) in.expr(*c.guard);
            if (const auto* r = c.body.get_if<syntax::CaseArmBody::Return>()) {
              if (r->value) in.expr(*r->value);
            } else {
              in.expr(c.body.get<syntax::CaseArmBody::Expr>().value);
            }
          });
        return;
      }
      case Tag::For: {
        const auto& f = k.get<ExprKind::For>();
        // The iterable lies outside the pattern's scope, so a loop that binds `x` over an outer
        // `x` still reads the outer one.
        expr(*f.iter);
        // Names declared in the body stay in the inner lists and do not become declarations of
        // this node, unlike those in the body of a `loop`, which is walked as a plain block.
        return scoped(bound(f.pattern), [&](IdentCollector& in) { in.block(*f.body); });
      }
      case Tag::Loop: return block(*k.get<ExprKind::Loop>().body);
      case Tag::Concurrent: {
        const auto& c = k.get<ExprKind::Concurrent>();
        for (const syntax::ConcurrentArm& a : c.arms) expr(a.value);
        if (c.else_block) block(**c.else_block);
        return;
      }
      case Tag::Call: {
        const auto& c = k.get<ExprKind::Call>();
        expr(*c.callee);
        for (const syntax::CallArg& a : c.args) expr(arg_value(a));
        return;
      }
      case Tag::Pipe: {
        const auto& p = k.get<ExprKind::Pipe>();
        expr(*p.lhs);
        if (const auto* rhs = p.rhs.get_if<syntax::PipeRhs::Expr>()) expr(*rhs->value);
        return;
      }
      case Tag::Lambda: {
        const auto& l = k.get<ExprKind::Lambda>();
        // The parameters seed the bound names and `free_reads` adds the body's declarations, so
        // only reads that neither binds reach this node. The memo's lists are taken by const
        // reference and stay unchanged.
        std::vector<std::string_view> own;
        for (const syntax::LambdaParam& p : l.params) own.push_back(e_.text(p.name.span));
        return free_reads(own, e_.body_idents(&*l.body, nullptr));
      }
      case Tag::RecordLiteral:
        for (const syntax::FieldInit& f : k.get<ExprKind::RecordLiteral>().fields) expr(f.value);
        return;
      case Tag::RecordUpdate: {
        const auto& r = k.get<ExprKind::RecordUpdate>();
        expr(*r.base);
        if (r.spread) expr(**r.spread);
        // Only the value of a field is walked; its name is a label and not a read.
        for (const syntax::FieldInit& f : r.fields) expr(f.value);
        return;
      }
      case Tag::Array:
        for (const syntax::ArrayElement& a : k.get<ExprKind::Array>().value)
          expr(a.is<syntax::ArrayElement::Expr>() ? a.get<syntax::ArrayElement::Expr>().value
                                                  : a.get<syntax::ArrayElement::Spread>().value);
        return;
      case Tag::SetLiteral:
        for (const Expr& el : k.get<ExprKind::SetLiteral>().value) expr(el);
        return;
      case Tag::MapLiteral:
        for (const syntax::MapEntry& m : k.get<ExprKind::MapLiteral>().value) {
          expr(m.key);
          expr(m.value);
        }
        return;
      case Tag::Comprehension: {
        // Each `for` clause binds for the clauses after it and the body.
        const auto& c = k.get<ExprKind::Comprehension>();
        std::vector<std::string_view> own;
        Emitter::Idents inner;
        IdentCollector in(e_, inner);
        for (const syntax::CompClause& cl : c.clauses) {
          if (const auto* f = cl.get_if<syntax::CompClause::For>()) {
            // Marks where this iterable's reads start, so that they can be told from those of
            // earlier clauses.
            const size_t before = inner.reads.size();
            in.expr(*f->iter);
            // The first iterable is read before any clause binds.
            if (own.empty()) {
              // For a comprehension over `x` that also binds `x`, the iterable's read goes
              // straight to `out_` and is cut from `inner`. Left there, it would be dropped by the
              // filter at the end, and the outer `x` would go uncaptured.
              out_.reads.insert(out_.reads.end(), inner.reads.begin() + static_cast<std::ptrdiff_t>(before),
                                inner.reads.end());
              inner.reads.resize(before);
            }
            // Added after the iterable is walked; while `own` is empty, the next `for` clause
            // still counts as the first, which is right for a pattern such as `_` that binds
            // nothing.
            for (std::string_view n : bound(f->pattern)) own.push_back(n);
          } else {
            in.expr(*cl.get<syntax::CompClause::If>().value);
          }
        }
        if (const auto* el = c.body.get_if<syntax::CompBody::Elem>()) {
          in.expr(*el->value);
        } else {
          const auto& en = c.body.get<syntax::CompBody::Entry>();
          in.expr(*en.key);
          in.expr(*en.value);
        }
        return free_reads(own, inner);
      }
    }
  }

  // A block gets no scope of its own here: its declarations join the node's. For a block that
  // declares `a` and then reads it, `a` lands in both lists, and subtracting one from the other is
  // left to the user of the lists.
  void block(const Block& b) {
    for (const Stmt& s : b.stmts) stmt(s);
    if (b.tail) expr(**b.tail);
  }

  void stmt(const Stmt& s) {
    using Tag = StmtKind::Tag;
    const StmtKind& k = s.kind;
    switch (k.tag()) {
      case Tag::Let: {
        const auto& l = k.get<StmtKind::Let>();
        // The value's reads and the pattern's names go to separate lists, so `let x = x` records
        // `x` in both.
        expr(l.value);
        return bind(l.pattern);
      }
      case Tag::Const: {
        const auto& c = k.get<StmtKind::Const>();
        expr(c.value);
        out_.declared.push_back(e_.text(c.name.span));
        return;
      }
      case Tag::Assign: {
        const auto& a = k.get<StmtKind::Assign>();
        // An assigned name counts as read, so that a closure which only writes to a variable still
        // refers to it.
        expr(a.target);
        return expr(a.value);
      }
      case Tag::Function: {
        const syntax::FunctionDecl& f = k.get<StmtKind::Function>().value;
        // Unlike a lambda, a function puts its name, its parameters and its body's declarations
        // into the node's declared names and passes the body's reads on unfiltered. For a function
        // `f` with parameter `n` that reads `n` and `k`, the reads gain `n` and `k`, and the
        // declared names gain `f` and `n`.
        out_.declared.push_back(e_.text(f.name.span));
        for (const syntax::Param& p : f.params) out_.declared.push_back(e_.text(p.name.span));
        const Emitter::Idents& inner = e_.body_idents(nullptr, &*f.body);
        out_.reads.insert(out_.reads.end(), inner.reads.begin(), inner.reads.end());
        out_.declared.insert(out_.declared.end(), inner.declared.begin(), inner.declared.end());
        return;
      }
      case Tag::Return:
        if (const auto& v = k.get<StmtKind::Return>().value) expr(*v);
        return;
      case Tag::Defer: return expr(k.get<StmtKind::Defer>().value);
      case Tag::Expr: return expr(k.get<StmtKind::Expr>().value);
      case Tag::Using: {
        const auto& u = k.get<StmtKind::Using>();
        expr(u.value);
        block(*u.body);
        // The name joins the node's declarations although it is visible in the body alone; the
        // body's reads of it are then matched by this entry.
        out_.declared.push_back(e_.text(u.name.span));
        return;
      }
      case Tag::While: {
        const auto& w = k.get<StmtKind::While>();
        expr(w.cond);
        return block(*w.body);
      }
      // The remaining statement kinds add nothing to either list.
      default: return;
    }
  }

  // A named argument contributes its value and not its name. The last line relies on positional
  // being the one form left after the two tests.
  static const Expr& arg_value(const syntax::CallArg& a) {
    if (const auto* n = a.get_if<syntax::CallArg::Named>()) return n->value;
    if (const auto* s = a.get_if<syntax::CallArg::Spread>()) return s->value;
    return a.get<syntax::CallArg::Positional>().value;
  }

 private:
  // Declares the pattern's names in this node, whereas `bound` below only returns them, for the
  // constructs that keep their names to themselves.
  void bind(const syntax::Pattern& p) {
    syntax::pattern_bindings(p, [this](const syntax::Ident& id) { out_.declared.push_back(e_.text(id.span)); });
  }
  std::vector<std::string_view> bound(const syntax::Pattern& p) {
    std::vector<std::string_view> names;
    syntax::pattern_bindings(p, [&](const syntax::Ident& id) { names.push_back(e_.text(id.span)); });
    return names;
  }
  // The reads of `inner` that neither `own` nor `inner`'s own declarations
  // bind, as reads of this node.
  void free_reads(std::vector<std::string_view>& own, const Emitter::Idents& inner) {
    // Extends the caller's vector, and the sort below may reorder it, so `own` is spent after the
    // call. With `own` holding `i`, `inner` declaring `t`, and reads `i`, `t`, `k`, only `k` is
    // passed on.
    own.insert(own.end(), inner.declared.begin(), inner.declared.end());
    // A handful of names is searched in order; a long body's, sorted.
    constexpr size_t kSearched = 16;
    // Decided after the declarations are added: 16 names are still searched in order, 17 are
    // sorted first, as `binary_search` requires.
    const bool sorted = own.size() > kSearched;
    if (sorted) std::sort(own.begin(), own.end());
    for (std::string_view r : inner.reads)
      if (sorted ? !std::binary_search(own.begin(), own.end(), r) : std::find(own.begin(), own.end(), r) == own.end())
        out_.reads.push_back(r);
  }
  // What `walk` collects in a scope of its own that binds `own`.
  template <class Walk>
  void scoped(std::vector<std::string_view> own, Walk&& walk) {
    // Fresh lists keep the walk apart from this node. Only the reads that pass the filter are
    // copied out, and the inner declarations end with this call.
    Emitter::Idents inner;
    IdentCollector in(e_, inner);
    walk(in);
    free_reads(own, inner);
  }

  Emitter& e_;
  Emitter::Idents& out_;
};

}  // namespace quarn::emit
