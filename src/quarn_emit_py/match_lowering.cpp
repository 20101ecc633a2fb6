// `match` as statements: one `if`/`elif` chain over the scrutinee while no
// guard needs statements, else the flagged form, in which every arm is
// tried under an arm-taken flag so that a guard's statements run after the
// arm's pattern matched and its names were bound.
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/functions.h"
#include "quarn_emit_py/lowering.h"
#include "quarn_emit_py/patterns.h"
#include "quarn_emit_py/statements.h"

namespace quarn::emit_py {

namespace {

using syntax::ExprKind;

// One guard that needs statements puts the whole match in the flagged form. A plain chain tests
// each arm in an `if`/`elif` header, which holds a single expression and leaves no room for
// statements ahead of it.
bool guard_needs_statements(const ExprKind::Match& m, const Ctx& ctx) {
  for (const syntax::CaseClause& c : m.cases)
    if (c.guard && statement_lowered(*c.guard, ctx)) return true;
  return false;
}

// While it lives, the arms of one more chain of `arms` enclose the code.
struct Chain {
  Chain(Ctx& c, uint32_t arms) : ctx(c), arms(arms) { ctx.chain_depth += arms; }
  ~Chain() { ctx.chain_depth -= arms; }
  Ctx& ctx;
  uint32_t arms;
};

void plain_match(const syntax::Expr& e, const ExprKind::Match& m, std::string_view target, Ctx& ctx, int indent,
                 PyOut& out) {
  // Refuses before any text is written. The sum is the arms already enclosing this code plus this
  // match's own: inside the fourth arm of an outermost chain the depth is 3, so a match of five
  // cases there is measured as 8.
  if (ctx.chain_depth + m.cases.size() > kMaxChainArms) unsupported(kTooDeep, e.span);
  const std::string scrutinee = bind_statement_lowered_expr_value(*m.scrutinee, "match", ctx, indent, out);
  const int body = nested_indent(indent, 4, e.span);
  write_plain_match_arms(e, m, scrutinee, false, ctx, indent, out,
                         [&](const syntax::CaseClause& c, int at) {
                           emit_statement_lowered_case_arm_body_to_target(c.body, target, ctx, at, out);
                         });
  write_line(indent, "else:", out);
  write_line(body, std::string(target) + " = qrn_impossible_match(" + scrutinee + ", " + span_text(e.span) + ")", out);
}

void flagged_match(const syntax::Expr& e, const ExprKind::Match& m, std::string_view target, Ctx& ctx, int indent,
                   PyOut& out) {
  const std::string scrutinee = bind_statement_lowered_expr_value(*m.scrutinee, "match", ctx, indent, out);
  const std::string done = ctx.fresh_temp("match_done");
  const int body = nested_indent(indent, 4, e.span);
  // Written at the match's own indentation, so a match inside a loop starts with a cleared flag on
  // each pass. The arms that follow are sibling `if` blocks, so their nesting does not grow with
  // the number of cases as a chain's does.
  write_line(indent, done + " = False", out);
  for (const syntax::CaseClause& c : m.cases) {
    write_line(indent, "if not " + done + ":", out);
    const CallableHint hint = map_get_pattern_callable_params(*m.scrutinee, c.pattern, ctx);
    emit_statement_lowered_guarded_match_case(scrutinee, c, &target, done, hint, ctx, body, out);
  }
  write_line(indent, "if not " + done + ":", out);
  write_line(body, std::string(target) + " = qrn_impossible_match(" + scrutinee + ", " + span_text(e.span) + ")", out);
}

}  // namespace

void write_plain_match_arms(const syntax::Expr& e, const ExprKind::Match& m, std::string_view scrutinee,
                            bool conditional, Ctx& ctx, int indent, PyOut& out,
                            const std::function<void(const syntax::CaseClause&, int)>& arm_body) {
  const int body = nested_indent(indent, 4, e.span);
  for (size_t i = 0; i < m.cases.size(); ++i) {
    const syntax::CaseClause& c = m.cases[i];
    const CallableHint hint = map_get_pattern_callable_params(*m.scrutinee, c.pattern, ctx);
    // The guard becomes part of the header expression, ahead of the statements that bind the
    // pattern's names. It is therefore rendered with `pc.bindings`; only the condition is moved
    // out, and the bindings are used again for the body.
    PatternCondition pc = emit_pattern_condition(scrutinee, c.pattern, ctx);
    const std::string cond =
        emit_case_condition_with_guard(std::move(pc.condition), pc.bindings, c.guard ? &*c.guard : nullptr, ctx);
    out.indent(indent);
    out.plain(i == 0 ? "if " : "elif ");
    out.code(cond);
    out.plain(":\n");
    if (out.max_depth() > kMaxPythonBrackets) unsupported(kTooDeep, c.pattern.span);
    ScopeGuard scope(ctx);
    emit_pattern_bindings_with_callable_params(pc.bindings, hint, ctx, body, out);
    std::optional<Conditional> branch;
    if (conditional) branch.emplace(ctx);
    // Python treats each `elif` as nested in the `else` of the test before it, so arm `i` lies
    // under `i` earlier tests: the first arm adds 0, the third adds 2.
    Chain chain(ctx, static_cast<uint32_t>(i));
    arm_body(c, body);
  }
}

void emit_statement_lowered_match_to_target(const syntax::Expr& e, const ExprKind::Match& m, std::string_view target,
                                            Ctx& ctx, int indent, PyOut& out) {
  if (guard_needs_statements(m, ctx)) return flagged_match(e, m, target, ctx, indent, out);
  plain_match(e, m, target, ctx, indent, out);
}

void emit_statement_lowered_guarded_match_case(std::string_view scrutinee, const syntax::CaseClause& c,
                                               const std::string_view* target, std::string_view done,
                                               const CallableHint& hint, Ctx& ctx, int indent, PyOut& out) {
  const PatternCondition pc = emit_pattern_condition(scrutinee, c.pattern, ctx);
  out.indent(indent);
  out.plain("if ");
  out.code(pc.condition);
  out.plain(":\n");
  if (out.max_depth() > kMaxPythonBrackets) unsupported(kTooDeep, c.pattern.span);
  // Not const, because a guard pushes the rest one level deeper. For a flagged match at column 0
  // the pattern test stands at 4, the bindings and the guard's statements at 8, and a guarded
  // arm's body at 12.
  int body = nested_indent(indent, 4, c.span);
  ScopeGuard scope(ctx);
  emit_pattern_bindings_with_callable_params(pc.bindings, hint, ctx, body, out);
  if (c.guard) {
    const std::string guard = emit_statement_lowered_expr_value(*c.guard, ctx, body, out);
    write_line(body, "if qrn_case_guard(" + guard + ", " + span_text(c.guard->span) + "):", out);
    body = nested_indent(body, 4, c.span);
  }
  // Set after pattern and guard have both accepted and before the body. A failed guard leaves the
  // flag False, so the next arm is still tried.
  write_line(body, std::string(done) + " = True", out);
  Conditional conditional(ctx);
  if (target) return emit_statement_lowered_case_arm_body_to_target(c.body, *target, ctx, body, out);
  emit_case_arm_body_as_stmt(c.body, ctx, body, out);
}

void emit_statement_lowered_case_arm_body_to_target(const syntax::CaseArmBody& body, std::string_view target,
                                                    Ctx& ctx, int indent, PyOut& out) {
  // A `return` arm writes no Python `return` here. The target receives `qrn_return(value)`, with
  // `QRN_UNIT` as the value of a bare `return`, and control runs on past the match.
  if (const auto* ret = body.get_if<syntax::CaseArmBody::Return>()) {
    const std::string value = ret->value ? emit_statement_lowered_expr_value(*ret->value, ctx, indent, out) : "QRN_UNIT";
    return write_line(indent, std::string(target) + " = qrn_return(" + value + ")", out);
  }
  const syntax::Expr& e = body.get<syntax::CaseArmBody::Expr>().value;
  if (const auto* block = e.kind.get_if<ExprKind::Block>())
    return emit_statement_lowered_block_expr_to_target(*block->value, target, ctx, indent, out);
  emit_statement_lowered_expr_to_target(e, target, ctx, indent, out);
}

}  // namespace quarn::emit_py
