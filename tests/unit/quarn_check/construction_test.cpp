// Whole modules through the unit driver: building records, enum variants and
// newtypes, with what is missing, unknown, repeated or of the wrong number,
// and the instance a generic declaration takes from the expected type and
// from its values.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

#include "pattern_support.h"
#include "cpu_clock.h"
#include "quarn_diag/large_stack.h"
#include "quarn_parser/parser.h"
#include "stack_probe.h"

namespace quarn::check {
namespace {

using namespace testing;

// A row holds a label, the module source, the expected diagnostics in order (code, source text at
// the span, message) and, where given, pairs of a local's name and its displayed type.
void run(const std::vector<ModuleRow>& rows) { run_module_rows(rows); }

// Neither field has a default, so leaving one out must be reported. It is a std::string so that
// the rows can append their own source with `+`.
const std::string USER = "record User { name: string, age: int }\n";

// Faults among the fields do not change the type of the result: `u` stays `User` in the rows that
// list it. A misspelt field does not fill the field it resembles, so `nmae` yields QRN5006 and
// then QRN5004 for `name`. A repeated field counts as given, and its second value is not compared
// with the field type: `name: 5` yields QRN5008 but no QRN5001 for an int in a string field.
TEST(RecordConstruction, FieldsMissingUnknownAndRepeated) {
  run({
      {"every field given", USER + "let u = User { age: 3, name: \"a\" }", {}, {{"u", "User"}}},
      {"a missing field, singular", USER + "let u = User { name: \"a\" }",
       {"QRN5004 `User { name: \"a\" }` record `User` is missing field `age`"}, {{"u", "User"}}},
      {"missing fields in declaration order, plural", USER + "let u = User {}",
       {"QRN5004 `User {}` record `User` is missing fields `name`, `age`"}},
      {"a defaulted field may be left out", "record User { name: string, age: int = 0 }\nlet u = User { name: \"a\" }",
       {}, {{"u", "User"}}},
      {"a misspelt field suggests the near name, then the field counts as missing",
       USER + "let u = User { nmae: \"a\", age: 1 }",
       {"QRN5006 `nmae: \"a\"` record `User` has no field `nmae`; did you mean `name`?",
        "QRN5004 `User { nmae: \"a\", age: 1 }` record `User` is missing field `name`"}},
      {"a field given twice: the second value is typed, never checked",
       USER + "let u = User { name: \"a\", name: 5, age: 1 }",
       {"QRN5008 `name: 5` field `name` is given twice in `User`"}, {{"u", "User"}}},
      {"a value of the wrong type is checked against its field",
       USER + "let u = User { name: 1, age: 2 }", {"QRN5001 `1` expected `string`, found `int`"}, {{"u", "User"}}},
  });
}

// Any spread turns off the missing-field report, even one that is refused or unbound: in the
// `Admin` row `name` is never given, yet only the spread itself is reported. In the last row the
// local `User` is a plain record value, so the braces update that value and the result has its
// type, `{ name: string }`, with no complaint about `age`.
TEST(RecordConstruction, SpreadsAndNames) {
  run({
      {"a spread of the same record fills the rest", USER + "function f(u: User) -> User { User { ...u, age: 2 } }",
       {}},
      {"a spread of another record is refused and nothing counts as missing",
       USER + "record Admin { name: string }\nfunction f(a: Admin) { let u = User { ...a, age: 2 } }",
       {"QRN5001 `a` record spread `...` needs a `User`, found `Admin`"}, {{"u", "User"}}},
      {"an unknown spread is silent", USER + "let u = User { ...nope, age: 2 }",
       {"QRN5002 `nope` `nope` is not bound"}, {{"u", "User"}}},
      {"a local named like the record is updated instead",
       USER + "function f() { let User = { name: \"a\" }\nlet u = User { name: \"b\" } }", {},
       {{"u", "{ name: string }"}}},
  });
}

// The type argument can come from the expected type, from a spread or from the field values. With
// `a: Box<int>` spread in, T is already int, so `value: "s"` is a mismatch and does not make a
// `Box<string>`. In `Opt {}` the default `None` says nothing about T, hence QRN5020 and the type
// `?`. When a field value has failed, as with `nope`, that error stands alone and QRN5020 is not
// added. Expecting `Other` gives no instance: the fields still make `Box<int>`, which is then
// refused as a whole.
TEST(RecordConstruction, GenericRecordsTakeTheExpectedInstance) {
  const std::string box = "record Box<T> { value: T }\n";
  run({
      {"without an expected type the fields give the type arguments", box + "let b = Box { value: 1 }", {},
       {{"b", "Box<int>"}}},
      {"a generic call's open parameter takes them too",
       box + "function unbox<T>(b: Box<T>) -> T { b.value }\nlet n = unbox(Box { value: 41 })", {}, {{"n", "int"}}},
      {"a spread gives its instance, against which the fields are checked",
       box + "let a: Box<int> = Box { value: 1 }\nlet b = Box { ...a, value: 2 }\nlet c = Box { ...a, value: \"s\" }",
       {"QRN5001 `\"s\"` expected `int`, found `string`"}, {{"b", "Box<int>"}}},
      {"a type argument no field fixes names the annotation to write",
       "record Opt<T> { v: Option<T> = None }\nlet o = Opt {}",
       {"QRN5020 `Opt {}` `Opt { … }` needs a contextual type: its fields do not fix its type argument; annotate "
        "where the value goes, as in `let value: Opt<…> = Opt { … }`"},
       {{"o", "?"}}},
      {"after an error among the fields the type is unknown, silently", box + "let b = Box { value: nope }",
       {"QRN5002 `nope` `nope` is not bound"}, {{"b", "?"}}},
      {"the expected instance fixes the field types", box + "let b: Box<int> = Box { value: 1 }", {},
       {{"b", "Box<int>"}}},
      {"a field checked against the expected instance",
       box + "let b: Box<int> = Box { value: \"s\" }", {"QRN5001 `\"s\"` expected `int`, found `string`"}},
      {"an expected type of another record does not choose the instance",
       box + "record Other { value: int }\nlet b: Other = Box { value: 1 }",
       {"QRN5001 `Box { value: 1 }` expected `Other`, found `Box<int>`"}},
      {"a comprehension over constructed records infers its element",
       "record Item { name: string, cents: int, quantity: int = 1 }\n"
       "enum Discount derives Eq { NoDiscount, Percent(int) }\n"
       "record Line { item: Item, discount: Discount }\n"
       "let order = [Line { item: Item { name: \"pen\", cents: 120 }, discount: Discount.NoDiscount }]\n"
       "let names = [for line in order if line.discount != Discount.NoDiscount => line.item.name]",
       {}, {{"order", "Array<Line>"}, {"names", "Array<string>"}}},
  });
}

// A call with a wrong payload, a wrong count or an unknown variant name still has the enum's type
// in the rows that list it, so one mistake does not spread to later uses. Naming `Shape.Circle`
// without parentheses is different: it gives `?`, and the suggested lambda has one parameter per
// payload, `x` for one and `x1, x2` for two. A near name is offered only where there is one:
// `Circel` gets `Circle`, while `Blue` gets nothing.
TEST(EnumConstruction, VariantsAndPayloads) {
  const std::string shape = "enum Shape { Circle(float), Rect(float, float), Dot }\nenum Color { Red, Green }\n";
  run({
      {"variants with and without payloads",
       shape + "let a = Shape.Circle(1.0)\nlet b = Shape.Rect(1.0, 2.0)\nlet c = Shape.Dot\nlet d = Color.Red", {},
       {{"a", "Shape"}, {"b", "Shape"}, {"c", "Shape"}, {"d", "Color"}}},
      {"a payload of the wrong type", shape + "let a = Shape.Circle(\"r\")",
       {"QRN5001 `\"r\"` expected `float`, found `string`"}, {{"a", "Shape"}}},
      {"too many payloads: one payload, singular, two arguments", shape + "let a = Shape.Circle(1.0, 2.0)",
       {"QRN5004 `Shape.Circle(1.0, 2.0)` enum variant `Shape.Circle` takes 1 payload (`float`), found 2 arguments"},
       {{"a", "Shape"}}},
      {"types of several payloads", shape + "let a = Shape.Rect(1.0)",
       {"QRN5004 `Shape.Rect(1.0)` enum variant `Shape.Rect` takes 2 payloads (`float, float`), found 1 argument"}},
      {"a payload-less variant called with an argument", shape + "let a = Color.Red(1)",
       {"QRN5004 `Color.Red(1)` enum variant `Color.Red` takes no payload, found 1 argument"}},
      {"a payload variant named without parentheses is no function value", shape + "let a = Shape.Circle",
       {"QRN5002 `Shape.Circle` enum variant `Shape.Circle` is a constructor, not a function value; where a "
        "function is wanted, write a lambda: `(x) => Shape.Circle(x)`"},
       {{"a", "?"}}},
      {"and of two payloads", shape + "let a = [1.0].map(Shape.Rect)",
       {"QRN5002 `Shape.Rect` enum variant `Shape.Rect` is a constructor, not a function value; where a "
        "function is wanted, write a lambda: `(x1, x2) => Shape.Rect(x1, x2)`"}},
      {"a named argument never binds a payload", shape + "let a = Shape.Circle(radius: 1.0)",
       {"QRN5004 `Shape.Circle(radius: 1.0)` enum variant `Shape.Circle` takes 1 payload (`float`) by position, "
        "found a named argument"}},
      {"an unknown variant suggests the near one and keeps the enum type", shape + "let a = Shape.Circel(1.0)",
       {"QRN5006 `Shape.Circel(1.0)` enum `Shape` has no variant `Circel`; did you mean `Circle`?"},
       {{"a", "Shape"}}},
      {"an unknown payload-less variant", shape + "let a = Color.Blue",
       {"QRN5006 `Color.Blue` enum `Color` has no variant `Blue`"}, {{"a", "Color"}}},
      {"type arguments on a variant call", shape + "let a = Shape.Circle<int>(1.0)",
       {"QRN5512 `Shape.Circle<int>(1.0)` this call is not generic, but 1 type argument was supplied"}},
      {"a local named like the enum hides it", shape + "function f(Color: Array<int>) { let n = Color.length }", {},
       {{"n", "int"}}},
  });
}

// `Nothing` carries no value from which T could be found, so it needs an expected type:
// `Maybe<string>` is enough, and without one the result is QRN5020 and `?`. `Just(1)` fixes T as
// int by itself. If the payload has its own error, only that error is reported.
TEST(EnumConstruction, GenericEnumsTakeTheExpectedInstance) {
  const std::string maybe = "enum Maybe<T> { Just(T), Nothing }\n";
  run({
      {"the expected instance types the payload", maybe + "let a: Maybe<int> = Maybe.Just(1)\nlet b: Maybe<string> = Maybe.Nothing",
       {}, {{"a", "Maybe<int>"}, {"b", "Maybe<string>"}}},
      {"a payload checked against the expected instance", maybe + "let a: Maybe<int> = Maybe.Just(\"s\")",
       {"QRN5001 `\"s\"` expected `int`, found `string`"}},
      {"without an expected type the payloads give the type arguments", maybe + "let a = Maybe.Just(1)", {},
       {{"a", "Maybe<int>"}}},
      {"after an error in a payload the type is unknown, silently", maybe + "let a = Maybe.Just(nope)",
       {"QRN5002 `nope` `nope` is not bound"}, {{"a", "?"}}},
      {"a variant without a payload names the annotation to write", maybe + "let b = Maybe.Nothing",
       {"QRN5020 `Maybe.Nothing` `Maybe.Nothing` needs a contextual type: a variant without a payload does not fix "
        "its type argument; annotate where the value goes, as in `let value: Maybe<…> = Maybe.Nothing`"},
       {{"b", "?"}}},
  });
}

// The argument count is tested by form as well as by number. `...xs` is refused even though `xs`
// holds exactly one element, and a named argument is refused with the same "by position" wording.
// The rows that list the local show that it stays `UserId` after an error. Type arguments do not
// stop the check of the value, so `UserId<int>("s")` yields two lines, QRN5512 first.
TEST(NewtypeConstruction, OnePositionalArgument) {
  const std::string id = "newtype UserId = int\n";
  run({
      {"the constructor wraps its base", id + "let a = UserId(5)", {}, {{"a", "UserId"}}},
      {"a base mismatch keeps the newtype", id + "let a = UserId(\"a\")",
       {"QRN5001 `\"a\"` expected `int`, found `string`"}, {{"a", "UserId"}}},
      {"no argument and two arguments",
       id + "let a = UserId()\nlet b = UserId(1, 2)",
       {"QRN5004 `UserId()` newtype `UserId` constructor takes 1 argument (the `int` to wrap), found 0",
        "QRN5004 `UserId(1, 2)` newtype `UserId` constructor takes 1 argument (the `int` to wrap), found 2"},
       {{"a", "UserId"}, {"b", "UserId"}}},
      {"only a positional argument counts",
       id + "let xs = [1]\nlet a = UserId(value: 5)\nlet b = UserId(...xs)",
       {"QRN5004 `UserId(value: 5)` newtype `UserId` constructor takes 1 argument (the `int` to wrap) by position, "
        "found a named argument",
        "QRN5004 `UserId(...xs)` newtype `UserId` constructor takes 1 argument (the `int` to wrap) by position, "
        "found a spread argument"}},
      {"type arguments are reported, then the argument is checked", id + "let a = UserId<int>(\"s\")",
       {"QRN5512 `UserId<int>(\"s\")` this call is not generic, but 1 type argument was supplied",
        "QRN5001 `\"s\"` expected `int`, found `string`"},
       {{"a", "UserId"}}},
  });
}

// The base of `Box<T>` is T itself, so under an expected `Box<int>` the argument must be an int.
// `Name("a")` is valid by its own base and fails only afterwards, when the finished `Name` meets
// the expected `Box<int>`; that is why the report covers the whole call and not the string.
TEST(NewtypeConstruction, GenericNewtypes) {
  const std::string box = "newtype Box<T> = T\nnewtype Name = string\n";
  run({
      {"the expected instance gives the base", box + "let b: Box<int> = Box(1)", {}, {{"b", "Box<int>"}}},
      {"the argument is checked against the expected instance's base", box + "let b: Box<int> = Box(\"s\")",
       {"QRN5001 `\"s\"` expected `int`, found `string`"}},
      {"without an expected instance the value gives the type argument", box + "let b = Box(1)", {},
       {{"b", "Box<int>"}}},
      {"after an error in the value the type is unknown, silently", box + "let b = Box(nope)",
       {"QRN5002 `nope` `nope` is not bound"}, {{"b", "?"}}},
      {"an expected newtype of another name does not choose", box + "let n: Box<int> = Name(\"a\")",
       {"QRN5001 `Name(\"a\")` expected `Box<int>`, found `Name`"}},
  });
}

// The entry `main` and the module `geo` checked as one unit: "CODE message"
// per diagnostic, in report order.
Lines check_with_geo(const std::string& main, const std::string& geo) {
  // The modules keep raw pointers to these trees. Holding each tree through a unique_ptr keeps its
  // address when the vector grows, and the vector must live until the check below is done.
  std::vector<std::unique_ptr<syntax::Program>> programs;
  std::vector<UnitModule> modules;
  // In check order: the imported module before the entry.
  const std::string* texts[] = {&geo, &main};
  // Runs parallel to `texts`; the same index is also the file id, and index 1 marks `main` as the
  // entry.
  const char* names[] = {"geo", "main"};
  for (uint32_t i = 0; i < 2; ++i) {
    auto parsed = parser::parse_with_options(diag::FileId{i}, *texts[i], syntax::LangVersion::V5_10);
    // EXPECT and not ASSERT, because ASSERT can be used only in functions that return void. A
    // parse error therefore fails the test but the check still runs.
    EXPECT_TRUE(parsed.diagnostics.empty()) << *texts[i];
    programs.push_back(std::make_unique<syntax::Program>(std::move(parsed.program)));
    modules.push_back(UnitModule{names[i], std::nullopt, *texts[i], programs.back().get(), i == 1, false});
  }
  // Comes after the loop because it needs both modules in the list, and before the check, which
  // works on the linked modules.
  link_imports_by_name(modules);
  Lines lines;
  // The span's source text is left out here, unlike in the row tables: a span may point into
  // either of the two files. Reading the member straight from the call keeps a result returned by
  // value alive until the loop ends.
  for (const diag::Diagnostic& d : check_unit_with_version(modules, syntax::LangVersion::V5_10).diagnostics)
    lines.push_back(std::string(d.code.text) + " " + d.message);
  return lines;
}

// Covers what `main` can reach through `import geo`: exported values, calls and type names, but no
// bare constructor names.
TEST(NamespaceMembers, ValuesCallsAndConstructors) {
  // The last two lines are both private and differ in mutability, which the field default row
  // depends on. There `geo.hidden` is readable, so it passes for the int field and fails only by
  // type for the string field, while the mutable `geo.counter` is reported as not exported. In an
  // ordinary `let`, `geo.hidden` is refused too.
  const std::string geo =
      "export record Point { x: float, y: float }\n"
      "export newtype Box<T> = T\n"
      "export let origin = Point { x: 0.0, y: 0.0 }\n"
      "export function first<T>(xs: Array<T>) -> T { xs[0] }\n"
      "let hidden = 1\n"
      "let mut counter = 0\n";
  struct Row {
    const char* name;
    std::string main;
    Lines lines;
  };
  // Types are shown under the name that `main` gave the namespace, so the alias `g` yields
  // `g.Point`. The near name is sought among exported values, so `orign` finds `origin`. The
  // import of `elsewhere` matches neither module, and its members and calls must produce no lines
  // at all. Each bare use of `Box` or `Point` is reported on its own, also when `Box` is only
  // passed to `map`.
  const Row rows[] = {
      {"a value's nominal types are named through the namespace", "import geo\nlet a: int = geo.origin",
       {"QRN5001 expected `int`, found `geo.Point`"}},
      {"and through its alias", "import geo as g\nlet a: int = g.origin", {"QRN5001 expected `int`, found `g.Point`"}},
      {"a member the module does not export suggests among its values",
       "import geo\nlet a = geo.orign\nlet b = geo.hidden",
       {"QRN5002 `orign` is not exported by the module bound as `geo` (§17); did you mean `origin`?",
        "QRN5002 `hidden` is not exported by the module bound as `geo` (§17)"}},
      {"a record field default reads the module's immutable private values",
       "import geo\nrecord R { n: int = geo.hidden, s: string = geo.hidden, c: int = geo.counter }",
       {"QRN5001 expected `string`, found `int`",
        "QRN5002 `counter` is not exported by the module bound as `geo` (§17)"}},
      {"a module outside the unit answers every member silently", "import elsewhere\nlet a = elsewhere.x\n"
       "let b = elsewhere.f(1)", {}},
      {"a generic member call solves its type parameter", "import geo\nlet a: string = geo.first([1])",
       {"QRN5001 expected `string`, found `int`"}},
      {"a value that is no function", "import geo\nlet a = geo.origin(1)",
       {"QRN5005 `geo.Point` is not callable"}},
      // The engines bind no bare name for a namespace's declarations.
      {"a newtype of the namespace is not built by its bare name",
       "import geo\nlet a: geo.Box<int> = Box(1)\nlet b = [1].map(Box)",
       {"QRN5025 `Box` is not in scope in this module: its namespace import names the newtype only as a type, "
        "`geo.Box`; to build one, import the module by name instead: `import geo { Box, … }`",
        "QRN5025 `Box` is not in scope in this module: its namespace import names the newtype only as a type, "
        "`geo.Box`; to build one, import the module by name instead: `import geo { Box, … }`"}},
      {"nor a record, plain or spread",
       "import geo\nlet p: geo.Point = Point { x: 1.0, y: 2.0 }\nlet q = Point { ...p, x: 2.0 }",
       {"QRN5025 `Point` is not in scope in this module: its namespace import names the record only as a type, "
        "`geo.Point`; to build one, import the module by name instead: `import geo { Point, … }`",
        "QRN5025 `Point` is not in scope in this module: its namespace import names the record only as a type, "
        "`geo.Point`; to build one, import the module by name instead: `import geo { Point, … }`"}},
  };
  // Whole lists are compared, so an extra, lost or reordered diagnostic fails the row. The label
  // tells which row it was, and the remaining rows still run.
  for (const Row& row : rows) EXPECT_EQ(check_with_geo(row.main, geo), row.lines) << row.name;
}

// Large flat inputs must be checked in reasonable time and must not produce a report per element
// where one is enough.
TEST(ConstructionBadInput, LargeRecordsAndLongLiterals) {
  // Measures CPU time of the thread, not time on the clock, so a busy machine does not fail the
  // test. The limit of 10 seconds is loose; it is there to catch work that grows much faster than
  // the input.
  auto timed = [](const std::string& src) {
    const double start = quarn::test::thread_cpu_seconds();
    Checked c = check_module(src);
    EXPECT_LT(quarn::test::thread_cpu_seconds() - start, 10.0);
    return c;
  };
  // A record of 10,000 fields, built with every field given and read back.
  const int n = 10000;
  std::string decl = "record Big {";
  std::string build = "let b = Big {";
  // Writes `f0: int, f1: int, …` and, in step with it, `f0: 0, f1: 1, …`, so every field is given
  // once and in declaration order.
  for (int i = 0; i < n; ++i) {
    std::string f = "f" + std::to_string(i);
    decl += (i ? ", " : " ") + f + ": int";
    build += (i ? ", " : " ") + f + ": " + std::to_string(i);
  }
  decl += " }\n";
  build += " }\n";
  // Reads back the last field and one from the middle, so that lookup far into the record is timed
  // as well.
  Checked full = timed(decl + build + "let x = b.f9999\nlet y = b.f5000");
  EXPECT_TRUE(full.diagnostics.empty());
  EXPECT_EQ(full.locals["b"], "Big");
  EXPECT_EQ(full.locals["x"], "int");
  // The same record built with each field given twice and none of the rest.
  std::string twice = "let c = Big {";
  // The std::string is needed for `+`, since two character pointers cannot be added.
  for (int i = 0; i < n; ++i) twice += (i ? ", " : " ") + std::string("f1: 1");
  twice += " }\n";
  Checked repeated = timed(decl + twice);
  // The first `f1` is accepted and the other 9,999 are repeats with one QRN5008 each. The 9,999
  // fields never given share a single QRN5004, which makes 10,000 in total, equal to n. ASSERT
  // stops here on a wrong count, so the index below stays in range.
  ASSERT_EQ(repeated.diagnostics.size(), static_cast<size_t>(n));
  EXPECT_EQ(repeated.diagnostics[1], "QRN5008 `f1: 1` field `f1` is given twice in `Big`");
  // An enum construction of 100,000 arguments.
  std::string args = "enum E { A(int) }\nlet e = E.A(";
  for (int i = 0; i < 100000; ++i) args += (i ? ", 1" : "1");
  args += ")";
  Checked wide = timed(args);
  // The variant takes one payload, so the wrong count is reported once for the whole call and not
  // once per surplus argument. The local still has the type `E`.
  ASSERT_EQ(wide.diagnostics.size(), 1u);
  EXPECT_EQ(wide.locals["e"], "E");
  // A member chain 100,000 long: one report at its first bad link.
  std::string chain = "let s = \"x\"\nlet c = s";
  // `s.length` is an int, so the second `.length` is the first bad link. From there on the type is
  // `?`, and the remaining links must stay silent. The chain is also a deeply nested expression,
  // which must not exhaust the stack.
  for (int i = 0; i < 100000; ++i) chain += ".length";
  Checked links = timed(chain);
  ASSERT_EQ(links.diagnostics.size(), 1u);
  EXPECT_EQ(links.locals["c"], "?");
}

// Nesting makes the checker recurse, so this measures how much stack one more level costs and
// holds it to the budget.
TEST(ConstructionBadInput, NestedConstructionsStayWithinTheStackBudget) {
  struct Row {
    const char* name;
    std::string prelude, open, leaf, close;
    size_t levels;  // nested expressions per opening
  };
  // `levels` counts the expressions that one `open` adds: `E.A(` is one call, `E.C(N { e: ` is a
  // call and a record, and `W([` is a call and an array. Each leaf ends the recursion of its type
  // without a further value, as `E.B` and the empty array in `W([])` do.
  const Row rows[] = {
      {"enum variants", "enum E { A(E), B }\n", "E.A(", "E.B", ")", 1},
      {"records", "enum E { A(E), B, C(N) }\nrecord N { e: E }\n", "E.C(N { e: ", "E.B", " })", 2},
      {"newtypes", "newtype W = Array<W>\n", "W([", "W([])", "])", 2},
  };
  for (const Row& row : rows) {
    // For enum variants, a depth of 2 gives `let d = E.A(E.A(E.B))` after the prelude.
    auto nested = [&](size_t depth) {
      std::string src = row.prelude + "let d = ";
      for (size_t i = 0; i < depth; ++i) src += row.open;
      src += row.leaf;
      for (size_t i = 0; i < depth; ++i) src += row.close;
      return src;
    };
    // Two depths are compared so that stack used regardless of depth need not count against a
    // level. With two levels per opening, the record row measures 2,000 against 10,000 levels.
    constexpr size_t low = 1000, high = 5000;
    // Both sources are built beforehand, so the measured calls do nothing but check.
    std::string small = nested(low), large = nested(high);
    // The deep source has to check without a report first. If the checker gave up early, it would
    // use little stack and the figure below would mean nothing.
    EXPECT_TRUE(check_module(large).diagnostics.empty()) << row.name;
    double per_level = quarn::test::stack_bytes_per_level([&] { check_module(small); },
                                                          [&] { check_module(large); }, low * row.levels,
                                                          high * row.levels);
    // Printed on success too, so that a slow rise towards the limit can be seen before the test
    // fails.
    std::cout << "[ stack    ] nested " << row.name << ": " << per_level << " bytes per level\n";
    EXPECT_LT(per_level, double(diag::STACK_BYTES_PER_LEVEL)) << row.name;
  }
}

}  // namespace
}  // namespace quarn::check
