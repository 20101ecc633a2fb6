// Structural subtyping without declared nominal subtyping: an instance type
// is below only an equal instance, `?`, or a union holding an equal member.
#include "quarn_check/subtype.h"

#include "quarn_check/walk.h"

namespace quarn::check {

namespace {

bool all_equal(std::span<const Type> a, std::span<const Type> b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

bool literal_below(Type sub, PrimKind p) {
  if (!sub.is(Kind::Literal)) return false;
  switch (sub.lit_kind()) {
    case LitKind::String: return p == PrimKind::String;
    case LitKind::Int: return p == PrimKind::Int;
    case LitKind::Float: return p == PrimKind::Float;
    case LitKind::Bool: return p == PrimKind::Bool;
    case LitKind::Null: return false;
  }
  return false;
}

bool below(Type sub, Type sup, PairMemo<bool>& memo);

bool decide(Type sub, Type sup, PairMemo<bool>& memo);

}  // namespace

bool is_subtype(Type sub, Type sup) {
  // Every type is below itself (`below` answers so before anything else);
  // answered here, the commonest question builds no memo.
  if (sub == sup) return true;
  PairMemo<bool> memo;
  return below(sub, sup, memo);
}

namespace {

// Remembers composite pairs once a query has grown large, so types that
// share subtrees (aliases that double at every step) are compared once per
// distinct pair.
bool below(Type sub, Type sup, PairMemo<bool>& memo) {
  if (sub == sup) return true;
  return memo.remember(sub, sup, [&] { return decide(sub, sup, memo); });
}

bool decide(Type sub, Type sup, PairMemo<bool>& memo) {
  if (sub == sup) return true;
  if (sub.is(Kind::Unknown) || sup.is(Kind::Unknown)) return true;
  if (sub.is(Kind::Union)) {
    for (Type m : sub.members())
      if (!below(m, sup, memo)) return false;
    return true;
  }
  switch (sup.kind()) {
    case Kind::Fn: {
      if (!sub.is(Kind::Fn) || sub.params().size() != sup.params().size()) return false;
      for (size_t i = 0; i < sup.params().size(); ++i)
        if (!below(sup.params()[i], sub.params()[i], memo)) return false;
      auto sub_rest = sub.rest(), sup_rest = sup.rest();
      if (sub_rest.has_value() != sup_rest.has_value()) return false;
      if (sub_rest && !below(*sup_rest, *sub_rest, memo)) return false;
      return below(sub.result(), sup.result(), memo);
    }
    case Kind::Record: {
      if (!sub.is(Kind::Record) || sub.field_types().size() != sup.field_types().size()) return false;
      for (size_t i = 0; i < sup.field_types().size(); ++i) {
        if (sub.field_names()[i] != sup.field_names()[i]) return false;
        if (!below(sub.field_types()[i], sup.field_types()[i], memo)) return false;
      }
      return true;
    }
    case Kind::Ctor: {
      if (!sub.is(Kind::Ctor) || sub.ctor_kind() != sup.ctor_kind() || sub.args().size() != sup.args().size())
        return false;
      if (sup.ctor_kind() == CtorKind::Option || sup.ctor_kind() == CtorKind::Result) {
        for (size_t i = 0; i < sup.args().size(); ++i)
          if (!below(sub.args()[i], sup.args()[i], memo)) return false;
        return true;
      }
      return all_equal(sub.args(), sup.args());
    }
    case Kind::Prim: return literal_below(sub, sup.prim_kind());
    case Kind::Literal: return false;
    case Kind::Union:
      for (Type m : sup.members())
        if (below(sub, m, memo)) return true;
      return false;
    default: return false;  // named, rigid, leaf, instance and variable types: equality only
  }
}

// The same relation with every unknown part taken to fit; collections'
// invariant arguments then only need to fit both ways.
bool may_fit(Type sub, Type sup);

bool may_equal(std::span<const Type> a, std::span<const Type> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!may_fit(a[i], b[i]) || !may_fit(b[i], a[i])) return false;
  return true;
}

bool may_fit(Type sub, Type sup) {
  if (sub == sup) return true;
  if (!sub.has_unknown() && !sup.has_unknown()) return is_subtype(sub, sup);
  auto open = [](Type t) { return t.is(Kind::Unknown) || t.is(Kind::Var) || t.is(Kind::Named); };
  if (open(sub) || open(sup)) return true;
  if (sub.is(Kind::Union)) {
    for (Type m : sub.members())
      if (!may_fit(m, sup)) return false;
    return true;
  }
  if (sup.is(Kind::Union)) {
    for (Type m : sup.members())
      if (may_fit(sub, m)) return true;
    return false;
  }
  if (sub.kind() != sup.kind()) return sup.is(Kind::Prim) && literal_below(sub, sup.prim_kind());
  switch (sup.kind()) {
    case Kind::Fn: {
      if (sub.params().size() != sup.params().size() || sub.rest().has_value() != sup.rest().has_value())
        return false;
      for (size_t i = 0; i < sup.params().size(); ++i)
        if (!may_fit(sup.params()[i], sub.params()[i])) return false;
      if (sub.rest() && !may_fit(*sup.rest(), *sub.rest())) return false;
      return may_fit(sub.result(), sup.result());
    }
    case Kind::Record: {
      if (sub.field_types().size() != sup.field_types().size()) return false;
      for (size_t i = 0; i < sup.field_types().size(); ++i)
        if (sub.field_names()[i] != sup.field_names()[i] || !may_fit(sub.field_types()[i], sup.field_types()[i]))
          return false;
      return true;
    }
    case Kind::Ctor: {
      if (sub.ctor_kind() != sup.ctor_kind() || sub.args().size() != sup.args().size()) return false;
      if (sup.ctor_kind() == CtorKind::Option || sup.ctor_kind() == CtorKind::Result) {
        for (size_t i = 0; i < sup.args().size(); ++i)
          if (!may_fit(sub.args()[i], sup.args()[i])) return false;
        return true;
      }
      return may_equal(sub.args(), sup.args());
    }
    case Kind::EnumInst:
    case Kind::RecordInst:
    case Kind::NewtypeInst: return sub.name() == sup.name() && may_equal(sub.args(), sup.args());
    default: return false;  // literals, rigid parameters and leaves: what `is_subtype` said
  }
}

}  // namespace

bool may_be_subtype(Type sub, Type sup) { return may_fit(sub, sup); }

}  // namespace quarn::check
