// Assignment through a path: `r.a.b = v` rebuilds the records along the path
// and rebinds `r` (other holders keep the old record), `xs[i] = v` and
// `xs[i].a = v` write the array's shared cell in place. The root's mutability
// is checked before anything runs; current values for `??=` and the compound
// operators are read before the right side runs, and the write is the last
// step, after the slot has been validated again.
#include <algorithm>
#include <string>
#include <vector>

#include "quarn_diag/str_cat.h"
#include "quarn_interp/machine.h"
#include "quarn_value/arith.h"
#include "quarn_value/member.h"
#include "quarn_value/update.h"

namespace quarn::interp {

using namespace syntax;
using diag::str_cat;
using value::codes::GUARD_TYPE;
using value::fault;
using value::unexpected;

namespace {

bool is_absent(const Value& v) { return v.is(value::ValueTag::Null) || v.is(value::ValueTag::None); }

}  // namespace

Step Machine::schedule_path_assign(const StmtKind::Assign& x, Span span) {
  const Expr* first = &x.target;
  for (;;) {
    const ExprKind& k = first->kind;
    if (const auto* m = k.get_if<ExprKind::Member>()) first = m->object.get();
    else if (const auto* i = k.get_if<ExprKind::Index>()) first = i->object.get();
    else if (const auto* p = k.get_if<ExprKind::Paren>()) first = p->value.get();
    else break;
  }
  if (first->kind.is<ExprKind::OptionalAccess>())
    return unexpected(fault(GUARD_TYPE, "cannot assign through optional access `?.` (§4)", span));
  const Expr& root = path_root(*first);
  if (root.kind.is<ExprKind::Ident>()) {
    NameId name = ident_name(root);
    const Binding* b = lookup(name);
    if (!b || !b->mutable_) return unexpected(immutable_fault(name_text(name), span));
  }
  std::vector<std::string_view> names;
  const Expr* base = &x.target;
  while (const auto* m = base->kind.get_if<ExprKind::Member>()) {
    names.push_back(text(m->field.span));
    base = m->object.get();
  }
  std::reverse(names.begin(), names.end());
  if (base->kind.is<ExprKind::Ident>()) {
    Frame f{FrameKind::KRecordPathAssign, false, 0, ident_name(*base), &x, span, {}, {}, {}, {}, {}};
    if (x.op != AssignOp::Assign) {
      const Binding* b = lookup(f.index);
      auto leaf = value::walk_fields_value(b->value, names, span);
      if (!leaf) return unexpected(std::move(leaf).error());
      if (x.op == AssignOp::Coalesce) {
        if (!is_absent(*leaf)) return {};
      } else {
        f.flag = true;
        f.value = std::move(*leaf);
      }
    }
    frames_.push_back(std::move(f));
    return eval_next(x.value);
  }
  if (const auto* index = base->kind.get_if<ExprKind::Index>()) {
    push(FrameKind::KCellPathIndex, &x, span);
    push_eval(*index->index);
    return eval_next(*index->object);
  }
  return unexpected(fault(GUARD_TYPE, "an assignment target must be rooted at a binding or an index slot (§5)", span));
}

namespace {

// The names written on the target below its innermost index.
std::vector<std::string_view> names_after_index(const Expr& target, std::string_view src) {
  std::vector<std::string_view> names;
  const Expr* e = &target;
  while (const auto* m = e->kind.get_if<ExprKind::Member>()) {
    names.push_back(src.substr(m->field.span.lo, m->field.span.hi - m->field.span.lo));
    e = m->object.get();
  }
  std::reverse(names.begin(), names.end());
  return names;
}

}  // namespace

Step Machine::step_record_path_assign(Frame& f) {
  auto popped = pop(f.kind);
  if (!popped) return unexpected(std::move(popped).error());
  const auto& x = *static_cast<const StmtKind::Assign*>(f.node);
  Value v = std::move(*popped);
  if (f.flag) {
    auto r = value::binary_value(*compound_op(x.op), std::move(f.value), std::move(v), f.span);
    if (!r) return unexpected(std::move(r).error());
    v = std::move(*r);
  }
  Binding* b = lookup_mut(f.index);
  if (!b || !b->mutable_) return unexpected(immutable_fault(name_text(f.index), f.span));
  const std::vector<std::string_view> names = names_after_index(x.target, code_->src);
  auto rebuilt = value::update_fields_value(b->value, names, std::move(v), f.span);
  if (!rebuilt) return unexpected(std::move(rebuilt).error());
  b->value = std::move(*rebuilt);
  return {};
}

Step Machine::step_cell_path_index(Frame& f) {
  auto index = pop(f.kind);
  if (!index) return unexpected(std::move(index).error());
  auto array = pop(f.kind);
  if (!array) return unexpected(std::move(array).error());
  const auto& x = *static_cast<const StmtKind::Assign*>(f.node);
  auto slot = value::index_slot(*array, *index, f.span);
  if (!slot) return unexpected(std::move(slot).error());
  Frame next{FrameKind::KCellAssign, false, 0, 0, &x, f.span, std::move(*array), {}, {}, {}, {}};
  next.items.push_back(std::move(*index));
  if (x.op != AssignOp::Assign) {
    const std::vector<std::string_view> names = names_after_index(x.target, code_->src);
    auto leaf = value::walk_fields_value(slot->cell->items[slot->position], names, f.span);
    if (!leaf) return unexpected(std::move(leaf).error());
    if (x.op == AssignOp::Coalesce) {
      if (!is_absent(*leaf)) return {};
    } else {
      next.flag = true;
      next.items.push_back(std::move(*leaf));
    }
  }
  frames_.push_back(std::move(next));
  return eval_next(x.value);
}

Step Machine::step_cell_assign(Frame& f) {
  auto popped = pop(f.kind);
  if (!popped) return unexpected(std::move(popped).error());
  const auto& x = *static_cast<const StmtKind::Assign*>(f.node);
  Value v = std::move(*popped);
  if (f.flag) {
    auto r = value::binary_value(*compound_op(x.op), std::move(f.items[1]), std::move(v), f.span);
    if (!r) return unexpected(std::move(r).error());
    v = std::move(*r);
  }
  // The right side may have changed the array: the slot is checked again.
  auto slot = value::index_slot(f.value, f.items[0], f.span);
  if (!slot) return unexpected(std::move(slot).error());
  const std::vector<std::string_view> names = names_after_index(x.target, code_->src);
  Value& cell = slot->cell->items[slot->position];
  if (names.empty()) {
    cell = std::move(v);
    return {};
  }
  auto rebuilt = value::update_fields_value(cell, names, std::move(v), f.span);
  if (!rebuilt) return unexpected(std::move(rebuilt).error());
  slot->cell->items[slot->position] = std::move(*rebuilt);
  return {};
}

}  // namespace quarn::interp
