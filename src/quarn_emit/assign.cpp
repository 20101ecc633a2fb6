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

// The current value of name `name`, as `top_cell_read` and `read_local`
// spell it; a top cell's read faults at `span`.
void put_name_read(Arena& o, Rope& out, std::string_view name, Bind kind, diag::Span span) {
  if (kind == Bind::TopMutableLetCell)
    o.put(out, "top_cell_get(&", Mangled{name}, ", ", quote(name), ", ", SpanLit{span}, ")?");
  else if (kind == Bind::MutableCell)
    o.put(out, "cell_get(&", Mangled{name}, ")");
  else
    o.put(out, Mangled{name}, ".clone()");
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
  auto put_read = [&] { put_name_read(o, out, name, kind, target.span); };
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
  if (compound) o.append_span(out, ", ", span, ")?");
  o.put(out, cell ? ");" : ";", op == AssignOp::Coalesce ? " }\n" : "\n");
  return out;
}

Rope Emitter::index_assign(const ExprKind::Index& target, AssignOp op, const Expr& value, diag::Span span,
                           Scope& scope, bool in_loop) {
  Arena& o = arena_;
  Nest block(*this, span), call(*this, span);
  const SpanText s(span);
  // Written in output order: the base, the index and the right side are
  // emitted in source order, each after the text before it. The base and
  // index run, and the slot is checked, before the right side.
  Rope out = o.text("    { let __ia_base = ");
  o.put(out, expr(*target.object, scope, in_loop));
  o.put(out, "; let __ia_idx = ");
  o.put(out, expr(*target.index, scope, in_loop));
  o.put(out, "; let (__ia_store, __ia_k) = index_slot(&__ia_base, &__ia_idx, ", s, ")?;");
  if (op == AssignOp::Assign) {
    o.put(out, " let __ia_v = ");
    o.put(out, expr(value, scope, in_loop));
    o.put(out, "; __ia_store.borrow_mut()[__ia_k] = __ia_v;");
  } else if (op == AssignOp::Coalesce) {
    o.put(out, " let __ia_empty = matches!(&__ia_store.borrow()[__ia_k], Value::Null | Value::None); "
               "if __ia_empty { let __ia_v = ");
    o.put(out, expr(value, scope, in_loop));
    o.put(out, "; __ia_store.borrow_mut()[__ia_k] = __ia_v; }");
  } else {
    o.put(out, " let __ia_cur = __ia_store.borrow()[__ia_k].clone(); let __ia_v = ");
    o.put(out, expr(value, scope, in_loop));
    o.put(out, "; let __ia_new = binary_value(BinaryOp::", binary_op_name(op), ", __ia_cur, __ia_v, ", s,
          ")?; __ia_store.borrow_mut()[__ia_k] = __ia_new;");
  }
  o.put(out, " }\n");
  return out;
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
  const SpanText s(span);
  const std::string fl = field_list(fields);
  // The leaf's current value, read through the slot.
  auto put_read = [&](Rope& out) {
    o.put(out, "{ let (__cp_s, __cp_i) = index_slot(&__cp_base, &__cp_idx, ", s,
          ")?; let __cp_cell = __cp_s.borrow()[__cp_i].clone(); walk_fields_value(&__cp_cell, &[", fl, "], ", s,
          ")? }");
  };
  auto put_write = [&](Rope& out, std::string_view leaf) {
    o.put(out, "let (__cp_store, __cp_k) = index_slot(&__cp_base, &__cp_idx, ", s,
          ")?; let __cp_cur = __cp_store.borrow()[__cp_k].clone(); let __cp_new = update_fields_value(&__cp_cur, &[",
          fl, "], ", leaf, ", ", s, ")?; __cp_store.borrow_mut()[__cp_k] = __cp_new;");
  };
  // Written in output order, the operands emitted in source order.
  Rope out = o.text("    { let __cp_base = ");
  o.put(out, expr(*element.object, scope, in_loop));
  o.put(out, "; let __cp_idx = ");
  o.put(out, expr(*element.index, scope, in_loop));
  o.put(out, ";");
  if (op == AssignOp::Assign) {
    // The slot is checked once before the right side runs and again when written.
    o.put(out, " index_slot(&__cp_base, &__cp_idx, ", s, ")?; let __cp_v = ");
    o.put(out, expr(value, scope, in_loop));
    o.put(out, "; ");
    put_write(out, "__cp_v");
  } else if (op == AssignOp::Coalesce) {
    o.put(out, " let __cp_pre = ");
    put_read(out);
    o.put(out, "; if matches!(__cp_pre, Value::Null | Value::None) { let __cp_v = ");
    o.put(out, expr(value, scope, in_loop));
    o.put(out, "; ");
    put_write(out, "__cp_v");
    o.put(out, " }");
  } else {
    o.put(out, " let __cp_old = ");
    put_read(out);
    o.put(out, "; let __cp_v = ");
    o.put(out, expr(value, scope, in_loop));
    o.put(out, "; let __cp_comb = binary_value(BinaryOp::", binary_op_name(op), ", __cp_old, __cp_v, ", s, ")?; ");
    put_write(out, "__cp_comb");
  }
  o.put(out, " }\n");
  return out;
}

Rope Emitter::record_path_assign(const Expr& root, std::span<const std::string_view> fields, AssignOp op,
                                 const Expr& value, diag::Span span, Scope& scope, bool in_loop) {
  Arena& o = arena_;
  const std::string_view name = text(root.span);
  const Binding* b = scope.lookup(name);
  if (!b) internal_error("record-path root is a classified local");
  const Bind kind = b->kind;
  Nest block(*this, span), call(*this, span);
  const SpanText s(span);
  const std::string fl = field_list(fields);
  // A top-level `let mut` is read and written through its top cell.
  auto put_read = [&](Rope& out) { put_name_read(o, out, name, kind, root.span); };
  // The root rebuilt around the new leaf `__rp_{leaf}`, and stored.
  auto put_rebuild = [&](Rope& out, std::string_view leaf) {
    o.put(out, "let __rp_new = update_fields_value(&__rp_root, &[", fl, "], __rp_", leaf, ", ", s, ")?; ");
    if (kind == Bind::MutableCell) o.put(out, "cell_set(&", Mangled{name}, ", __rp_new)");
    else if (kind == Bind::TopMutableLetCell) o.put(out, "top_cell_set(&", Mangled{name}, ", __rp_new)");
    else o.put(out, Mangled{name}, " = __rp_new");
  };
  auto put_cur = [&](Rope& out) {
    o.put(out, "let __rp_cur = walk_fields_value(&");
    put_read(out);
    o.put(out, ", &[", fl, "], ", s, ")?;");
  };
  // The right side stored as the new leaf: it runs before the root is read.
  auto put_store_value = [&](Rope& out) {
    o.put(out, "let __rp_v = ");
    o.put(out, expr(value, scope, in_loop));
    o.put(out, "; let __rp_root = ");
    put_read(out);
    o.put(out, "; ");
    put_rebuild(out, "v");
    o.put(out, ";");
  };
  // Written in output order: nothing before the right side depends on it.
  Rope out = o.text("    { ");
  if (op == AssignOp::Assign) {
    put_store_value(out);
  } else if (op == AssignOp::Coalesce) {
    put_cur(out);
    o.put(out, " if matches!(__rp_cur, Value::Null | Value::None) { ");
    put_store_value(out);
    o.put(out, " }");
  } else {
    put_cur(out);
    o.put(out, " let __rp_v = ");
    o.put(out, expr(value, scope, in_loop));
    o.put(out, "; let __rp_combined = binary_value(BinaryOp::", binary_op_name(op), ", __rp_cur, __rp_v, ", s,
          ")?; let __rp_root = ");
    put_read(out);
    o.put(out, "; ");
    put_rebuild(out, "combined");
    o.put(out, ";");
  }
  o.put(out, " }\n");
  return out;
}

}  // namespace quarn::emit
