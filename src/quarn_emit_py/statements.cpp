// Statements as Python lines: the dispatch over statement kinds, and the
// statements written here: `let` (a name, typed or not, or a destructuring
// pattern), `defer` and `using`; with the nesting limits every statement
// writer keeps.
#include "quarn_emit_py/statements.h"

#include "quarn_emit_py/analyses.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/functions.h"
#include "quarn_emit_py/lowering.h"
#include "quarn_emit_py/metadata.h"
#include "quarn_emit_py/nested_functions.h"
#include "quarn_emit_py/patterns.h"
#include "quarn_emit_py/scans.h"
#include "quarn_emit_py/type_specs.h"

namespace quarn::emit_py {

namespace {

using syntax::ExprKind;
using syntax::StmtKind;

// `let` of a plain or typed name below the module scope.
void emit_simple_let(const syntax::Stmt& s, const StmtKind::Let& let, Ctx& ctx, int indent, PyOut& out) {
  const std::string name = ctx.binding_name(let.pattern);
  const std::string py = ctx.scopes.size() == 1 ? ctx.new_binding_py_name(name) : ctx.new_local_py_name(name);
  // `target` is the text that gets assigned, while `py` is the plain name recorded for the binding
  // at the end; the two are kept apart because the target is derived from the scope depth as well.
  const std::string target = ctx.new_binding_target_py_name(ctx.scopes.size(), py);
  // A lambda calling a cooperative function gets a generator twin, written
  // with the same scope ids so that both have the same parameter names.
  std::optional<std::string> sibling = cooperative_callback_sibling_py_name_for_value(let.value, let.mutable_, py, ctx);
  const uint32_t first_scope_id = ctx.next_scope_id;
  // Writes the value once, for one target and one mode. `emit_expr_to_target_if_needed` either
  // writes the whole assignment as statements or writes nothing, and then the single line is
  // written here.
  const auto write_value = [&](const std::string& to, bool cooperative) {
    const bool saved = ctx.cooperative_yields;
    ctx.cooperative_yields = cooperative;
    // Set only while the generator twin is written: a `let` without a twin keeps it false even in
    // cooperative code.
    ctx.raw_cooperative_lambda = sibling && cooperative;
    if (!emit_expr_to_target_if_needed(let.value, to, ctx, indent, out)) {
      out.indent(indent);
      out.code(to);
      out.plain(" = ");
      emit_expr(let.value, ctx, out);
      write_source_comment(out, name);
      out.plain("\n");
    }
    ctx.cooperative_yields = saved;
    ctx.raw_cooperative_lambda = false;
  };
  // With a twin, the first copy is forced to the plain form, whatever the surrounding mode;
  // without one, the value follows the mode of the code around it.
  write_value(target, sibling ? false : ctx.cooperative_yields);
  const syntax::Type* declared = let.ty ? &*let.ty : nullptr;
  // The type may stand on the `let` or inside its pattern; the one on the `let` wins.
  if (const auto* typed = let.pattern.kind.get_if<syntax::PatternKind::Typed>(); typed && !declared)
    declared = &typed->ty;
  // A `let mut` binds as it is written: its type is never tested when the
  // program runs, as the interpreter never tests it.
  if (declared && !let.mutable_) {
    const std::string spec = emit_type_spec_for_typed_let(*declared, ctx);
    out.indent(indent);
    // The test reads the target, so it has to follow the assignment. The twin written further down
    // is not tested again.
    out.code("qrn_let_pattern(qrn_type_matches(");
    out.code(target);
    out.plain(", ");
    out.code(spec);
    out.code("), ");
    out.span(s.span);
    out.code(")\n");
    // The depth is known only once the text is out, so the check follows the writing. It declines
    // a nesting of brackets that CPython's parser would refuse.
    if (out.max_depth() > kMaxPythonBrackets) unsupported(kTooDeep, declared->span);
  }
  if (sibling) {
    // Winds the counter back to where the first copy began: if that started at scope id 7, the
    // twin's scopes are numbered from 7 again.
    ctx.next_scope_id = first_scope_id;
    write_value(ctx.new_binding_target_py_name(ctx.scopes.size(), *sibling), true);
  }
  // The binding is registered after its value is written, so that in `let x = x + 1` the
  // right-hand `x` is looked up among the earlier bindings. `sibling` is moved from here, and
  // `write_value` reads it by reference, so no value may be written after this.
  ctx.register_value_binding(name, let.mutable_, let.value, declared, std::move(sibling));
  ctx.set_binding_py_name(name, py);
}

void emit_destructuring_let(const syntax::Stmt& s, const StmtKind::Let& let, Ctx& ctx, int indent, PyOut& out) {
  if (let.mutable_) unsupported("mutable destructuring let", let.pattern.span);
  // The value goes into a temporary first because the condition and the bindings are both built
  // from its name; the expression itself is evaluated once.
  const std::string value = bind_statement_lowered_expr_value(let.value, "let_value", ctx, indent, out);
  const PatternCondition pc = emit_pattern_condition(value, let.pattern, ctx);
  out.indent(indent);
  // The check is written before any name is assigned, so the bindings below read a value whose
  // shape has already been tested.
  out.code("qrn_let_pattern(");
  out.code(pc.condition);
  out.plain(", ");
  out.span(s.span);
  out.code(")\n");
  if (out.max_depth() > kMaxPythonBrackets) unsupported(kTooDeep, let.pattern.span);
  TextSet seen;
  for (const PatternBinding& b : pc.bindings) {
    // A name bound twice by one pattern, as in `[a, a]`, is declined at its second binding.
    if (!seen.insert(b.name).second) unsupported("binding pattern", let.pattern.span);
    const std::string py = ctx.scopes.size() == 1 ? ctx.new_binding_py_name(b.name) : ctx.new_local_py_name(b.name);
    write_pattern_binding_assignment(out, indent, ctx.new_binding_target_py_name(ctx.scopes.size(), py), b);
    ctx.register_binding(b.name);
    ctx.set_binding_py_name(b.name, py);
  }
}

// The action runs later from a plain helper, never as part of a generator:
// in cooperative code it calls the plain functions, not their generator
// twins, whose `yield from` would make the lambda a generator that nothing
// drives (the action would be lost).
void emit_defer(const syntax::Expr& action, Ctx& ctx, int indent, PyOut& out) {
  out.indent(indent);
  // Python looks up a lambda's free variables when it runs, so the action sees the values they
  // have by then, not those at the `defer`.
  out.code("__qrn_defers.append(lambda: ");
  const bool saved = ctx.cooperative_yields;
  ctx.cooperative_yields = false;
  emit_expr(action, ctx, out);
  ctx.cooperative_yields = saved;
  out.code(")\n");
}

void emit_using(const syntax::Stmt& s, const StmtKind::Using& u, Ctx& ctx, int indent, PyOut& out) {
  // Evaluated before the scope below opens, so the value cannot refer to the name that `using`
  // binds.
  const std::string value = bind_statement_lowered_expr_value(u.value, "using_value", ctx, indent, out);
  const std::string name(ctx.text(u.name.span));
  const std::string py = ctx.new_local_py_name(name);
  const std::string span = span_text(s.span);
  out.indent(indent);
  out.plain(py);
  out.plain(" = ");
  out.code("qrn_using_file(" + value + ", " + span + ")");
  write_source_comment(out, name);
  out.plain("\n");
  // Stays open until this function returns, so the name is visible to the body and gone for the
  // statements after the `using`.
  ScopeGuard scope(ctx);
  ctx.register_value_binding(name, false, u.value, nullptr, std::nullopt);
  ctx.set_binding_py_name(name, py);
  const int body = nested_indent(indent, 4, s.span);
  out.indent(indent);
  out.plain("try:\n");
  {
    // The body sits in one block, the `try`, but the construct reaches two with its handler. At
    // depth 18 this gives 20 and passes; at depth 19 it gives 21 and is declined. The inner braces
    // take the depth back before the handler is written.
    StaticBlocks blocks(ctx, 1, 2, s.span);
    emit_block_as_stmt(*u.body, ctx, body, out);
  }
  const std::string close = "qrn_file_close(" + py + ", " + span + ")\n";
  out.indent(indent);
  // `return`, `break` and `continue` can leave the body as these exceptions. The handler closes
  // the file and raises the signal again, so the close after the `try` runs only when the body
  // ends normally and neither path closes twice.
  out.code("except (QrnReturn, QrnLoopBreak, QrnLoopContinue):\n");
  out.indent(body);
  out.code(close);
  out.indent(body);
  out.plain("raise\n");
  out.indent(indent);
  out.code(close);
}

}  // namespace

int nested_indent(int indent, int by, diag::Span span) {
  // The limit itself is allowed: from 392 a step of 4 gives 396 and passes, from 396 it gives 400
  // and is declined.
  if (indent + by > kMaxIndent) unsupported(kTooDeep, span);
  return indent + by;
}

StaticBlocks::StaticBlocks(Ctx& ctx, int body, int reach, diag::Span span) : ctx_(ctx), body_(body) {
  // Tested before the depth is raised: a constructor left by an exception runs no destructor, so a
  // depth added earlier would never be taken back.
  if (ctx.block_depth + reach > kMaxStaticBlocks) unsupported(kTooDeep, span);
  ctx.block_depth += body;
}

void write_source_comment(PyOut& out, std::string_view text) {
  out.plain("  # ");
  std::string line(text);
  // A line break inside the text would end the Python comment and leave the rest to be read as
  // program code. Each break character becomes one blank, so a CR LF pair gives two.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  out.plain(line);
}

bool needs_statements(const syntax::Expr& e, const Ctx& ctx) {
  // Besides expressions that are lowered to statements anyway, this covers the cooperative calls
  // whose one-expression form would put `yield from` inside a lambda.
  return statement_lowered(e, ctx) || expr_contains_cooperative_optional_receiver_hof(e, ctx) ||
         expr_contains_cooperative_variadic_known_call(e, ctx) ||
         expr_contains_cooperative_receiver_call_needing_statements(e, ctx) ||
         expr_contains_cooperative_optional_call_needing_statements(e, ctx);
}

std::string bind_statement_lowered_expr_value(const syntax::Expr& e, std::string_view kind, Ctx& ctx, int indent,
                                              PyOut& out) {
  std::string temp = ctx.fresh_temp(kind);
  if (emit_expr_to_target_if_needed(e, temp, ctx, indent, out)) return temp;
  out.indent(indent);
  out.plain(temp);
  out.plain(" = ");
  emit_expr(e, ctx, out);
  out.plain("\n");
  return temp;
}

namespace {

void write_stmt(const syntax::Stmt& s, Ctx& ctx, int indent, PyOut& out) {
  // Once the statement is written: what an array mutation in its value
  // makes stale of the array's binding is forgotten.
  struct NoteMutations {
    // Null when the statement has no value to look through; nothing is noted then.
    const syntax::Expr* value;
    Ctx& ctx;
    // A destructor does this because the cases return straight out of the switch; it runs after
    // the called writer has finished, so the value was still written with the old metadata.
    ~NoteMutations() {
      if (value) note_array_storage_mutations_in_expr(*value, ctx);
    }
  } note{statement_value_for_mutations(s), ctx};
  using T = StmtKind::Tag;
  // The cases that call `unsupported` have neither `break` nor `return`: they rely on it not
  // returning, or `import` would run on into `export`.
  switch (s.kind.tag()) {
    case T::Import: unsupported("import statement", s.span);
    case T::Export: unsupported("export statement", s.span);
    case T::Function: return emit_nested_function_stmt(s.kind.get<StmtKind::Function>().value, ctx, indent, out);
    case T::TypeAlias:
    case T::Enum:
    // These three declarations write no Python line at all.
    case T::Newtype: return;
    case T::Record: unsupported("record declaration statement", s.span);
    case T::Impl: unsupported("impl declaration", s.span);
    case T::Protocol: unsupported("protocol declaration", s.span);
    case T::Let: {
      const auto& let = s.kind.get<StmtKind::Let>();
      const syntax::Pattern& p = let.pattern;
      // A plain or typed name is assigned directly and may be `mut`; every other pattern goes
      // through a condition and a temporary.
      if (p.kind.is<syntax::PatternKind::Binding>() || p.kind.is<syntax::PatternKind::Typed>())
        return emit_simple_let(s, let, ctx, indent, out);
      return emit_destructuring_let(s, let, ctx, indent, out);
    }
    case T::Const: unsupported("const statement", s.span);
    case T::Assign: return emit_assign_stmt(s, s.kind.get<StmtKind::Assign>(), ctx, indent, out);
    case T::Return: return emit_return_stmt(s, ctx, indent, out);
    case T::Defer: return emit_defer(s.kind.get<StmtKind::Defer>().value, ctx, indent, out);
    case T::Using: return emit_using(s, s.kind.get<StmtKind::Using>(), ctx, indent, out);
    case T::While: return emit_while_stmt(s.kind.get<StmtKind::While>(), s.span, ctx, indent, out);
    case T::Break: return emit_break_stmt(s.kind.get<StmtKind::Break>(), s.span, ctx, indent, out);
    case T::Continue: return emit_continue_stmt(s.kind.get<StmtKind::Continue>(), s.span, ctx, indent, out);
    case T::Expr: return emit_expr_stmt(s.kind.get<StmtKind::Expr>().value, ctx, indent, out);
  }
}

}  // namespace

void emit_stmt(const syntax::Stmt& s, Ctx& ctx, int indent, PyOut& out) {
  // `write_stmt` is reached only through this wrapper, nested statements included, so support for
  // a further statement kind belongs in its switch.
  written_or_declined(ctx, s, [&] { write_stmt(s, ctx, indent, out); });
}

}  // namespace quarn::emit_py
