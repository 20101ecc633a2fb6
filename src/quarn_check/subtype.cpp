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

}  // namespace

}  // namespace quarn::check
