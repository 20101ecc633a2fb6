// Subtyping, type queries and projections, unification and the variable
// rewrites.
#include <gtest/gtest.h>

#include "check_support.h"
#include "quarn_check/queries.h"
#include "quarn_check/subtype.h"
#include "quarn_check/unify.h"

namespace quarn::check {
namespace {

using namespace testing;

// A pair of types and the answer expected for `sub` against `sup`, in that direction only. The
// same struct serves the strict relation and the looser `may_be_subtype`.
struct SubCase {
  Type sub, sup;
  bool expected;
};

TEST(Subtype, RulesInOrder) {
  // An empty union is below everything because it has no member that could fail, while a union on
  // the left needs each member to fit. Functions turn round for parameters: `(int) -> 1` is below
  // `(1) -> int`, since `int` accepts `1` and the result `1` is an `int`. A rest parameter must be
  // present on both sides or on neither, and it is contravariant too.
  const SubCase cases[] = {
      {Q(), arr(I()), true},
      {map(S(), I()), Q(), true},
      {opt(Q()), opt(I()), true},    // Option is covariant
      {arr(Q()), arr(I()), false},   // Array is invariant: `?` matches only `?`
      {arr(lit(1)), arr(I()), false},
      {set(lit(1)), set(I()), false},
      {map(S(), lit(1)), map(S(), I()), false},
      {range(lit(1)), range(I()), false},
      {result(lit(1), lits("e")), result(I(), S()), true},
      {lit(1), I(), true},
      {lit(1), uni({I(), S()}), true},
      {lit(1), F(), false},
      {null(), S(), false},
      {I(), F(), false},  // no primitive below another
      {I(), lit(1), false},
      {uni({I(), lit(1)}), I(), true},
      {Type::union_of(std::span<const Type>{}), named("Anything"), true},
      {rec({{"a", lit(1)}}), rec({{"a", I()}}), true},
      {rec({{"a", I()}, {"b", I()}}), rec({{"b", I()}, {"a", I()}}), false},  // positional
      {rec({{"a", I()}, {"b", I()}}), rec({{"a", I()}}), false},              // no width subtyping
      {fn({I()}, std::nullopt, lit(1)), fn({lit(1)}, std::nullopt, I()), true},
      {fn({lit(1)}, std::nullopt, I()), fn({I()}, std::nullopt, I()), false},  // contravariant parameters
      {fn({}, I(), I()), fn({}, std::nullopt, I()), false},
      {fn({}, std::nullopt, I()), fn({}, I(), I()), false},
      {fn({}, I(), I()), fn({}, lit(1), I()), true},
      {var(0), var(0), true},
      {var(0), var(1), false},
      {var(0), I(), false},
      {var(0), uni({var(0), I()}), true},
      {var(0), uni({Q(), I()}), true},
      {inst(Kind::RecordInst, "A"), inst(Kind::RecordInst, "A"), true},
      {inst(Kind::RecordInst, "A"), inst(Kind::RecordInst, "B"), false},
      {named("T"), named("T", {I()}), false},
  };
  for (const SubCase& c : cases)
    EXPECT_EQ(is_subtype(c.sub, c.sup), c.expected) << display(c.sub) << " <: " << display(c.sup);
}

// The parts a type knows must fit; its unknown parts fit anything.
TEST(Subtype, MayFitOnceTheUnknownPartsAreKnown) {
  // Unknown parts never excuse a wrong shape: `Map<?, ?>` does not fit a set, and two parameters
  // do not fit one. Known parts still count, so a result with error type `int` fails against error
  // type `string` even though its other part is `?`. Against a union one fitting member is enough.
  const SubCase cases[] = {
      {arr(Q()), arr(I()), true},  // invariant, yet `?` may be `int`
      {arr(arr(Q())), arr(arr(S())), true},
      {arr(Q()), I(), false},
      {arr(arr(Q())), arr(I()), false},
      {opt(Q()), I(), false},
      {opt(Q()), opt(I()), true},
      {opt(Q()), uni({I(), opt(S())}), true},
      {opt(Q()), uni({I(), S()}), false},
      {map(Q(), Q()), set(I()), false},
      {result(Q(), S()), result(I(), S()), true},
      {result(Q(), I()), result(I(), S()), false},
      {fn({Q()}, std::nullopt, Q()), I(), false},
      {fn({Q()}, std::nullopt, Q()), fn({I()}, std::nullopt, S()), true},
      {fn({Q(), Q()}, std::nullopt, Q()), fn({I()}, std::nullopt, S()), false},
      {rec({{"a", Q()}}), rec({{"a", I()}}), true},
      {rec({{"a", Q()}}), rec({{"b", I()}}), false},
      {uni({I(), arr(Q())}), uni({I(), arr(S())}), true},
      {uni({I(), arr(Q())}), I(), false},
      {inst(Kind::EnumInst, "Maybe", {Q()}), inst(Kind::EnumInst, "Maybe", {I()}), true},
      {inst(Kind::EnumInst, "Maybe", {Q()}), inst(Kind::EnumInst, "Other", {I()}), false},
      {arr(Q()), named("Opaque"), true},  // an opaque name is not seen into
      {lit(1), I(), true},
      {S(), I(), false},  // no unknown part: `is_subtype` decides
  };
  for (const SubCase& c : cases)
    EXPECT_EQ(may_be_subtype(c.sub, c.sup), c.expected) << display(c.sub) << " may be below " << display(c.sup);
}

TEST(Queries, Searches) {
  // `?` and a type variable are different things: each of these two searches finds one and passes
  // over the other.
  EXPECT_FALSE(type_has_var(Q()));
  EXPECT_TRUE(type_has_var(opt(var(0))));
  EXPECT_TRUE(contains_true_unknown(Q()));
  EXPECT_FALSE(contains_true_unknown(opt(var(0))));
  EXPECT_TRUE(contains_rigid(arr(named("T"))));
  EXPECT_TRUE(contains_rigid(fn({}, std::nullopt, param("T", 1))));
  // Looks only at the type itself or at the members of a union, so a rigid name inside an array
  // does not count, whereas `contains_rigid` above finds it at depth.
  EXPECT_FALSE(is_rigid_or_union_rigid(arr(named("T"))));
  EXPECT_TRUE(is_rigid_or_union_rigid(uni({param("T", 1), null()})));
  // Here `?` and a type parameter both count, at any depth shown.
  EXPECT_TRUE(type_has_schema_variable(rec({{"a", Q()}})));
  EXPECT_FALSE(type_has_schema_variable(rec({{"a", I()}, {"b", S()}})));
  EXPECT_TRUE(type_has_schema_variable(arr(param("T", 1))));
}

TEST(Queries, Projections) {
  const uint32_t ids[] = {7};
  Type p7 = param("MemberOf<T, x>", 7, "projection:MemberOf<T, x>");
  Type p8 = param("ElemOf<U>", 8, "projection:ElemOf<U>");
  Type u = uni({p7, p8, I()});
  EXPECT_TRUE(contains_projection(u, ids));
  // Projections are selected by id, so `p8` is not found while only 7 is listed.
  EXPECT_FALSE(contains_projection(arr(p8), ids));
  // `p7` turns into `?` and `p8` stays. The expected union lists its members in another order and
  // still compares equal.
  EXPECT_EQ(strip_projections(u, ids), uni({I(), p8, Q()}));
  // several stripped members collapse into one `?`
  const uint32_t both[] = {7, 8};
  EXPECT_EQ(strip_projections(uni({p7, p8, I()}), both), uni({I(), Q()}));
}

TEST(Queries, UnwrapOptional) {
  // With `null` removed a single member remains, and it comes back as that type, not as a union of
  // one.
  EXPECT_EQ(unwrap_optional(uni({S(), null()})), S());
  EXPECT_EQ(unwrap_optional(uni({I(), S(), null()})), uni({I(), S()}));
  EXPECT_EQ(unwrap_optional(opt(I())), I());
  // Nothing is left once `null` is taken away, so there is no result, just as for types that were
  // not optional.
  EXPECT_EQ(unwrap_optional(null()), std::nullopt);
  EXPECT_EQ(unwrap_optional(I()), std::nullopt);
  EXPECT_EQ(unwrap_optional(Q()), std::nullopt);
}

TEST(Queries, Overlap) {
  // Element types do not separate two arrays: the empty array belongs to both.
  EXPECT_TRUE(type_overlap(arr(I()), arr(S())));
  EXPECT_FALSE(type_overlap(map(I(), I()), arr(I())));
  EXPECT_TRUE(type_overlap(lit(1), I()));
  EXPECT_FALSE(type_overlap(I(), S()));
  EXPECT_TRUE(type_overlap(Q(), rec({{"a", I()}})));
  EXPECT_TRUE(type_overlap(uni({I(), S()}), lits("x")));
  // Records need the same field names in the same positions and an overlap in each field, so one
  // disjoint field is enough to separate them.
  EXPECT_FALSE(type_overlap(rec({{"a", I()}}), rec({{"a", S()}})));
  EXPECT_FALSE(type_overlap(rec({{"a", I()}, {"b", I()}}), rec({{"b", I()}, {"a", I()}})));
  EXPECT_TRUE(type_overlap(rec({{"a", lit(1)}, {"b", S()}}), rec({{"a", I()}, {"b", lits("s")}})));
}

TEST(Unify, BindsOnce) {
  // A slot is addressed by the variable's index and stays empty until it is bound.
  Slots slots(1);
  unify_with(var(0), arr(Q()), slots, false);
  EXPECT_FALSE(slots[0]);  // `?` is never bound
  unify_with(var(0), arr(var(0)), slots, false);
  EXPECT_FALSE(slots[0]);  // occurs check
  // The two attempts above left the slot empty, so this is its first binding. The array holds a
  // different variable, which the occurs check allows.
  unify_with(var(0), arr(var(1)), slots, false);
  EXPECT_EQ(slots[0], arr(var(1)));

  Slots first(1);
  unify_with(var(0), I(), first, false);
  unify_with(var(0), S(), first, false);
  EXPECT_EQ(first[0], I());  // the first binding wins

  // The last argument decides whether a literal is widened when bound: `5` is stored as `int` with
  // `true` and as the literal itself with `false`.
  Slots widened(1), exact(1);
  unify_with(var(0), lit(5), widened, true);
  unify_with(var(0), lit(5), exact, false);
  EXPECT_EQ(widened[0], I());
  EXPECT_EQ(exact[0], lit(5));

  Slots none(1);
  unify_with(var(3), I(), none, false);  // past the table: never bound
  unify_with(named("T", {var(0)}), named("T", {I()}), none, false);  // named arguments are skipped
  EXPECT_FALSE(none[0]);
}

TEST(Unify, ShapesAndNoRollback) {
  Slots slots(3);
  // The parameter counts differ, two against three. The common ones are still unified and so is
  // the result; the extra `bool` is ignored.
  unify_with(fn({var(0), var(1)}, std::nullopt, var(2)), fn({I(), S(), B()}, std::nullopt, F()), slots, false);
  EXPECT_EQ(slots[0], I());
  EXPECT_EQ(slots[1], S());
  EXPECT_EQ(slots[2], F());

  Slots rec_slots(2);
  // Fields are taken in order: `a` matches and binds, then `b` meets `c` and its variable stays
  // empty.
  unify_with(rec({{"a", var(0)}, {"b", var(1)}}), rec({{"a", I()}, {"c", S()}}), rec_slots, false);
  EXPECT_EQ(rec_slots[0], I());
  EXPECT_FALSE(rec_slots[1]);
  Slots short_rec(1);
  // With unequal field counts nothing is bound, not even for the shared `a`.
  unify_with(rec({{"a", var(0)}, {"b", I()}}), rec({{"a", I()}}), short_rec, false);
  EXPECT_FALSE(short_rec[0]);

  // a binding made before a mismatch elsewhere stays
  Slots partial(2);
  unify_with(arr(rec({{"a", var(0)}})), arr(rec({{"a", I()}})), partial, false);
  unify_with(map(var(1), I()), arr(S()), partial, false);
  EXPECT_EQ(partial[0], I());
  EXPECT_FALSE(partial[1]);

  Slots inst_slots(1);
  // Arguments of an enum instance are unified, unlike those of a named type.
  unify_with(inst(Kind::EnumInst, "L", {var(0)}), inst(Kind::EnumInst, "L", {S()}), inst_slots, false);
  EXPECT_EQ(inst_slots[0], S());
}

TEST(Unify, SubstituteOnce) {
  Slots slots{I()};
  // Substitution gives `int | int`, which collapses to plain `int`.
  EXPECT_EQ(substitute_slots(uni({var(0), I()}), slots), I());
  Slots two{I(), S()};
  // An index past the table leaves the variable as it is.
  EXPECT_EQ(substitute_slots(var(5), two), var(5));
  // the inserted binding is not substituted again
  Slots chained{arr(var(1)), I()};
  EXPECT_EQ(substitute_slots(var(0), chained), arr(var(1)));
}

TEST(Unify, CollectRemapRenumber) {
  std::vector<uint32_t> vars;
  // Variables are collected in order of first appearance, each once: 5, 2, and the second 5 is
  // skipped. The next call goes on with the same list and appends 9.
  collect_vars_into(fn({var(5), var(2)}, std::nullopt, arr(var(5))), vars);
  collect_vars_into(var(9), vars);
  EXPECT_EQ(vars, (std::vector<uint32_t>{5, 2, 9}));
  // A variable's position in the list is its new index, so 9 becomes 2 and 5 becomes 0.
  EXPECT_EQ(remap_vars(map(var(9), var(5)), vars), map(var(2), var(0)));
  EXPECT_TRUE(contains_var_index(rec({{"a", opt(var(4))}}), 4));
  EXPECT_FALSE(contains_var_index(rec({{"a", opt(var(4))}}), 3));

  uint32_t next_var = 3;
  RenumberMap map_;
  // The new index is 1048576 plus the counter's value 3. The map remembers it, so both uses of
  // `var(0)` stay the same variable and the counter advances only once, to 4.
  Type t = renumber_walk(next_var, fn({var(0)}, std::nullopt, var(0)), map_);
  EXPECT_EQ(t, fn({var(1048579)}, std::nullopt, var(1048579)));
  EXPECT_EQ(next_var, 4u);
  Type e = inst(Kind::EnumInst, "L", {var(0)});
  // The enum instance comes back unchanged although the map already has an entry for `var(0)`: the
  // walk does not rewrite its arguments.
  EXPECT_EQ(renumber_walk(next_var, e, map_), e);
}

TEST(Unify, RigidAndUnknownRewrites) {
  SkolemMap skolems{{7, 0}, {7, 1}};
  // Id 7 is entered twice and becomes `var(0)`, the first entry. Id 8 has no entry and stays
  // rigid.
  EXPECT_EQ(skolems_to_vars(arr(uni({param("T", 7), param("U", 8)})), skolems),
            arr(uni({param("U", 8), var(0)})));
  // Both members become `?` and the union collapses to one `?`.
  EXPECT_EQ(unknown_for_vars(uni({var(0), var(1)})), Q());
  EXPECT_EQ(unknown_for_vars(rec({{"a", var(0)}, {"b", I()}})), rec({{"a", Q()}, {"b", I()}}));
}

}  // namespace
}  // namespace quarn::check
