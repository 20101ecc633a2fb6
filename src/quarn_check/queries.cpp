// Type queries: most are answered by the flags every interned node carries.
#include "quarn_check/queries.h"

#include <algorithm>

#include "quarn_check/small_vec.h"
#include "quarn_check/subtype.h"
#include "quarn_check/walk.h"

namespace quarn::check {

bool type_has_var(Type t) { return t.has_var(); }
bool contains_true_unknown(Type t) { return t.contains_true_unknown(); }
bool contains_rigid(Type t) { return t.has_named() || t.has_param(); }

bool is_rigid_or_union_rigid(Type t) {
  if (t.is(Kind::Named) || t.is(Kind::Param)) return true;
  if (!t.is(Kind::Union)) return false;
  for (Type m : t.members())
    if (is_rigid_or_union_rigid(m)) return true;
  return false;
}

bool type_has_schema_variable(Type t) { return t.has_param() || t.has_unknown(); }

namespace {
bool listed(std::span<const uint32_t> ids, uint32_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }
}  // namespace

bool contains_projection(Type t, std::span<const uint32_t> ids) {
  if (!t.has_param()) return false;
  bool found = false;
  visit_once(t, [&](Type n) {
    if (found || !n.has_param()) return false;
    if (n.is(Kind::Param) && listed(ids, n.param_id())) found = true;
    return !found;
  });
  return found;
}

Type strip_projections(Type t, std::span<const uint32_t> ids) {
  return rebuild(
      t, WalkRules{}, [](Type n) { return !n.has_param(); },
      [&](Type n) -> std::optional<Type> {
        if (n.is(Kind::Param) && listed(ids, n.param_id())) return Type::unknown();
        return std::nullopt;
      });
}

std::optional<Type> unwrap_optional(Type t) {
  if (t.is(Kind::Union)) {
    bool has_null = false;
    SmallVec<Type, 8> rest;
    for (Type m : t.members()) {
      if (m.is_lit(LitKind::Null))
        has_null = true;
      else
        rest.push_back(m);
    }
    if (!has_null || rest.empty()) return std::nullopt;
    return Type::union_of(rest.span());
  }
  if (t.is_ctor(CtorKind::Option)) return t.args()[0];
  return std::nullopt;
}

namespace {

bool overlap_decide(Type a, Type b, PairMemo<bool>& memo);

bool overlap(Type a, Type b, PairMemo<bool>& memo) {
  return memo.remember(a, b, [&] { return overlap_decide(a, b, memo); });
}

bool overlap_decide(Type a, Type b, PairMemo<bool>& memo) {
  if (is_subtype(a, b) || is_subtype(b, a)) return true;
  if (a.is(Kind::Union)) {
    for (Type m : a.members())
      if (overlap(m, b, memo)) return true;
    return false;
  }
  if (b.is(Kind::Union)) {
    for (Type m : b.members())
      if (overlap(a, m, memo)) return true;
    return false;
  }
  if (a.is(Kind::Record) && b.is(Kind::Record)) {
    if (a.field_types().size() != b.field_types().size()) return false;
    for (size_t i = 0; i < a.field_types().size(); ++i) {
      if (a.field_names()[i] != b.field_names()[i]) return false;
      if (!overlap(a.field_types()[i], b.field_types()[i], memo)) return false;
    }
    return true;
  }
  return a.is(Kind::Ctor) && b.is(Kind::Ctor) && a.ctor_kind() == b.ctor_kind();
}

}  // namespace

bool type_overlap(Type a, Type b) {
  PairMemo<bool> memo;
  return overlap(a, b, memo);
}

}  // namespace quarn::check
