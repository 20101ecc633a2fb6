// The static side of in-place collection mutation: a builtin method that
// changes its receiver may only be selected on a value reached from a
// `let mut` binding, found in the scope where the root name is bound.
#include <algorithm>

#include "quarn_check/codes.h"
#include "quarn_check/expr_checker.h"
#include "quarn_check/queries.h"

namespace quarn::check {

namespace {

using syntax::ExprKind;

struct Mutator {
  std::string_view owner, name;
};

// The methods the builtin registry marks as changing the receiver's cell.
constexpr Mutator kMutators[] = {
#define QUARN_BUILTIN_MUT_Free(owner, spelling, markers)
#define QUARN_BUILTIN_MUT_Static(owner, spelling, markers)
#define QUARN_BUILTIN_MUT_Method(owner, spelling, markers) {owner, std::string_view(markers).find('m') != std::string_view::npos ? spelling : ""},
#define QUARN_BUILTIN(kind, form, owner, spelling, min, max, markers, params) \
  QUARN_BUILTIN_MUT_##form(owner, spelling, markers)
#include "quarn_value/builtins.def"
#undef QUARN_BUILTIN
#undef QUARN_BUILTIN_MUT_Free
#undef QUARN_BUILTIN_MUT_Static
#undef QUARN_BUILTIN_MUT_Method
};

std::string_view owner_of(Type t) {
  if (t.is_ctor(CtorKind::Array)) return "Array";
  if (t.is_ctor(CtorKind::Map)) return "Map";
  if (t.is_ctor(CtorKind::Set)) return "Set";
  if (t.is(Kind::ByteBuffer)) return "ByteBuffer";
  return {};
}

}  // namespace

bool is_mutator(Type t, std::string_view name) {
  std::string_view owner = owner_of(t);
  if (owner.empty() || name.empty()) return false;
  return std::any_of(std::begin(kMutators), std::end(kMutators),
                     [&](const Mutator& m) { return m.owner == owner && m.name == name; });
}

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
  Scope* scope = scope_binding(name);
  if (!scope || scope->names.at(name).mutable_) return;
  former.error(codes::IMMUTABLE,
               "`" + name + "` is not `let mut`; in-place collection mutation requires a mutable binding (§9)",
               root->span);
}

}  // namespace quarn::check
