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

// Only union members are entered, so a rigid type nested elsewhere, as in `Array<T>`, does not
// count here.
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

// The `has_param` flag prunes every part that cannot hold a projection, and once one is found the
// visitor declines to go further.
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

// Parts without parameters are kept as they stand. A listed parameter becomes `?`, and one that is
// not listed is left in place.
Type strip_projections(Type t, std::span<const uint32_t> ids) {
  return rebuild(
      t, WalkRules{}, [](Type n) { return !n.has_param(); },
      [&](Type n) -> std::optional<Type> {
        if (n.is(Kind::Param) && listed(ids, n.param_id())) return Type::unknown();
        return std::nullopt;
      });
}

// `int | string | null` gives `int | string`, and `Option<int>` gives `int`. A union without null,
// or with nothing besides null, gives no value, as does any other type.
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
  // One memo serves the whole query, so a pair of parts met again is not decided anew.
  return memo.remember(a, b, [&] { return overlap_decide(a, b, memo); });
}

bool overlap_decide(Type a, Type b, PairMemo<bool>& memo) {
  // Subtyping in either direction settles the question before the types are taken apart.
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
    // Fields are compared by position, which relies on record types keeping them in byte order of
    // their names. One differing name or one pair of fields that cannot overlap rules the records
    // out.
    if (a.field_types().size() != b.field_types().size()) return false;
    for (size_t i = 0; i < a.field_types().size(); ++i) {
      if (a.field_names()[i] != b.field_names()[i]) return false;
      if (!overlap(a.field_types()[i], b.field_types()[i], memo)) return false;
    }
    return true;
  }
  // The arguments are not compared, so `Array<int>` and `Array<string>` count as overlapping.
  return a.is(Kind::Ctor) && b.is(Kind::Ctor) && a.ctor_kind() == b.ctor_kind();
}

}  // namespace

bool type_overlap(Type a, Type b) {
  PairMemo<bool> memo;
  return overlap(a, b, memo);
}

namespace {

bool fits_decide(Type actual, Type open, PairMemo<bool>& memo);

bool fits(Type actual, Type open, PairMemo<bool>& memo) {
  return memo.remember(actual, open, [&] { return fits_decide(actual, open, memo); });
}

// The first list is the one that must fit below the second; the function case swaps them for
// parameters. Lists of different length never fit.
bool all_fit(std::span<const Type> actual, std::span<const Type> open, PairMemo<bool>& memo) {
  if (actual.size() != open.size()) return false;
  for (size_t i = 0; i < open.size(); ++i)
    if (!fits(actual[i], open[i], memo)) return false;
  return true;
}

// `actual` below `open` where a variable on either side takes whatever
// stands at its place; argument lists of invariant constructors are
// compared as far as the variables let them.
bool fits_decide(Type actual, Type open, PairMemo<bool>& memo) {
  // Nothing is bound here, so one variable may take different types at different places: `Map<int,
  // string>` fits `Map<?0, ?0>`.
  if (actual.is(Kind::Var) || open.is(Kind::Var)) return true;
  if (!actual.has_var() && !open.has_var()) return is_subtype(actual, open);
  // The actual union has to be split before the open one. `int | string` fits `Array<?0> | int |
  // string` because each member finds its own place, although no single open member takes both.
  if (actual.is(Kind::Union)) {
    for (Type m : actual.members())
      if (!fits(m, open, memo)) return false;
    return true;
  }
  if (open.is(Kind::Union)) {
    for (Type m : open.members())
      if (fits(actual, m, memo)) return true;
    return false;
  }
  if (actual.kind() != open.kind()) return false;
  switch (open.kind()) {
    case Kind::Fn:
      // Either both functions have a rest parameter or neither does. Rest and ordinary parameters
      // are compared with the sides swapped, the result in the given direction, and equal
      // parameter counts are required.
      if (actual.rest().has_value() != open.rest().has_value()) return false;
      if (open.rest() && !fits(*open.rest(), *actual.rest(), memo)) return false;
      return all_fit(open.params(), actual.params(), memo) && fits(actual.result(), open.result(), memo);
    case Kind::Record:
      if (actual.field_names().size() != open.field_names().size()) return false;
      for (size_t i = 0; i < open.field_names().size(); ++i)
        if (actual.field_names()[i] != open.field_names()[i]) return false;
      return all_fit(actual.field_types(), open.field_types(), memo);
    case Kind::Ctor:
      return actual.ctor_kind() == open.ctor_kind() && all_fit(actual.args(), open.args(), memo);
    case Kind::Named:
    case Kind::EnumInst:
    case Kind::RecordInst:
    case Kind::NewtypeInst: return actual.name() == open.name() && all_fit(actual.args(), open.args(), memo);
    default: return false;
  }
}

}  // namespace

// The memo lives for one call, so no answer carries over to another query.
bool fits_open_type(Type actual, Type open) {
  PairMemo<bool> memo;
  return fits(actual, open, memo);
}

}  // namespace quarn::check
