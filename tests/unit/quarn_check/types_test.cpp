// Checker types: display form, canonical order, interning, canonical unions
// and widening.
#include <gtest/gtest.h>

#include <algorithm>

#include "check_support.h"

namespace quarn::check {
namespace {

using namespace testing;

// Pins down the visible behaviour of `Type`: how it prints, when two types are the same node, how
// `compare` ranks them, and what unions, `widen` and `has_unknown` give back. Types are built with
// the short helpers of check_support.h and then compared either as nodes or by their `display`
// text. The two comparisons are not interchangeable: types that differ as nodes can print alike,
// so a test of identity has to use the nodes.
TEST(TypeDisplay, EveryShape) {
  // Text in a literal is printed as it stands: inner quotes and a backslash get no further
  // escaping, and a float keeps its trailing zero. A parameter prints without its id, so
  // `param("T", 7)` is just `T`.
  const std::pair<Type, std::string_view> cases[] = {
      {I(), "int"},
      {Unit(), "()"},
      {Type::union_of(std::span<const Type>{}), ""},
      {rec({}), "{  }"},
      {rec({{"a", I()}, {"b", S()}}), "{ a: int, b: string }"},
      {fn({}, I(), B()), "(...int) -> bool"},
      {fn({S()}, I(), B()), "(string, ...int) -> bool"},
      {fn({I(), S()}, std::nullopt, Unit()), "(int, string) -> ()"},
      {range(I()), "range"},
      {Type::ctor(CtorKind::Array, {}), "Array<>"},
      {map(S(), arr(opt(I()))), "Map<string, Array<Option<int>>>"},
      {result(I(), S()), "Result<int, string>"},
      {lits("say \"hi\"\\n"), "\"say \"hi\"\\n\""},
      {lit(-5), "-5"},
      {litf("1.50"), "1.50"},
      {Type::lit_bool(false), "false"},
      {null(), "null"},
      {Type::error_var(), "?4294967295"},
      {var(3), "?3"},
      {Q(), "?"},
      {named("m.T", {I()}), "m.T<int>"},
      {param("T", 7), "T"},
      {inst(Kind::RecordInst, "Pair", {I(), S()}), "Pair<int, string>"},
      {inst(Kind::EnumInst, "Color"), "Color"},
      {leaf(Kind::JsonValue), "JSONValue"},
      {leaf(Kind::TomlValue), "TOMLValue"},
      {leaf(Kind::Url), "URL"},
      {leaf(Kind::Template), "template"},
      // no parentheses: a union of functions and a function returning a union print alike
      {uni({fn({}, std::nullopt, I()), S()}), "string | () -> int"},
  };
  for (const auto& [t, text] : cases) EXPECT_EQ(display(t), text);
}

TEST(TypeDisplay, LongDisplaysAreCutWithAnEllipsis) {
  // A record that doubles at every step displays exponentially long text.
  Type t = I();
  // Each round adds one record that refers to the previous one twice, so the type stays small
  // while its text more than doubles. After 64 rounds the full text would hold 2^64 copies of
  // `int`, so `display` has to stop at the limit while printing, not trim a finished string.
  for (int i = 0; i < 64; ++i) t = rec({{"a", t}, {"b", t}});
  std::string text = display(t);
  // The limit counts the kept text alone; the three dots come on top of it.
  EXPECT_EQ(text.size(), DISPLAY_LIMIT + 3);
  EXPECT_EQ(text.substr(text.size() - 3), "...");
  // With a limit of 5, `{ a: int }` keeps the five characters `{ a: ` and then gets the dots.
  EXPECT_EQ(display(rec({{"a", I()}}), 5), "{ a: ...");
}

TEST(TypeIdentity, EqualTypesAreOneNode) {
  EXPECT_EQ(map(S(), I()), map(S(), I()));
  EXPECT_EQ(map(S(), I()).hash(), map(S(), I()).hash());
  // Float literals are told apart by their text, not by their numeric value.
  EXPECT_NE(litf("1.5"), litf("1.50"));
  EXPECT_NE(param("T", 1), param("T", 2));
  EXPECT_EQ(display(param("T", 1)), display(param("T", 2)));
  EXPECT_NE(param("T", 1, "a"), param("T", 1, "b"));
  // Field order is part of a record's identity.
  EXPECT_NE(rec({{"a", I()}, {"b", I()}}), rec({{"b", I()}, {"a", I()}}));
  // One fixed `int` parameter is not the same as an `int` rest parameter with no fixed ones.
  EXPECT_NE(fn({I()}, std::nullopt, I()), fn({}, I(), I()));
  EXPECT_NE(inst(Kind::RecordInst, "A"), inst(Kind::EnumInst, "A"));
  size_t before = interned_count();
  Type again = map(S(), arr(I()));
  (void)again;
  Type twice = map(S(), arr(I()));
  EXPECT_EQ(again, twice);
  // Only `Array<int>` and the map around it can be new here, and the second build must add
  // nothing. The bound is an upper one because either node may have been interned earlier.
  EXPECT_LE(interned_count(), before + 2);
}

// Each row sorts strictly before the next.
TEST(TypeOrder, CanonicalOrderIsTotalAndFixed) {
  // Ids rank as numbers: `?2` comes before `?10`, which a comparison by text would reverse.
  const Type ascending[] = {
      I(),
      S(),
      Unit(),
      lits("a"),
      lits("b"),
      lit(-3),
      lit(1),
      litf("10.0"),  // by text: "10.0" < "9.5"
      litf("9.5"),
      Type::lit_bool(false),
      Type::lit_bool(true),
      null(),
      uni({I(), S()}),
      rec({}),
      rec({{"a", I()}}),
      arr(I()),
      map(I(), I()),
      fn({}, std::nullopt, I()),
      fn({}, I(), I()),  // an absent rest sorts first
      fn({I()}, std::nullopt, I()),
      named("A"),
      named("A", {I()}),
      param("T", 2, "b"),
      param("T", 10, "a"),  // name, then id, then owner
      param("U", 1, "a"),
      leaf(Kind::Template),
      leaf(Kind::RoundingMode),
      inst(Kind::EnumInst, "Z"),
      inst(Kind::RecordInst, "A"),
      inst(Kind::NewtypeInst, "A"),
      Q(),
      var(2),
      var(10),
      Type::error_var(),
  };
  const size_t n = std::size(ascending);
  // Every pair is compared in both directions, not only neighbours, so an order that is not
  // transitive or not antisymmetric fails too.
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(compare(ascending[i], ascending[i]), 0);
    for (size_t j = i + 1; j < n; ++j) {
      EXPECT_LT(compare(ascending[i], ascending[j]), 0) << display(ascending[i]) << " vs " << display(ascending[j]);
      EXPECT_GT(compare(ascending[j], ascending[i]), 0);
    }
  }
}

TEST(TypeUnion, CanonicalForm) {
  EXPECT_EQ(display(Type::union_of(std::span<const Type>{})), "");
  EXPECT_EQ(Type::union_of({I()}), I());
  EXPECT_EQ(Type::union_of({I(), I()}), I());
  EXPECT_EQ(display(uni({S(), I()})), "int | string");
  // A literal is not absorbed by its primitive: `int` and `1` stay two members.
  EXPECT_EQ(display(uni({lit(1), I()})), "int | 1");
  // one level of flattening, canonical order, duplicates removed
  Type ab = uni({named("B"), named("A")});
  EXPECT_EQ(display(uni({ab, named("C"), named("A")})), "A | B | C");
  EXPECT_EQ(uni({named("C"), ab}), uni({named("A"), named("B"), named("C")}));
  EXPECT_EQ(display(uni({Q(), I(), var(0)})), "int | ? | ?0");
}

TEST(TypeWiden, ShallowAndNullKept) {
  EXPECT_EQ(lits("a").widen(), S());
  EXPECT_EQ(lit(1).widen(), I());
  EXPECT_EQ(litf("1.0").widen(), F());
  EXPECT_EQ(Type::lit_bool(true).widen(), B());
  EXPECT_EQ(null().widen(), null());
  Type u = uni({lit(1), lit(2)});
  // Widening does not reach into a union, so `1 | 2` stays as it is; the array below keeps its
  // literal element likewise.
  EXPECT_EQ(u.widen(), u);
  EXPECT_EQ(arr(lit(1)).widen(), arr(lit(1)));
}

TEST(TypeFlags, UnknownPartsWithoutWalking) {
  EXPECT_TRUE(opt(var(0)).has_unknown());
  EXPECT_TRUE(fn({}, rec({{"a", Q()}}), I()).has_unknown());
  EXPECT_TRUE(inst(Kind::RecordInst, "P", {var(1)}).has_unknown());
  // A rigid parameter counts as known; unknowns and inference variables are what set the flag in
  // the cases above.
  EXPECT_FALSE(uni({param("T", 1), I(), leaf(Kind::Date)}).has_unknown());
}

}  // namespace
}  // namespace quarn::check
