// The forward-reference check: a top-level statement that uses a function
// or variable of its module declared by itself or a later statement would
// read it before it is initialised. Only code that runs as part of the
// statement is scanned; bodies of functions, lambdas, loops, `match` arms
// and `if` branches are not.
#include <algorithm>
#include <set>
#include <vector>

#include "quarn_check/expr_checker.h"
#include "quarn_syntax/ast_walk.h"

namespace quarn::check {

namespace {

using syntax::ExprKind;
using syntax::StmtKind;

void pattern_names(const syntax::Pattern& p, std::string_view source, std::vector<std::string_view>& out) {
  auto text = [&](diag::Span s) { return source.substr(s.lo, s.len()); };
  auto fields = [&](const syntax::List<syntax::RecordPatternField>& fs) {
    // The shorthand `{ x }` binds the field's own name.
    for (const syntax::RecordPatternField& f : fs) {
      if (f.pattern) pattern_names(*f.pattern, source, out);
      else out.push_back(text(f.name.span));
    }
  };
  if (const auto* b = p.kind.get_if<syntax::PatternKind::Binding>()) {
    out.push_back(text(b->value.span));
  } else if (const auto* t = p.kind.get_if<syntax::PatternKind::Typed>()) {
    out.push_back(text(t->name.span));
  } else if (const auto* r = p.kind.get_if<syntax::PatternKind::Record>()) {
    fields(r->value);
  } else if (const auto* n = p.kind.get_if<syntax::PatternKind::NominalRecord>()) {
    fields(n->fields);
  } else {
    syntax::for_each_nearest<syntax::Pattern>(p, [&](const syntax::Pattern& c) { pattern_names(c, source, out); });
  }
}

// One check: the first use, in scan order, of a function or variable
// declared at or after the item being checked. Names bound by the blocks
// being scanned are local from their statement on.
struct Scan {
  const TopLevel& names;
  std::string_view source;
  size_t index;
  std::vector<std::set<std::string_view>> scopes;
  std::optional<diag::Span> found;

  std::string_view text(diag::Span s) const { return source.substr(s.lo, s.len()); }

  void use(diag::Span span) {
    std::string_view name = text(span);
    for (const auto& sc : scopes)
      if (sc.count(name)) return;
    if (found) return;
    const TopLevel::Declared* d = names.find(name);
    if (d && d->kind != TopLevel::Kind::Constant && d->item >= index) found = span;
  }

  void expr(const syntax::Expr& e) {
    switch (e.kind.tag()) {
      case ExprKind::Tag::Ident: use(e.span); return;
      case ExprKind::Tag::Lambda:
      case ExprKind::Tag::Loop: return;
      case ExprKind::Tag::If: expr(*e.kind.get<ExprKind::If>().cond); return;
      case ExprKind::Tag::Match: expr(*e.kind.get<ExprKind::Match>().scrutinee); return;
      case ExprKind::Tag::For: expr(*e.kind.get<ExprKind::For>().iter); return;
      case ExprKind::Tag::Block: block(*e.kind.get<ExprKind::Block>().value); return;
      case ExprKind::Tag::Concurrent: {
        const auto& c = e.kind.get<ExprKind::Concurrent>();
        if (c.timeout) expr(**c.timeout);
        return;
      }
      case ExprKind::Tag::Pipe: {
        const auto& p = e.kind.get<ExprKind::Pipe>();
        expr(*p.lhs);
        if (const auto* rhs = p.rhs.get_if<syntax::PipeRhs::Expr>()) expr(*rhs->value);
        return;
      }
      case ExprKind::Tag::Comprehension: {
        const auto& c = e.kind.get<ExprKind::Comprehension>();
        if (!c.clauses.empty())
          if (const auto* first = c.clauses[0].get_if<syntax::CompClause::For>()) expr(*first->iter);
        return;
      }
      default: break;
    }
    syntax::for_each_nearest<syntax::Expr, syntax::Block>(
        e.kind, syntax::Overloaded{[&](const syntax::Expr& c) { expr(c); }, [&](const syntax::Block& b) { block(b); }});
  }

  void block(const syntax::Block& b) {
    scopes.emplace_back();
    for (const syntax::Stmt& s : b.stmts) {
      switch (s.kind.tag()) {
        case StmtKind::Tag::Let: {
          const auto& let = s.kind.get<StmtKind::Let>();
          expr(let.value);
          std::vector<std::string_view> out;
          pattern_names(let.pattern, source, out);
          scopes.back().insert(out.begin(), out.end());
          break;
        }
        case StmtKind::Tag::Const: {
          const auto& c = s.kind.get<StmtKind::Const>();
          expr(c.value);
          scopes.back().insert(text(c.name.span));
          break;
        }
        case StmtKind::Tag::Function:
          scopes.back().insert(text(s.kind.get<StmtKind::Function>().value.name.span));
          break;
        case StmtKind::Tag::Assign: {
          const auto& a = s.kind.get<StmtKind::Assign>();
          expr(a.target);
          expr(a.value);
          break;
        }
        case StmtKind::Tag::Return:
          if (const auto& v = s.kind.get<StmtKind::Return>().value) expr(*v);
          break;
        case StmtKind::Tag::Using: {
          const auto& u = s.kind.get<StmtKind::Using>();
          expr(u.value);
          scopes.emplace_back();
          scopes.back().insert(text(u.name.span));
          block(*u.body);
          scopes.pop_back();
          break;
        }
        case StmtKind::Tag::While: expr(s.kind.get<StmtKind::While>().cond); break;
        case StmtKind::Tag::Expr: expr(s.kind.get<StmtKind::Expr>().value); break;
        // `defer`, `break`, `continue` and declarations run nothing here.
        default: break;
      }
    }
    if (b.tail) expr(**b.tail);
    scopes.pop_back();
  }
};

}  // namespace

TopLevel TopLevel::build(std::span<const syntax::Stmt> items, std::string_view source, NameTable& names) {
  TopLevel t;
  t.names_ = &names;
  std::vector<std::string_view> out;
  auto put = [&](std::string_view name, size_t item, Kind kind) {
    const uint32_t id = names.intern(name);
    if (id >= t.by_id_.size()) t.by_id_.resize(std::max<size_t>(id + 1, names.size()));
    t.by_id_[id] = Declared{item, kind, true};
  };
  for (size_t i = 0; i < items.size(); ++i) {
    const syntax::Stmt* s = &items[i];
    if (const auto* ex = s->kind.get_if<StmtKind::Export>()) s = ex->value.get();
    auto text = [&](diag::Span span) { return source.substr(span.lo, span.len()); };
    if (const auto* c = s->kind.get_if<StmtKind::Const>()) put(text(c->name.span), i, Kind::Constant);
    else if (const auto* f = s->kind.get_if<StmtKind::Function>()) put(text(f->value.name.span), i, Kind::Function);
    else if (const auto* let = s->kind.get_if<StmtKind::Let>()) {
      out.clear();
      pattern_names(let->pattern, source, out);
      for (std::string_view n : out) put(n, i, Kind::Variable);
    }
  }
  return t;
}

const TopLevel::Declared* TopLevel::find(std::string_view name) const {
  if (!names_) return nullptr;
  const uint32_t id = names_->find(name);
  if (id >= by_id_.size() || !by_id_[id].present) return nullptr;
  return &by_id_[id];
}

bool TopLevel::is_forward_runtime_name(std::string_view name) const {
  const Declared* d = find(name);
  return d && d->kind != Kind::Constant;
}

std::optional<diag::Span> TopLevel::first_forward_use(size_t index, const syntax::Expr& e,
                                                      std::string_view source) const {
  Scan scan{*this, source, index, {}, std::nullopt};
  scan.expr(e);
  return scan.found;
}

std::optional<diag::Span> TopLevel::first_forward_use(size_t index, const syntax::Block& b,
                                                      std::string_view source) const {
  Scan scan{*this, source, index, {}, std::nullopt};
  scan.block(b);
  return scan.found;
}

}  // namespace quarn::check
