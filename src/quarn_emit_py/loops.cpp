// Loops and loop control. `break` and `continue` raise `QrnLoopBreak` and
// `QrnLoopContinue` with their label; every loop catches them around its
// body and keeps the ones that are its own, so a labelled one passes through
// the loops between it and its target.
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/functions.h"
#include "quarn_emit_py/lowering.h"
#include "quarn_emit_py/metadata.h"
#include "quarn_emit_py/patterns.h"
#include "quarn_emit_py/receiver_shapes.h"
#include "quarn_emit_py/scans.h"
#include "quarn_emit_py/statements.h"
#include "quarn_emit_py/type_specs.h"

namespace quarn::emit_py {

namespace {

using syntax::ExprKind;

// One loop's body being written: its entry on the loop stack, the
// conditional depth, and the two static blocks (the loop, its `try`) that
// surround the body; its handlers reach one block further.
struct LoopBody {
  LoopBody(Ctx& c, bool as_value, diag::Span span) : ctx(c), blocks(c, 2, 3, span), conditional(c) {
    ctx.loop_kinds.push_back(as_value ? LoopKind::Value : LoopKind::Statement);
  }
  ~LoopBody() { ctx.loop_kinds.pop_back(); }
  Ctx& ctx;
  StaticBlocks blocks;
  Conditional conditional;
};

// A label as a Python string literal, or `None`.
std::string label_text(const std::optional<syntax::Ident>& label, const Ctx& ctx) {
  return label ? py_string(ctx.text(label->span)) : std::string("None");
}

// The lines that open a loop's body: "    yield None" in cooperative code
// (where `yield` asks for it), then "    try:".
void open_body(Ctx& ctx, bool yields, int indent, PyOut& out) {
  if (yields && ctx.cooperative_yields) {
    out.indent(indent + 4);
    out.plain("yield None\n");
  }
  out.indent(indent + 4);
  out.plain("try:\n");
}

// An unlabelled `break` or `continue` whose innermost loop is a
// value-collecting `for` faults; a labelled one passes through the body
// function to its loop.
void collecting_for_fault(diag::Span span, int indent, PyOut& out) {
  out.indent(indent);
  out.code("raise QrnFault(\"QRN5001\", ");
  out.string_literal("`break`/`continue` cannot target a value-collecting `for` (\u00a75)");
  out.plain(", ");
  out.span(span);
  out.code(")\n");
}

// A loop body that creates closures runs as a function of its own, defined
// before the loop and called once per iteration: a Python closure captures
// the variable, not its value, while every iteration of a Quarn loop binds
// its names in a scope of its own, so a closure made in one iteration must
// not see what a later one binds. The function takes `params` (Python
// names; `names` are their source names). Gives the line that calls it.
std::string write_iteration_function(const syntax::Block& body, const std::vector<std::string>& params,
                                     const std::vector<std::string>& names, Ctx& ctx, int indent, PyOut& out) {
  const std::string fn = ctx.fresh_temp("iteration");
  const int inner = nested_indent(indent, 4, body.span);
  check_python_indent(inner + 8, body.span);
  TextSet nonlocals;
  {
    NestedForwardScope frames;
    frames.push();
    for (const std::string& name : names) frames.bind(name);
    collect_nonlocal_assignments_in_block(body, ctx, frames, nonlocals);
  }
  std::string list;
  for (const std::string& p : params) list += (list.empty() ? "" : ", ") + p;
  out.indent(indent);
  out.plain("def " + fn + "(" + list + "):\n");
  emit_nonlocal_declarations(nonlocals, inner, out);
  if (ctx.cooperative_yields) {
    out.indent(inner);
    out.plain("if False:\n");
    out.indent(inner);
    out.plain("    yield None\n");
  }
  {
    NestedDefLevel level(ctx);
    emit_block_as_stmt(body, ctx, inner, out);
  }
  std::string call = fn + "(" + list + ")";
  return ctx.cooperative_yields ? "yield from " + call : call;
}

// The body of a loop inside its `try` at `indent`: written there, or the
// call of its iteration function (`call`, written before the loop).
void write_loop_body(const syntax::Block& body, const std::optional<std::string>& call, bool as_value,
                     diag::Span span, Ctx& ctx, int indent, PyOut& out) {
  if (call) {
    out.indent(indent);
    out.code(*call);
    out.plain("\n");
    return;
  }
  LoopBody loop(ctx, as_value, span);
  emit_block_as_stmt(body, ctx, indent, out);
}

// The iteration function of a loop body that creates closures, written now.
std::optional<std::string> iteration_function_if_needed(const syntax::Block& body,
                                                        const std::vector<std::string>& params,
                                                        const std::vector<std::string>& names, bool as_value,
                                                        diag::Span span, Ctx& ctx, int indent, PyOut& out) {
  if (!block_makes_closures(body)) return std::nullopt;
  LoopBody loop(ctx, as_value, span);
  return write_iteration_function(body, params, names, ctx, indent, out);
}

}  // namespace

void emit_plain_loop_control_handlers(Ctx& ctx, int indent, PyOut& out) {
  const std::string cont = ctx.fresh_temp("loop_continue");
  const std::string brk = ctx.fresh_temp("loop_break");
  const auto line = [&](int extra, std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    out.indent(indent + extra);
    out.plain(a);
    out.plain(b);
    out.plain(c);
    out.plain("\n");
  };
  line(0, "except QrnLoopContinue as ", cont, ":");
  line(4, "if ", cont, ".label is None:");
  line(8, "continue");
  line(4, "raise");
  line(0, "except QrnLoopBreak as ", brk, ":");
  line(4, "if ", brk, ".label is None:");
  line(8, "break");
  line(4, "raise");
}

void emit_while_stmt(const syntax::StmtKind::While& w, diag::Span span, Ctx& ctx, int indent, PyOut& out) {
  const int body = nested_indent(indent, 8, span);
  const std::optional<std::string> call = iteration_function_if_needed(*w.body, {}, {}, false, span, ctx, indent, out);
  out.indent(indent);
  out.code("while qrn_while_condition(");
  with_span(w.cond.span, [&] { emit_expr_inner(w.cond, ctx, out); });
  out.plain(", ");
  out.span(w.cond.span);
  out.code("):\n");
  open_body(ctx, true, indent, out);
  write_loop_body(*w.body, call, false, span, ctx, body, out);
  emit_plain_loop_control_handlers(ctx, indent + 4, out);
}

void emit_break_stmt(const syntax::StmtKind::Break& b, diag::Span span, Ctx& ctx, int indent, PyOut& out) {
  if (ctx.loop_kinds.empty()) unsupported("break outside loop", span);
  const std::string value = b.value ? emit_statement_lowered_expr_value(*b.value, ctx, indent, out) : "QRN_UNIT";
  if (!b.label && ctx.loop_kinds.back() == LoopKind::Collecting) {
    // The value is evaluated, then the fault raised.
    if (b.value) {
      out.indent(indent);
      out.code(value + "\n");
    }
    return collecting_for_fault(span, indent, out);
  }
  out.indent(indent);
  out.code("raise QrnLoopBreak(");
  out.code(label_text(b.label, ctx));
  out.plain(", ");
  out.code(value);
  out.code(")\n");
}

void emit_continue_stmt(const syntax::StmtKind::Continue& c, diag::Span span, Ctx& ctx, int indent, PyOut& out) {
  if (ctx.loop_kinds.empty()) unsupported("continue outside loop", span);
  if (!c.label && ctx.loop_kinds.back() == LoopKind::Collecting) return collecting_for_fault(span, indent, out);
  out.indent(indent);
  out.code("raise QrnLoopContinue(");
  out.code(label_text(c.label, ctx));
  out.code(")\n");
}

void emit_for_stmt(const syntax::Expr& e, const ExprKind::For& f, Ctx& ctx, int indent, PyOut& out) {
  // `for _ in xs` binds nothing: its loop variable is a temporary no code reads.
  const bool wildcard = f.pattern.kind.is<syntax::PatternKind::Wildcard>();
  const std::string name = wildcard ? std::string("_") : ctx.binding_name(f.pattern);
  const std::string items = bind_statement_lowered_expr_value(*f.iter, "for_iter", ctx, indent, out);
  const IteratedElement element = iterated_element(*f.iter, ctx);
  const int body = nested_indent(indent, 8, e.span);
  // The loop's name is bound in a scope of its own around the loop: after
  // it, the name means what it meant before.
  ScopeGuard scope(ctx);
  std::string py;
  if (wildcard) {
    py = ctx.fresh_temp("for_item");
  } else {
    py = ctx.new_local_py_name(name);
    ctx.register_binding(name);
    ctx.set_binding_py_name(name, py);
    note_iterated_element(name, element, ctx);
  }
  const std::optional<std::string> call =
      wildcard ? iteration_function_if_needed(*f.body, {}, {}, false, e.span, ctx, indent, out)
               : iteration_function_if_needed(*f.body, {py}, {name}, false, e.span, ctx, indent, out);
  const std::string span = span_text(e.span);
  out.indent(indent);
  out.plain("for ");
  out.plain(py);
  out.plain(" in ");
  out.code("qrn_for_items(" + items + ", " + span + "):");
  write_source_comment(out, name);
  out.plain("\n");
  // A typed name takes only elements of its type: another element stops the
  // loop, as it stops the interpreter's.
  if (const auto* typed = f.pattern.kind.get_if<syntax::PatternKind::Typed>()) {
    out.indent(indent + 4);
    out.code("qrn_for_pattern(qrn_type_matches(" + py + ", " + emit_type_spec_for_pattern(typed->ty, ctx) + "), " +
             span + ")\n");
    if (out.max_depth() > kMaxPythonBrackets) unsupported(kTooDeep, typed->ty.span);
  }
  open_body(ctx, false, indent, out);
  write_loop_body(*f.body, call, false, e.span, ctx, body, out);
  emit_plain_loop_control_handlers(ctx, indent + 4, out);
}

void emit_loop_expr_to_target(const syntax::Expr& e, const ExprKind::Loop& l, std::string_view target, bool as_value,
                              Ctx& ctx, int indent, PyOut& out) {
  const std::string label = label_text(l.label, ctx);
  const std::string cont = ctx.fresh_temp("loop_continue");
  const std::string brk = ctx.fresh_temp("loop_break");
  const int body = nested_indent(indent, 8, e.span);
  const std::optional<std::string> call =
      iteration_function_if_needed(*l.body, {}, {}, as_value, e.span, ctx, indent, out);
  out.indent(indent);
  out.plain("while True:\n");
  open_body(ctx, true, indent, out);
  write_loop_body(*l.body, call, as_value, e.span, ctx, body, out);
  const auto line = [&](int extra, std::string_view text) {
    out.indent(indent + extra);
    out.code(text);
    out.plain("\n");
  };
  line(4, "except QrnLoopContinue as " + cont + ":");
  line(8, "if " + cont + ".label is None or " + cont + ".label == " + label + ":");
  line(12, "continue");
  line(8, "raise");
  line(4, "except QrnLoopBreak as " + brk + ":");
  line(8, "if " + brk + ".label is None or " + brk + ".label == " + label + ":");
  line(12, std::string(target) + " = " + brk + ".value");
  line(12, "break");
  line(8, "raise");
}

void emit_for_expr_to_target(const syntax::Expr& e, const ExprKind::For& f, std::string_view target, Ctx& ctx,
                             int indent, PyOut& out) {
  const std::string items = bind_statement_lowered_expr_value(*f.iter, "for_iter", ctx, indent, out);
  const std::string item = ctx.fresh_temp("for_item");
  const std::string span = span_text(e.span);
  const int body = nested_indent(indent, 4, e.span);
  check_python_indent(body + 8, e.span);
  const PatternCondition pc = emit_pattern_condition(item, f.pattern, ctx);
  const IteratedElement element = iterated_element(*f.iter, ctx);
  ScopeGuard scope(ctx);
  TextSet nonlocals;
  {
    NestedForwardScope frames;
    frames.push();
    frames.insert_pattern(f.pattern, ctx);
    collect_nonlocal_assignments_in_block(*f.body, ctx, frames, nonlocals);
  }
  std::vector<std::string> names;
  std::string params;
  for (const PatternBinding& b : pc.bindings) {
    names.push_back(ctx.new_local_py_name(b.name));
    ctx.register_binding(b.name);
    ctx.set_binding_py_name(b.name, names.back());
    if (f.pattern.kind.is<syntax::PatternKind::Binding>()) note_iterated_element(b.name, element, ctx);
    if (!params.empty()) params += ", ";
    params += names.back();
  }
  // The body function takes the pattern's names as parameters and closes
  // over nothing the loop changes: it is defined once, before the loop.
  const std::string fn = ctx.fresh_temp("for_body");
  out.indent(indent);
  out.plain("def " + fn + "(" + params + "):\n");
  if (ctx.cooperative_yields) {
    out.indent(body);
    out.plain("if False:\n");
    out.indent(body);
    out.plain("    yield None\n");
  }
  emit_nonlocal_declarations(nonlocals, body, out);
  {
    NestedDefLevel level(ctx);
    Conditional conditional(ctx);
    ctx.loop_kinds.push_back(LoopKind::Collecting);
    struct Pop {
      Ctx& ctx;
      ~Pop() { ctx.loop_kinds.pop_back(); }
    } pop{ctx};
    emit_statement_lowered_block_expr_to_target(*f.body, "__qrn_result", ctx, body, out);
  }
  out.indent(body);
  out.plain("return __qrn_result\n");
  out.indent(indent);
  out.plain(target);
  out.plain(" = []\n");
  out.indent(indent);
  out.code("for " + item + " in qrn_for_items(" + items + ", " + span + "):\n");
  StaticBlocks blocks(ctx, 1, 1, e.span);
  // A pattern every element matches (a name) has nothing to check.
  if (pc.condition != "True") {
    out.indent(body);
    out.code("qrn_for_pattern(" + pc.condition + ", " + span + ")\n");
    if (out.max_depth() > kMaxPythonBrackets) unsupported(kTooDeep, f.pattern.span);
  }
  for (size_t i = 0; i < pc.bindings.size(); ++i) write_pattern_binding_assignment(out, body, names[i], pc.bindings[i]);
  std::string call = fn + "(" + params + ")";
  if (ctx.cooperative_yields) call = "(yield from " + call + ")";
  out.indent(body);
  out.code(target);
  out.code(".append(" + call + ")\n");
}

}  // namespace quarn::emit_py
