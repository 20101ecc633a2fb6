// The two expressions that bind names inside one Python expression: the
// comprehension, as a Python list comprehension whose `for` clauses carry
// the pattern's bindings, and `match`, as a chain of conditional expressions
// whose arms take their bindings as lambda parameters. Both render their
// parts in a copy of the context (`CtxCopy`), so what they bind is seen by
// their own parts and by nothing after them.
#include <charconv>
#include <vector>

#include "quarn_emit_py/bound_args.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/metadata.h"
#include "quarn_emit_py/patterns.h"
#include "quarn_emit_py/scans.h"

namespace quarn::emit_py {

namespace {

using syntax::ExprKind;

void append_number(std::string& out, uint64_t n) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  out.append(buf, static_cast<size_t>(end - buf));
}

// `__qrn_comp_F_L_H_K`: the loop variable of clause K of the comprehension
// at `span`.
std::string comprehension_variable(diag::Span span, size_t clause) {
  std::string out = "__qrn_comp_";
  append_number(out, span.file.value);
  out.push_back('_');
  append_number(out, span.lo);
  out.push_back('_');
  append_number(out, span.hi);
  out.push_back('_');
  append_number(out, clause);
  return out;
}

void join(PyOut& out, const std::vector<std::string>& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out.plain(", ");
    out.code(items[i]);
  }
}

// One arm of the chain up to its `else`: `(BODY if COND else ` or
// `((lambda NAMES: BODY)(VALUES) if COND else `.
PyOut match_arm(const syntax::Expr& scrutinee, const syntax::CaseClause& arm, Ctx& ctx) {
  const CallableHint hint = map_get_pattern_callable_params(scrutinee, arm.pattern, ctx);
  PatternCondition pc = emit_pattern_condition("__qrn_match", arm.pattern, ctx);
  CtxCopy copy(ctx);
  ctx.push_scope();
  std::vector<std::string> names, values;
  for (const PatternBinding& b : pc.bindings) {
    names.push_back(register_pattern_binding_with_callable_params(b, hint, ctx));
    values.push_back(b.value);
  }
  // The guard renders before the body, though its text stands after it.
  PyOut guard;
  if (arm.guard) emit_expr(*arm.guard, ctx, guard);
  PyOut body_text;
  if (const auto* body = arm.body.get_if<syntax::CaseArmBody::Expr>()) {
    emit_expr(body->value, ctx, body_text);
  } else {
    const auto& ret = arm.body.get<syntax::CaseArmBody::Return>();
    body_text.code("qrn_return(");
    if (ret.value)
      emit_expr(*ret.value, ctx, body_text);
    else
      body_text.plain("QRN_UNIT");
    body_text.code(")");
  }
  PyOut params, args;
  join(params, names);
  join(args, values);
  PyOut piece;
  piece.code("(");
  if (names.empty())
    piece.append(body_text);
  else
    write_lambda_call(piece, params, body_text, args);
  piece.plain(" if ");
  if (arm.guard) {
    piece.code("(");
    piece.code(pc.condition);
    piece.plain(" and ");
    PyOut condition;
    condition.code("qrn_case_guard(");
    condition.append(guard);
    condition.plain(", ");
    condition.span(arm.guard->span);
    condition.code(")");
    if (names.empty())
      piece.append(condition);
    else
      write_lambda_call(piece, params, condition, args);
    piece.code(")");
  } else {
    piece.code(pc.condition);
  }
  piece.plain(" else ");
  return piece;
}

// The body's value: the element, or a map comprehension's (key, value).
void write_body_value(const syntax::Expr& e, const ExprKind::Comprehension& c, Ctx& ctx, PyOut& out) {
  if (const auto* entry = c.body.get_if<syntax::CompBody::Entry>()) {
    if (c.kind != syntax::CompKind::Map) malformed("comprehension kind/body shape paired by the parser", e.span);
    out.code("(");
    emit_expr(*entry->key, ctx, out);
    out.plain(", ");
    emit_expr(*entry->value, ctx, out);
    out.code(")");
  } else {
    emit_expr(*c.body.get<syntax::CompBody::Elem>().value, ctx, out);
  }
}

// Whether a part of the comprehension that runs inside its Python scope
// (all but the first iterable) may call: in cooperative code such a call
// may hand control on, and Python allows no `yield` in a comprehension.
bool scope_may_call(const ExprKind::Comprehension& c) {
  for (size_t k = 0; k < c.clauses.size(); ++k) {
    const syntax::CompClause& clause = c.clauses[k];
    if (const auto* cond = clause.get_if<syntax::CompClause::If>()) {
      if (expr_may_call(*cond->value)) return true;
    } else if (k > 0 && expr_may_call(*clause.get<syntax::CompClause::For>().iter)) {
      return true;
    }
  }
  if (const auto* entry = c.body.get_if<syntax::CompBody::Entry>())
    return expr_may_call(*entry->key) || expr_may_call(*entry->value);
  return expr_may_call(*c.body.get<syntax::CompBody::Elem>().value);
}

// The clauses from `k` on and the body, in the cooperative form: the list
// of the values they add for the names bound so far. A `for` clause is the
// runtime's cooperative loop over a step function of the element (a
// generator function when its text hands control on), an `if` clause its
// rest or `[]`, the body a list of one value.
PyOut cooperative_rest(const syntax::Expr& e, const ExprKind::Comprehension& c, size_t k, Ctx& ctx) {
  const std::string span = span_text(e.span);
  PyOut out;
  if (k == c.clauses.size()) {
    out.code("[");
    write_body_value(e, c, ctx, out);
    out.code("]");
    return out;
  }
  const syntax::CompClause& clause = c.clauses[k];
  if (const auto* cond = clause.get_if<syntax::CompClause::If>()) {
    PyOut test;
    test.code("qrn_condition(");
    emit_expr(*cond->value, ctx, test);
    test.plain(", ");
    test.code(span);
    test.code(")");
    const PyOut rest = cooperative_rest(e, c, k + 1, ctx);
    out.code("(");
    out.append(rest);
    out.plain(" if ");
    out.append(test);
    out.plain(" else ");
    out.code("[])");
    return out;
  }
  const auto& loop = clause.get<syntax::CompClause::For>();
  const std::string variable = comprehension_variable(e.span, k);
  PyOut items;
  emit_expr(*loop.iter, ctx, items);
  PatternCondition pc = emit_pattern_condition(variable, loop.pattern, ctx);
  const IteratedElement element = iterated_element(*loop.iter, ctx);
  ctx.push_scope();
  std::vector<std::string> names, values;
  for (const PatternBinding& b : pc.bindings) {
    names.push_back(ctx.new_binding_py_name(b.name));
    values.push_back(b.value);
  }
  for (size_t i = 0; i < pc.bindings.size(); ++i) {
    ctx.register_binding(pc.bindings[i].name);
    ctx.set_binding_py_name(pc.bindings[i].name, names[i]);
    if (loop.pattern.kind.is<syntax::PatternKind::Binding>()) note_iterated_element(pc.bindings[i].name, element, ctx);
  }
  const PyOut rest = cooperative_rest(e, c, k + 1, ctx);
  PyOut bound;
  if (names.empty()) {
    bound.append(rest);
  } else {
    PyOut params, args;
    join(params, names);
    join(args, values);
    write_lambda_call(bound, params, rest, args);
  }
  out.code("(yield from qrn_comprehension__co(");
  out.append(items);
  out.plain(", ");
  out.code(span);
  out.plain(", lambda ");
  out.plain(variable);
  out.plain(": ");
  if (pc.condition != "True") {
    out.code("(qrn_for_pattern(");
    out.code(pc.condition);
    out.plain(", ");
    out.code(span);
    out.code(")");
    out.plain(" and ");
    out.append(bound);
    out.code(")");
  } else {
    out.append(bound);
  }
  out.code("))");
  return out;
}

}  // namespace

void emit_option_match_chain(const syntax::Expr& scrutinee, const syntax::List<syntax::CaseClause>& cases,
                             size_t first, std::string_view fallback, Ctx& ctx, PyOut& out) {
  // Arms render last to first (when several fail, the last one's error is
  // the one reported) and are written first to last, each an open bracket
  // that the end of the chain closes.
  const size_t n = cases.size() > first ? cases.size() - first : 0;
  std::vector<PyOut> arms(n);
  for (size_t i = n; i-- > 0;) arms[i] = match_arm(scrutinee, cases[first + i], ctx);
  for (const PyOut& arm : arms) out.append(arm);
  out.code(fallback);
  for (size_t i = 0; i < n; ++i) out.code(")");
}

void emit_match_expr(const syntax::Expr& e, const ExprKind::Match& m, Ctx& ctx, PyOut& out) {
  // `(lambda __qrn_match: CHAIN)(SCRUTINEE)`, the scrutinee rendered first.
  PyOut scrutinee;
  emit_expr(*m.scrutinee, ctx, scrutinee);
  PyOut chain;
  std::string fallback = "qrn_impossible_match(__qrn_match, " + span_text(e.span) + ")";
  emit_option_match_chain(*m.scrutinee, m.cases, 0, fallback, ctx, chain);
  PyOut params;
  params.plain("__qrn_match");
  write_lambda_call(out, params, chain, scrutinee);
}

namespace {

void plain_comprehension(const syntax::Expr& e, const ExprKind::Comprehension& c, Ctx& ctx, PyOut& out) {
  const std::string span = span_text(e.span);
  {
    CtxCopy copy(ctx);
    // The clauses render before the body but follow it in the text.
    const size_t clauses_at = out.size();
    std::vector<std::string> bound;
    for (size_t k = 0; k < c.clauses.size(); ++k) {
      const syntax::CompClause& clause = c.clauses[k];
      if (const auto* cond = clause.get_if<syntax::CompClause::If>()) {
        out.plain(" if ");
        out.code("qrn_condition(");
        emit_expr(*cond->value, ctx, out);
        out.plain(", ");
        out.code(span);
        out.code(")");
        continue;
      }
      const auto& loop = clause.get<syntax::CompClause::For>();
      const std::string variable = comprehension_variable(e.span, k);
      out.plain(" for ");
      out.plain(variable);
      out.plain(" in ");
      out.code("qrn_for_items(");
      emit_expr(*loop.iter, ctx, out);
      out.plain(", ");
      out.code(span);
      out.code(")");
      PatternCondition pc = emit_pattern_condition(variable, loop.pattern, ctx);
      const IteratedElement element = iterated_element(*loop.iter, ctx);
      if (pc.condition != "True") {
        out.plain(" if ");
        out.code("qrn_for_pattern(");
        out.code(pc.condition);
        out.plain(", ");
        out.code(span);
        out.code(")");
      }
      ctx.push_scope();
      std::vector<std::string> names;
      for (const PatternBinding& b : pc.bindings) {
        std::string py = ctx.new_binding_py_name(b.name);
        out.plain(" for ");
        out.plain(py);
        out.plain(" in ");
        out.code("[");
        out.code(b.value);
        out.code("]");
        names.push_back(std::move(py));
      }
      for (size_t i = 0; i < pc.bindings.size(); ++i) {
        ctx.register_binding(pc.bindings[i].name);
        ctx.set_binding_py_name(pc.bindings[i].name, names[i]);
        if (loop.pattern.kind.is<syntax::PatternKind::Binding>()) note_iterated_element(pc.bindings[i].name, element, ctx);
        bound.push_back(std::move(names[i]));
      }
    }
    const size_t body_at = out.size();
    if (!bound.empty()) {
      out.code("(lambda ");
      join(out, bound);
      out.plain(": ");
    }
    write_body_value(e, c, ctx, out);
    if (!bound.empty()) {
      out.code(")(");
      join(out, bound);
      out.code(")");
    }
    out.swap_tail(clauses_at, body_at);
  }
}

}  // namespace

void emit_comprehension_expr(const syntax::Expr& e, const ExprKind::Comprehension& c, Ctx& ctx, PyOut& out) {
  const std::string span = span_text(e.span);
  switch (c.kind) {
    case syntax::CompKind::Array: break;
    case syntax::CompKind::Set: out.code("qrn_set_of("); break;
    case syntax::CompKind::Map: out.code("qrn_map_of("); break;
  }
  if (ctx.cooperative_yields && scope_may_call(c)) {
    CtxCopy copy(ctx);
    out.append(cooperative_rest(e, c, 0, ctx));
  } else {
    out.code("[");
    plain_comprehension(e, c, ctx, out);
    out.code("]");
  }
  if (c.kind != syntax::CompKind::Array) {
    out.plain(", ");
    out.code(span);
    out.code(")");
  }
}

}  // namespace quarn::emit_py
