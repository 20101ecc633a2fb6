// Blocks as values (a scope each; the mark-and-`try` form around a block
// that registers deferred actions) and the operators whose right side runs
// only when needed: `&&`, `||` and `??`.
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/lowering.h"
#include "quarn_emit_py/functions.h"
#include "quarn_emit_py/nested_functions.h"
#include "quarn_emit_py/statements.h"

namespace quarn::emit_py {

namespace {

// Writes the Python statements that leave a block's or a lazy operator's value in a named target.
// A block goes to the plain or the `defer` form by its own statements; both forms open a scope and
// then share the contents writer, which opens none. The lazy operators bind the left operand ahead
// of an `if` and write the right operand's statements inside one branch, so that Python reaches
// them only when that branch is taken.
bool holds_defer(const syntax::Block& block) {
  // Only direct statements count: a `defer` inside a nested block does not choose the `defer` form
  // for this one.
  for (const syntax::Stmt& s : block.stmts)
    if (s.kind.is<syntax::StmtKind::Defer>()) return true;
  return false;
}

}  // namespace

void emit_statement_lowered_block_expr_to_target(const syntax::Block& block, std::string_view target, Ctx& ctx,
                                                 int indent, PyOut& out) {
  if (holds_defer(block)) return emit_defer_scoped_block_expr_to_target(block, target, ctx, indent, out);
  ScopeGuard scope(ctx);
  emit_statement_lowered_block_expr_contents_to_target(block, target, ctx, indent, out);
}

void emit_statement_lowered_block_expr_contents_to_target(const syntax::Block& block, std::string_view target,
                                                          Ctx& ctx, int indent, PyOut& out) {
  // The destructor puts the registrations back on every way out, an exception included, and only
  // after the tail is written, since the tail may still name the block's functions.
  struct Restore {
    NestedFunctionRegistrationSnapshot snapshot;
    Ctx& ctx;
    ~Restore() { snapshot.restore(ctx); }
  } restore{pre_register_nested_functions(block.stmts, ctx, indent, out), ctx};
  for (const syntax::Stmt& s : block.stmts) emit_stmt(s, ctx, indent, out);
  if (block.tail)
    emit_statement_lowered_expr_to_target(**block.tail, target, ctx, indent, out);
  else
    write_line(indent, std::string(target) + " = QRN_UNIT", out);
}

void emit_defer_scoped_block_expr_to_target(const syntax::Block& block, std::string_view target, Ctx& ctx,
                                            int indent, PyOut& out) {
  // The mark is the length before the block's first statement, so it is written ahead of the
  // `try`. With 2 entries already waiting it is 2, and both runs below get that same mark.
  const std::string mark = ctx.fresh_temp("defer_mark");
  const int inner = nested_indent(indent, 4, block.span);
  write_line(indent, mark + " = len(__qrn_defers)", out);
  write_line(indent, "try:", out);
  {
    StaticBlocks blocks(ctx, 1, 2, block.span);
    ScopeGuard scope(ctx);
    emit_statement_lowered_block_expr_contents_to_target(block, target, ctx, inner, out);
  }
  // On the ordinary path the deferred actions run last in the `try`, once the target has its
  // value.
  emit_run_defers(out, inner, mark);
  // `return`, `break` and `continue` that travel as exceptions run the deferred actions too, then
  // go on outward by the bare `raise`.
  write_line(indent, "except (QrnReturn, QrnLoopBreak, QrnLoopContinue):", out);
  emit_run_defers(out, inner, mark);
  write_line(inner, "raise", out);
  // A fault is passed on with no run of the deferred actions written for it.
  write_line(indent, "except QrnFault:", out);
  write_line(inner, "raise", out);
}

void emit_statement_lowered_lazy_bool_to_target(syntax::BinaryOp op, const syntax::Expr& lhs,
                                                 const syntax::Expr& rhs, std::string_view target, diag::Span span,
                                                 Ctx& ctx, int indent, PyOut& out) {
  const std::string left = bind_statement_lowered_expr_value(lhs, "lazy_lhs", ctx, indent, out);
  const std::string at = span_text(span);
  const int inner = nested_indent(indent, 4, span);
  const std::string t(target);
  write_line(indent, "if qrn_logical_operand(" + left + ", " + at + "):", out);
  // Opened after the left operand, which runs unconditionally, and held until the right one is
  // written.
  Conditional conditional(ctx);
  // The right operand is the result as it is.
  if (op == syntax::BinaryOp::And) {
    const std::string right = emit_statement_lowered_expr_value(rhs, ctx, inner, out);
    write_line(inner, t + " = " + right, out);
    write_line(indent, "else:", out);
    write_line(inner, t + " = False", out);
    return;
  }
  write_line(inner, t + " = True", out);
  write_line(indent, "else:", out);
  // This call can write statements of its own, so it must follow the `else:` line to land in that
  // branch.
  const std::string right = emit_statement_lowered_expr_value(rhs, ctx, inner, out);
  write_line(inner, t + " = " + right, out);
}

void emit_statement_lowered_coalesce_to_target(const syntax::Expr& lhs, const syntax::Expr& rhs,
                                               std::string_view target, Ctx& ctx, int indent, PyOut& out) {
  // The left value is bound to a name because the tests and branches below read it several times.
  const std::string left = bind_statement_lowered_expr_value(lhs, "coalesce_lhs", ctx, indent, out);
  const int inner = nested_indent(indent, 4, rhs.span);
  const std::string t(target);
  write_line(indent, "if isinstance(" + left + ", Some):", out);
  write_line(inner, t + " = " + left + ".value", out);
  write_line(indent, "elif " + left + " is None or " + left + " is QRN_NULL:", out);
  {
    Conditional conditional(ctx);
    const std::string right = emit_statement_lowered_expr_value(rhs, ctx, inner, out);
    write_line(inner, t + " = " + right, out);
  }
  write_line(indent, "else:", out);
  write_line(inner, t + " = " + left, out);
}

}  // namespace quarn::emit_py
