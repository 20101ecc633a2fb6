// Whole modules through the unit driver: member access on values (fields,
// builtin properties and methods, newtype `value`, projections on rigid
// receivers), index access and optional access.
#include <gtest/gtest.h>

#include "pattern_support.h"

namespace quarn::check {
namespace {

using namespace testing;

// A row holds a description, the module source, the expected diagnostics and the expected types of
// locals. A diagnostic reads as its code, the source text it is reported at, then the message; `?`
// is the type of a local that could not be decided. A row may leave locals out, as the `xs.push`
// row does with `g`.
void run(const std::vector<ModuleRow>& rows) { run_module_rows(rows); }

// `Sideways` is reported at the object name, not at the member expression, because a name that is
// no constant leaves `RoundingMode` to be looked up as an ordinary value. In the two hiding rows
// `.length` tells the readings apart: it gives `int` only if the receiver is the array parameter.
TEST(MemberAccess, BareObjectNames) {
  run({
      {"a rounding-mode constant", "let m = RoundingMode.HalfEven", {}, {{"m", "RoundingMode"}}},
      {"a name outside the six constants is an unbound value", "let m = RoundingMode.Sideways",
       {"QRN5002 `RoundingMode` `RoundingMode` is not bound"}, {{"m", "?"}}},
      {"a local of the same name hides the constants",
       "function f(RoundingMode: Array<int>) { let n = RoundingMode.length }", {}, {{"n", "int"}}},
      {"a local named like an enum hides it",
       "enum Color { Red, Green }\nfunction f(Color: Array<int>) { let n = Color.length }", {}, {{"n", "int"}}},
  });
}

// A missing member is reported at the whole member expression and leaves the local at `?`. A
// failed receiver is reported once: `nope.x` gives the unbound name and nothing about `x`. Reading
// `xs.push` without calling it already needs a mutable root, and that diagnostic points at `xs`.
TEST(MemberAccess, MembersOfValues) {
  const std::string point = "record Person { name: string, age: int }\n";
  run({
      {"a record field and a builtin property",
       point + "function f(p: Person, xs: Array<string>) { let a = p.age\nlet n = xs.length }", {},
       {{"a", "int"}, {"n", "int"}}},
      {"a misspelt record field suggests the near name, reported at the member expression",
       point + "function f(p: Person) { let a = p.nmae }",
       {"QRN5006 `p.nmae` record `Person` has no field `nmae`; did you mean `name`?"}, {{"a", "?"}}},
      {"a structural record field", "function f(r: { x: int, y: string }) { let a = r.y\nlet b = r.z }",
       {"QRN5006 `r.z` `{ x: int, y: string }` has no field `z`"}, {{"a", "string"}, {"b", "?"}}},
      {"a misspelt builtin member suggests from the receiver's list",
       "function f(xs: Array<int>) { let n = xs.lenght }",
       {"QRN5006 `xs.lenght` `Array<int>` has no member `lenght`; did you mean `length`?"}, {{"n", "?"}}},
      {"a member of a number literal", "let n = 1.length",
       {"QRN5006 `1.length` `1` has no member `length`"}, {{"n", "?"}}},
      {"a builtin method read as a value is a function", "function f(s: string) { let g = s.contains }", {},
       {{"g", "(string) -> bool"}}},
      {"a mutating member through an immutable root", "let xs = [1]\nlet g = xs.push",
       {"QRN5003 `xs` `xs` is not `let mut`; in-place collection mutation requires a mutable binding (§9)"}},
      {"an unknown receiver and a JSON value are silent", "function f(j: JSONValue) { let a = j.foo\nlet b = nope.x }",
       {"QRN5002 `nope` `nope` is not bound"}, {{"a", "?"}, {"b", "?"}}},
  });
}

// `MemberOf<T, foo>` stands for a type that depends on what `T` turns out to be. One rigid member
// is enough to project, so `Array<int> | T` gives `int | MemberOf<T, length>`. With no rigid
// member all members must have the name: two `int` results merge into `int`, while `string` and
// `int` print as `int | string`, which is not the source order. A newtype's `value` read without a
// call is still the function, not the base value.
TEST(MemberAccess, NewtypesAndRigidReceivers) {
  run({
      {"a newtype's value is a function; other members are refused",
       "newtype Id = int\nfunction f(n: Id) { let g = n.value\nlet r = n.raw }",
       {"QRN5006 `n.raw` newtype `Id` has no member `raw` (use `.value()` to unwrap the base)"},
       {{"g", "() -> int"}, {"r", "?"}}},
      {"a rigid receiver gives a projection", "function f<T>(t: T) { let a = t.foo }", {},
       {{"a", "MemberOf<T, foo>"}}},
      {"a union with a rigid member projects member by member",
       "function f<T>(u: Array<int> | T) { let a = u.length }", {}, {{"a", "int | MemberOf<T, length>"}}},
      {"a union where every member has it but none is rigid has what they all give",
       "function f(u: Array<int> | Set<int>, v: { x: string } | { x: int }) { let a = u.length\nlet b = v.x }", {},
       {{"a", "int"}, {"b", "int | string"}}},
      {"a union where a member lacks it names the whole union and the member",
       "function f(u: int | string) { let a = u.length }",
       {"QRN5006 `u.length` `int | string` has no member `length`: `int` has none; match on the value to reach it "
        "where it exists"},
       {{"a", "?"}}},
  });
}

// The index and the receiver are checked separately. A wrong index is reported at the index and
// keeps the element type, so `xs["k"]` is still `int`; a refused receiver gives `?`. `Array<int> |
// null` with `"k"` shows both diagnostics at once. A union of arrays reports a bad index once, not
// once per array.
TEST(MemberAccess, IndexAccess) {
  run({
      {"an array element with a wrong index keeps the element type",
       "function f(xs: Array<int>) { let a = xs[0]\nlet b = xs[\"k\"] }",
       {"QRN5001 `\"k\"` expected `int`, found `string`"}, {{"a", "int"}, {"b", "int"}}},
      {"unknown and nullable arrays: a null cannot be indexed",
       "function f(u: Array<int> | null) { let a = u[\"k\"]\nlet b = nope[0] }",
       {"QRN5001 `\"k\"` expected `int`, found `string`",
        "QRN5001 `u[\"k\"]` `null | Array<int>` is not index-readable; only arrays support `[…]` indexing (§9)",
        "QRN5002 `nope` `nope` is not bound"},
       {{"a", "?"}, {"b", "?"}}},
      {"a union of arrays gives the union of their elements",
       "function f(u: Array<int> | Array<string>) { let a = u[0]\nlet b = u[\"k\"] }",
       {"QRN5001 `\"k\"` expected `int`, found `string`"}, {{"a", "int | string"}, {"b", "int | string"}}},
      {"strings and maps are not index-readable, reported at the whole index expression",
       "function f(s: string, m: Map<string, int>) { let a = s[0]\nlet b = m[\"k\"] }",
       {"QRN5001 `s[0]` `string` is not index-readable; only arrays support `[…]` indexing (§9)",
        "QRN5001 `m[\"k\"]` a Map is not index-readable; use `m.get` (§22)"},
       {{"a", "?"}, {"b", "?"}}},
  });
}

// The result takes the receiver's kind of optionality: `Array<int> | null` gives `int | null`, and
// `Option<Array<int>>` gives `Option<int>`. `r?.f` reads a field that is already `Option<int>` and
// stays that, not `Option<Option<int>>`. The member is looked up on the inner type, which is why
// the misspelling names `Array<int>` and not the Option.
TEST(MemberAccess, OptionalAccess) {
  run({
      {"a nullable union stays nullable, an Option wraps once",
       "record R { f: Option<int>, g: int }\n"
       "function f(u: Array<int> | null, o: Option<Array<int>>, r: Option<R>) {\n"
       "let a = u?.length\nlet b = o?.length\nlet c = r?.f\nlet d = r?.g }",
       {}, {{"a", "int | null"}, {"b", "Option<int>"}, {"c", "Option<int>"}, {"d", "Option<int>"}}},
      {"a receiver that is neither optional nor unknown",
       "function f(n: int) { let a = n?.length\nlet b = nope?.length }",
       {"QRN5001 `n?.length` `?.` needs an Option or nullable receiver, found `int`",
        "QRN5002 `nope` `nope` is not bound"},
       {{"a", "?"}, {"b", "?"}}},
      {"a missing member behind `?.`", "function f(o: Option<Array<int>>) { let a = o?.lenght }",
       {"QRN5006 `o?.lenght` `Array<int>` has no member `lenght`; did you mean `length`?"}, {{"a", "?"}}},
  });
}

}  // namespace
}  // namespace quarn::check
