// The static side of in-place collection mutation: a builtin method that
// changes its receiver may only be selected on a value reached from a
// `let mut` binding, found in the scope where the root name is bound.
#include <algorithm>

#include "quarn_check/codes.h"
#include "quarn_check/expr_checker.h"
#include "quarn_check/queries.h"

namespace quarn::check {

using syntax::ExprKind;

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

}  // namespace quarn::check
