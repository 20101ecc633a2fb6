// Unification and the variable rewrites, over the shared rebuilding walk.
#include "quarn_check/unify.h"

#include <algorithm>

#include "quarn_check/walk.h"

namespace quarn::check {

namespace {

// A pair met again is met with nothing new to bind: what it could bind was
// bound, or refused for good, the first time. So once a query has grown
// large, pairs are walked once each (patterns that share subtrees).
void unify_pair(Type pattern, Type actual, Slots& slots, bool widen, PairMemo<bool>& seen, Slots* partial) {
  if (!pattern.has_var()) return;  // nothing in it can be bound
  // Leaf patterns skip the memo, since comparing them costs no more than looking them up. The pair
  // alone can serve as key because slots, `widen` and `partial` stay the same for the whole query.
  if (!pattern.children().empty() && seen.active()) {
    if (seen.find(pattern, actual)) return;
    seen.put(pattern, actual, true);
  }
  switch (pattern.kind()) {
    case Kind::Fn: {
      if (!actual.is(Kind::Fn)) return;
      // Surplus parameters on either side are ignored: three in the pattern against two in
      // `actual` unify the first two. The result goes last, so where a variable stands in both,
      // the parameter's binding wins.
      size_t n = std::min(pattern.params().size(), actual.params().size());
      for (size_t i = 0; i < n; ++i) unify_pair(pattern.params()[i], actual.params()[i], slots, widen, seen, partial);
      if (pattern.rest() && actual.rest()) unify_pair(*pattern.rest(), *actual.rest(), slots, widen, seen, partial);
      unify_pair(pattern.result(), actual.result(), slots, widen, seen, partial);
      return;
    }
    case Kind::Union:
      // Each member is offered the whole of `actual`, and several may bind: variable 0 | Array of
      // variable 1, met with an array of Int, puts the array in slot 0 and Int in slot 1.
      for (Type m : pattern.members()) unify_pair(m, actual, slots, widen, seen, partial);
      return;
    case Kind::Record:
      // Fields are compared by position, and a name that differs skips just that field: {a, b}
      // against {a, c} still binds from `a`. `gather_pair` is stricter and drops the whole record.
      if (!actual.is(Kind::Record) || actual.field_types().size() != pattern.field_types().size()) return;
      for (size_t i = 0; i < pattern.field_types().size(); ++i)
        if (pattern.field_names()[i] == actual.field_names()[i])
          unify_pair(pattern.field_types()[i], actual.field_types()[i], slots, widen, seen, partial);
      return;
    case Kind::Ctor:
      if (!actual.is(Kind::Ctor) || actual.ctor_kind() != pattern.ctor_kind() ||
          actual.args().size() != pattern.args().size())
        return;
      for (size_t i = 0; i < pattern.args().size(); ++i)
        unify_pair(pattern.args()[i], actual.args()[i], slots, widen, seen, partial);
      return;
    case Kind::EnumInst:
    case Kind::RecordInst:
    case Kind::NewtypeInst:
      if (actual.kind() != pattern.kind() || actual.name() != pattern.name() ||
          actual.args().size() != pattern.args().size())
        return;
      for (size_t i = 0; i < pattern.args().size(); ++i)
        unify_pair(pattern.args()[i], actual.args()[i], slots, widen, seen, partial);
      return;
    case Kind::Var: {
      uint32_t n = pattern.var_index();
      // The first test keeps a variable from being bound to a type that mentions itself. The
      // bounds test must come before `slots[n]` is read.
      if (contains_var_index(actual, n) || n >= slots.size() || slots[n]) return;
      // The slot stays empty here, so a fully known type met later can still fill it: Option<?>
      // and then Option<Int> leave the first in `partial` and the second in `slots`. A bare `?`
      // says nothing about shape and is not noted.
      if (actual.contains_true_unknown()) {
        if (partial && n < partial->size() && !(*partial)[n] && !actual.is(Kind::Unknown) && !actual.has_var())
          (*partial)[n] = widen ? actual.widen() : actual;
        return;
      }
      slots[n] = widen ? actual.widen() : actual;
      return;
    }
    default: return;  // named arguments are not unified
  }
}

}  // namespace

void unify_with(Type pattern, Type actual, Slots& slots, bool widen, Slots* partial) {
  // The memo must not outlive this call, because a recorded pair is settled only for these slots
  // and this `widen`.
  PairMemo<bool> seen;
  unify_pair(pattern, actual, slots, widen, seen, partial);
}

namespace {

// `budget` bounds the walk: types that share subtrees (aliases that double
// at every step) would otherwise be walked once per path.
void gather_pair(Type pattern, Type actual, Slots& slots, size_t& budget) {
  // An exhausted budget ends the walk quietly, and the slots keep what was gathered so far. An
  // `actual` that is only partly unknown passes, unlike in `unify_pair`.
  if (budget == 0 || !pattern.has_var() || actual.is(Kind::Unknown) || actual.has_var()) return;
  --budget;
  // A variable takes the union whole, and a pattern union first splits into its own members. Any
  // other pattern meets the members in turn: {a: variable 0} against {a: Int} | {a: String}
  // collects Int | String in slot 0.
  if (actual.is(Kind::Union) && !pattern.is(Kind::Var) && !pattern.is(Kind::Union)) {
    for (Type m : actual.members()) gather_pair(pattern, m, slots, budget);
    return;
  }
  auto pairwise = [&](std::span<const Type> ps, std::span<const Type> as) {
    // Lists of different length bind nothing at all, which is also the only check on the argument
    // count of a `Ctor`.
    if (ps.size() != as.size()) return;
    for (size_t i = 0; i < ps.size(); ++i) gather_pair(ps[i], as[i], slots, budget);
  };
  switch (pattern.kind()) {
    case Kind::Var: {
      uint32_t n = pattern.var_index();
      if (n >= slots.size()) return;
      Type t = actual.widen();
      // A filled slot grows instead of refusing the newcomer, the opposite of the first-wins rule
      // in `unify_pair`.
      slots[n] = slots[n] ? Type::union_of({*slots[n], t}) : t;
      return;
    }
    case Kind::Union:
      for (Type m : pattern.members()) gather_pair(m, actual, slots, budget);
      return;
    case Kind::Record:
      if (!actual.is(Kind::Record) || actual.field_names().size() != pattern.field_names().size()) return;
      // All names are checked before any field is walked, so a mismatch in the last one leaves the
      // slots untouched.
      for (size_t i = 0; i < pattern.field_names().size(); ++i)
        if (pattern.field_names()[i] != actual.field_names()[i]) return;
      pairwise(pattern.field_types(), actual.field_types());
      return;
    case Kind::Ctor:
      if (actual.is(Kind::Ctor) && actual.ctor_kind() == pattern.ctor_kind()) pairwise(pattern.args(), actual.args());
      return;
    default: return;  // functions and nominal instances bind as `unify_with` binds them
  }
}

}  // namespace

void gather_members(Type pattern, Type actual, Slots& slots) {
  // One count is shared by reference through the whole recursion, so it limits the total number of
  // pairs walked, not the depth.
  size_t budget = 4096;
  gather_pair(pattern, actual, slots, budget);
}

Type substitute_slots(Type t, const Slots& slots) {
  return rebuild(
      t, WalkRules{}, [](Type n) { return !n.has_var(); },
      [&](Type n) -> std::optional<Type> {
        if (!n.is(Kind::Var)) return std::nullopt;
        uint32_t i = n.var_index();
        // A variable that is unbound or lies beyond the table stays as it is. With slot 0 holding
        // an array of variable 1 and slot 1 holding Int, variable 0 becomes the array of variable
        // 1, not of Int.
        if (i < slots.size() && slots[i]) return *slots[i];
        return n;
      });
}

void collect_vars_into(Type t, std::vector<uint32_t>& vars) {
  if (!t.has_var()) return;
  // Preorder, left to right, each distinct node once: first occurrences keep
  // their order because a repeated subtree adds nothing new.
  visit_once(t, [&](Type n) {
    if (!n.has_var()) return false;
    // The search also covers what `vars` held on entry, so calls on several types in turn build
    // one list without duplicates.
    if (n.is(Kind::Var) && std::find(vars.begin(), vars.end(), n.var_index()) == vars.end())
      vars.push_back(n.var_index());
    return true;
  });
}

Type remap_vars(Type t, const std::vector<uint32_t>& vars) {
  return rebuild(
      t, WalkRules{false, true, true}, [](Type n) { return !n.has_var(); },
      [&](Type n) -> std::optional<Type> {
        if (!n.is(Kind::Var)) return std::nullopt;
        // With `vars` = [7, 3], variable 7 becomes 0 and variable 3 becomes 1. An unlisted
        // variable would not be caught: it would get the number 2, the size of the list.
        auto it = std::find(vars.begin(), vars.end(), n.var_index());
        return Type::var(static_cast<uint32_t>(it - vars.begin()));
      });
}

bool contains_var_index(Type t, uint32_t index) {
  if (!t.has_var()) return false;
  bool found = false;
  visit_once(t, [&](Type n) {
    // Returning false only keeps the walk out of this node's children. Once `found` is set, nodes
    // still to be visited fall through here at once.
    if (found || !n.has_var()) return false;
    if (n.is(Kind::Var) && n.var_index() == index) found = true;
    return !found;
  });
  return found;
}

Type renumber_walk(uint32_t& next_var, Type t, RenumberMap& map) {
  return rebuild(
      t, WalkRules{false, false, true}, [](Type n) { return !n.has_var(); },
      [&](Type n) -> std::optional<Type> {
        if (!n.is(Kind::Var)) return std::nullopt;
        // Looking in the map first gives repeated variables the same fresh number, also across
        // several types renumbered with one map.
        for (auto [from, to] : map)
          if (from == n.var_index()) return Type::var(to);
        // With `next_var` at 5 the new variable is FRESH_VAR_BASE + 5 and the count moves to 6.
        // The base keeps fresh numbers apart from scheme variables, which count from 0, as long as
        // those stay below it.
        uint32_t fresh = next_var + FRESH_VAR_BASE;
        ++next_var;
        map.emplace_back(n.var_index(), fresh);
        return Type::var(fresh);
      });
}

Type skolems_to_vars(Type t, const SkolemMap& map) {
  return rebuild(
      t, WalkRules{}, [](Type n) { return !n.has_param(); },
      [&](Type n) -> std::optional<Type> {
        if (!n.is(Kind::Param)) return std::nullopt;
        // The first entry for an id decides, and a parameter not listed stays rigid.
        for (auto [id, var] : map)
          if (id == n.param_id()) return Type::var(var);
        return n;
      });
}

Type unknown_for_vars(Type t) {
  return rebuild(
      t, WalkRules{}, [](Type n) { return !n.has_var(); },
      [](Type n) -> std::optional<Type> {
        // No slots are consulted, so bound variables are erased as well; to keep their bindings,
        // run `substitute_slots` first.
        if (n.is(Kind::Var)) return Type::unknown();
        return std::nullopt;
      });
}

}  // namespace quarn::check
