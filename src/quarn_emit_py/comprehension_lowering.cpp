// Comprehensions whose parts need statements: one Python `for` per `for`
// clause and one `if` per `if` clause, in source order, and at the innermost
// level the body as a small nested function of the names the patterns
// bound, its value appended to the target list.
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/functions.h"
#include "quarn_emit_py/lowering.h"
#include "quarn_emit_py/metadata.h"
#include "quarn_emit_py/patterns.h"
#include "quarn_emit_py/scans.h"
#include "quarn_emit_py/statements.h"

namespace quarn::emit_py {

namespace {

using syntax::ExprKind;

// A source name bound by a `for` clause's pattern, with its Python name.
struct BoundName {
  // The scan for `nonlocal` names works on `source`; parameter lists and call arguments are built
  // from `py`.
  std::string source, py;
};

// One string serves as both the parameter list and the argument list, so each run of the body has
// its own variables: a closure made in the body keeps this element's values, not those the loop
// assigns later. With `x` and `y` bound, the lines are `def F(x, y):` and then `T.append(F(x,
// y))`; with nothing bound, both brackets are empty.
void write_body(const syntax::Expr& e, const ExprKind::Comprehension& c, std::string_view target, Ctx& ctx, int indent, PyOut& out,
                const std::vector<BoundName>& bound) {
  const std::string fn = ctx.fresh_temp("comp_body");
  std::string params;
  for (const BoundName& b : bound) params += (params.empty() ? "" : ", ") + b.py;
  // The deepest line this function writes itself is the `yield None` at indent + 8, so that depth
  // is checked before the `def` is written.
  check_python_indent(indent + 8, e.span);
  write_line(indent, "def " + fn + "(" + params + "):", out);
  const int inner = indent + 4;
  // A `yield` that is never reached still makes Python treat the function as a generator function.
  // The `yield from` around the call below relies on that even when nothing in the body hands
  // control on.
  if (ctx.cooperative_yields) {
    write_line(inner, "if False:", out);
    write_line(inner, "    yield None", out);
  }
  // Collected ahead of the body, since Python wants a `nonlocal` declaration before any use of the
  // name in the function.
  TextSet nonlocals;
  {
    NestedForwardScope frames;
    frames.push();
    // The pattern's names are parameters here, and Python rejects a name that is both a parameter
    // and `nonlocal`, so the frame holds them as bound before the body is scanned.
    for (const BoundName& b : bound) frames.bind(b.source);
    if (const auto* entry = c.body.get_if<syntax::CompBody::Entry>()) {
      collect_nonlocal_assignments_in_expr(*entry->key, ctx, frames, nonlocals);
      collect_nonlocal_assignments_in_expr(*entry->value, ctx, frames, nonlocals);
    } else {
      collect_nonlocal_assignments_in_expr(*c.body.get<syntax::CompBody::Elem>().value, ctx, frames, nonlocals);
    }
  }
  emit_nonlocal_declarations(nonlocals, inner, out);
  std::string value;
  {
    NestedDefLevel level(ctx);
    if (const auto* entry = c.body.get_if<syntax::CompBody::Entry>()) {
      // Key and value are lowered as one operand list, key first, which leaves their order to a
      // single routine. The callback supplies a rendering for operand 1 only, because a map value
      // has its own lowering.
      const std::vector<const syntax::Expr*> operands{entry->key.get(), entry->value.get()};
      const std::vector<std::string> v = emit_statement_lowered_operands(
          operands, ctx, inner, out, [&](size_t i) -> std::optional<std::string> {
            if (i == 0) return std::nullopt;
            return emit_statement_lowered_map_value(*entry->value, ctx, inner, out);
          });
      // The pair is the element that `qrn_map_of` later finds in the target list.
      value = "(" + v[0] + ", " + v[1] + ")";
    } else {
      value = emit_statement_lowered_expr_value(*c.body.get<syntax::CompBody::Elem>().value, ctx, inner, out);
    }
  }
  write_line(inner, "return " + value, out);
  std::string call = fn + "(" + params + ")";
  if (ctx.cooperative_yields) call = "(yield from " + call + ")";
  write_line(indent, std::string(target) + ".append(" + call + ")", out);
}

// Each call writes one clause and recurses for the rest one level deeper; `first` reaching the
// number of clauses means the body is next. At indent 0, `for x in xs if x > 1` puts the loop at
// 0, the test at 4 and the body's `def` at 8. The guards taken for a clause live until the
// recursion returns, so they cover all that is nested in it.
void write_clauses(const syntax::Expr& e, const ExprKind::Comprehension& c, size_t first, std::string_view target,
                   Ctx& ctx, int indent, PyOut& out, std::vector<BoundName>& bound) {
  if (first == c.clauses.size()) return write_body(e, c, target, ctx, indent, out, bound);
  const int inner = nested_indent(indent, 4, e.span);
  const syntax::CompClause& clause = c.clauses[first];
  if (const auto* cond = clause.get_if<syntax::CompClause::If>()) {
    const syntax::Expr& test = *cond->value;
    // Statements the test needs go before the `if` at the same indent, so inside an outer loop
    // they run again for each element.
    const std::string value = emit_statement_lowered_expr_value(test, ctx, indent, out);
    write_line(indent, "if qrn_condition(" + value + ", " + span_text(test.span) + "):", out);
    Conditional conditional(ctx);
    return write_clauses(e, c, first + 1, target, ctx, inner, out, bound);
  }
  const auto& f = clause.get<syntax::CompClause::For>();
  const std::string span = span_text(e.span);
  // Evaluated outside the loop it feeds, so once per entry into this clause: a first `for` does it
  // once, a second one again for each element of the first.
  const std::string items = bind_statement_lowered_expr_value(*f.iter, "comp_iter", ctx, indent, out);
  const std::string item = ctx.fresh_temp("comp_item");
  write_line(indent, "for " + item + " in qrn_for_items(" + items + ", " + span + "):", out);
  // CPython limits how deeply loops and `try` blocks may nest. An `if` does not count towards
  // that, which is why the branch above takes no such guard.
  StaticBlocks blocks(ctx, 1, 1, e.span);
  Conditional conditional(ctx);
  const PatternCondition pc = emit_pattern_condition(item, f.pattern, ctx);
  // Worked out before the pattern's names are bound: in `for x in x` the iterable is still the
  // outer `x`.
  const IteratedElement element = iterated_element(*f.iter, ctx);
  // A pattern every element matches (a name) has nothing to check.
  if (pc.condition != "True") {
    // The condition is an argument of a call and not an `if` around the rest, so the emitted code
    // does not itself skip an element that fails to match.
    write_line(inner, "qrn_for_pattern(" + pc.condition + ", " + span + ")", out);
    if (out.max_depth() > kMaxPythonBrackets) unsupported(kTooDeep, f.pattern.span);
  }
  ScopeGuard scope(ctx);
  const size_t before = bound.size();
  for (const PatternBinding& b : pc.bindings) {
    const std::string py = ctx.new_local_py_name(b.name);
    write_pattern_binding_assignment(out, inner, py, b);
    ctx.register_binding(b.name);
    ctx.set_binding_py_name(b.name, py);
    // Only a pattern that is a plain name stands for the whole element; a name inside a larger
    // pattern holds a part of it, and what is known of the element would not fit.
    if (f.pattern.kind.is<syntax::PatternKind::Binding>()) note_iterated_element(b.name, element, ctx);
    bound.push_back(BoundName{b.name, py});
  }
  // `bound` is shared by the whole recursion, so this clause's names are taken off again on every
  // way out, leaving the caller's list as it was.
  struct Truncate {
    std::vector<BoundName>& bound;
    size_t size;
    ~Truncate() { bound.resize(size); }
  } truncate{bound, before};
  write_clauses(e, c, first + 1, target, ctx, inner, out, bound);
}

}  // namespace

// The target holds a plain list while the clauses run, whatever the kind; a set or map is made
// from it by one runtime call after the loops, as in `T = qrn_map_of(T, SPAN)`.
void emit_statement_lowered_comprehension_to_target(const syntax::Expr& e, const ExprKind::Comprehension& c,
                                                    std::string_view target, Ctx& ctx, int indent, PyOut& out) {
  write_line(indent, std::string(target) + " = []", out);
  std::vector<BoundName> bound;
  write_clauses(e, c, 0, target, ctx, indent, out, bound);
  const std::string span = span_text(e.span);
  switch (c.kind) {
    case syntax::CompKind::Array: return;
    case syntax::CompKind::Set: return write_line(indent, std::string(target) + " = qrn_set_of(" + std::string(target) + ", " + span + ")", out);
    case syntax::CompKind::Map: return write_line(indent, std::string(target) + " = qrn_map_of(" + std::string(target) + ", " + span + ")", out);
  }
}

}  // namespace quarn::emit_py
