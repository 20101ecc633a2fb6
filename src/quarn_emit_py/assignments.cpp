// Assignment statements: to a `let mut` name (rebinding it), to a field of a
// `let mut` record (rebuilding the record through the runtime) and to an
// array slot (storing through the runtime, after the slot is checked), with
// every compound operator, and `??=` on fields and slots. Each keeps what
// the context knows of the assigned binding true.
#include "quarn_emit_py/analyses.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/scans.h"
#include "quarn_emit_py/statements.h"

namespace quarn::emit_py {

namespace {

using syntax::AssignOp;
using syntax::ExprKind;

// The runtime function of each compound operator, in operator order: the
// operators of the expression form, for names, fields and slots alike.
constexpr std::string_view kCompound[] = {"", "qrn_add", "qrn_sub", "qrn_mul", "qrn_div", "qrn_rem", ""};
static_assert(static_cast<size_t>(AssignOp::Coalesce) == 6);

// One line: the indent, `text` and a line feed.
void line(PyOut& out, int indent, std::string_view text) {
  out.indent(indent);
  out.code(text);
  out.plain("\n");
}

// The binding that `name` assigns, when it is a `let mut` one.
const BindingInfo* assignable(const Ctx& ctx, std::string_view name) {
  const BindingInfo* b = ctx.innermost_binding(name);
  return b && b->mutable_ ? b : nullptr;
}

// Whether the static facts of `name` may be updated rather than forgotten:
// the innermost scope holds it and no branch or loop encloses the statement.
bool keeps_facts(const Ctx& ctx, std::string_view name) {
  return ctx.conditional_depth == 0 && ctx.scopes.back().find(name) != ctx.scopes.back().end();
}

// The right-hand side as a text: rendered, or, when it needs statements,
// lowered into a temporary of kind `kind` taken now.
std::string right_side(const syntax::Expr& value, std::string_view kind, Ctx& ctx, int indent, PyOut& out) {
  if (needs_statements(value, ctx)) {
    std::string temp = ctx.fresh_temp(kind);
    emit_expr_to_target_if_needed(value, temp, ctx, indent, out);
    return temp;
  }
  PyOut text;
  emit_expr(value, ctx, text);
  return text.take();
}

void assign_name(const syntax::Stmt& s, const syntax::StmtKind::Assign& a, Ctx& ctx, int indent, PyOut& out) {
  const std::string_view name = ctx.text(a.target.span);
  if (!assignable(ctx, name)) unsupported("assign to immutable", a.target.span);
  const std::string target = ctx.assignment_target_py_name(name);
  if (a.op == AssignOp::Assign) {
    if (!emit_expr_to_target_if_needed(a.value, target, ctx, indent, out)) {
      out.indent(indent);
      out.code(target);
      out.plain(" = ");
      emit_expr(a.value, ctx, out);
      out.plain("\n");
    }
    if (keeps_facts(ctx, name))
      ctx.refresh_binding_value_metadata_from_value(name, a.value);
    else
      ctx.clear_binding_value_metadata(name);
    return;
  }
  if (a.op == AssignOp::Coalesce) unsupported("compound assignment", a.target.span);
  const std::string cur = ctx.fresh_temp("assign_current");
  const std::string nxt = ctx.fresh_temp("assign_next");
  line(out, indent, cur + " = " + target);
  const std::string rhs = right_side(a.value, "assign_rhs", ctx, indent, out);
  line(out, indent, nxt + " = " + emit_assignment_general_binary_call(a.op, cur, rhs, s.span));
  line(out, indent, target + " = " + nxt);
  ctx.clear_binding_value_metadata(name);
}

void assign_member(const syntax::Stmt& s, const syntax::StmtKind::Assign& a, const ExprKind::Member& m, Ctx& ctx,
                   int indent, PyOut& out) {
  if (!m.object->kind.is<ExprKind::Ident>()) unsupported("assignment target", a.target.span);
  const std::string_view name = ctx.text(m.object->span);
  const std::string span = span_text(s.span);
  if (!assignable(ctx, name)) return line(out, indent, "qrn_immutable_assignment(" + py_string(name) + ", " + span + ")");
  const std::string target = ctx.assignment_target_py_name(name);
  const std::string_view field = ctx.text(m.field.span);
  const std::string names = py_string(mangle(field)) + ", " + py_string(field);
  const auto update = [&](const std::string& value) {
    return target + " = qrn_record_update(" + target + ", [(" + names + ", lambda: " + value + ")], " + span + ")";
  };
  if (a.op == AssignOp::Assign) {
    const std::string r = bind_statement_lowered_expr_value(a.value, "record_rhs", ctx, indent, out);
    line(out, indent, update(r));
    if (keeps_facts(ctx, name))
      ctx.update_record_field_value_metadata_from_value(name, field, a.value);
    else
      ctx.clear_binding_value_metadata(name);
    return;
  }
  const std::string cur = ctx.fresh_temp("record_current");
  if (a.op == AssignOp::Coalesce) {
    line(out, indent, cur + " = qrn_member(" + target + ", " + names + ", " + span + ")");
    line(out, indent, "if " + cur + " is None or " + cur + " is QRN_NULL:");
    const int inner = nested_indent(indent, 4, s.span);
    const std::string r = bind_statement_lowered_expr_value(a.value, "record_rhs", ctx, inner, out);
    line(out, inner, update(r));
    ctx.clear_binding_value_metadata(name);
    return;
  }
  const std::string nxt = ctx.fresh_temp("record_next");
  line(out, indent, cur + " = qrn_member(" + target + ", " + names + ", " + span + ")");
  const std::string r = bind_statement_lowered_expr_value(a.value, "record_rhs", ctx, indent, out);
  line(out, indent, nxt + " = " + emit_assignment_general_binary_call(a.op, cur, r, s.span));
  line(out, indent, update(nxt));
  ctx.clear_binding_value_metadata(name);
}

void assign_index(const syntax::Stmt& s, const syntax::StmtKind::Assign& a, const ExprKind::Index& i, Ctx& ctx,
                  int indent, PyOut& out) {
  const std::optional<std::string> root = mutation_root_name(a.target, ctx);
  if (!root) unsupported("assignment target", a.target.span);
  const std::string span = span_text(s.span);
  if (!assignable(ctx, *root)) return line(out, indent, "qrn_immutable_assignment(" + py_string(*root) + ", " + span + ")");
  const std::string slot = ctx.fresh_temp("index_slot");
  out.indent(indent);
  out.plain(slot);
  out.plain(" = ");
  out.code("qrn_index_slot(");
  emit_expr(*i.object, ctx, out);
  out.plain(", ");
  emit_expr(*i.index, ctx, out);
  out.plain(", ");
  out.code(span);
  out.code(")\n");
  if (a.op == AssignOp::Assign) {
    const std::string rhs = right_side(a.value, "index_rhs", ctx, indent, out);
    line(out, indent, "qrn_index_slot_set(" + slot + ", " + rhs + ")");
    const auto at = static_array_index_assignment_target(a.target, ctx);
    if (at && at->first == *root && keeps_facts(ctx, *root))
      ctx.update_static_array_index_value_metadata_from_value(*root, at->second, a.value);
    else
      ctx.clear_binding_value_metadata(*root);
    return;
  }
  if (a.op == AssignOp::Coalesce) {
    line(out, indent, "if qrn_index_slot_is_empty(" + slot + "):");
    const int inner = nested_indent(indent, 4, s.span);
    const std::string rhs = right_side(a.value, "index_rhs", ctx, inner, out);
    line(out, inner, "qrn_index_slot_set(" + slot + ", " + rhs + ")");
    ctx.clear_binding_value_metadata(*root);
    return;
  }
  const std::string cur = ctx.fresh_temp("index_current");
  const std::string nxt = ctx.fresh_temp("index_next");
  const std::string rhs = right_side(a.value, "index_rhs", ctx, indent, out);
  line(out, indent, cur + " = qrn_index_slot_get(" + slot + ")");
  // A slot takes the operators of names and fields, so a float or string
  // array element takes `+=` as a float or string variable does.
  line(out, indent, nxt + " = " + emit_assignment_general_binary_call(a.op, cur, rhs, s.span));
  line(out, indent, "qrn_index_slot_set(" + slot + ", " + nxt + ")");
  ctx.clear_binding_value_metadata(*root);
}

}  // namespace

std::string emit_assignment_general_binary_call(AssignOp op, std::string_view current, std::string_view rhs,
                                                diag::Span span) {
  const std::string_view function = kCompound[static_cast<size_t>(op)];
  if (function.empty()) unsupported("compound assignment", span);
  std::string out(function);
  out.push_back('(');
  out.append(current).append(", ").append(rhs).append(", ").append(span_text(span)).push_back(')');
  return out;
}

void emit_assign_stmt(const syntax::Stmt& s, const syntax::StmtKind::Assign& a, Ctx& ctx, int indent, PyOut& out) {
  const syntax::Expr& t = a.target;
  if (t.kind.is<ExprKind::Ident>()) return assign_name(s, a, ctx, indent, out);
  if (const auto* m = t.kind.get_if<ExprKind::Member>()) return assign_member(s, a, *m, ctx, indent, out);
  if (const auto* i = t.kind.get_if<ExprKind::Index>()) return assign_index(s, a, *i, ctx, indent, out);
  unsupported("assignment target", t.span);
}

}  // namespace quarn::emit_py
