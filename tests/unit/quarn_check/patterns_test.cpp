// Pattern binding over small modules: what each pattern kind binds, what it
// reports and what it covers, arm-level bare names, or-patterns, and the
// missing-case texts of a merged coverage.
#include <gtest/gtest.h>

#include "pattern_support.h"

namespace quarn::check {
namespace {

using namespace testing;

// `Rect`, `Circle` and `Empty` carry two, one and no payloads, which gives the arity rows each
// count to get wrong. `Meters` and `Feet` both wrap `float`, so rejecting `Feet(v)` against
// `Meters` shows that newtypes are told apart by declaration and not by the wrapped type.
constexpr std::string_view kDecls =
    "enum Shape { Circle(float), Rect(float, float), Empty }\n"
    "enum Pair<T> { Both(T, T), One(T) }\n"
    "record Point { x: int, y: int }\n"
    "record Line { a: int }\n"
    "record Box<T> { v: T }\n"
    "newtype Meters = float\n"
    "newtype Feet = float\n";

struct Row {
  const char* name;
  std::string annotation;
  std::vector<std::string> patterns;
  // The full list in report order: each line holds the code, the source text the report points at,
  // then the message. An empty list asserts that binding stays silent.
  Lines diagnostics;
  std::vector<std::pair<std::string, std::string>> bound;  // name, type
  // When set, a bare name standing as the whole arm is looked up among the variants of an enum
  // scrutinee; otherwise it binds the value. `x` against `Shape` is an error in the first case and
  // a binding of type `Shape` in the second.
  bool arm_level = false;
};

// Builds a new checker for each row, so no scope or diagnostic carries over to the next. Names a
// row does not list in `bound` go unchecked.
void run(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Patterns p(kDecls, r.annotation, r.patterns);
    p.bind(r.arm_level);
    EXPECT_EQ(p.diagnostics(), r.diagnostics);
    for (const auto& [name, type] : r.bound) EXPECT_EQ(p.type_of(name), type) << name;
  }
}

// A typed pattern binds the part of the scrutinee its annotation admits: `x: int | string` against
// `int` gives `int`, and `x: string` against `int | string` gives `string`. With no overlap the
// mismatch is reported and the name keeps the annotated type, so `x: string` against `int` still
// binds `string`.
TEST(PatternBinding, BindingsLiteralsAndTypedPatterns) {
  run({
      {"bare name at arm level that is no variant", "Shape", {"x"},
       {"QRN5001 `x` `x` is not a variant of enum `Shape` (use `_` for a catch-all)"}, {{"x", "unbound"}}, true},
      {"near miss gets a suggestion first", "Shape", {"Circl"},
       {"QRN5001 `Circl` `Circl` is not a variant of enum `Shape`; did you mean `Circle`? (use `_` for a catch-all)"},
       {}, true},
      {"the same name in a sub-pattern or a let binds", "Shape", {"x"}, {}, {{"x", "Shape"}}},
      {"payload-less variant binds nothing", "Shape", {"Empty"}, {}, {{"Empty", "unbound"}}, true},
      {"two-payload variant named bare", "Shape", {"Rect"},
       {"QRN5004 `Rect` enum variant `Shape.Rect` carries 2 payloads — write `case Rect(_, _)` to match it"}, {},
       true},
      {"one-payload variant named bare", "Shape", {"Circle"},
       {"QRN5004 `Circle` enum variant `Shape.Circle` carries 1 payload — write `case Circle(_)` to match it"}, {},
       true},
      {"literal that can never match", "int", {"\"a\""}, {"QRN5001 `\"a\"` this pattern can never match `int`"}, {}},
      {"literal against an undecidable type", "Point", {"\"a\""}, {}, {}},
      {"a range pattern matches integers only", "string", {"1..5"},
       {"QRN5001 `1..5` this range pattern can never match `string`: a range matches `int` values only — test the "
        "value in a guard instead (`case x if …`)"},
       {}},
      {"a range pattern against a union holding integers", "int | string", {"1..5"}, {}, {}},
      {"typed pattern narrows a union", "int | string", {"x: string"}, {}, {{"x", "string"}}},
      {"typed pattern wider than the scrutinee", "int", {"x: int | string"}, {}, {{"x", "int"}}},
      {"typed pattern against a nullable union", "int | string | null", {"x: int | null"}, {},
       {{"x", "int | null"}}},
      {"typed pattern that can never match", "int", {"x: string"},
       {"QRN5001 `x: string` this pattern can never match `int`"}, {{"x", "string"}}},
  });
}

// A name bound in several alternatives gets the union of its types, but those types must be linked
// by overlap. `int` and `string` alone are reported; a third alternative of type `int | string`
// overlaps both, and the report goes away. Byte order puts `B` before `a`, although `a` comes
// first in the source. A name repeated within one pattern is an error, and the later binding
// stays, here `string`.
TEST(PatternBinding, OrPatterns) {
  run({
      {"a name missing from one alternative", "Option<int>", {"Some(x) | None"},
       {"QRN5710 `Some(x)` or-pattern alternatives must bind the same names — `x` is bound in one alternative but "
        "not another"},
       {{"x", "int"}}},
      {"types that never overlap", "Result<int, string>", {"Ok(x) | Err(x)"},
       {"QRN5711 `Ok(x)` binding `x` has type `int` in one or-pattern alternative and `string` in another"},
       {{"x", "int | string"}}},
      {"a wider alternative links the others", "{ a: int, b: string, c: int | string }",
       {"{ a: x, b: _, c: _ } | { a: _, b: x, c: _ } | { a: _, b: _, c: x }"}, {}, {{"x", "int | string"}}},
      {"names are handled in byte order", "Option<int>", {"Some(a) | Some(B)"},
       {"QRN5710 `Some(B)` or-pattern alternatives must bind the same names — `B` is bound in one alternative but "
        "not another",
        "QRN5710 `Some(a)` or-pattern alternatives must bind the same names — `a` is bound in one alternative but "
        "not another"},
       {{"a", "int"}, {"B", "int"}}},
      {"one name twice in a pattern", "{ a: int, b: string }", {"{ a: x, b: x }"},
       {"QRN5008 `x` `x` is already declared in this scope"}, {{"x", "string"}}},
  });
}

TEST(PatternBinding, OrPatternTypesLinkThroughUnknowns) {
  const std::string alts = "{ a: x, b: _, c: _ } | { a: _, b: x, c: _ } | { a: _, b: _, c: x }";
  Patterns linked("", "int", {alts});
  // Replacing the scrutinee before `bind()` makes the `int` annotation irrelevant. The middle
  // alternative now has the unknown type, which connects `int` with `string`, so nothing is
  // reported.
  linked.scrutinee = rec({{"a", I()}, {"b", Q()}, {"c", S()}});
  linked.bind();
  EXPECT_EQ(linked.diagnostics(), Lines{});
  // Without the unknown, the first type out of reach is reported.
  Patterns apart("", "int", {alts});
  // `int`, `bool` and `string` are pairwise disjoint, yet only the first mismatch, `bool`, is
  // reported rather than one line for each.
  apart.scrutinee = rec({{"a", I()}, {"b", B()}, {"c", S()}});
  apart.bind();
  EXPECT_EQ(apart.diagnostics(),
            Lines{"QRN5711 `{ a: x, b: _, c: _ }` binding `x` has type `int` in one or-pattern alternative and "
                  "`bool` in another"});
  // The report does not cut the merge short: `x` still gets the union of all three alternatives.
  EXPECT_EQ(apart.type_of("x"), "int | string | bool");
}

// After a wrong subpattern count or a constructor that cannot match, the names inside are still
// bound, with the unknown type: `Rect(w)` leaves `w` as `?`. A misspelt variant of a known enum
// differs, since `Circl(r)` leaves `r` unbound. `Some(x)` over `Option<int> | Option<string>`
// joins the payloads to `int | string`.
TEST(PatternBinding, ConstructorPatterns) {
  run({
      {"enum payload", "Shape", {"Circle(r)"}, {}, {{"r", "float"}}},
      {"no such variant", "Shape", {"Circl(r)"},
       {"QRN5001 `Circl(r)` enum `Shape` has no variant `Circl`; did you mean `Circle`?"}, {{"r", "unbound"}}},
      {"too few subpatterns", "Shape", {"Rect(w)"},
       {"QRN5004 `Rect(w)` enum variant `Shape.Rect` takes 2 subpatterns, found 1"}, {{"w", "?"}}},
      {"payload-less variant given one", "Shape", {"Empty(x)"},
       {"QRN5004 `Empty(x)` enum variant `Shape.Empty` takes no subpattern, found 1"}, {}},
      {"too many subpatterns", "Shape", {"Circle(a, b)"},
       {"QRN5004 `Circle(a, b)` enum variant `Shape.Circle` takes 1 subpattern, found 2"}, {}},
      {"generic enum ids carry their arguments", "Pair<int>", {"X(a)"},
       {"QRN5001 `X(a)` enum `Pair<int>` has no variant `X`"}, {}},
      {"Some over a union of options", "Option<int> | Option<string>", {"Some(x)"}, {}, {{"x", "int | string"}}},
      {"Some against int", "int", {"Some(x)"}, {"QRN5001 `Some(x)` this pattern can never match `int`"},
       {{"x", "?"}}},
      {"Some with two subpatterns", "Option<int>", {"Some(a, b)"},
       {"QRN5004 `Some(a, b)` `Some` pattern takes one subpattern"}, {}},
      {"None with one", "Option<int>", {"None(x)"}, {"QRN5004 `None(x)` `None` pattern takes no subpattern"}, {}},
      {"Err binds the error type", "Result<int, string>", {"Err(e)"}, {}, {{"e", "string"}}},
      {"an unknown constructor on int", "int", {"Foo(x)"}, {}, {{"x", "?"}}},
      {"newtype payload", "Meters", {"Meters(v)"}, {}, {{"v", "float"}}},
      {"newtype arity", "Meters", {"Meters(a, b)"},
       {"QRN5004 `Meters(a, b)` newtype `Meters` pattern takes 1 subpattern (the wrapped `float`), found 2"},
       {{"a", "?"}, {"b", "?"}}},
      {"another newtype", "Meters", {"Feet(v)"}, {"QRN5001 `Feet(v)` this `Feet` pattern can never match `Meters`"},
       {{"v", "?"}}},
  });
}

// Literal fields first pick the union members that can match, and the other fields take their
// types from those left: `kind: "circle"` leaves one member, so `r` is `float`. A missing field is
// reported at the field for a single record, but against the whole pattern for a union. When a
// declared head cannot match, its fields keep their declared types, so `Point { x, y }` against
// `Line` still gives `x` as `int`.
TEST(PatternBinding, ListAndRecordPatterns) {
  run({
      {"element and rest", "Array<int>", {"[x, ..rest]"}, {}, {{"x", "int"}, {"rest", "Array<int>"}}},
      {"over a union of arrays", "Array<int> | Array<string>", {"[x, ..rest]"}, {},
       {{"x", "int | string"}, {"rest", "Array<int> | Array<string>"}}},
      {"against int", "int", {"[x, ..rest]"}, {"QRN5001 `[x, ..rest]` this pattern can never match `int`"},
       {{"x", "?"}, {"rest", "?"}}},
      {"a literal field selects a union member",
       "{ kind: \"circle\", r: float } | { kind: \"square\", side: float }", {"{ kind: \"circle\", r }"}, {},
       {{"r", "float"}}},
      {"a field of one member", "{ kind: \"circle\", r: float } | { kind: \"square\", side: float }", {"{ side }"},
       {}, {{"side", "float"}}},
      {"no member has the field", "{ kind: \"circle\", r: float } | { kind: \"square\", side: float }", {"{ z }"},
       {"QRN5001 `{ z }` this pattern can never match `{ kind: \"circle\", r: float } | { kind: \"square\", side: "
        "float }`"},
       {{"z", "?"}}},
      {"structural record without the field", "{ x: int, y: int }", {"{ z }"},
       {"QRN5006 `z` `{ x: int, y: int }` has no field `z`"}, {{"z", "?"}}},
      {"repeated nominal field", "Point", {"Point { x, x }"},
       {"QRN5008 `x` nominal record pattern field `x` is specified more than once"}, {{"x", "int"}}},
      {"undeclared nominal field", "Point", {"Point { z }"}, {"QRN5006 `z` record `Point` has no field `z`"},
       {{"z", "?"}}},
      {"unknown head", "Point", {"Pointt { x }"},
       {"QRN5002 `Pointt` unbound nominal record pattern head `Pointt`; did you mean `Point`?"}, {{"x", "?"}}},
      {"a head that never matches", "Line", {"Point { x, y }"},
       {"QRN5001 `Point { x, y }` this `Point` pattern can never match `Line`"}, {{"x", "int"}}},
      {"generic record instance", "Box<string>", {"Box { v }"}, {}, {{"v", "string"}}},
  });
}

TEST(PatternBinding, RigidScrutineesGetFreshProjections) {
  Patterns p("", "int", {"[x, ..r]", "{ a }", "Some(s)", "Box { v }"});
  // The reset of `before` belongs with this clear: `diagnostics()` starts that many entries in, so
  // a nonzero count left over would point past the end of the emptied list.
  p.checker->former.diagnostics.clear();
  p.before = 0;
  // The same parameter type serves all four patterns and takes the place of the helper's own
  // scrutinee, so the `int` annotation plays no part in these bindings.
  Type t = Type::param("T", 900, "source:0:1:2");
  for (const syntax::Pattern* pat : p.patterns) p.checker->bind_match_pattern_at_inner(*pat, t, false);
  EXPECT_EQ(p.type_of("x"), "ElemOf<T>");
  EXPECT_EQ(p.type_of("r"), "Array<ElemOf<T>>");
  EXPECT_EQ(p.type_of("a"), "FieldOf<T, a>");
  EXPECT_EQ(p.type_of("s"), "PayloadOf<T, Some>");
  // One projection per list pattern, shared by elements and rest.
  const Type* x = p.checker->lookup("x");
  // Compares the types themselves and not just their printed text: the element type inside the
  // rest's array must equal the type bound to `x`.
  const Type* r = p.checker->lookup("r");
  ASSERT_TRUE(x && r);
  EXPECT_EQ(r->args()[0], *x);
  EXPECT_EQ(x->owner(), "projection:ElemOf<T>");
  // Four patterns give three projections: one each for the list, the field and the `Some` payload.
  // `Box` is not declared under the empty prelude, so its head fails to resolve and adds none.
  EXPECT_EQ(p.checker->projections.size(), 3u);
  EXPECT_EQ(p.diagnostics(), Lines{"QRN5002 `Box` unbound nominal record pattern head `Box`"});
}

// Here the prelude declares `Box`, so the head resolves and the failure moves on to the scrutinee:
// a type parameter cannot be shown to be a `Box`. The message therefore differs from the unbound
// head in the test above.
TEST(PatternBinding, NominalHeadAgainstRigidScrutinee) {
  Patterns p(kDecls, "int", {"Box { v }"});
  p.checker->bind_match_pattern_at_inner(*p.patterns[0], Type::param("T", 900, "source:0:1:2"), false);
  EXPECT_EQ(p.diagnostics(),
            Lines{"QRN5001 `Box { v }` a `Box` pattern cannot establish nominal identity for rigid scrutinee type `T`"});
  // The scrutinee is no instance of `Box` that could supply its argument, so `v` stays open and
  // prints as `?0`, not as the plain `?` seen after other failed patterns.
  EXPECT_EQ(p.type_of("v"), "?0");
}

// What a set of guard-free arms leaves out, as a match reports it.
TEST(Coverage, MissingCasesFollowTheTypesOrder) {
  // An empty `missing` means the arms are exhaustive, while "no verdict" means the missing cases
  // cannot be listed, as for `int` with arms `1` and `2`.
  struct Case {
    std::string annotation;
    std::vector<std::string> arms;
    std::string missing;
  };
  // A partly covered variant is reported whole: `Some(true)` and `None` leave `Some`, without
  // naming `false`. Records go one level deeper when they can. For `Box<Shape>`, covering `Circle`
  // and `Empty` leaves exactly `Shape.Rect`, which is named in the field; covering only part of
  // `Rect` leaves no such clean remainder, and the text falls back to `{ … }`. Fields of open
  // types such as `int` show as `_`.
  const Case cases[] = {
      {"bool", {"true", "false"}, ""},
      {"bool", {"true"}, "`false`"},
      {"bool", {}, "`true`, `false`"},
      {"\"a\" | \"b\" | 1", {"\"a\"", "1"}, "`\"b\"`"},
      {"Option<bool>", {"Some(true)", "None"}, "`Some`"},
      {"Option<bool>", {"Some(true)", "None", "Some(false)"}, ""},
      {"Result<int, string>", {"Ok(n)"}, "`Err`"},
      {"Option<int>", {}, "`Some`, `None`"},
      {"Shape", {"Circle(r)", "Rect(w, 1.0)"}, "`Shape.Rect`, `Shape.Empty`"},
      {"Shape", {"Circle(r)", "Rect(w, h)", "Empty"}, ""},
      {"Pair<int>", {"One(x)"}, "`Pair<int>.Both`"},
      {"int", {"1", "2"}, "no verdict"},
      {"Point | Line", {"Point { x }"}, "`Line { … }`"},
      {"Point | \"p\"", {"Point { x, y }"}, "`\"p\"`"},
      {"Meters", {"Meters(1.0)"}, "`Meters(_)`"},
      {"Meters", {"Meters(v)"}, ""},
      {"Point", {"Point { x: 1, y }"}, "`Point { x: _, y: _ }`"},
      {"Box<bool>", {"Box { v: true }"}, "`Box<bool> { v: false }`"},
      {"Box<bool>", {"Box { v: true }", "Box { v: false }"}, ""},
      {"Box<Shape>", {"Box { v: Circle(r) }", "Box { v: Empty }"}, "`Box<Shape> { v: Shape.Rect }`"},
      // Only part of a variant: the record stays one case.
      {"Box<Shape>", {"Box { v: Circle(r) }", "Box { v: Rect(w, 1.0) }"}, "`Box<Shape> { … }`"},
      {"Point | Line", {"Point { x: 1 }", "Line { a }"}, "`Point { x: _, y: _ }`"},
      {"{ x: int, y: int }", {"{ x, y: 0 }"}, "`{ x: _, y: _ }`"},
      {"{ x: int, y: bool }", {"{ x, y: true }"}, "`{ x: _, y: false }`"},
      {"{ x: int, y: bool }", {"{ x, y: true }", "{ y: false }"}, ""},
      {"Array<int>", {"[..all]"}, ""},
      {"Array<int> | null", {"[..all]"}, "no verdict"},
      {"Shape", {"Circle(r) | Empty"}, "`Shape.Rect`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.annotation + " with " + std::to_string(c.arms.size()) + " arms");
    // A row without arms gets a `_` arm in the source, whose pointer is dropped before binding, so
    // the coverage stays empty. Were it bound, `_` would cover everything and `bool` would show
    // nothing missing instead of `true` and `false`.
    Patterns p(kDecls, c.annotation, c.arms.empty() ? std::vector<std::string>{"_"} : c.arms);
    if (c.arms.empty()) p.patterns.clear();
    // Arm level matters for rows naming `Empty`: read as an ordinary name it would bind any value
    // and act as a catch-all, hiding the variants that are left.
    Coverage cov = p.bind(true);
    EXPECT_EQ(p.missing(cov), c.missing);
  }
}

TEST(Coverage, NonExhaustiveMatchesReportEveryMissingCase) {
  Patterns p(kDecls, "Shape", {"Circle(r)"});
  Coverage cov = p.bind(true);
  diag::Span whole = p.patterns[0]->span;
  // Of the three calls only this one reports. `int` has no list of missing cases to print, and
  // full coverage has nothing missing, so both later calls must stay silent. The span passed in
  // decides where the report points, hence `Circle(r)` in the expected line.
  p.checker->report_missing_cases(cov, p.scrutinee, whole);
  p.checker->report_missing_cases(cov, I(), whole);
  p.checker->report_missing_cases(Coverage::all(), p.scrutinee, whole);
  EXPECT_EQ(p.diagnostics(), Lines{"QRN5021 `Circle(r)` non-exhaustive match: missing `Shape.Rect`, `Shape.Empty`"});
}

// Binding merges the three arms into one coverage, in which the payload's literals sit under the
// `Some` entry and not at the top level.
TEST(Coverage, MergeKeepsDuplicateLiteralsAndNestsVariants) {
  Patterns p(kDecls, "Option<bool>", {"Some(true)", "Some(true)", "Some(false)"});
  Coverage cov = p.bind(true);
  const Coverage* some = cov.find_variant("Some");
  ASSERT_NE(some, nullptr);
  // `true` is counted twice: merging appends literals without removing duplicates.
  EXPECT_EQ(some->literals.size(), 3u);
  // The same arms give different answers at each level: `None` is absent, so the option is not
  // covered, while `true` and `false` together cover the `bool` payload.
  EXPECT_TRUE(cov.covers(opt(B()), p.checker->former) == false);
  EXPECT_TRUE(some->covers(B(), p.checker->former));
}

// One undecidable part makes the whole type undecidable: a parameter inside a union or an unknown
// inside an array is enough. Nominal records count as undecidable too, in line with the binding
// row where the literal `"a"` against `Point` draws no report.
TEST(Coverage, DecidableTypes) {
  EXPECT_TRUE(decidable_type(uni({I(), S(), null()})));
  EXPECT_TRUE(decidable_type(rec({{"a", arr(I())}})));
  EXPECT_FALSE(decidable_type(uni({I(), param("T", 1)})));
  EXPECT_FALSE(decidable_type(inst(Kind::RecordInst, "Point")));
  EXPECT_FALSE(decidable_type(fn({I()}, std::nullopt, I())));
  EXPECT_FALSE(decidable_type(arr(Q())));
}

// The two predicates are not opposites. In `[a] | _` one catch-all alternative suffices to match
// every array, yet the refutable `[a]` still marks the whole pattern refutable. `[x, ..]` fails
// the first because it needs at least one element, and `Some([a])` shows that the second also
// looks inside constructors.
TEST(Coverage, ListPatternPredicates) {
  struct Case {
    std::string pattern;
    bool every_array;  // matches every array value
    bool refutable;    // refutable in a `let` from 5.4 on
  };
  const Case cases[] = {
      {"[..]", true, false},         {"[..xs]", true, false},          {"[.._]", true, false},
      {"[..[..ys]]", true, false},   {"[]", false, true},              {"[x, ..]", false, true},
      {"[a] | _", true, true},
      {"Some([a])", false, true},    {"{ a: [x] }", false, true},      {"x", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    // Both predicates take only the pattern, so nothing is bound here and the `int` annotation has
    // no effect on the result.
    Patterns p("", "int", {c.pattern});
    EXPECT_EQ(pattern_matches_every_array_value(*p.patterns[0]), c.every_array);
    EXPECT_EQ(list_let_pattern_refutable(*p.patterns[0]), c.refutable);
  }
}

}  // namespace
}  // namespace quarn::check
