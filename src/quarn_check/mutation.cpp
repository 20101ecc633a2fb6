// The static side of mutation: a builtin method that changes its receiver
// may only be selected on a value reached from a `let mut` binding, found in
// the scope where the root name is bound; and a field assignment, which
// rebuilds the records along its path, only goes through structural records.
#include <algorithm>
#include <string>
#include <vector>

#include "quarn_check/codes.h"
#include "quarn_check/expr_checker.h"
#include "quarn_check/queries.h"
#include "quarn_diag/str_cat.h"

namespace quarn::check {

using syntax::ExprKind;

namespace {

std::string_view compound_operator(syntax::AssignOp op) {
  using Op = syntax::AssignOp;
  switch (op) {
    case Op::Assign: return "";
    case Op::Add: return "+";
    case Op::Sub: return "-";
    case Op::Mul: return "*";
    case Op::Div: return "/";
    case Op::Rem: return "%";
    case Op::Coalesce: return "??";
  }
  return "";
}

}  // namespace

void ExprChecker::check_mutator_access(const syntax::Expr& receiver, Type receiver_type, diag::Span member) {
  std::string_view name = former.text(member);
  if (is_mutator(receiver_type, name)) {
    check_mutation_root(receiver);
    return;
  }
  if (!receiver_type.is(Kind::Union)) return;
  // Rigid members (type parameters and opaque named types) have no builtin
  // methods of their own to mutate through.
  auto members = receiver_type.members();
  bool mutates = std::any_of(members.begin(), members.end(), [&](Type m) {
    return !m.is_lit(LitKind::Null) && !is_rigid_or_union_rigid(m) && is_mutator(m, name);
  });
  if (mutates) check_mutation_root(receiver);
}

void ExprChecker::check_mutation_root(const syntax::Expr& receiver) {
  const syntax::Expr* root = &receiver;
  for (;;) {
    if (const auto* p = root->kind.get_if<ExprKind::Paren>()) root = p->value.get();
    else if (const auto* m = root->kind.get_if<ExprKind::Member>()) root = m->object.get();
    else if (const auto* ix = root->kind.get_if<ExprKind::Index>()) root = ix->object.get();
    else break;
  }
  if (!root->kind.is<ExprKind::Ident>()) return;
  std::string name = text(root->span);
  const Binding* binding = binding_of(name);
  if (!binding || binding->mutable_) return;
  former.error(codes::IMMUTABLE,
               "`" + name + "` is not `let mut`; in-place collection mutation requires a mutable binding (§9)",
               root->span);
}

// The target of an assignment, typed as a read of it is. A target reached
// through members is typed step by step from its root (a name or an index),
// so that each object along the path is seen: a declared record on it has no
// assignable fields, and the refusal shows the spread that rebuilds it.
Type ExprChecker::infer_assign_target(const syntax::StmtKind::Assign& a) {
  // The member steps, the assigned field's first.
  std::vector<const syntax::Expr*> steps;
  const syntax::Expr* base = &a.target;
  while (const auto* m = base->kind.get_if<ExprKind::Member>()) {
    steps.push_back(base);
    base = m->object.get();
  }
  // A name that is no value (a namespace, an enum) is read as a member is.
  if (steps.empty() || (base->kind.is<ExprKind::Ident>() && !lookup(former.text(base->span)))) return infer(a.target);
  // The records along the path are rebuilt from a binding or an array
  // slot; a parenthesised object is neither.
  if (base->kind.is<ExprKind::Paren>())
    former.error(codes::TYPE,
                 diag::str_cat({"a field assignment starts at a name or an index: write the target without the "
                                "parentheses around `",
                                former.text(base->kind.get<ExprKind::Paren>().value->span), "`"}),
                 a.target.span);
  Type t = infer(*base);
  std::vector<Type> objects;
  for (size_t i = steps.size(); i-- > 0;) {
    const syntax::Expr& e = *steps[i];
    const auto& m = e.kind.get<ExprKind::Member>();
    objects.push_back(t);
    check_mutator_access(*m.object, t, m.field.span);
    // The assigned field of a union: what each alternative holds there.
    if (i == 0 && &e == assign_target_ && t.is(Kind::Union) && !is_rigid_or_union_rigid(t))
      t = union_member(t, former.text(m.field.span), e.span, &assign_alternatives_);
    else
      t = member_type(t, m.field.span, e.span);
    record_typed_node(TypedNodeKind::Expression, e.id, e.span, t);
  }
  // The first declared record from the root is where the rebuild starts.
  auto declared = std::find_if(objects.begin(), objects.end(), [](Type o) { return o.is(Kind::RecordInst); });
  if (declared == objects.end()) return t;
  const size_t from = static_cast<size_t>(declared - objects.begin());
  std::string value(former.text(a.value.span));
  if (std::string_view op = compound_operator(a.op); !op.empty()) {
    if (a.value.kind.is<ExprKind::Binary>()) value = "(" + value + ")";
    value = diag::str_cat({former.text(a.target.span), " ", op, " ", value});
  }
  // Inside out: each object along the path is spread with its one field
  // replaced by the rebuilt part below it.
  std::string rebuilt = value;
  for (size_t k = objects.size(); k-- > from;) {
    const syntax::Expr& step = *steps[objects.size() - 1 - k];
    const auto& m = step.kind.get<ExprKind::Member>();
    std::string_view object = former.text(m.object->span), field = former.text(m.field.span);
    if (objects[k].is(Kind::RecordInst))
      rebuilt = diag::str_cat({objects[k].name(), " { ...", object, ", ", field, ": ", rebuilt, " }"});
    else
      rebuilt = diag::str_cat({object, " { ", field, ": ", rebuilt, " }"});
  }
  const syntax::Expr& object = *steps[objects.size() - 1 - from]->kind.get<ExprKind::Member>().object;
  former.error(codes::TYPE,
               diag::str_cat({"the fields of a declared record cannot be assigned (`", former.text(object.span),
                              "` is a `", display(*declared), "`) — rebuild it with a spread: `",
                              former.text(object.span), " = ", rebuilt, "`"}),
               a.target.span);
  return t;
}

}  // namespace quarn::check
