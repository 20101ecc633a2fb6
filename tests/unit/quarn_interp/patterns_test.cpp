// Patterns over the program's own types and the runtime type test of typed
// patterns: enum variants bare and with payloads, newtypes, nominal records,
// literal, container, alias, generic and qualified types, and the values
// (long chains, arrays that hold themselves) a test must walk without
// recursing.
#include <gtest/gtest.h>

#include <string>

#include "run_support.h"

namespace quarn::interp::testing {
namespace {

// A bare name is settled by the value it meets: `Red` tests the variant when the value's enum
// declares it, and otherwise binds, so against `D.Blue` or 3 the case matches and `Red` holds that
// value. A name with parts does not fall back this way: `Circle(r)` against `T.Other(1)` stops as
// unknown even though a `case _` follows.
TEST(Patterns, EnumsNewtypesAndNominalRecords) {
  // A row is a title, a program and its outcome: `=> ` and the value, or `stop` with code,
  // position and message. The stops from patterns point at the start of the `match` or `let`, not
  // at the pattern. A failed match is no stop: `None(x)` against `None` moves on to `case _`. In
  // the range row `1 ..< 1` is empty and `1 .. 1` holds only 1, so 0, 1, 2 give `-`, `one`, `-`.
  run_table({
      {"a bare variant of the value's enum tests the variant",
       "enum C { Red, Green }\nmatch C.Green { case Red => \"r\"; case Green => \"g\" }", "=> g"},
      {"a bare name of another enum binds",
       "enum C { Red }\nenum D { Blue }\nmatch D.Blue { case Red => \"bound {Red}\" }", "=> bound D.Blue"},
      {"a bare variant name binds a non-enum value", "enum C { Red }\nmatch 3 { case Red => Red }", "=> 3"},
      {"a payload count the variant does not have",
       "enum E { P(int, int) }\nmatch E.P(1, 2) { case P(a) => a; case _ => 0 }",
       "stop QRN5004 2:1 enum variant `P` pattern takes 2 subpatterns"},
      {"another variant of the same enum does not match",
       "enum S { Circle(int), Sq(int) }\nmatch S.Sq(2) { case Circle(r) => r; case Sq(s) => s * 10 }", "=> 20"},
      {"a variant of a foreign enum is unknown",
       "enum S { Circle(int) }\nenum T { Other(int) }\nmatch T.Other(1) { case Circle(r) => r; case _ => 0 }",
       "stop QRN5001 3:1 unknown constructor pattern `Circle`"},
      {"a variant pattern against Some is unknown",
       "enum S { Circle(int) }\nmatch Some(1) { case Circle(r) => r; case _ => 0 }",
       "stop QRN5001 2:1 unknown constructor pattern `Circle`"},
      {"a newtype unwraps", "newtype Id = int\nmatch Id(4) { case Id(n) => n + 1 }", "=> 5"},
      {"a newtype pattern with two parts", "newtype Id = int\nmatch Id(4) { case Id(a, b) => 1 }",
       "stop QRN5004 2:1 newtype `Id` pattern takes 1 subpattern"},
      {"a newtype pattern against a plain value goes on to the prelude",
       "newtype Id = int\nmatch 4 { case Id(n) => n; case _ => 0 }",
       "stop QRN5001 2:1 unknown constructor pattern `Id`"},
      {"one-part chains nest", "newtype W = int\nmatch Some(Ok(W(3))) { case Some(Ok(W(n))) => n }", "=> 3"},
      {"None with a part never matches", "match None { case None(x) => 1; case _ => 2 }", "=> 2"},
      {"Some against null does not match", "match null { case Some(x) => 1; case _ => 2 }", "=> 2"},
      {"a nominal record pattern ignores other fields",
       "record User { name: string, age: int }\nmatch User { name: \"a\", age: 3 } { case User { name } => name }",
       "=> a"},
      {"a structural pattern never matches a nominal record",
       "record User { name: string }\nmatch User { name: \"a\" } { case { name } => 1; case _ => 2 }", "=> 2"},
      {"a nominal pattern whose name is no record does not match",
       "record User { name: string }\nmatch User { name: \"a\" } { case Ghost { name } => 1; case _ => 2 }", "=> 2"},
      {"a literal pattern against a map cannot compare", "match map { 1: 2 } { case 1 => 1; case _ => 2 }",
       "stop QRN5007 1:1 `Map` values are not comparable"},
      {"range patterns", "[for n in [0, 1, 2] => match n { case 1 ..< 1 => \"e\"; case 1 .. 1 => \"one\"; case _ => \"-\" }]",
       "=> [-, one, -]"},
      {"range endpoints must be int even against a string",
       "match \"a\" { case \"a\" .. \"b\" => 1; case _ => 2 }",
       "stop QRN5001 1:1 range-pattern endpoints must be `int` in this build (§6)"},
      {"the rest of a list pattern is a new array",
       "let xs = [1, 2, 3]\nlet [h, ..mut_rest] = xs\nlet mut r = mut_rest\nr.push(9)\n\"{xs} {r}\"",
       "=> [1, 2, 3] [2, 3, 9]"},
      {"rest patterns at the edges", "[for p in [[1], [], [1, 2]] => match p { case [a, b, ..] => 2; case [..] => 0 }]",
       "=> [0, 0, 2]"},
  });
}

// A type in a pattern is tested against the value as it is at run time, so an empty array passes
// as `Array<int>`: it has no element to fail the test. In the same way `Tree.Leaf` passes as
// `Tree<int>` because it carries no payload, while `Tree.Node("x")` fails on its string.
TEST(Patterns, TypedPatterns) {
  // Literal types are not symmetric: type `1` admits 1.0, but type `1.0` refuses 1. In the
  // function row `t` plays no part; `f` has one required and one default parameter, so the first
  // case, `(int) -> int`, already fits each time. The recursive alias stops only when the test
  // gets to it: `{ next: null }` leads to the field typed `A | null`, while 3 fails on the record
  // shape before that and falls to `case _`.
  run_table({
      {"int and float never cross",
       "[for v in [1, 1.0] => match v { case x: int => \"int\"; case x: float => \"float\" }]", "=> [int, float]"},
      {"a literal type admits an equal float",
       "[for v in [1, 1.0, 2] => match v { case x: 1 => \"one\"; case _ => \"-\" }]", "=> [one, one, -]"},
      {"a float literal type never admits an int", "match 1 { case x: 1.0 => 1; case _ => 2 }", "=> 2"},
      {"string, bool and null literal types",
       "[for v in [\"a\", true, null, \"b\"] => match v { case x: \"a\" | true | null => \"y\"; case _ => \"n\" }]",
       "=> [y, y, y, n]"},
      {"a structural record type needs the exact field count",
       "[for r in [{ x: 1 }, { x: 1, y: 2 }] => match r { case v: { x: int } => \"exact\"; case _ => \"more\" }]",
       "=> [exact, more]"},
      {"empty containers belong to every instance",
       "[for v in [[], [1], [\"a\"]] => match v { case x: Array<int> => \"ints\"; case _ => \"other\" }]",
       "=> [ints, ints, other]"},
      {"Option admits None but not null",
       "[for v in [None, null, Some(1)] => match v { case x: Option<int> => \"opt\"; case _ => \"no\" }]",
       "=> [opt, no, opt]"},
      {"Map checks keys and values",
       "[for m in [map { \"a\": 1 }, map { \"a\": \"b\" }] => match m { case x: Map<string, int> => 1; case _ => 0 }]",
       "=> [1, 0]"},
      {"Result and Set", "[for v in [Ok(1), Err(\"e\"), Set.of(1)] => match v { case x: Result<int, string> => \"r\"; "
                         "case x: Set<int> => \"s\" }]",
       "=> [r, r, s]"},
      {"a function type reads the arity only",
       "function f(a: int, b: int = 1) -> int { a }\n[for t in [1, 2, 3] => match f { case g: (int) -> int => \"1\"; "
       "case g: (int, int) -> int => \"2\"; case _ => \"-\" }]",
       "=> [1, 1, 1]"},
      {"the program's own nominal types",
       "enum C { Red }\nrecord P { x: int }\nnewtype Id = int\n[for v in [C.Red, P { x: 1 }, Id(1), 1] => match v { "
       "case a: C => \"C\"; case b: P => \"P\"; case c: Id => \"Id\"; case _ => \"-\" }]",
       "=> [C, P, Id, -]"},
      {"aliases with parameters", "type Pair<T> = { a: T, b: T }\nmatch { a: 1, b: 2 } { case p: Pair<int> => p.a }",
       "=> 1"},
      {"an alias applied with the wrong count", "type Pair<T> = { a: T }\nmatch 1 { case p: Pair => 1 }",
       "stop QRN5001 2:1 `Pair` takes 1 type argument(s), found 0"},
      {"a recursive alias faults on reaching itself, even for null",
       "type A = { next: A | null }\nmatch { next: null } { case a: A => 1; case _ => 2 }",
       "stop QRN5001 2:1 type alias `A` is recursive (§3)"},
      {"a recursive alias over another shape is simply false",
       "type A = { next: A | null }\nmatch 3 { case a: A => 1; case _ => 2 }", "=> 2"},
      {"a block alias", "let r = { type N = int\nmatch 3 { case n: N => \"n\"; case _ => \"-\" } }\nr", "=> n"},
      {"a type parameter of the running function admits anything",
       "function f<T>(v: T) -> string { match v { case x: T => \"T\" } }\nf(\"s\")", "=> T"},
      {"the same name outside a generic function",
       "match 1 { case x: T => 1 }", "stop QRN5099 1:1 type pattern over `T` lands in a later slice of this phase"},
      {"generic records are tested field by field",
       "record Box<T> { v: T }\n[for b in [Box { v: 1 }, Box { v: \"s\" }] => match b { case x: Box<int> => 1; "
       "case _ => 0 }]",
       "=> [1, 0]"},
      {"a generic record with the wrong count", "record Box<T> { v: T }\nmatch Box { v: 1 } { case x: Box<int, int> => 1 }",
       "stop QRN5099 2:1 generic nominal type takes 1 type argument(s), found 2"},
      {"generic enums check the payloads of the value's variant",
       "enum Tree<T> { Leaf, Node(T) }\n[for t in [Tree.Leaf, Tree.Node(1), Tree.Node(\"x\")] => match t { "
       "case x: Tree<int> => 1; case _ => 0 }]",
       "=> [1, 1, 0]"},
  });
}

// A `let` has no further case to try, so a type that does not fit is a stop. The first line of the
// row passes and the second stops, as 1.5 is not an int.
TEST(Patterns, TypedLet) {
  run_table({
      {"a typed `let` tests its value", "let x: int = 1\nlet z: int = 1.5",
       "stop QRN5001 2:1 `let` pattern did not match the value (§4)"},
  });
  // The same test on an exported `let` in another module: its pattern has to match there before
  // the importer can read `x`.
  EXPECT_EQ(run_files({{"main.qrn", "import m { x }\nx"}, {"m.qrn", "export let x: Array<int> = [1]"}}), "=> [1]");
}

// The enum is declared in `shapes`, its value is built in `make`, and `main` takes it apart.
// `main` imports neither `Shape` nor `Circle` by name, yet `case Circle(r)` works, because the
// variant is looked up in the enum of the value.
TEST(Patterns, QualifiedTypesAcrossModules) {
  const std::string main_head =
      "import shapes\nimport make { circle }\nlet s = circle(2)\n"
      "let a = match s { case x: shapes.Shape => \"qualified\"; case _ => \"-\" }\n"
      "let b = match s { case Circle(r) => r; case _ => 0 }\n";
  // `circle` has no declared result type, so `main` learns what it got only from the value itself.
  const std::string make = "import shapes { Shape }\nexport function circle(r: int) { Shape.Circle(r) }";
  // `s` is `Shape.Circle(2)`, so `a` is `qualified` and `b` is the payload 2. The last part tests
  // an alias through the namespace: `shapes.Num` stands for int, which 1 fits, so `c` is 1.
  EXPECT_EQ(run_files({{"main.qrn", main_head + "let c = match 1 { case x: shapes.Num => 1; case _ => 2 }\n\"{a} {b} {c}\""},
                       {"make.qrn", make},
                       {"shapes.qrn", "export enum Shape { Dot, Circle(int) }\nexport type Num = int"}}),
            "=> qualified 2 1");
  // An enum imported under another name builds values of the declared type.
  EXPECT_EQ(run_files({{"main.qrn", "import shapes { Shape as S }\nlet c = S.Circle(2)\n"
                                    "let r = match c { case Circle(r) => r; case Dot => 0 }\n"
                                    "let t = match c { case x: S => \"S\"; case _ => \"-\" }\n\"{c} {r} {t}\""},
                       {"shapes.qrn", "export enum Shape { Dot, Circle(int) }"}}),
            "=> Shape.Circle(2) 2 S");
}

// Values a type test must walk: a long generic chain, and cells that hold
// themselves. Both finish without native recursion.
TEST(Patterns, TypeTestsWalkLongAndCyclicValues) {
  // In the second row the string sits in the node made first, at the far end, so the test must
  // pass 100000 good nodes before it can say no. The array that holds itself fails at its first
  // element, since 1 is no `Array<int>`. The tree that is its own child must still match: meeting
  // the same record under the same type again may neither loop nor count as a failure. The last
  // row gives `rest` 99998 elements, all but the first and the last.
  run_table({
      {"a long generic list",
       "record Node<T> { v: T, next: Node<T> | null }\nlet mut n: Node<int> | null = null\n"
       "for i in 0 ..< 100000 { n = Node { v: i, next: n } }\n"
       "match n { case x: Node<int> => \"ints\"; case _ => \"no\" }",
       "=> ints"},
      {"a long generic list with one wrong element",
       "record Node<T> { v: T, next: Node<T> | null }\nlet mut n = Node { v: \"bottom\", next: null }\n"
       "for i in 0 ..< 100000 { n = Node { v: i, next: n } }\n"
       "match n { case x: Node<int> => \"ints\"; case _ => \"no\" }",
       "=> no"},
      {"an array that holds itself", "let mut xs = [1]\nxs.push(xs)\nmatch xs { case a: Array<Array<int>> => 1; case _ => 2 }",
       "=> 2"},
      {"a generic record whose array holds the record",
       "record Tree<T> { v: T, kids: Array<Tree<T>> }\nlet mut kids = []\nlet t = Tree { v: 1, kids: kids }\n"
       "kids.push(t)\nmatch t { case x: Tree<int> => \"tree\"; case _ => \"no\" }",
       "=> tree"},
      {"a long list pattern", "let xs = [for i in 0 ..< 100000 => i]\nlet [a, ..rest, z] = xs\n\"{a} {z}\"",
       "=> 0 99999"},
  });
}

// Two kinds of size: a type reached only through thousands of aliases, and a record with thousands
// of fields. Both programs are generated, so the limits are easy to move, but the numbers in the
// final lines must move with them.
TEST(Patterns, LongAliasChainsAndWideRecords) {
  std::string chain;
  // Each alias names the next one, from `A0 = A1` to `A9999 = A10000`, so every link refers to a
  // type declared further down.
  for (int i = 0; i < 10000; ++i) chain += "type A" + std::to_string(i) + " = A" + std::to_string(i + 1) + "\n";
  // Closes the chain; without it `A9999` would name a type that nothing declares.
  chain += "type A10000 = int\n";
  // 1 passes only if all the links are followed to `int`. The string follows the same chain and
  // must fail at its end, not part of the way.
  EXPECT_EQ(run_source(chain + "[for v in [1, \"s\"] => match v { case x: A0 => \"int\"; case _ => \"-\" }]"),
            "=> [int, -]");
  std::string fields;
  std::string values;
  // Declaration and construction are built in step: `f0: int, f1: int` beside `f0: 0, f1: 1`. Each
  // field holds its own number, so a wrong field shows in the result.
  for (int i = 0; i < 10000; ++i) {
    fields += (i ? ", f" : "f") + std::to_string(i) + ": int";
    values += (i ? ", f" : "f") + std::to_string(i) + ": " + std::to_string(i);
  }
  // The pattern names one field and a nominal pattern ignores the rest, so this is a lookup of the
  // last field by name; the shorthand also binds it to `f9999`.
  EXPECT_EQ(run_source("record W { " + fields + " }\nlet w = W { " + values + " }\n" +
                       "match w { case W { f9999 } => f9999 }"),
            "=> 9999");
}

}  // namespace
}  // namespace quarn::interp::testing
