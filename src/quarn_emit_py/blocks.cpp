// Blocks in statement position (a scope each, and the mark-and-`try` form
// around a block that registers deferred actions), `if` statements, the
// bodies of `match` cases, and the names statements and patterns bind.
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/functions.h"
#include "quarn_emit_py/lowering.h"
#include "quarn_emit_py/nested_functions.h"
#include "quarn_emit_py/statements.h"

namespace quarn::emit_py {

namespace {

using syntax::ExprKind;
using syntax::PatternKind;
using syntax::StmtKind;

// Looks only at the block's direct statements. A `defer` in a branch of an `if` belongs to that
// branch's block, which takes its own mark when it is written.
bool holds_defer(const syntax::Block& block) {
  for (const syntax::Stmt& s : block.stmts)
    if (s.kind.is<StmtKind::Defer>()) return true;
  return false;
}

// The view points into the map's own source text and is the name as written, not its mangled
// Python form.
std::string_view span_source(const diag::SourceMap& map, diag::Span span) {
  return std::string_view(map.file(span.file).src()).substr(span.lo, span.len());
}

}  // namespace

void emit_block_as_stmt(const syntax::Block& block, Ctx& ctx, int indent, PyOut& out) {
  if (block.stmts.empty() && !block.tail) {
    out.indent(indent);
    out.plain("pass\n");
    return;
  }
  if (!holds_defer(block)) {
    // The output size before the contents tells afterwards whether they wrote anything.
    const size_t at = out.size();
    emit_block_as_stmt_contents(block, ctx, indent, out);
    // A block of declarations alone writes no line, and Python wants one.
    if (out.size() == at) {
      out.indent(indent);
      out.plain("pass\n");
    }
    return;
  }
  // The block's own deferred actions run when it ends and when `return`,
  // `?`, `break` or `continue` leaves it; a fault passes them by.
  const std::string mark = ctx.fresh_temp("defer_mark");
  const int inner = nested_indent(indent, 4, block.span);
  out.indent(indent);
  // The mark is the number of actions already registered, taken before `try` so that both places
  // that run the block's actions can name it. With 2 outer actions pending the mark is 2, and the
  // block's own actions start at index 2.
  out.plain(mark);
  out.code(" = len(__qrn_defers)\n");
  out.indent(indent);
  out.plain("try:\n");
  {
    StaticBlocks blocks(ctx, 1, 2, block.span);
    emit_block_as_stmt_contents(block, ctx, inner, out);
  }
  // The normal end of the block: these are the last lines of the `try` body, reached only when
  // nothing was raised.
  emit_run_defers(out, inner, mark);
  out.indent(indent);
  out.code("except (QrnReturn, QrnLoopBreak, QrnLoopContinue):\n");
  emit_run_defers(out, inner, mark);
  out.indent(inner);
  // Raised again after the actions have run, so that an enclosing block with actions of its own,
  // and then the function or loop being left, still see the exit.
  out.plain("raise\n");
  out.indent(indent);
  out.plain("except QrnFault:\n");
  out.indent(inner);
  out.plain("raise\n");
}

void emit_block_as_stmt_contents(const syntax::Block& block, Ctx& ctx, int indent, PyOut& out) {
  // Declared before `restore`, so it is destroyed after it: the registrations are put back while
  // the block's scope is still open.
  ScopeGuard scope(ctx);
  // The block's nested functions are visible from its first statement on,
  // and their registrations end with the block.
  struct Restore {
    NestedFunctionRegistrationSnapshot snapshot;
    Ctx& ctx;
    ~Restore() { snapshot.restore(ctx); }
  } restore{pre_register_nested_functions(block.stmts, ctx, indent, out), ctx};
  for (const syntax::Stmt& s : block.stmts) emit_stmt(s, ctx, indent, out);
  // The tail is written as a statement after the others, still inside the block's scope.
  if (block.tail) emit_expr_stmt(**block.tail, ctx, indent, out);
}

// An `else if` becomes an `if` nested under `else:`, not an `elif`, because its condition may need
// statements written just before it. Each link of a chain therefore goes 4 columns deeper: from
// indent 0, the third condition stands at 8.
void emit_if_stmt(const ExprKind::If& i, Ctx& ctx, int indent, PyOut& out) {
  const int inner = nested_indent(indent, 4, i.cond->span);
  // A condition that needs statements has them written first.
  const std::string cond = needs_statements(*i.cond, ctx)
                               ? emit_statement_lowered_expr_value(*i.cond, ctx, indent, out)
                               : std::string();
  out.indent(indent);
  out.code("if qrn_condition(");
  // An empty `cond` means the condition is written in place, inside the call.
  if (cond.empty())
    with_span(i.cond->span, [&] { emit_expr_inner(*i.cond, ctx, out); });
  else
    out.plain(cond);
  out.plain(", ");
  out.span(i.cond->span);
  out.code("):\n");
  {
    // Covers only the branch: the condition above is written before it, since it runs whichever
    // way the test goes.
    Conditional conditional(ctx);
    emit_block_as_stmt(*i.then_block, ctx, inner, out);
  }
  if (!i.else_branch) return;
  out.indent(indent);
  out.plain("else:\n");
  // Lasts to the end of the function, so it also covers the condition of a chained `if`, which
  // runs only when this one failed.
  Conditional conditional(ctx);
  const syntax::Expr& branch = **i.else_branch;
  if (const auto* block = branch.kind.get_if<ExprKind::Block>()) return emit_block_as_stmt(*block->value, ctx, inner, out);
  if (const auto* chained = branch.kind.get_if<ExprKind::If>()) return emit_if_stmt(*chained, ctx, inner, out);
  emit_expr_stmt(branch, ctx, inner, out);
}

void emit_case_arm_body_as_stmt(const syntax::CaseArmBody& body, Ctx& ctx, int indent, PyOut& out) {
  if (const auto* ret = body.get_if<syntax::CaseArmBody::Return>()) {
    if (ret->value) return emit_return_value(*ret->value, ctx, indent, out);
    out.indent(indent);
    // A bare `return` leaves by the same exception that blocks holding deferred actions catch, so
    // their actions run on the way out.
    out.code("raise QrnReturn(QRN_UNIT)\n");
    return;
  }
  const syntax::Expr& e = body.get<syntax::CaseArmBody::Expr>().value;
  if (const auto* block = e.kind.get_if<ExprKind::Block>()) return emit_block_as_stmt(*block->value, ctx, indent, out);
  emit_expr_stmt(e, ctx, indent, out);
}

// Adds the names a statement declares to `names`, keeping what is there. Exports are unwrapped
// first, however deeply nested; a statement that is no function, `let` or `const` adds nothing.
void collect_stmt_binding_names(const syntax::Stmt& s, const diag::SourceMap& map, TextSet& names) {
  const syntax::Stmt* at = &s;
  while (const auto* ex = at->kind.get_if<StmtKind::Export>()) at = ex->value.get();
  if (const auto* f = at->kind.get_if<StmtKind::Function>())
    names.emplace(span_source(map, f->value.name.span));
  else if (const auto* let = at->kind.get_if<StmtKind::Let>())
    collect_pattern_binding_names(let->pattern, map, names);
  else if (const auto* c = at->kind.get_if<StmtKind::Const>())
    names.emplace(span_source(map, c->name.span));
}

void collect_pattern_binding_names(const syntax::Pattern& p, const diag::SourceMap& map, TextSet& names) {
  using T = PatternKind::Tag;
  // A field with a pattern binds what that pattern binds, a field without one binds its own name:
  // `{ host, port: p }` adds `host` and `p`, but not `port`.
  const auto fields = [&](const syntax::List<syntax::RecordPatternField>& list) {
    for (const syntax::RecordPatternField& f : list) {
      if (f.pattern)
        collect_pattern_binding_names(*f.pattern, map, names);
      else
        names.emplace(span_source(map, f.name.span));
    }
  };
  // There is no default case, so a new pattern kind needs a case here, or its names go
  // uncollected.
  switch (p.kind.tag()) {
    case T::Or:
      // Every alternative is visited, so a name bound in only one of them is collected too.
      for (const syntax::Pattern& alt : p.kind.get<PatternKind::Or>().value) collect_pattern_binding_names(alt, map, names);
      return;
    case T::Wildcard:
    case T::Literal:
    case T::Range: return;
    case T::Binding: names.emplace(span_source(map, p.kind.get<PatternKind::Binding>().value.span)); return;
    case T::Typed: names.emplace(span_source(map, p.kind.get<PatternKind::Typed>().name.span)); return;
    case T::Constructor:
      // Only the arguments bind; the constructor's own name is not added.
      for (const syntax::Pattern& arg : p.kind.get<PatternKind::Constructor>().args)
        collect_pattern_binding_names(arg, map, names);
      return;
    case T::List:
      for (const syntax::ListPatternElem& el : p.kind.get<PatternKind::List>().value) {
        if (const auto* sub = el.get_if<syntax::ListPatternElem::Pattern>())
          collect_pattern_binding_names(sub->value, map, names);
        else if (const auto& rest = el.get<syntax::ListPatternElem::Rest>().value)
          collect_pattern_binding_names(*rest, map, names);
      }
      return;
    case T::Record: return fields(p.kind.get<PatternKind::Record>().value);
    case T::NominalRecord: return fields(p.kind.get<PatternKind::NominalRecord>().fields);
  }
}

}  // namespace quarn::emit_py
