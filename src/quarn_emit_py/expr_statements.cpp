// Expressions used as statements: one Python line, or the statement forms of
// `if`, `match`, `for` and `loop`; the `match` statement; and the switch
// through which statements hand a value that needs statements to the
// statement lowering.
#include "quarn_emit_py/analyses.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/lowering.h"
#include "quarn_emit_py/patterns.h"
#include "quarn_emit_py/statements.h"

namespace quarn::emit_py {

namespace {

using syntax::ExprKind;

// Arm bodies are left out of the test, because the plain form writes them as statements anyway.
// One such guard moves the whole `match` to the done-flag form: an `elif` has no room for lines of
// its own before its test.
bool guard_needs_statements(const ExprKind::Match& m, const Ctx& ctx) {
  for (const syntax::CaseClause& c : m.cases)
    if (c.guard && needs_statements(*c.guard, ctx)) return true;
  return false;
}

// The plain form: "M = S", then one `if`/`elif` per case and the fallback.
void emit_plain_match_stmt(const syntax::Expr& e, const ExprKind::Match& m, Ctx& ctx, int indent, PyOut& out) {
  // The arms add to the chain depth already reached, so both are counted, and the check comes
  // before any text or temporary is made.
  if (ctx.chain_depth + m.cases.size() > kMaxChainArms) unsupported(kTooDeep, e.span);
  // The scrutinee goes to a buffer of its own because the temporary's name is written before it
  // but taken after it.
  PyOut value;
  // The inner walker adds no span, so `with_span` gives one to a failure here. It also has no
  // fallback to `None`: a decline of the scrutinee itself leaves this function before the
  // statement has written a line.
  with_span(m.scrutinee->span, [&] { emit_expr_inner(*m.scrutinee, ctx, value); });
  // The temporary is taken after whatever the scrutinee's rendering took.
  const std::string temp = ctx.fresh_temp("match");
  out.indent(indent);
  out.plain(temp);
  out.plain(" = ");
  out.append(value);
  out.plain("\n");
  const int body = nested_indent(indent, 4, e.span);
  write_plain_match_arms(e, m, temp, true, ctx, indent, out,
                         [&](const syntax::CaseClause& c, int at) { emit_case_arm_body_as_stmt(c.body, ctx, at, out); });
  out.indent(indent);
  out.plain("else:\n");
  out.indent(body);
  out.code("qrn_impossible_match(" + temp + ", " + span_text(e.span) + ")\n");
}

// The done-flag form, for a scrutinee or a guard that needs statements:
// every case tests the flag first.
void emit_lowered_match_stmt(const syntax::Expr& e, const ExprKind::Match& m, Ctx& ctx, int indent, PyOut& out) {
  const std::string scrutinee = bind_statement_lowered_expr_value(*m.scrutinee, "match", ctx, indent, out);
  const std::string done = ctx.fresh_temp("match_done");
  out.indent(indent);
  out.plain(done);
  out.plain(" = False\n");
  const int body = nested_indent(indent, 4, e.span);
  // Separate `if not DONE:` blocks take the place of the `elif` chain, so that a guard's
  // statements have a block to stand in and run only while no earlier case has matched.
  for (const syntax::CaseClause& c : m.cases) {
    out.indent(indent);
    out.plain("if not ");
    out.plain(done);
    out.plain(":\n");
    const CallableHint hint = map_get_pattern_callable_params(*m.scrutinee, c.pattern, ctx);
    emit_statement_lowered_guarded_match_case(scrutinee, c, nullptr, done, hint, ctx, body, out);
  }
  out.indent(indent);
  out.plain("if not ");
  out.plain(done);
  out.plain(":\n");
  out.indent(nested_indent(indent, 4, e.span));
  out.code("qrn_impossible_match(" + scrutinee + ", " + span_text(e.span) + ")\n");
}

}  // namespace

// False means that nothing was written and the caller must render `e` as an expression itself, as
// `emit_function_body` does after `__qrn_result = `. `loop` and `concurrent` come before the
// general test because `emit_expr` declines both as values.
bool emit_expr_to_target_if_needed(const syntax::Expr& e, std::string_view target, Ctx& ctx, int indent,
                                   PyOut& out) {
  if (const auto* l = e.kind.get_if<ExprKind::Loop>()) {
    emit_loop_expr_to_target(e, *l, target, true, ctx, indent, out);
    return true;
  }
  if (const auto* c = e.kind.get_if<ExprKind::Concurrent>()) {
    emit_concurrent_expr_to_target(e, *c, target, ctx, indent, out);
    return true;
  }
  if (!needs_statements(e, ctx)) return false;
  emit_statement_lowered_expr_to_target(e, target, ctx, indent, out);
  return true;
}

void emit_expr_stmt(const syntax::Expr& e, Ctx& ctx, int indent, PyOut& out) {
  using T = ExprKind::Tag;
  switch (e.kind.tag()) {
    case T::If: return emit_if_stmt(e.kind.get<ExprKind::If>(), ctx, indent, out);
    case T::Match: {
      const auto& m = e.kind.get<ExprKind::Match>();
      if (needs_statements(*m.scrutinee, ctx) || guard_needs_statements(m, ctx))
        return emit_lowered_match_stmt(e, m, ctx, indent, out);
      return emit_plain_match_stmt(e, m, ctx, indent, out);
    }
    case T::For: return emit_for_stmt(e, e.kind.get<ExprKind::For>(), ctx, indent, out);
    case T::Loop: {
      const std::string target = ctx.fresh_temp("stmt_value");
      return emit_loop_expr_to_target(e, e.kind.get<ExprKind::Loop>(), target, false, ctx, indent, out);
    }
    case T::Concurrent: {
      const std::string target = ctx.fresh_temp("stmt_value");
      emit_expr_to_target_if_needed(e, target, ctx, indent, out);
      return;
    }
    default: break;
  }
  // The value goes to a temporary that this statement does not read again; only the lines that
  // compute it matter.
  if (needs_statements(e, ctx)) {
    const std::string target = ctx.fresh_temp("stmt_value");
    emit_expr_to_target_if_needed(e, target, ctx, indent, out);
    return;
  }
  out.indent(indent);
  emit_expr(e, ctx, out);
  out.plain("\n");
}

}  // namespace quarn::emit_py
