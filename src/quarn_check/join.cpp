// Branch joins: inference variables one branch leaves open are resolved
// against the other branches; literal types widen unless a known expected
// type asks for them precisely.
#include "quarn_check/join.h"

#include <algorithm>

#include "quarn_check/codes.h"
#include "quarn_check/subtype.h"
#include "quarn_check/unify.h"

namespace quarn::check {

namespace {

// Branches known only in part join to what fits anything, unless no two of
// them could ever hold values of one shape (`[None]` beside `100`): the
// value is then one of those shapes, and is judged so. A branch that is
// itself such a union (a nested `if`, a third arm) counts by its members,
// and an equal type known in full counts once, so `2` beside
// `int | Array<Option<?>>` keeps the union.
std::optional<Type> apart_shapes(const std::vector<Type>& branches) {
  std::vector<Type> shapes;
  auto add = [&](Type t) {
    t = t.widen();
    if (t.has_unknown() || std::find(shapes.begin(), shapes.end(), t) == shapes.end()) shapes.push_back(t);
  };
  for (Type b : branches) {
    Type t = unknown_for_vars(b);
    if (!t.is(Kind::Union)) {
      add(t);
      continue;
    }
    for (Type m : t.members()) add(m);
  }
  for (size_t i = 0; i < shapes.size(); ++i)
    for (size_t j = i + 1; j < shapes.size(); ++j)
      if (may_be_subtype(shapes[i], shapes[j]) || may_be_subtype(shapes[j], shapes[i])) return std::nullopt;
  return Type::union_of(shapes);
}

}  // namespace

Type join_branches(Former& former, std::vector<Type> branches, std::optional<Type> expected, bool report,
                   diag::Span span) {
  if (branches.empty()) return Type::unknown();
  if (std::any_of(branches.begin(), branches.end(), [](Type b) { return b.contains_true_unknown(); }))
    return apart_shapes(branches).value_or(Type::unknown());
  bool any_var = false;
  for (Type b : branches) any_var |= b.has_var();
  if (!any_var) {
    // An expected type still open (a generic parameter being inferred) asks
    // for no literal type.
    if (!expected || expected->has_var())
      for (Type& b : branches) b = b.widen();
    return Type::union_of(branches);
  }

  std::vector<uint32_t> vars;
  for (Type b : branches) collect_vars_into(b, vars);
  for (Type& b : branches) b = remap_vars(b, vars);
  const size_t k = vars.size();
  Slots slots(k);
  for (size_t i = 0; i < branches.size(); ++i)
    for (size_t j = 0; j < branches.size(); ++j)
      if (i != j) unify_with(branches[i], branches[j], slots, false);
  bool unresolved = false;
  for (Type& b : branches) {
    Type t = substitute_slots(b, slots);
    for (size_t round = 0; round < k; ++round) {
      Type again = substitute_slots(t, slots);
      if (again == t) break;
      t = again;
    }
    b = t;
    unresolved |= t.has_var();
  }
  if (unresolved) {
    if (!report) return apart_shapes(branches).value_or(Type::unknown());
    former.error(codes::UNSOLVED_TYPE,
                 "this expression needs a contextual type (§22.1): annotate the binding or surrounding expectation",
                 span);
    return Type::unknown();
  }
  for (Type& b : branches) b = b.widen();
  return Type::union_of(branches);
}


namespace {

bool open_payload(Type t) {
  if (!t.is_ctor(CtorKind::Option) && !t.is_ctor(CtorKind::Result)) return false;
  for (Type a : t.args())
    if (a.is(Kind::Unknown)) return true;
  return false;
}

}  // namespace

void settle_open_payloads(std::vector<Type>& elems) {
  if (std::none_of(elems.begin(), elems.end(), open_payload)) return;
  for (CtorKind kind : {CtorKind::Option, CtorKind::Result}) {
    const size_t arity = kind == CtorKind::Option ? 1 : 2;
    for (size_t i = 0; i < arity; ++i) {
      // The one payload the elements of this kind agree on at position i.
      std::optional<Type> agreed;
      bool agree = true;
      for (Type t : elems) {
        if (!t.is_ctor(kind) || t.args().size() != arity || t.args()[i].is(Kind::Unknown)) continue;
        Type a = t.args()[i];
        if (a.contains_true_unknown() || (agreed && *agreed != a)) agree = false;
        agreed = a;
      }
      if (!agree || !agreed) continue;
      for (Type& t : elems) {
        if (!t.is_ctor(kind) || t.args().size() != arity || !t.args()[i].is(Kind::Unknown)) continue;
        std::vector<Type> args(t.args().begin(), t.args().end());
        args[i] = *agreed;
        t = Type::ctor(kind, args);
      }
    }
  }
}

}  // namespace quarn::check
