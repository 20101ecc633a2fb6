// Inference variables: the substitution table, one-way structural
// unification that fills it, substitution that applies it, and the rewrites
// that renumber variables, turn rigid parameters into variables and erase
// leftover variables into `?`. None reports a diagnostic.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "quarn_check/type.h"

namespace quarn::check {

// One optional binding per variable, indexed by variable number.
using Slots = std::vector<std::optional<Type>>;

// Binds the variables of `pattern` so that it matches `actual`. Never fails:
// mismatched parts are skipped, the first binding of a slot wins and nothing
// is rolled back. A part of `actual` that is known only in part (`Option<?>`
// from `Some([])`) binds nothing; given `partial`, it is noted there, first
// one wins, as the shape the variable is known to have.
void unify_with(Type pattern, Type actual, Slots& slots, bool widen, Slots* partial = nullptr);

// What each member of a union in `actual` would bind in `pattern`, where the
// pattern wants one shape there (an array of records given an array whose
// records differ): each variable collects the union of what the members
// give it, known in part too, into its empty slot. Nothing is refused; the
// shapes serve the gates of a call whose result stays unjudged.
void gather_members(Type pattern, Type actual, Slots& slots);

// Replaces each bound variable by its binding, once (bindings are not
// substituted again).
Type substitute_slots(Type t, const Slots& slots);

// Appends the type's variables not yet listed, in order of first occurrence.
void collect_vars_into(Type t, std::vector<uint32_t>& vars);
// Renumbers every variable to its position in `vars` (which must list it);
// unions keep their member order.
Type remap_vars(Type t, const std::vector<uint32_t>& vars);
bool contains_var_index(Type t, uint32_t index);

// Gives a type fresh variables, consistently within one map; `next_var` is
// the checker's count of fresh variables issued so far. Instance arguments
// keep their numbers.
using RenumberMap = std::vector<std::pair<uint32_t, uint32_t>>;
Type renumber_walk(uint32_t& next_var, Type t, RenumberMap& map);

// Rigid parameters listed by id become their paired variables.
using SkolemMap = std::vector<std::pair<uint32_t, uint32_t>>;
Type skolems_to_vars(Type t, const SkolemMap& map);

// Every variable becomes `?`.
Type unknown_for_vars(Type t);

// A type that binds the variables of a scheme being applied (a call, a
// generic value, a generic function passed as a value) from outside it: the
// expected type, an argument's or the piped value's type. Variables in it
// belong to its giver: an enclosing application that has not bound them yet
// (and the lambda parameters typed from it), or a body whose types are still
// being inferred. Every scheme numbers its variables from 0, so read as the
// applied scheme's own they would alias unrelated ones; they become `?`,
// which binds nothing, and the known rest of the type still binds. A bare
// variable so gives no hint.
inline Type application_hint(Type outside) { return outside.has_var() ? unknown_for_vars(outside) : outside; }

}  // namespace quarn::check
