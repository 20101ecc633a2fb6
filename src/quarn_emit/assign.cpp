// Assignment statements: `=`, the compound operators and `??=`, to a name,
// an array element, a record path over a name, or a record path below an
// array element. Generated code reads the current value before the right
// side for compound and `??=` forms, and evaluates the right side before a
// shared array or cell is borrowed for writing; records are values, so a
// path rebuilds its root and stores it back.
#include <algorithm>

#include "quarn_emit/emitter.h"
#include "quarn_emit/rust_text.h"

namespace quarn::emit {

using syntax::AssignOp;
using syntax::Expr;
using syntax::ExprKind;

namespace {

bool is_mutable(Bind kind) {
  return kind == Bind::Mutable || kind == Bind::MutableCell || kind == Bind::TopMutableLetCell;
}

const Expr& unparen(const Expr& e) {
  const Expr* x = &e;
  while (const auto* p = x->kind.get_if<ExprKind::Paren>()) x = &*p->value;
  return *x;
}

// The root of a target, walked through parentheses, members and indexes;
// an optional access stops the walk, and no target may hold one.
const Expr& target_root(const Expr& target) {
  const Expr* x = &unparen(target);
  while (true) {
    if (const auto* m = x->kind.get_if<ExprKind::Member>()) x = &unparen(*m->object);
    else if (const auto* i = x->kind.get_if<ExprKind::Index>()) x = &unparen(*i->object);
    else return *x;
  }
}

enum class Root : uint8_t { Assignable, Immutable, Unbound };

std::string_view binary_op_name(AssignOp op) {
  switch (op) {
    case AssignOp::Add: return "Add";
    case AssignOp::Sub: return "Sub";
    case AssignOp::Mul: return "Mul";
    case AssignOp::Div: return "Div";
    case AssignOp::Rem: return "Rem";
    case AssignOp::Assign:
    case AssignOp::Coalesce: break;
  }
  internal_error("an assignment operator without a binary operator");
}

bool is_compound(AssignOp op) { return op != AssignOp::Assign && op != AssignOp::Coalesce; }

// The operands of a write below an element, in source order: the indexed
// base, the index, the right side.
struct ElementOperands {
  Rope base, index, value;
};
ElementOperands element_operands(Emitter& em, const ExprKind::Index& element, const Expr& value, Scope& scope,
                                 bool in_loop) {
  Rope b = em.expr(*element.object, scope, in_loop);
  Rope i = em.expr(*element.index, scope, in_loop);
  return ElementOperands{b, i, em.expr(value, scope, in_loop)};
}

}  // namespace

std::string immutable_assign_fault(std::string_view name, diag::Span span) {
  return "    return Err(fault(codes::GUARD_IMMUTABLE, " +
         quote("`" + std::string(name) + "` is not `let mut` and cannot be assigned") + ", " + span_text(span) +
         "));\n";
}

Rope Emitter::assign_stmt(const syntax::Stmt& s, const syntax::StmtKind::Assign& a, Scope& scope, bool in_loop) {
  const Expr& target = a.target;
  const diag::Span at = target.span;
  // The root's class: a root that is no name is assignable.
  auto classify = [&](const Expr& root, std::string_view& name) {
    if (!root.kind.is<ExprKind::Ident>()) return Root::Assignable;
    name = text(root.span);
    const Binding* b = scope.lookup(name);
    if (!b) return Root::Unbound;
    return is_mutable(b->kind) ? Root::Assignable : Root::Immutable;
  };
  std::string_view name;
  // An element `a[i]`, however deep its base.
  if (const auto* index = target.kind.get_if<ExprKind::Index>()) {
    const Expr& root = target_root(target);
    if (root.kind.is<ExprKind::OptionalAccess>()) refuse("assignment target", at);
    switch (classify(root, name)) {
      case Root::Unbound: refuse("assignment target", at);
      case Root::Immutable: return arena_.text(immutable_assign_fault(name, s.span));
      case Root::Assignable: return index_assign(*index, a.op, a.value, s.span, scope, in_loop);
    }
  }
  // A member path, from the root outward, over an element or a name;
  // anything else is a name or no target at all.
  std::vector<std::string_view> fields;
  const Expr* x = &target;
  while (const auto* m = x->kind.get_if<ExprKind::Member>()) {
    fields.push_back(text(m->field.span));
    x = &*m->object;
  }
  std::reverse(fields.begin(), fields.end());
  const auto* element = x->kind.get_if<ExprKind::Index>();
  const bool over_name = x->kind.is<ExprKind::Ident>();
  if (fields.empty() || !(element || over_name)) return simple_assign(target, a.op, a.value, s.span, scope, in_loop);
  const Expr& root = target_root(target);
  if (root.kind.is<ExprKind::OptionalAccess>()) refuse("assignment target", at);
  switch (classify(root, name)) {
    case Root::Unbound: refuse("assignment target", at);
    case Root::Immutable: return arena_.text(immutable_assign_fault(name, s.span));
    case Root::Assignable:
      if (element) return cell_path_assign(*element, fields, a.op, a.value, s.span, scope, in_loop);
      return record_path_assign(*x, fields, a.op, a.value, s.span, scope, in_loop);
  }
  internal_error("an assignment root of no known class");
}

Rope Emitter::simple_assign(const Expr& target, AssignOp op, const Expr& value, diag::Span span, Scope& scope,
                            bool in_loop) {
  Arena& o = arena_;
  if (!target.kind.is<ExprKind::Ident>()) refuse("assignment target", target.span);
  const std::string_view name = text(target.span);
  const Binding* b = scope.lookup(name);
  if (!b) refuse("assignment target", target.span);
  if (!is_mutable(b->kind)) refuse("assign to immutable", target.span);
  const Bind kind = b->kind;
  Nest nest(*this, span);
  // Written in output order: nothing before the right side depends on it,
  // and a refusal inside it drops the whole text.
  Rope out = o.text("    ");
  // The current value, as `top_cell_read` and `read_local` spell it.
  auto put_read = [&] {
    if (kind == Bind::TopMutableLetCell)
      o.put(out, "top_cell_get(&", Mangled{name}, ", ", quote(name), ", ", SpanText(target.span), ")?");
    else if (kind == Bind::MutableCell)
      o.put(out, "cell_get(&", Mangled{name}, ")");
    else
      o.put(out, Mangled{name}, ".clone()");
  };
  if (op == AssignOp::Coalesce) {
    o.put(out, "if matches!(&");
    if (kind == Bind::Mutable) o.put(out, Mangled{name});
    else put_read();
    o.put(out, ", Value::Null | Value::None) { ");
  }
  // How the new value is stored.
  const bool cell = kind == Bind::MutableCell || kind == Bind::TopMutableLetCell;
  if (kind == Bind::MutableCell) o.put(out, "cell_set(&", Mangled{name}, ", ");
  else if (kind == Bind::TopMutableLetCell) o.put(out, "top_cell_set(&", Mangled{name}, ", ");
  else o.put(out, Mangled{name}, " = ");
  const bool compound = is_compound(op);
  if (compound) {
    o.put(out, "binary_value(BinaryOp::", binary_op_name(op), ", ");
    put_read();
    o.put(out, ", ");
  }
  o.put(out, expr(value, scope, in_loop));
  if (compound) o.put(out, ", ", SpanText(span), ")?");
  o.put(out, cell ? ");" : ";", op == AssignOp::Coalesce ? " }\n" : "\n");
  return out;
}

Rope Emitter::index_assign(const ExprKind::Index& target, AssignOp op, const Expr& value, diag::Span span,
                           Scope& scope, bool in_loop) {
  Arena& o = arena_;
  Nest block(*this, span), call(*this, span);
  const auto [b, i, v] = element_operands(*this, target, value, scope, in_loop);
  const std::string s = span_text(span);
  // The base and index run, and the slot is checked, before the right side.
  Rope body = o.cat("let __ia_base = ", b, "; let __ia_idx = ", i,
                    "; let (__ia_store, __ia_k) = index_slot(&__ia_base, &__ia_idx, ", s, ")?;");
  if (op == AssignOp::Assign)
    o.append(body, o.cat(" let __ia_v = ", v, "; __ia_store.borrow_mut()[__ia_k] = __ia_v;"));
  else if (op == AssignOp::Coalesce)
    o.append(body, o.cat(" let __ia_empty = matches!(&__ia_store.borrow()[__ia_k], Value::Null | Value::None); "
                         "if __ia_empty { let __ia_v = ",
                         v, "; __ia_store.borrow_mut()[__ia_k] = __ia_v; }"));
  else
    o.append(body, o.cat(" let __ia_cur = __ia_store.borrow()[__ia_k].clone(); let __ia_v = ", v,
                         "; let __ia_new = binary_value(BinaryOp::", binary_op_name(op), ", __ia_cur, __ia_v, ", s,
                         ")?; __ia_store.borrow_mut()[__ia_k] = __ia_new;"));
  return o.cat("    { ", body, " }\n");
}

namespace {

// `"a", "b"`: a path's field names as Rust string literals.
std::string field_list(std::span<const std::string_view> fields) {
  std::string out;
  for (std::string_view f : fields) {
    if (!out.empty()) out += ", ";
    append_quoted(out, f);
  }
  return out;
}

}  // namespace

Rope Emitter::cell_path_assign(const ExprKind::Index& element, std::span<const std::string_view> fields, AssignOp op,
                               const Expr& value, diag::Span span, Scope& scope, bool in_loop) {
  Arena& o = arena_;
  Nest block(*this, span), call(*this, span);
  const auto [b, i, v] = element_operands(*this, element, value, scope, in_loop);
  const std::string s = span_text(span);
  const std::string fl = field_list(fields);
  const std::string read = "{ let (__cp_s, __cp_i) = index_slot(&__cp_base, &__cp_idx, " + s +
                           ")?; let __cp_cell = __cp_s.borrow()[__cp_i].clone(); walk_fields_value(&__cp_cell, &[" +
                           fl + "], " + s + ")? }";
  auto write = [&](std::string_view leaf) {
    return "let (__cp_store, __cp_k) = index_slot(&__cp_base, &__cp_idx, " + s +
           ")?; let __cp_cur = __cp_store.borrow()[__cp_k].clone(); let __cp_new = update_fields_value(&__cp_cur, &[" +
           fl + "], " + std::string(leaf) + ", " + s + ")?; __cp_store.borrow_mut()[__cp_k] = __cp_new;";
  };
  Rope body = o.cat("let __cp_base = ", b, "; let __cp_idx = ", i, ";");
  if (op == AssignOp::Assign)
    // The slot is checked once before the right side runs and again when written.
    o.append(body, o.cat(" index_slot(&__cp_base, &__cp_idx, ", s, ")?; let __cp_v = ", v, "; ", write("__cp_v")));
  else if (op == AssignOp::Coalesce)
    o.append(body, o.cat(" let __cp_pre = ", read, "; if matches!(__cp_pre, Value::Null | Value::None) { let __cp_v = ",
                         v, "; ", write("__cp_v"), " }"));
  else
    o.append(body, o.cat(" let __cp_old = ", read, "; let __cp_v = ", v, "; let __cp_comb = binary_value(BinaryOp::",
                         binary_op_name(op), ", __cp_old, __cp_v, ", s, ")?; ", write("__cp_comb")));
  return o.cat("    { ", body, " }\n");
}

Rope Emitter::record_path_assign(const Expr& root, std::span<const std::string_view> fields, AssignOp op,
                                 const Expr& value, diag::Span span, Scope& scope, bool in_loop) {
  Arena& o = arena_;
  const std::string_view name = text(root.span);
  const Binding* b = scope.lookup(name);
  if (!b) internal_error("record-path root is a classified local");
  const Bind kind = b->kind;
  const std::string m = mangle(name);
  // A top-level `let mut` is read and written through its top cell.
  const std::string read = kind == Bind::TopMutableLetCell ? top_cell_read(name, root.span) : read_local(name, kind);
  const std::string write = kind == Bind::MutableCell         ? "cell_set(&" + m + ", __rp_new)"
                            : kind == Bind::TopMutableLetCell ? "top_cell_set(&" + m + ", __rp_new)"
                                                              : m + " = __rp_new";
  Nest block(*this, span), call(*this, span);
  Rope v = expr(value, scope, in_loop);
  const std::string s = span_text(span);
  const std::string fl = field_list(fields);
  const std::string rebuild =
      "let __rp_new = update_fields_value(&__rp_root, &[" + fl + "], __rp_";
  const std::string cur = "let __rp_cur = walk_fields_value(&" + read + ", &[" + fl + "], " + s + ")?;";
  Rope body;
  if (op == AssignOp::Assign)
    // The right side runs before the root is read.
    body = o.cat("let __rp_v = ", v, "; let __rp_root = ", read, "; ", rebuild, "v, ", s, ")?; ", write, ";");
  else if (op == AssignOp::Coalesce)
    body = o.cat(cur, " if matches!(__rp_cur, Value::Null | Value::None) { let __rp_v = ", v, "; let __rp_root = ",
                 read, "; ", rebuild, "v, ", s, ")?; ", write, "; }");
  else
    body = o.cat(cur, " let __rp_v = ", v, "; let __rp_combined = binary_value(BinaryOp::", binary_op_name(op),
                 ", __rp_cur, __rp_v, ", s, ")?; let __rp_root = ", read, "; ", rebuild, "combined, ", s, ")?; ",
                 write, ";");
  return o.cat("    { ", body, " }\n");
}

}  // namespace quarn::emit
