// Statements as Python lines: the dispatch over statement kinds, expression
// statements, and the switch that hands an expression needing statements to
// the statement lowering.
#include "quarn_emit_py/statements.h"

#include "quarn_emit_py/analyses.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"

namespace quarn::emit_py {

namespace {

using syntax::ExprKind;
using syntax::StmtKind;

// What the statement lowering would write for `e`, named for the interim
// line of a build that does not write it yet.
[[noreturn]] void statements_not_built(const syntax::Expr& e) {
  using T = ExprKind::Tag;
  switch (e.kind.tag()) {
    case T::For: not_built_yet("`for` used as a value", e.span);
    case T::Loop: not_built_yet("`loop`", e.span);
    case T::Concurrent: not_built_yet("`concurrent` blocks", e.span);
    case T::MapLiteral: not_built_yet("map literals holding lambdas", e.span);
    default: not_built_yet("blocks with statements used as values", e.span);
  }
}

}  // namespace

void write_source_comment(PyOut& out, std::string_view text) {
  out.plain("  # ");
  std::string line(text);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  out.plain(line);
}

bool emit_expr_to_target_if_needed(const syntax::Expr& e, std::string_view, Ctx&, int, PyOut&) {
  if (e.kind.is<ExprKind::Loop>() || e.kind.is<ExprKind::Concurrent>()) statements_not_built(e);
  if (const syntax::Expr* lowered = first_statement_lowered_expr(e)) statements_not_built(*lowered);
  return false;
}

void emit_expr_stmt(const syntax::Expr& e, Ctx& ctx, int indent, PyOut& out) {
  using T = ExprKind::Tag;
  switch (e.kind.tag()) {
    case T::If: not_built_yet("`if` statements", e.span);
    case T::Match: not_built_yet("`match`", e.span);
    case T::For: not_built_yet("`for` loops", e.span);
    case T::Loop:
    case T::Concurrent: {
      const std::string target = ctx.fresh_temp("stmt_value");
      emit_expr_to_target_if_needed(e, target, ctx, indent, out);
      return;
    }
    default: break;
  }
  if (expr_contains_statement_lowered_expr(e)) {
    const std::string target = ctx.fresh_temp("stmt_value");
    emit_expr_to_target_if_needed(e, target, ctx, indent, out);
    return;
  }
  out.indent(indent);
  emit_expr(e, ctx, out);
  out.plain("\n");
}

void emit_stmt(const syntax::Stmt& s, Ctx& ctx, int indent, PyOut& out) {
  using T = StmtKind::Tag;
  switch (s.kind.tag()) {
    case T::Import: unsupported("import statement", s.span);
    case T::Export: unsupported("export statement", s.span);
    case T::Function: not_built_yet("nested functions", s.span);
    case T::TypeAlias:
    case T::Enum:
    case T::Newtype: return;
    case T::Record: unsupported("record declaration statement", s.span);
    case T::Impl: unsupported("impl declaration", s.span);
    case T::Protocol: unsupported("protocol declaration", s.span);
    case T::Let: not_built_yet("`let` inside blocks", s.span);
    case T::Const: unsupported("const statement", s.span);
    case T::Assign: not_built_yet("assignments", s.span);
    case T::Return: not_built_yet("`return`", s.span);
    case T::Defer: not_built_yet("`defer`", s.span);
    case T::Using: not_built_yet("`using`", s.span);
    case T::While: not_built_yet("`while` loops", s.span);
    case T::Break: not_built_yet("`break`", s.span);
    case T::Continue: not_built_yet("`continue`", s.span);
    case T::Expr: return emit_expr_stmt(s.kind.get<StmtKind::Expr>().value, ctx, indent, out);
  }
}

}  // namespace quarn::emit_py
