// `for` loops and comprehensions. Both walk the snapshot `for_items` takes of
// the iterated value before the first iteration, and bind each element
// through the loop pattern; an element the pattern refuses stops the program
// with one fixed message at the loop's span. A `for` in statement position is
// a Rust `for` that discards each iteration's value; anywhere else it gathers
// them into an array, and like a comprehension it is no loop that `break` or
// `continue` could leave.
#include "quarn_emit/emitter.h"
#include "quarn_emit/rust_text.h"

namespace quarn::emit {

using syntax::Expr;
using syntax::ExprKind;
using syntax::Pattern;
using syntax::PatternKind;

namespace {

constexpr std::string_view kElementMismatch = "`for` pattern did not match an element";

// Pops the loop frame of a statement `for`, also when its body's emission
// fails.
struct ForFrame {
  FlowCtx& flow;
  explicit ForFrame(FlowCtx& f) : flow(f) {
    flow.loop_depths.push_back(flow.defer_stacks.size());
    flow.loop_frames.push_back(LoopFrame{});
  }
  ~ForFrame() {
    flow.loop_depths.pop_back();
    flow.loop_frames.pop_back();
  }
};

}  // namespace

Emitter::LoopVar Emitter::for_loop_var(const Pattern& p) {
  if (p.kind.is<PatternKind::Wildcard>()) return LoopVar{"_", std::nullopt};
  if (const auto* b = p.kind.get_if<PatternKind::Binding>()) {
    const std::string_view name = text(b->value.span);
    return LoopVar{mangle(name), std::string(name)};
  }
  refuse(p.kind.is<PatternKind::Typed>() ? "typed pattern" : "binding pattern", p.span);
}

// The header that binds a typed loop variable, or the pattern's refusal
// `what` when its type has no run-time test. The name joins `scope`.
std::string Emitter::typed_loop_header(const PatternKind::Typed& t, const Pattern& p, std::string_view what,
                                       diag::Span span, Scope& scope) {
  uint32_t counter = 0;
  std::optional<std::string> test = type_test(t.ty, "&__loop", counter, *this, &scope);
  if (!test) refuse(what, p.span);
  const std::string_view name = text(t.name.span);
  scope.push(std::string(name), Bind::Plain);
  return "let " + mangle(name) + " = { if " + *test + " { __loop } else { return Err(fault(codes::GUARD_TYPE, " +
         quote(kElementMismatch) + ", " + span_text(span) + ")); } };";
}

// The header that binds a destructuring loop pattern, or stops the program
// when an element does not match. The names join `scope` afterwards, so the
// pattern's literals and type tests see only the enclosing names.
std::string Emitter::loop_pattern_header(const Pattern& p, diag::Span span, bool in_loop, Scope& scope) {
  Arena& o = arena_;
  std::vector<std::string> names;
  uint32_t counter = 0;
  PatternParts parts = emit_subpattern(p, "__loop", names, span_text(span), counter, in_loop, scope);
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (names[j] == names[i]) refuse("same-scope redeclaration");
  std::vector<std::string> mangled;
  for (std::string& name : names) {
    mangled.push_back(mangle(name));
    scope.push(std::move(name), Bind::Plain);
  }
  const std::string tuple = tuple_text(mangled);
  Rope condition = parts.tests.empty() ? o.text("true") : join_ropes(o, parts.tests, " && ");
  return o.flatten(o.cat("let ", tuple, " = { if ", condition, " { ", join_ropes(o, parts.binds, " "), " ", tuple,
                         " } else { return Err(fault(codes::GUARD_TYPE, ", quote(kElementMismatch), ", ",
                         span_text(span), ")); } };"));
}

Rope Emitter::for_expr(const Expr& e, const ExprKind::For& f, Scope& scope, bool value_form) {
  Arena& o = arena_;
  // The loop and, for the value form, the block around it.
  Nest loop(*this, e.span), body_block(*this, e.span);
  std::optional<Nest> gather;
  if (value_form) gather.emplace(*this, e.span);
  Rope iterable;
  {
    Nest call(*this, e.span);
    iterable = expr(*f.iter, scope, false);
  }
  const std::string s = span_text(e.span);
  Rope iter = o.cat("for_items(&(", iterable, "), ", s, ")?");
  Scope::Level level(scope);
  std::string var, header;
  if (const auto* t = f.pattern.kind.get_if<PatternKind::Typed>()) {
    var = "__loop";
    header = typed_loop_header(*t, f.pattern, "typed for type", e.span, scope) + " ";
  } else if (f.pattern.kind.is<PatternKind::Wildcard>() || f.pattern.kind.is<PatternKind::Binding>()) {
    LoopVar v = for_loop_var(f.pattern);
    var = std::move(v.rust);
    if (v.source) scope.push(std::move(*v.source), Bind::Plain);
  } else {
    var = "__loop";
    // A repeated name is refused at the loop, in both forms.
    try {
      header = loop_pattern_header(f.pattern, e.span, !value_form, scope) + " ";
    } catch (Stop& stop) {
      if (auto* err = std::get_if<EmitError>(&stop.failure); err && !err->span) err->span = e.span;
      throw;
    }
  }
  const syntax::Block& b = *f.body;
  std::vector<const syntax::Stmt*> stmts;
  stmts.reserve(b.stmts.size());
  for (const syntax::Stmt& st : b.stmts) stmts.push_back(&st);
  const Expr* tail = b.tail ? &**b.tail : nullptr;
  SeqText seq;
  if (value_form) {
    seq = stmt_seq(stmts, tail, scope, level.start(), false, false);
    return o.cat("{ let mut __acc = Vec::new(); for ", var, " in ", iter, " { ", header, seq.stmts, "__acc.push(",
                 seq.tail, "); } Value::array(__acc) }");
  }
  {
    ForFrame frame(flow_);
    seq = stmt_seq(stmts, tail, scope, level.start(), true, false);
  }
  Rope discard = tail ? o.cat("let _ = ", seq.tail, "; ") : Rope{};
  return o.cat("for ", var, " in ", iter, " { ", header, seq.stmts, discard, " }");
}

Rope Emitter::comprehension(const Expr& e, const ExprKind::Comprehension& c, Scope& scope) {
  Arena& o = arena_;
  Nest block(*this, e.span);
  Scope::Level level(scope);
  Rope loops = comp_clauses(c, 0, e.span, scope);
  const std::string s = span_text(e.span);
  switch (c.kind) {
    case syntax::CompKind::Array:
      return o.cat("{ let mut __cacc: Vec<Value> = Vec::new(); ", loops, " Value::array(__cacc) }");
    case syntax::CompKind::Set:
      return o.cat("{ let mut __cacc: Vec<Value> = Vec::new(); ", loops, " builtin_set_of(__cacc, ", s, ")? }");
    case syntax::CompKind::Map:
      return o.cat("{ let mut __cacc: Vec<(Value, Value)> = Vec::new(); ", loops, " builtin_map_of(__cacc, ", s,
                   ")? }");
  }
  internal_error("a comprehension of no known kind");
}

// The clauses from `at` on and the body: each clause's names are visible to
// the clauses right of it and to the body only.
Rope Emitter::comp_clauses(const ExprKind::Comprehension& c, size_t at, diag::Span span, Scope& scope) {
  Arena& o = arena_;
  if (at == c.clauses.size()) {
    if (const auto* entry = c.body.get_if<syntax::CompBody::Entry>()) {
      if (c.kind != syntax::CompKind::Map)
        internal_error("entered unreachable code: comprehension kind/body shape paired by the parser");
      Nest pair(*this, span);
      Rope k = expr(*entry->key, scope, false);
      Rope v = expr(*entry->value, scope, false);
      return o.cat("__cacc.push((", k, ", ", v, "));");
    }
    if (c.kind == syntax::CompKind::Map)
      internal_error("entered unreachable code: comprehension kind/body shape paired by the parser");
    return o.cat("__cacc.push(", expr(*c.body.get<syntax::CompBody::Elem>().value, scope, false), ");");
  }
  const std::string s = span_text(span);
  const syntax::CompClause& clause = c.clauses[at];
  if (const auto* cond = clause.get_if<syntax::CompClause::If>()) {
    Nest filter(*this, span);
    Rope test;
    {
      Nest call(*this, span);
      test = expr(*cond->value, scope, false);
    }
    Rope rest = comp_clauses(c, at + 1, span, scope);
    return o.cat("if condition_bool(&(", test, "), \"if\", ", s, ")? { ", rest, " }");
  }
  const auto& f = clause.get<syntax::CompClause::For>();
  Nest loop(*this, span);
  Rope iterable;
  {
    Nest call(*this, span);
    iterable = expr(*f.iter, scope, false);
  }
  Rope iter = o.cat("for_items(&(", iterable, "), ", s, ")?");
  Scope::Level level(scope);
  if (const auto* t = f.pattern.kind.get_if<PatternKind::Typed>()) {
    const std::string header = typed_loop_header(*t, f.pattern, "typed comprehension for type", span, scope);
    Rope rest = comp_clauses(c, at + 1, span, scope);
    return o.cat("for __loop in ", iter, " { ", header, " ", rest, " }");
  }
  if (!(f.pattern.kind.is<PatternKind::Wildcard>() || f.pattern.kind.is<PatternKind::Binding>())) {
    const std::string header = loop_pattern_header(f.pattern, span, false, scope);
    Rope rest = comp_clauses(c, at + 1, span, scope);
    return o.cat("for __loop in ", iter, " { ", header, " ", rest, " }");
  }
  LoopVar v = for_loop_var(f.pattern);
  if (v.source) scope.push(std::move(*v.source), Bind::Plain);
  Rope rest = comp_clauses(c, at + 1, span, scope);
  return o.cat("for ", v.rust, " in ", iter, " { ", rest, " }");
}

}  // namespace quarn::emit
