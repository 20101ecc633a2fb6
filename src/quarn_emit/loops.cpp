// `for` loops and comprehensions. Both walk the snapshot `for_items` takes of
// the iterated value before the first iteration, and bind each element
// through the loop pattern; an element the pattern refuses stops the program
// with one fixed message at the loop's span. A `for` in statement position is
// a Rust `for` that discards each iteration's value; anywhere else it gathers
// them into an array, and like a comprehension it is no loop that `break` or
// `continue` could leave. Each step of either begins with a tick, the
// deadline check of a service's handler.
#include "quarn_emit/emitter.h"
#include "quarn_emit/rust_text.h"
#include "quarn_emit/type_ctx.h"

namespace quarn::emit {

using syntax::Expr;
using syntax::ExprKind;
using syntax::Pattern;
using syntax::PatternKind;

namespace {

// The fixed message of an element the loop pattern refuses, as a Rust literal.
constexpr std::string_view kQuotedMismatch = "\"`for` pattern did not match an element\"";

// The first thing of every step: where a service's handler hands the thread
// back when its slice is over, so that its deadline ends any loop.
constexpr std::string_view kStepTick = "tick().await; ";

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

// A block's statements as the list `stmt_seq` reads, on the stack for the
// short bodies most loops have.
class StmtList {
 public:
  explicit StmtList(const syntax::Block& b) {
    const syntax::Stmt** at = inline_;
    if (b.stmts.size() > kInline) {
      heap_.resize(b.stmts.size());
      at = heap_.data();
    }
    for (const syntax::Stmt& st : b.stmts) at[size_++] = &st;
  }
  std::span<const syntax::Stmt* const> view() const {
    return {size_ > kInline ? heap_.data() : inline_, size_};
  }

 private:
  static constexpr size_t kInline = 8;
  const syntax::Stmt* inline_[kInline];
  std::vector<const syntax::Stmt*> heap_;
  size_t size_ = 0;
};

}  // namespace

// The Rust variable of a loop pattern that is a name or `_`, written at the
// end of `out` after the iterable is emitted, so that the iterable comes
// first as it does in the source. Any other pattern binds through `__loop`.
void Emitter::loop_var_into(Rope& out, const Pattern& p, std::optional<std::string_view> name) {
  if (p.kind.is<PatternKind::Wildcard>()) return arena_.put(out, "_");
  if (!p.kind.is<PatternKind::Binding>()) return arena_.put(out, "__loop");
  arena_.put(out, Mangled{*name});
}

// The name a loop pattern binds when it is a name, looked up before the
// loop's text is written; nothing for any other pattern. A name missing from
// the text table is left to `text` once the iterable is emitted, so that the
// iterable's own refusals come first.
std::optional<std::string_view> Emitter::loop_name(const Pattern& p) const {
  const auto* b = p.kind.get_if<PatternKind::Binding>();
  return b ? text_table_->get(b->value.span) : std::nullopt;
}

// The header that binds a typed loop variable, written at the end of `out`,
// or the pattern's refusal `what` when its type has no run-time test. The
// name joins `scope`.
void Emitter::typed_loop_header(const PatternKind::Typed& t, const Pattern& p, std::string_view what,
                                diag::Span span, Scope& scope, Rope& out) {
  // As for a typed `let`: the binding list matters only for a namespace the
  // module imports, so without one the test of the type's shape is reused.
  std::string test;
  bool tested;
  if (const ModuleTypeCtx* own = view().module_ctx(); !own || own->namespace_imports().empty()) {
    tested = guard_type_test(t.ty, "&__loop", *this, guard_tests_, test);
  } else {
    uint32_t counter = 0;
    std::optional<std::string> found = type_test(t.ty, "&__loop", counter, *this, &scope);
    tested = found.has_value();
    if (found) test = std::move(*found);
  }
  if (!tested) refuse(what, p.span);
  const std::string_view name = text(t.name.span);
  scope.push(name, Bind::Plain);
  arena_.put(out, "let ", Mangled{name}, " = { if ", test, " { __loop } else { return Err(fault(codes::GUARD_TYPE, ",
             kQuotedMismatch, ", ", SpanText(span), ")); } };");
}

// The header that binds a destructuring loop pattern, or stops the program
// when an element does not match, written at the end of `out`. The names
// join `scope` afterwards, so the pattern's literals and type tests see only
// the enclosing names.
void Emitter::loop_pattern_header(const Pattern& p, diag::Span span, bool in_loop, Scope& scope, Rope& out) {
  Arena& o = arena_;
  std::vector<std::string> names;
  uint32_t counter = 0;
  const SpanText site(span);
  PatternParts parts = emit_subpattern(p, "__loop", names, site, counter, in_loop, scope);
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (names[j] == names[i]) refuse("same-scope redeclaration");
  for (const std::string& name : names) scope.push(name, Bind::Plain);
  o.put(out, "let ");
  put_tuple(o, out, names);
  o.put(out, " = { if ");
  if (parts.test_count == 0) o.put(out, "true");
  else o.put(out, parts.tests);
  o.put(out, " { ", parts.binds, " ");
  put_tuple(o, out, names);
  o.put(out, " } else { return Err(fault(codes::GUARD_TYPE, ", kQuotedMismatch, ", ", site, ")); } };");
}

Rope Emitter::for_expr(const Expr& e, const ExprKind::For& f, Scope& scope, bool value_form) {
  Arena& o = arena_;
  // The loop and, for the value form, the block around it.
  Nest loop(*this, e.span), body_block(*this, e.span);
  std::optional<Nest> gather;
  if (value_form) gather.emplace(*this, e.span);
  const Pattern& p = f.pattern;
  const std::optional<std::string_view> name = loop_name(p);
  Rope out = o.text(value_form ? "{ let mut __acc = Vec::new(); for " : "for ");
  if (name || !p.kind.is<PatternKind::Binding>()) loop_var_into(out, p, name);
  o.put(out, " in for_items(&(");
  {
    Nest call(*this, e.span);
    o.put(out, expr(*f.iter, scope, false));
  }
  const SpanText s(e.span);
  if (!name && p.kind.is<PatternKind::Binding>()) (void)text(p.kind.get<PatternKind::Binding>().value.span);
  o.put(out, "), ", s, ")? { ", kStepTick);
  Scope::Level level(scope);
  if (const auto* t = p.kind.get_if<PatternKind::Typed>()) {
    typed_loop_header(*t, p, "typed for type", e.span, scope, out);
    o.put(out, " ");
  } else if (p.kind.is<PatternKind::Binding>()) {
    scope.push(*name, Bind::Plain);
  } else if (!p.kind.is<PatternKind::Wildcard>()) {
    // A repeated name is refused at the loop, in both forms.
    try {
      loop_pattern_header(p, e.span, !value_form, scope, out);
    } catch (Stop& stop) {
      if (auto* err = std::get_if<EmitError>(&stop.failure); err && !err->span) err->span = e.span;
      throw;
    }
    o.put(out, " ");
  }
  const syntax::Block& b = *f.body;
  const StmtList list(b);
  const std::span<const syntax::Stmt* const> stmts = list.view();
  const Expr* tail = b.tail ? &**b.tail : nullptr;
  if (value_form) {
    SeqText seq = stmt_seq(stmts, tail, scope, level.start(), false, false);
    o.put(out, seq.stmts, "grow_push(&mut __acc, ", seq.tail, ")?; } Value::array(__acc) }");
    return out;
  }
  SeqText seq;
  {
    ForFrame frame(flow_);
    seq = stmt_seq(stmts, tail, scope, level.start(), true, false);
  }
  o.put(out, seq.stmts);
  if (tail) o.put(out, "let _ = ", seq.tail, "; ");
  o.put(out, " }");
  return out;
}

Rope Emitter::comprehension(const Expr& e, const ExprKind::Comprehension& c, Scope& scope) {
  Arena& o = arena_;
  Nest block(*this, e.span);
  Scope::Level level(scope);
  const SpanText s(e.span);
  Rope out = o.text(c.kind == syntax::CompKind::Map ? "{ let mut __cacc: Vec<(Value, Value)> = Vec::new(); "
                                                    : "{ let mut __cacc: Vec<Value> = Vec::new(); ");
  comp_clauses(c, 0, e.span, s, scope, out);
  switch (c.kind) {
    case syntax::CompKind::Array: o.put(out, " Value::array(__cacc) }"); return out;
    case syntax::CompKind::Set: o.put(out, " builtin_set_of(__cacc, ", s, ")? }"); return out;
    case syntax::CompKind::Map: o.put(out, " builtin_map_of(__cacc, ", s, ")? }"); return out;
  }
  internal_error("a comprehension of no known kind");
}

// The clauses from `at` on and the body, written at the end of `out`: each
// clause's names are visible to the clauses right of it and to the body
// only.
void Emitter::comp_clauses(const ExprKind::Comprehension& c, size_t at, diag::Span span, std::string_view s,
                           Scope& scope, Rope& out) {
  Arena& o = arena_;
  if (at == c.clauses.size()) {
    if (const auto* entry = c.body.get_if<syntax::CompBody::Entry>()) {
      if (c.kind != syntax::CompKind::Map)
        internal_error("entered unreachable code: comprehension kind/body shape paired by the parser");
      Nest pair(*this, span);
      o.put(out, "grow_push(&mut __cacc, (");
      o.put(out, expr(*entry->key, scope, false));
      o.put(out, ", ");
      o.put(out, expr(*entry->value, scope, false));
      o.put(out, "))?;");
      return;
    }
    if (c.kind == syntax::CompKind::Map)
      internal_error("entered unreachable code: comprehension kind/body shape paired by the parser");
    o.put(out, "grow_push(&mut __cacc, ");
    o.put(out, expr(*c.body.get<syntax::CompBody::Elem>().value, scope, false));
    o.put(out, ")?;");
    return;
  }
  const syntax::CompClause& clause = c.clauses[at];
  if (const auto* cond = clause.get_if<syntax::CompClause::If>()) {
    Nest filter(*this, span);
    o.put(out, "if condition_bool(&(");
    {
      Nest call(*this, span);
      o.put(out, expr(*cond->value, scope, false));
    }
    o.put(out, "), \"if\", ", s, ")? { ");
    comp_clauses(c, at + 1, span, s, scope, out);
    o.put(out, " }");
    return;
  }
  const auto& f = clause.get<syntax::CompClause::For>();
  const Pattern& p = f.pattern;
  Nest loop(*this, span);
  const std::optional<std::string_view> name = loop_name(p);
  o.put(out, "for ");
  if (name || !p.kind.is<PatternKind::Binding>()) loop_var_into(out, p, name);
  o.put(out, " in for_items(&(");
  {
    Nest call(*this, span);
    o.put(out, expr(*f.iter, scope, false));
  }
  if (!name && p.kind.is<PatternKind::Binding>()) (void)text(p.kind.get<PatternKind::Binding>().value.span);
  o.put(out, "), ", s, ")? { ", kStepTick);
  Scope::Level level(scope);
  if (const auto* t = p.kind.get_if<PatternKind::Typed>()) {
    typed_loop_header(*t, p, "typed comprehension for type", span, scope, out);
    o.put(out, " ");
  } else if (p.kind.is<PatternKind::Binding>()) {
    scope.push(*name, Bind::Plain);
  } else if (!p.kind.is<PatternKind::Wildcard>()) {
    loop_pattern_header(p, span, false, scope, out);
    o.put(out, " ");
  }
  comp_clauses(c, at + 1, span, s, scope, out);
  o.put(out, " }");
}

}  // namespace quarn::emit
