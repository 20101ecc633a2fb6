// Records, cells and member access end to end: assignment to names, record
// paths and array cells (`=`, compound operators, the coalescing one) with what runs
// before what, nominal construction with defaults and spreads, `impl`
// methods against fields, `?.` calls, namespace members, and typed JSON.
#include <gtest/gtest.h>

#include <string>

#include "run_support.h"

namespace quarn::interp::testing {
namespace {

// Most rows pin an order of steps, made visible by a `print`: text in the outcome means the right
// side ran, and a `print("never")` that leaves no trace means it did not. Assigning to a plain
// name runs the right side and then checks for `let mut`; a path checks its root first. A compound
// operator reads the old value first: `x` is 1 when read, `g` sets it to 100 and returns 1, and
// the result is 2.
TEST(Assignment, NamesPathsAndCells) {
  run_table({
      {"`=` runs the right side before the mutability check",
       "let x = 1\nfunction f() -> int { print(\"f ran\")\n2 }\nx = f()",
       "f ran\nstop QRN5003 4:1 `x` is not `let mut` and cannot be assigned"},
      {"a compound operator reads the name before the right side runs",
       "let mut x = 1\nfunction g() -> int { x = 100\n1 }\nx += g()\nx", "=> 2"},
      {"a compound operator on an unbound name stops before the right side",
       "function f() -> int { print(\"f ran\")\n2 }\nx += f()", "stop QRN5002 3:1 `x` is not bound"},
      {"`?\?=` keeps a present value without running the right side",
       "let mut x = Some(1)\nx ?\?= print(\"never\")\nlet mut y = null\ny ?\?= 5\n\"{x} {y}\"", "=> Some(1) 5"},
      {"a path on an immutable root stops before the right side",
       "let r = { a: { b: 1 } }\nr.a.b = print(\"never\")",
       "stop QRN5003 2:1 `r` is not `let mut` and cannot be assigned"},
      {"a path on an unbound root is immutable too", "r.a = 1",
       "stop QRN5003 1:1 `r` is not `let mut` and cannot be assigned"},
      {"records are values: other holders keep the old one",
       "let mut a = { x: { y: 1 } }\nlet b = a\na.x.y = 2\n\"{a.x.y} {b.x.y}\"", "=> 2 1"},
      {"a compound path reads the leaf first and keeps other fields",
       "let mut r = { n: 1, m: 0 }\nfunction g() -> int { r.m = 7\n10 }\nr.n += g()\nr", "=> { m: 7, n: 11 }"},
      {"`?\?=` on a path", "let mut r = { a: null, b: 2 }\nr.a ?\?= 1\nr.b ?\?= print(\"never\")\nr", "=> { a: 1, b: 2 }"},
      {"a missing field on the path", "let mut r = { a: 1 }\nr.b = 2",
       "stop QRN5006 2:1 record has no field `b` (§8: exact field sets)"},
      {"a nominal record is not assigned field by field",
       "record P { x: int }\nlet mut p = P { x: 1 }\np.x = 2", "stop QRN5001 3:1 `record` has no assignable member (§4)"},
      {"through `?.` is refused", "let mut r = { a: { b: 1 } }\nr?.a.b = 2",
       "stop QRN5001 2:1 cannot assign through optional access `?.` (§4)"},
      {"a target rooted elsewhere is refused", "let mut r = { a: 1 }\n(r).a = 2",
       "stop QRN5001 2:1 an assignment target must be rooted at a binding or an index slot (§5)"},
      {"arrays are cells: every holder sees the write",
       "let mut xs = [1, 2]\nlet ys = xs\nxs[0] = 9\nys", "=> [9, 2]"},
      {"a slot out of bounds stops before the right side", "let mut xs = [1, 2]\nxs[2] = print(\"never\")",
       "stop QRN4001 2:1 index 2 out of bounds for length 2 (§13a)"},
      {"the write checks the slot again after the right side",
       "let mut xs = [1]\nfunction g() -> int { xs.clear()\n1 }\nxs[0] += g()",
       "stop QRN4001 4:1 index 0 out of bounds for length 0 (§13a)"},
      {"`?\?=` whose right side empties the array", "let mut xs = [null]\nxs[0] ?\?= { xs.clear()\n1 }",
       "stop QRN4001 2:1 index 0 out of bounds for length 0 (§13a)"},
      {"maps are changed through their methods", "let mut m = map { 1: 2 }\nm[1] = 3",
       "stop QRN5001 2:1 cannot index-assign `Map`; only Array cells are index-assignable (§9)"},
      {"an index must be an int", "let mut xs = [1]\nxs[\"a\"] = 3",
       "stop QRN5001 2:1 array indices are `int`, found `string`"},
      {"a field below an index", "let mut rows = [{ n: 1 }]\nrows[0].n *= 5\nrows", "=> [{ n: 5 }]"},
      {"a compound fault leaves the cell as it was",
       "let mut xs = [9223372036854775807]\nfunction go() { xs[0] += 1 }\nlet r = xs\nr",
       "=> [9223372036854775807]"},
      {"nested cells: the base evaluates to the inner array",
       "let mut m = [[1, 2], [3, 4]]\nlet inner = m[1]\nm[1][1] = 0\n\"{m} {inner}\"", "=> [[1, 2], [3, 0]] [3, 0]"},
  });
}

// Field names are checked before any expression runs, so an unknown, repeated or missing field
// stops with nothing printed. Then the given fields run, then the defaults: `t("b")` is given, and
// the output is b, a, c. With a spread the base runs first and supplies what is not given, so no
// default runs.
TEST(NominalRecords, DefaultsSpreadsAndChecks) {
  // A bad field is reported where it stands, as in 2:24, and a missing one at the start of the
  // construction, 2:1. The spread rows show that matching fields are not enough: `S` has the same
  // single field as `R` and is refused, and so is a structural record.
  run_table({
      {"defaults run after the given fields, in declaration order",
       "function t(s: string) -> int { print(s)\n0 }\nrecord R { a: int = t(\"a\"), b: int, c: int = t(\"c\") }\n"
       "R { b: t(\"b\") }",
       "b\na\nc\n=> R { a: 0, b: 0, c: 0 }"},
      {"a spread runs first and runs no defaults",
       "function t(s: string) -> int { print(s)\n0 }\nrecord R { a: int = t(\"default\"), b: int }\n"
       "let base = R { a: 1, b: 2 }\nR { ...{ print(\"base\")\nbase }, b: t(\"b\") }",
       "base\nb\n=> R { a: 1, b: 0 }"},
      {"an unknown field stops before anything runs",
       "record R { a: int }\nR { a: print(\"never\"), nmae: 1 }", "stop QRN5006 2:24 record `R` has no field `nmae`"},
      {"a field given twice stops before anything runs",
       "record R { a: int }\nR { a: print(\"never\"), a: 2 }", "stop QRN5004 2:24 field `a` is given twice in `R`"},
      {"a missing field without a default", "record R { a: int, b: int }\nR { a: print(\"never\") }",
       "stop QRN5004 2:1 record `R` is missing field `b`"},
      {"a spread of another record type",
       "record R { a: int }\nrecord S { a: int }\nR { ...S { a: 1 } }",
       "stop QRN5001 3:1 record spread `...` needs a `R`, found a `S`"},
      {"a spread of a structural record", "record R { a: int }\nR { ...{ a: 1 } }",
       "stop QRN5001 2:1 record spread `...` needs a `R`, found a record"},
      {"an empty construction takes every default", "record R { a: int = 1 }\nR {}", "=> R { a: 1 }"},
  });
}

// Both modules bind `base`, so the result tells whose is used: 8080 + 1 gives 8081, while the
// importer's 100 would give 101.
TEST(NominalRecords, DefaultsRunInTheDeclaringModule) {
  // `base` is not exported by `lib`; the default reaches it because it runs as part of the module
  // that declares the record.
  EXPECT_EQ(run_files({{"main.qrn", "import lib { Conf }\nlet base = 100\nConf { name: \"x\" }"},
                       {"lib.qrn", "let base = 8080\nexport record Conf { name: string, port: int = base + 1 }"}}),
            "=> Conf { name: x, port: 8081 }");
}

// Two modules may declare records of one name; a spread takes the base's
// fields by name, and a field neither side gives is a clear stop.
TEST(NominalRecords, SpreadOfASameNamedRecordFromAnotherModule) {
  // This `R` has only `x`, while the `R` in `main` also has `y`. The shared name is what lets the
  // spread through; the row above with a record named `S` is refused.
  const std::string a = "export record R { x: int }\nexport let made = R { x: 1 }";
  // `x` comes from the base and `y` is given, so the fields of `main`'s `R` are complete.
  EXPECT_EQ(run_files({{"main.qrn", "import a { made }\nrecord R { x: int, y: int }\nR { ...made, y: 2 }"},
                       {"a.qrn", a}}),
            "=> R { x: 1, y: 2 }");
  // The base is a complete `R` in its own module, but the check goes by the fields of the record
  // being built, and nothing supplies `y`.
  EXPECT_EQ(run_files({{"main.qrn", "import a { made }\nrecord R { x: int, y: int }\nR { ...made }"}, {"a.qrn", a}}),
            "stop QRN5004 3:1 record `R` is missing field `y`");
}

// The same name can mean two things: `u.show()` takes the `impl` method and `u.show` reads the
// field. A record without such a method falls back to a field that holds a function, as `r.map(1)`
// does.
TEST(Members, MethodsFieldsAndNamespaces) {
  // Mutators are checked against the binding at the root of the path, however deep the array sits,
  // so `r.a.push` and `xs[0].push` both stop. `o?.push` stops though it is never called, and
  // `f().push(2)` passes because a call result has no binding to check. `?.` keeps the wrapper:
  // `Some([3, 1])` gives `Some([1, 3])`, and an absent receiver gives itself back without running
  // the arguments. `Show`, `Eq` and `Order` work with no `impl` in the program, while the
  // program's own `D` needs one.
  run_table({
      {"an impl method beats a field in a call, not in a read",
       "record U { name: string, show: string }\nimpl U { function show(self: U) -> string { \"impl {self.name}\" } }\n"
       "let u = U { name: \"a\", show: \"field\" }\n\"{u.show()} {u.show}\"",
       "=> impl a field"},
      {"a field holding a function is called", "let r = { map: (x: int) => x + 1 }\n\"{r.map(1)} {r.map}\"",
       "=> 2 <function>"},
      {"a record has no builtin methods", "{ x: 1 }.map", "stop QRN5006 1:1 record has no field `map`"},
      {"okOr belongs to Option only", "[1].okOr", "stop QRN5006 1:1 `Array` has no member `okOr` (or it lands in a later slice)"},
      {"enum methods", "enum C { Red, Blue }\nimpl C { function name(self: C) -> string { match self { case Red => \"r\"; case Blue => \"b\" } } }\n"
                       "C.Blue.name()",
       "=> b"},
      {"a protocol call finds the conforming type's impl, else the derived methods",
       "protocol D { function d(self: Self) -> string }\nrecord P { x: int }\n"
       "impl D<P> { function d(self: P) -> string { \"P {self.x}\" } }\n"
       "\"{D.d(P { x: 3 })} {Show.show(P { x: 1 })} {Eq.equals(1, 1)} {Order.compare(1, 2)}\"",
       "=> P 3 P { x: 1 } true -1"},
      {"a protocol method without an impl for the value",
       "protocol D { function d(self: Self) -> string }\nD.d(3)", "stop QRN5001 2:1 no derived protocol method `D.d`"},
      {"`?.` calls skip their arguments on an absent receiver",
       "let a = Some([3, 1])\nlet n = None\n\"{a?.sorted()} {n?.sorted(print(\"never\"))} {null?.x}\"",
       "=> Some([1, 3]) None null"},
      {"`?.` reads", "let o = Some([1, 2])\n\"{o?.length} {None?.length}\"", "=> Some(2) None"},
      {"`?.` reaches mutators under the same rule", "let o = Some([1])\no?.push",
       "stop QRN5003 2:1 `o` is not `let mut`; in-place collection mutation requires a mutable binding (§9)"},
      {"a pipeline member stage", "[1, 2] |> .length", "=> 2"},
      {"mutators are checked against the root binding",
       "let r = { a: [1] }\nr.a.push(2)",
       "stop QRN5003 2:1 `r` is not `let mut`; in-place collection mutation requires a mutable binding (§9)"},
      {"a mutator through a call result is not checked", "function f() -> Array<int> { [1] }\nf().push(2)", "=> ()"},
      {"a mutator below an index is checked against the array", "let xs = [[1]]\nxs[0].push(2)",
       "stop QRN5003 2:1 `xs` is not `let mut`; in-place collection mutation requires a mutable binding (§9)"},
  });
}

// `import b` binds the module itself, so `b.f(1)` must be taken as a call of an export and not as
// a method call on a value.
TEST(Members, NamespaceCalls) {
  EXPECT_EQ(run_files({{"main.qrn", "import b\nb.f(1)"}, {"b.qrn", "export function f(x: int) -> int { x + 1 }"}}),
            "=> 2");
}

// The same private name is read in two places: in a field default, where it gives its value, and
// in ordinary code, where it is refused.
TEST(Members, PrivateConstantsReadOnlyInFieldDefaults) {
  // The default reaches into a third module, so `hidden` is private to `lib2` and foreign to both
  // `lib` and `main`.
  const std::string lib =
      "import lib2\nexport record Conf { port: int = lib2.hidden }\n";
  // `Conf {}` gives no field, which forces the default to run and read `hidden`.
  EXPECT_EQ(run_files({{"main.qrn", "import lib { Conf }\nConf {}"},
                       {"lib.qrn", lib},
                       {"lib2.qrn", "let hidden = 7\nexport let shown = 1"}}),
            "=> Conf { port: 7 }");
  // This is refused while names are resolved, so the outcome starts with `resolve` and not `stop`,
  // carries no position and ends in a newline.
  EXPECT_EQ(run_files({{"main.qrn", "import lib2\nlib2.hidden"}, {"lib2.qrn", "let hidden = 7\nexport let shown = 1"}}),
            "resolve QRN3009 `hidden` is not exported by `lib2`\n");
}

// Bad input and bad calls fail differently. Malformed text is data, so it comes back as an `Err`
// the program can match. A missing type argument, a wrong argument list or a type that cannot be
// decoded is a stop, and where the argument is a `print("never")` the missing output shows that it
// did not run.
TEST(TypedJson, ParseAsAndDecode) {
  // The JSON text is escaped twice. The program needs `\{` because a plain brace in its strings
  // starts an interpolation, and C++ then doubles the backslash, so `\\{\\\"id\\\": 7\\}` ends up
  // as `{"id": 7}`. Fields absent from the text take the record's default: `{"id": 3}` gives `n:
  // 2`. The last row shows that `JSON` is an ordinary name, so a program's own binding replaces
  // the built-in one and its `parseAs` needs no type argument.
  run_table({
      {"a structural record", "JSON.parseAs<{ id: int }>(\"\\{\\\"id\\\": 7\\}\")", "=> Ok({ id: 7 })"},
      {"malformed text is an Err, not a stop", "match JSON.parseAs<int>(\"[\") { case Err(e) => \"err\"; case _ => \"?\" }",
       "=> err"},
      {"no type argument stops before the argument runs", "JSON.parseAs(print(\"never\"))",
       "stop QRN5001 1:1 `JSON.parseAs` requires an explicit type argument (§22)"},
      {"the argument by its name", "JSON.parseAs<int>(text: \"3\")", "=> Ok(3)"},
      {"another name", "JSON.parseAs<int>(value: \"3\")", "stop QRN5004 1:1 `JSON.parseAs` takes one `text` argument (§22)"},
      {"two arguments", "JSON.parseAs<int>(\"1\", \"2\")",
       "stop QRN5004 1:1 `JSON.parseAs` takes one `text` argument (§22)"},
      {"a spread", "let xs = [\"1\"]\nJSON.parseAs<int>(...xs)",
       "stop QRN5004 2:1 `JSON.parseAs` takes one `text` argument (§22)"},
      {"a record with a constant default",
       "record C { port: int = 80 }\nJSON.parseAs<C>(\"\\{\\}\")", "=> Ok(C { port: 80 })"},
      {"a recursive record is refused", "record N { next: N }\nJSON.parseAs<N>(\"1\")",
       "stop QRN5001 2:1 `JSON.parseAs` type argument is not JSON-decodable: JSON_LIMIT: a recursive type `N` has no finite JSON decode schema"},
      {"decode takes a JSON value",
       "record I { id: int, n: int = 2 }\nlet v = match JSON.parse(\"\\{\\\"id\\\": 3\\}\") { case Ok(j) => j }\n"
       "\"{JSON.decode<I>(v)} {JSON.decode<I>(value: v)}\"",
       "=> Ok(I { id: 3, n: 2 }) Ok(I { id: 3, n: 2 })"},
      {"float is not decodable", "JSON.decode<float>(print(\"never\"))",
       "stop QRN5001 1:1 `JSON.decode` type argument is not JSON-decodable: float is not JSON-decodable"},
      {"a pipe stage", "\"[1, 2]\" |> JSON.parseAs<Array<int>>()", "=> Ok([1, 2])"},
      {"a program binding JSON calls it", "let JSON = { parseAs: (t: string) => \"own {t}\" }\nJSON.parseAs(\"x\")",
       "=> own x"},
  });
}

}  // namespace
}  // namespace quarn::interp::testing
