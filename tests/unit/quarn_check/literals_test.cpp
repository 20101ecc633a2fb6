// Whole modules through the unit driver: array, set, map and record literals
// and record updates, inferred on their own and checked against an expected
// type.
#include <gtest/gtest.h>

#include "pattern_support.h"

namespace quarn::check {
namespace {

using namespace testing;

// Each table below goes through this one call. A row holds a label, the source of a whole module
// and the diagnostics expected from checking it, and some rows add name and type pairs for its
// bindings. An expected diagnostic is written as the code, the offending source text in backquotes
// and then the message, so a row also fixes which expression gets the blame.
void run(const std::vector<ModuleRow>& rows) { run_module_rows(rows); }

// A literal element is widened before the join, so `[1, "x"]` is `Array<int | string>` and not a
// union of literal types. `int` is not absorbed by `float` either: `[...xs, 1.5]` over an
// `Array<int>` keeps both members. One spread that cannot be typed makes the whole element type
// `?`, even next to known elements, as `[1, ...nope, 2]` shows.
TEST(Literals, ArrayElementsAndSpreads) {
  run({
      {"elements are widened and joined",
       "let a = [1, \"x\"]\nlet b = [null, 1]\nlet c = [1, 2]", {},
       {{"a", "Array<int | string>"}, {"b", "Array<int | null>"}, {"c", "Array<int>"}}},
      {"a spread adds its element type unchanged", "function f(xs: Array<int>) { let a = [...xs, 1.5] }", {},
       {{"a", "Array<int | float>"}}},
      {"a spread of an unknown value makes the element unknown",
       "function f() { let a = [1, ...nope, 2] }", {"QRN5002 `nope` `nope` is not bound"}, {{"a", "Array<?>"}}},
      {"a set cannot be spread into an array", "function f(s: Set<int>) { let a = [...s, 1] }",
       {"QRN5001 `s` array spread needs an `Array`, found `Set<int>`"}, {{"a", "Array<?>"}}},
      {"a union of arrays spreads the union of their elements",
       "function f(u: Array<int> | Array<string>) { let a = [...u] }", {}, {{"a", "Array<int | string>"}}},
      {"a type parameter spreads a rigid projection", "function f<T>(x: T) { let a = [...x] }", {},
       {{"a", "Array<ElemOf<T>>"}}},
  });
}

// The rows cover three outcomes. With no context the literal is QRN5020 and its type parts are
// `?`. A context that holds a collection of the same kind, alone or as a union member, types it
// silently. With any other context in these rows it is QRN5001. The context is not searched
// through `Option`, so `Option<Array<int>>` refuses `[]`, as does a type parameter `T`.
TEST(Literals, EmptyLiteralsTakeTheirTypeFromTheContext) {
  run({
      {"an unannotated let", "let a = []\nlet s = set {}\nlet m = map {}",
       {"QRN5020 `[]` `[]` needs a contextual type (§22.1): annotate the binding or the expected element type",
        "QRN5020 `set {}` `set {}` needs a contextual type (§6): annotate the binding or the expected element type",
        "QRN5020 `map {}` `map {}` needs a contextual type (§6): annotate the binding or the expected key/value types"},
       {{"a", "Array<?>"}, {"s", "Set<?>"}, {"m", "Map<?, ?>"}}},
      {"annotated bindings give the type",
       "let a: Array<int> = []\nlet s: Set<string> = set {}\nlet m: Map<string, int> = map {}", {},
       {{"a", "Array<int>"}, {"s", "Set<string>"}, {"m", "Map<string, int>"}}},
      {"an argument is silent", "function g(xs: Array<int>) { }\nfunction f() { g([]) }", {}},
      {"a union with a collection of the kind takes the literal",
       "let a: Array<int> | string = []\nlet m: Map<string, int> | int = map {}", {}},
      // Nothing at run time fits these: the binding's pattern would stop the program.
      {"an empty literal against a type that holds no collection of its kind",
       "let a: Set<int> = []\nlet s: Array<int> = set {}\nlet m: Set<int> = map {}\nlet n: int = []\n"
       "let o: Option<Array<int>> = []\nfunction f<T>(x: T) -> T { [] }\nfunction g(x: string) { }\nlet h = g(map {})",
       {"QRN5001 `[]` expected `Set<int>`, found an empty array `[]`",
        "QRN5001 `set {}` expected `Array<int>`, found an empty set `set {}`",
        "QRN5001 `map {}` expected `Set<int>`, found an empty map `map {}`",
        "QRN5001 `[]` expected `int`, found an empty array `[]`",
        "QRN5001 `[]` expected `Option<Array<int>>`, found an empty array `[]`",
        "QRN5001 `[]` expected `T`, found an empty array `[]`",
        "QRN5001 `map {}` expected `string`, found an empty map `map {}`"}},
  });
}

// A bad key is reported but does not spoil the type: the map with `"a"` twice is still
// `Map<string, int>`, and a set of maps still reads `Set<Map<int, int>>`. The duplicate is blamed
// on the repeated key itself, while an unusable key type is blamed on the whole literal.
TEST(Literals, SetAndMapLiterals) {
  run({
      {"elements, keys and values are widened",
       "let s = set { 1, 2 }\nlet m = map { \"a\": 1, \"b\": 2.5 }", {},
       {{"s", "Set<int>"}, {"m", "Map<string, int | float>"}}},
      {"duplicate constant keys", "let m = map { \"a\": 1, \"b\": 2, \"a\": 3 }",
       {"QRN5602 `\"a\"` duplicate key in `map { … }` literal"}, {{"m", "Map<string, int>"}}},
      {"keys that cannot be keys", "let s = set { map { 1: 2 } }\nlet m = map { map { 1: 2 }: 3 }",
       {"QRN5007 `set { map { 1: 2 } }` `Map` value is not a valid Map/Set key (Map keys are not supported yet)",
        "QRN5007 `map { map { 1: 2 }: 3 }` `Map` value is not a valid Map/Set key (Map keys are not supported yet)"},
       {{"s", "Set<Map<int, int>>"}, {"m", "Map<Map<int, int>, int>"}}},
  });
}

// Record types are displayed with their fields sorted by name, so `{ b: 1, a: "x" }` and `{ a:
// "y", b: 2 }` give the same text and the expected strings must follow that order.
TEST(Literals, RecordLiterals) {
  // The two repeated-field rows differ on purpose. Inferred alone, the second `a` is reported and
  // leaves no trace in the type. Against `{ a: int }`, the second value is checked too, so `"x"`
  // gives a QRN5001 ahead of the QRN5022. In the union rows `kind: "square"` selects the second
  // member, while `"line"` selects none, and the literal is then inferred and shown with `kind`
  // widened to `string`. The last row uses a number beyond 64 bits: trying both members must still
  // leave just one report of it.
  run({
      {"field order does not matter", "let a = { b: 1, a: \"x\" }\nlet c = { a: \"y\", b: 2 }\nlet d: { a: string, b: int } = a",
       {}, {{"a", "{ a: string, b: int }"}, {"c", "{ a: string, b: int }"}}},
      {"a repeated field keeps the first", "let r = { a: 1, b: true, a: \"x\" }",
       {"QRN5022 `a: \"x\"` record literal declares field `a` twice"}, {{"r", "{ a: int, b: bool }"}}},
      {"a repeated field against a record", "let r: { a: int } = { a: 1, a: \"x\" }",
       {"QRN5001 `\"x\"` expected `int`, found `string`", "QRN5022 `a: \"x\"` record literal declares field `a` twice"}},
      {"fields are checked against the expected record", "let r: { a: int, b: string } = { a: \"x\", b: \"y\" }",
       {"QRN5001 `\"x\"` expected `int`, found `string`"}},
      {"a field the expected record lacks fails the whole record", "let r: { a: int } = { a: 1, z: 2 }",
       {"QRN5001 `{ a: 1, z: 2 }` expected `{ a: int }`, found `{ a: int, z: int }`"}},
      {"a union member is picked by a literal field",
       "type Shape = { kind: \"circle\", r: float } | { kind: \"square\", r: float }\n"
       "let s: Shape = { kind: \"square\", r: 2.0 }\nlet t: Shape = { kind: \"line\", r: 1.0 }",
       {"QRN5001 `{ kind: \"line\", r: 1.0 }` expected `{ kind: \"circle\", r: float } | { kind: \"square\", r: float }`, "
        "found `{ kind: string, r: float }`"}},
      {"no member is picked when two fit, and the probe reports nothing",
       "let s: { k: string, n: int } | { k: string, n: float } = { k: \"a\", n: 99999999999999999999 }",
       {"QRN5022 `99999999999999999999` integer literal `99999999999999999999` is out of range"}},
  });
}

// With an expected array type the blame moves from the literal to its elements: `[1, 2.5, 3]`
// against `Array<float>` gives one report for `1` and one for `3`, and the binding keeps
// `Array<float>`. A spread is blamed on its operand, with the element types compared. Spreading a
// `Set<int>` is refused for being a set, although its elements would fit. When the expected type
// is no array, there is a single report on the whole literal.
TEST(Literals, ArraysCheckedAgainstAnArrayType) {
  run({
      {"each element is checked and the result is the expected type",
       "let a: Array<float> = [1, 2.5, 3]\nlet b: Array<int | string> = [1, \"x\"]",
       {"QRN5001 `1` expected `float`, found `int`", "QRN5001 `3` expected `float`, found `int`"},
       {{"a", "Array<float>"}, {"b", "Array<int | string>"}}},
      {"spreads are compared by element",
       "function f(xs: Array<string>, s: Set<int>) { let a: Array<int> = [...xs, ...s] }",
       {"QRN5001 `xs` expected `int`, found `string`", "QRN5001 `s` array spread needs an `Array`, found `Set<int>`"}},
      {"against another type the array is inferred and compared", "let a: Set<int> = [1]",
       {"QRN5001 `[1]` expected `Set<int>`, found `Array<int>`"}},
  });
}

// An update mostly keeps the type of its base, so an unknown or ill-typed field is reported while
// `u` still has the base's type. A base or form that is refused outright gives `?` where a row
// lists the type.
TEST(Literals, RecordUpdates) {
  // A repeated field is treated differently here than in a record literal: it draws no QRN5022,
  // and only the last value counts. Thus `r { name: 1, name: "x" }` passes although `1` is no
  // string, and `r { name: "x", name: 2 }` is reported at `2`. For a union base, one member that
  // is no record is enough for a report naming that member, whereas a union of records alone is
  // accepted with the result `?`.
  run({
      {"an unknown field is reported with a suggestion",
       "function f(r: { name: string, age: int }) { let u = r { nmae: \"x\" } }",
       {"QRN5006 `nmae: \"x\"` `{ age: int, name: string }` has no field `nmae`; did you mean `name`?"},
       {{"u", "{ age: int, name: string }"}}},
      {"only the last of a repeated field is checked",
       "function f(r: { name: string }) {\n  let u = r { name: 1, name: \"x\" }\n  let v = r { name: \"x\", name: 2 }\n}",
       {"QRN5001 `2` expected `string`, found `int`"}, {{"u", "{ name: string }"}}},
      {"a base that is not a record", "function f(n: int) { let u = n { a: 1 } }",
       {"QRN5001 `n` record update needs a record, found `int`"}, {{"u", "?"}}},
      {"a nominal record value is updated with a spread only",
       "record User { name: string }\nfunction f(u: User) { let v = u { name: \"x\" } }",
       {"QRN5001 `u` `User` is a declared record: `u { … }` updates only structural records; rebuild it with a spread: "
        "`User { ...u, name: \"x\" }`"}},
      {"a spread needs a declared record", "function f(r: { a: int }) { let u = r { ...r, a: 1 } }",
       {"QRN5001 `r { ...r, a: 1 }` record spread `...` needs a declared record; `r` is not one"}, {{"u", "?"}}},
      {"a rigid base gives a projection", "function f<T>(x: T) { let u = x { a: 1 } }", {},
       {{"u", "RecordUpdateOf<T>"}}},
      {"a union member that is no record is the offender",
       "function f(u: { a: int } | int) { let v = u { a: 1 } }",
       {"QRN5001 `u` record update needs a record, found `int`"}},
      {"a union of records is accepted untyped", "function f(u: { a: int } | { a: string }) { let v = u { a: 1 } }",
       {}, {{"v", "?"}}},
  });
}

// `User { … }` is written the same way for construction and for update, so what `User` resolves to
// decides the meaning. A local hides the declared record. The types tell the two apart:
// construction gives the nominal `User`, the update gives the structural `{ name: string }`.
TEST(Literals, RecordNamesAndLocals) {
  run({
      {"a declared record name constructs", "record User { name: string }\nlet u = User { name: \"a\" }", {},
       {{"u", "User"}}},
      {"a local of the same name is updated instead",
       "record User { name: string }\nfunction f() {\n  let User = { name: \"a\" }\n  let u = User { name: \"b\" }\n}",
       {}, {{"u", "{ name: string }"}}},
  });
}

}  // namespace
}  // namespace quarn::check
