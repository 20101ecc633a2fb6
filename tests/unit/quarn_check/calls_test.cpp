// Call checking through the unit driver: callee dispatch, argument binding,
// type arguments, `print` and iterable arguments, results that need a
// contextual type, the recursion mark, builtin values, and hostile calls.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "check_support.h"
#include "cpu_clock.h"
#include "quarn_check/unit.h"
#include "quarn_diag/large_stack.h"
#include "quarn_parser/parser.h"
#include "stack_probe.h"

namespace quarn::check {
namespace {

using namespace testing;

// What one check leaves behind. The spans in `nodes` are offsets into `source`, so the text
// travels with them: a test cuts an expression's spelling out of `source` with `span.lo` and
// `span.hi`, and would read the wrong text from a string with anything added in front.
struct Checked {
  Lines diagnostics;
  std::vector<TypedNode> nodes;
  std::string source;
};

// Parses `src` as the single module `main`, runs the unit checker over it and renders the
// diagnostics against the same text. `typed` is handed on to the checker; the tests that read
// `nodes` pass true.
Checked check_source(const std::string& src, bool typed = false) {
  Checked out;
  // The copy is made first, and parser, module and diagnostics then use that one string, so their
  // offsets agree.
  out.source = src;
  auto parsed = parser::parse_with_options(diag::FileId{0}, out.source, syntax::CURRENT);
  // A parse error fails the test but does not end it, since this is an `EXPECT`. The expected
  // lists hold checker diagnostics, so a case that does not parse has to show up here rather than
  // as a puzzling mismatch later. The conditional keeps `diagnostics[0]` from being read on an
  // empty list when the message is built.
  EXPECT_TRUE(parsed.diagnostics.empty()) << src << "\n"
                                          << (parsed.diagnostics.empty() ? "" : parsed.diagnostics[0].message);
  syntax::Program program = std::move(parsed.program);
  // The module refers to `program` by pointer, so `program` has to stay alive until the check
  // below has returned.
  std::vector<UnitModule> modules{UnitModule{"main", std::nullopt, out.source, &program, true, false}};
  CheckOutput checked = check_unit_with_version(modules, syntax::CURRENT, typed);
  out.diagnostics = diag_lines(checked.diagnostics, out.source);
  out.nodes = std::move(checked.nodes);
  return out;
}

// A program and the full list of diagnostics it must give; an empty list means the program is
// accepted. `source` is a view, so it must point at text that outlives the table, as a string
// literal does. Tables that build their programs by concatenation use pairs owning a `std::string`
// instead.
struct Case {
  std::string_view source;
  Lines diagnostics;
};

// Checks each program as a unit of its own, so the same names can be declared again from case to
// case. The lists are compared whole and in order: an extra diagnostic, a missing one or two
// swapped ones fail the case, and the source is printed to tell which case it was.
void run_cases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    Checked got = check_source(std::string(c.source));
    EXPECT_EQ(got.diagnostics, c.diagnostics) << c.source;
  }
}

// A bad callee does not end the check of its call. In `(nowhere)(1 + "a")` the callee is unbound
// and the argument is still checked, which gives two diagnostics; `n<int, int>()` likewise reports
// both the callee that is no function and the type arguments it cannot take. The expected order is
// the callee's problem first.
TEST(CallDispatch, CalleeKinds) {
  const Case cases[] = {
      {"f<int>(1)",
       {"QRN5002 `f` `f` is not bound", "QRN5512 `f<int>(1)` this call is not generic, but 1 type argument was supplied"}},
      {"import util\nutil(1)", {}},
      {"1(2)", {"QRN5005 `1` `1` is not callable"}},
      {"(nowhere)(1 + \"a\")",
       {"QRN5002 `nowhere` `nowhere` is not bound",
        "QRN5001 `1 + \"a\"` `+` needs matching int, float, string, BigInt, or Decimal operands, found `int` and `string`"}},
      {"let n = 1\nn<int, int>()",
       {"QRN5005 `n` `int` is not callable", "QRN5512 `n<int, int>()` this call is not generic, but 2 type arguments were supplied"}},
      // A local `print` is an ordinary function: no print check.
      {"function print(n: int) -> int { n }\nprint(3)", {}},
      // Any binding beats a builtin of the same name.
      {"function toInt(n: int) -> int { n }\nlet a: int = toInt(1)", {}},
      // A record's name is no callee.
      {"record Point { x: int }\nPoint(1)", {"QRN5002 `Point` `Point` is not bound"}},
      // Unbound callees offer function-typed names, then the builtins.
      {"function compute(x: int) -> int { x }\ncomput(1)", {"QRN5002 `comput` `comput` is not bound; did you mean `compute`?"}},
      {"prnt(\"x\")", {"QRN5002 `prnt` `prnt` is not bound; did you mean `print`?"}},
      // Only function-typed names are offered: `prinx` is not.
      {"let prinx = 1\nprin(\"x\")", {"QRN5002 `prin` `prin` is not bound; did you mean `print`?"}},
  };
  run_cases(cases);
}

// Builtins are bound like declared functions. In `Math.max(x: 1.0, b: 2.0)` the name `x` fits no
// parameter, so its argument fills no slot and the count says 1 found, not 2. The wording of a
// mismatch depends on what is expected: against the union `string | Path` the literal is shown as
// `1`, against plain `float` as `int`.
TEST(CallDispatch, BuiltinSignaturesReachTheArguments) {
  const Case cases[] = {
      {"let a = FS.readText(\"x\")", {}},
      {"let a = FS.readText(1)", {"QRN5001 `1` expected `string | Path`, found `1`"}},
      {"function r(p: Path) -> Result<string, string> { FS.readText(p) }", {}},
      {"let a = Math.abs(1)", {"QRN5001 `1` expected `float`, found `int`"}},
      {"let a: float = Math.max(a: 1.0, b: 2.0)", {}},
      {"let a = Math.max(x: 1.0, b: 2.0)", {"QRN5004 `x` no parameter named `x`", "QRN5004 `Math.max(x: 1.0, b: 2.0)` this call needs 2 arguments, found 1"}},
      {"let a: Result<float, string> = Math.sqrt(2.0)", {}},
      {"let a: int = Math.sqrt(2.0)", {"QRN5001 `Math.sqrt(2.0)` expected `int`, found `Result<float, string>`"}},
      {"assert(true)\nTest.assert(false, \"m\")", {}},
      {"assert(1)", {"QRN5001 `1` expected `bool`, found `int`"}},
      {"let a: Option<int> = Some(1)\nlet b: Result<int, string> = Err(\"e\")", {}},
      // The expected type fixes the variables before the arguments do.
      {"let a: Option<string> = Some(1)", {"QRN5001 `1` expected `string`, found `int`"}},
      {"let xs: Array<int> = Array.of(1, 2, 3)", {}},
      {"let xs: Array<int> = Array.of(1, \"b\")", {"QRN5001 `\"b\"` expected `int`, found `string`"}},
      // The first element fixes the element type.
      {"let xs = Array.of(1, \"b\")", {"QRN5001 `\"b\"` expected `int`, found `string`"}},
      {"let xs = Array.of(1, 2)\nlet y: Array<string> = xs", {"QRN5001 `xs` expected `Array<string>`, found `Array<int>`"}},
  };
  run_cases(cases);
}

// The counts in these messages are of arguments that found a slot, not of arguments written. In
// `f(a: 1, 2)` the `2` is refused for its position, so the call is said to have 1 of 2. Too many
// arguments are counted as written: `f(1, 2, 3)` says 3.
TEST(CallApplication, Binding) {
  // Three shapes of parameter list: two required, one required with one defaulted, and one
  // required followed by a variadic rest. The last two have a minimum instead of an exact count,
  // which the messages write as `1+`.
  const std::string_view f2 = "function f(a: int, b: int) -> int { a }\n";
  const std::string_view fd = "function g(x: int, y: int = 0) -> int { x }\n";
  const std::string_view fv = "function v(first: int, ...rest: int) -> int { first }\n";
  // The programs are joined at run time, so the table owns them as `std::string`. Views, as in
  // `Case`, would point into temporaries that are gone once the table is built.
  const std::pair<std::string, Lines> cases[] = {
      {std::string(f2) + "f(a: 1, 2)",
       {"QRN5004 `2` positional arguments may not follow named arguments",
        "QRN5004 `f(a: 1, 2)` this call needs 2 arguments, found 1"}},
      // A name whose slot is taken is no parameter of the call.
      {std::string(f2) + "f(1, a: 2)",
       {"QRN5004 `a` argument `a` is given twice, by position and by name; pass it once",
        "QRN5004 `f(1, a: 2)` this call needs 2 arguments, found 1"}},
      {std::string(f2) + "f(1, 2, 3)", {"QRN5004 `f(1, 2, 3)` this call needs 2 arguments, found 3"}},
      {std::string(fd) + "g()", {"QRN5004 `g()` this call needs 1+ argument, found 0"}},
      {std::string(fd) + "let a: int = g(y: 2, x: 1)\nlet b: int = g(5)", {}},
      {std::string(f2) + "function h(xs: Array<int>) -> int { f(...xs) }",
       {"QRN5004 `f(...xs)` spread arguments require a variadic parameter"}},
      {std::string(fv) + "function h(xs: Array<int>) -> int { v(1, ...xs) + v(1, 2, 3) }", {}},
      {std::string(fv) + "function h(xs: Array<string>) -> int { v(1, ...xs) }",
       {"QRN5001 `xs` expected `Array<int>`, found `Array<string>`"}},
      {std::string(fv) + "function h(xs: Array<int>) -> int { v(...xs) }",
       {"QRN5004 `xs` a spread argument cannot skip an unsatisfied fixed parameter",
        "QRN5004 `v(...xs)` this call needs 1+ argument, found 0"}},
      {std::string(fv) + "function h(xs: Array<int>) -> int { v(...xs, first: 1) }",
       {"QRN5004 `xs` a spread argument cannot skip an unsatisfied fixed parameter"}},
      {std::string(fv) + "function h(xs: Array<int>) -> int { v(first: 1, ...xs) }",
       {"QRN5004 `xs` named arguments must follow spread arguments",
        "QRN5004 `xs` a spread argument cannot skip an unsatisfied fixed parameter"}},
      {std::string(fv) + "v(1, \"x\")", {"QRN5001 `\"x\"` expected `int`, found `string`"}},
      // A spread of an unknown value is not judged further.
      {std::string(fv) + "function h() -> int { v(1, ...nothing) }", {"QRN5002 `nothing` `nothing` is not bound"}},
      {"function id<T>(...xs: T) -> T { xs[0] }\nfunction h() { id(...nothing) }", {"QRN5002 `nothing` `nothing` is not bound"}},
      // Arguments are checked in parameter order, not source order.
      {std::string(f2) + "f(b: true + 1, a: 1 + \"x\")",
       {"QRN5001 `1 + \"x\"` `+` needs matching int, float, string, BigInt, or Decimal operands, found `int` and "
        "`string`",
        "QRN5001 `true + 1` `+` needs matching int, float, string, BigInt, or Decimal operands, found `bool` and "
        "`int`"}},
      // A function value has no parameter names: a named argument is
      // refused (once a call), and every argument is still checked.
      {"function h(g: (int, int) -> int) -> int { g(1 + \"a\", z: 2, y: 3) }",
       {"QRN5004 `z` this callee is a value of type `(int, int) -> int`, whose parameters have no names here; pass "
        "`z` by position",
        "QRN5001 `1 + \"a\"` `+` needs matching int, float, string, BigInt, or Decimal operands, found `int` and "
        "`string`"}},
      {"function h(g: (int, int) -> int) -> int { g(z: true + 1, 1 + \"a\") }",
       {"QRN5004 `z` this callee is a value of type `(int, int) -> int`, whose parameters have no names here; pass "
        "`z` by position",
        "QRN5001 `true + 1` `+` needs matching int, float, string, BigInt, or Decimal operands, found `bool` and "
        "`int`",
        "QRN5004 `1 + \"a\"` positional arguments may not follow named arguments",
        "QRN5001 `1 + \"a\"` `+` needs matching int, float, string, BigInt, or Decimal operands, found `int` and "
        "`string`"}},
      {"function h(g: (int, int) -> int) -> int { g(1, 2) + g(1) }", {"QRN5004 `g(1)` this call needs 2 arguments, found 1"}},
  };
  // A spread cannot fill a fixed parameter. `v(...xs)` therefore reports the spread and then the
  // missing `first`, with 0 found, while `v(...xs, first: 1)` reports the spread alone because the
  // name fills the slot afterwards.
  for (const auto& [src, want] : cases) EXPECT_EQ(check_source(src).diagnostics, want) << src;
}

// The expected diagnostics are the same for 3, 40 and 3000 parameters, so a difference between the
// two ways of finding a name shows up as a failure at one of the counts, which is printed.
TEST(CallApplication, NamedArgumentsOnLongParameterLists) {
  // Past a handful of parameters names are found through an index; it must
  // answer as the scan does, first equal name first.
  for (size_t count : {size_t{3}, size_t{40}, size_t{3000}}) {
    // Three texts grow together: the declaration, a correct call, and a call that goes wrong at
    // its end.
    std::string decl = "function f(", call = "let r: int = f(", repeated = "let q = f(";
    for (size_t i = 0; i < count; ++i) {
      decl += (i ? ", p" : "p") + std::to_string(i) + ": int";
      // The correct call names the parameters backwards, so position gives no help in finding
      // them. For a count of 3 the declaration has `p0, p1, p2` and the call reads `f(p2: 0, p1:
      // 1, p0: 2)`.
      call += (i ? ", p" : "p") + std::to_string(count - 1 - i) + ": " + std::to_string(i);
      // This call fills every parameter in order, so the two arguments appended below are its only
      // faults and no missing-argument count joins them.
      repeated += (i ? ", p" : "p") + std::to_string(i) + ": 1";
    }
    decl += ") -> int { p0 }\n";
    // The correct call comes first and must add nothing. The appended `p0: 2` repeats a name
    // already filled, and `nope: 3` matches no parameter; both are reported at the name, so the
    // expected text does not depend on the count.
    Checked got = check_source(decl + call + ")\n" + repeated + ", p0: 2, nope: 3)");
    EXPECT_EQ(got.diagnostics,
              (Lines{"QRN5004 `p0` argument `p0` is given twice; pass it once", "QRN5004 `nope` no parameter named `nope`"}))
        << count;
  }
}

// Type variables can be fixed by explicit type arguments, by the expected type or by the
// arguments. `id<string>(1)` fixes `T` as `string` first, so the literal is the one at fault. In
// `first([{ k: 1 }, { k: 2 }])` the variable sits inside a record inside an array, and it still
// comes out as `int`, which the mismatch with `Option<string>` on the next line makes visible.
TEST(CallApplication, TypeArgumentsAndContext) {
  // `empty` has `T` in its result and in no parameter, so a call can learn it from a type argument
  // or from its context, but not from an argument.
  const std::string_view id = "function id<T>(x: T) -> T { x }\nfunction empty<T>() -> Option<T> { None }\n";
  const std::pair<std::string, Lines> cases[] = {
      {std::string(id) + "let a: int = id<int>(1)", {}},
      {std::string(id) + "let a = id<string>(1)", {"QRN5001 `1` expected `string`, found `int`"}},
      {std::string(id) + "let a = id<int, string>(1)",
       {"QRN5510 `id<int, string>(1)` this call expects 1 type argument, but 2 were supplied"}},
      {std::string(id) + "let a = toInt<int>(\"1\")",
       {"QRN5512 `toInt<int>(\"1\")` this call is not generic, but 1 type argument was supplied"}},
      {std::string(id) + "let a = empty()",
       {"QRN5020 `empty()` this expression needs a contextual type (§22.1): annotate the binding or surrounding "
        "expectation"}},
      {std::string(id) + "let a: Option<int> = empty()\nlet b = empty<int>()", {}},
      // Not wanted, in a body whose result is inferred: left open.
      {std::string(id) + "function k() { empty()\n 1 }", {}},
      // A spoiled call reports its fault only.
      {std::string(id) + "let a = empty(1)", {"QRN5004 `empty(1)` this call needs 0 arguments, found 1"}},
      {"let n = None", {"QRN5020 `None` this expression needs a contextual type (§22.1): annotate the binding or "
                        "surrounding expectation"}},
      {"let n: Option<int> = None", {}},
      // Literal arguments bind the variables inside their parameter's type.
      {"let m = Map.ofEntries([{ key: \"a\", value: 1 }])\nlet n: Map<string, int> = m", {}},
      {"let m = Map.ofEntries([{ key: \"a\", value: 1 }])\nlet n: Map<int, int> = m",
       {"QRN5001 `m` expected `Map<int, int>`, found `Map<string, int>`"}},
      {"function first<K>(es: Array<{ k: K }>) -> Option<K> { None }\nlet a = first([{ k: 1 }, { k: 2 }])\n"
       "let b: Option<string> = a",
       {"QRN5001 `a` expected `Option<string>`, found `Option<int>`"}},
      {std::string(id) + "function flat<T>(xss: Array<Array<T>>) -> Option<T> { None }\nlet a = flat([[1], [2]])\n"
       "let b: Option<bool> = a",
       {"QRN5001 `a` expected `Option<bool>`, found `Option<int>`"}},
  };
  for (const auto& [src, want] : cases) EXPECT_EQ(check_source(src).diagnostics, want) << src;
}

// `print` words a wrong argument in its own way, yet an unbound name or a missing argument gets
// the usual report and nothing more. For `map` the first argument settles the element type: with
// `xs: Array<string>` the function must take a `string`, so `toFloat` is blamed and not `xs`.
TEST(CallApplication, PrintAndIterables) {
  const Case cases[] = {
      {"print(\"a\")\nlet n = 1\nprint(\"{n}\")", {}},
      {"print(3)", {"QRN5001 `3` `print` takes a `string`; interpolate the value instead — `print(\"{…}\")` (§22.2)"}},
      {"print(nothing)", {"QRN5002 `nothing` `nothing` is not bound"}},
      {"print()", {"QRN5004 `print()` this call needs 1 argument, found 0"}},
      {"let a = map(1, toFloat)", {"QRN5001 `1` `1` is not iterable (§10)"}},
      {"let a = map(nothing, toFloat)", {"QRN5002 `nothing` `nothing` is not bound"}},
      {"function h(xs: Array<int>) -> Array<float> { map(xs, toFloat) }", {}},
      {"function h(xs: Array<string>) -> Array<float> { map(xs, toFloat) }",
       {"QRN5001 `toFloat` expected `(string) -> float`, found `(int) -> float`"}},
      {"function h(xs: Array<int>) -> int { reduce(xs, 0, (a: int, b: int) => a + b) }", {}},
  };
  run_cases(cases);
}

// A function without a declared result has none to offer until its body has been checked. Calling
// it from that body is therefore refused, also through local names: `let g = (f)` and `const h =
// g` make `h(n)` a call of `f`. Declaring `-> int` lifts the refusal, and so does calling from a
// function that comes later, as `g` calls `f(1)` once `f` is known to give `int`.
TEST(CallApplication, RecursionMark) {
  const Case cases[] = {
      {"function f(n: int) { f(n) }", {"QRN5022 `f` `f` is (mutually) recursive: declare its return type (§7)"}},
      {"function f(n: int) { let g = f\n g(n) }", {"QRN5022 `f` `f` is (mutually) recursive: declare its return type (§7)"}},
      {"function f(n: int) { let g = (f)\n const h = g\n h(n) }",
       {"QRN5022 `f` `f` is (mutually) recursive: declare its return type (§7)"}},
      {"function f(n: int) -> int { f(n) }", {}},
      {"function f(n: int) { 1 }\nfunction g() { f(1) }", {}},
      // Names bound from each other in a loop (the second `a` is refused)
      // end the walk.
      {"function f() { let a = 1\n let b = a\n let a = b\n a() }",
       {"QRN5008 `a` `a` is already declared in this scope", "QRN5005 `a` `int` is not callable"}},
      // Bodies are checked in order: a later function's result is not known yet.
      {"function g() { f(1) }\nfunction f(n: int) { 1 }",
       {"QRN5022 `g` `g` is (mutually) recursive: declare its return type (§7)"}},
  };
  run_cases(cases);
}

// The callee's node must carry the type it has in this call, not the generic one: `id(1)` records
// `(int) -> int` where the declaration says `(T) -> T`.
TEST(CallApplication, CalleeIsRecordedWithItsInstantiatedType) {
  Checked got = check_source("function id<T>(x: T) -> T { x }\nlet a = id(1)\nlet b = Some(\"s\")", true);
  EXPECT_TRUE(got.diagnostics.empty());
  std::vector<std::string> callees;
  for (const TypedNode& n : got.nodes) {
    // A view into `got.source`, valid because `got` lives to the end of the test.
    std::string_view text = std::string_view(got.source).substr(n.span.lo, n.span.hi - n.span.lo);
    if (n.kind == TypedNodeKind::Expression && (text == "id" || text == "Some"))
      callees.push_back(std::string(text) + ": " + display(n.ty));
  }
  // The list is exact, so a callee recorded twice as an expression fails too, as would a node for
  // the name `id` in its declaration.
  EXPECT_EQ(callees, (std::vector<std::string>{"id: (int) -> int", "Some: (string) -> Option<string>"}));
}

// Generic calls inside generic calls, through every place an expected type
// or an argument's type reaches an application: each application's
// variables are its own, however the schemes number theirs.
constexpr std::string_view kNested =
    "function second<A, B>(a: A, b: B) -> B { b }\n"
    "function first<A, B>(a: A, b: B) -> A { a }\n"
    "function id<T>(x: T) -> T { x }\n"
    "function pick<C, B, A>(a: A, b: B, c: C) -> B { b }\n"
    "function wrap<T>(x: T) -> Array<T> { [x] }\n"
    "function both<T>(...xs: T) -> Array<T> { xs }\n"
    "function same<T>(a: T, b: T) -> T { a }\n"
    "function app<A, B>(f: (A) -> B, x: A) -> B { f(x) }\n"
    "function unbox<T>(b: Box<T>) -> T { b.value }\n"
    "record Box<T> { value: T }\n";

// Each row checks a program after the shared declarations and looks up the type of one expression
// within it. `pick` declares its variables as `C, B, A` but takes `a, b, c`, so numbering and
// argument order differ: `pick("b", second(true, 2), 1.5)` gives the type of its middle argument,
// `int`. In `1 |> second(first("x", 2))` the piped value becomes the first argument, so the result
// is that of `second(1, "x")`, a `string`.
TEST(NestedApplications, WellTypedNestsAreAcceptedWithTheirValuesTypes) {
  // `where` labels a failure, and `probe` is the exact spelling of the expression whose type is
  // wanted. It must match `program` character for character, spaces included, because nodes are
  // found by their text.
  const struct {
    std::string_view where, program, probe, type;
  } rows[] = {
      {"argument of a builtin", "Test.assertEq(second(1, \"x\"), \"x\")", "second(1, \"x\")", "string"},
      {"three deep", "let v = id(first(second(1, \"x\"), 2))", "first(second(1, \"x\"), 2)", "string"},
      {"three variables bound out of order",
       "let v = pick(first(1, \"a\"), pick(\"b\", second(true, 2), 1.5), second(1, [1]))",
       "pick(\"b\", second(true, 2), 1.5)", "int"},
      {"three variables, the outer", "let v = id(pick(first(1, \"a\"), \"b\", second(true, 2)))",
       "pick(first(1, \"a\"), \"b\", second(true, 2))", "string"},
      {"named arguments", "let v = id(pick(c: second(true, 1.5), a: \"s\", b: first(2, \"t\")))",
       "pick(c: second(true, 1.5), a: \"s\", b: first(2, \"t\"))", "int"},
      {"a spread", "let v = both(...wrap(second(1, \"x\")))", "wrap(second(1, \"x\"))", "Array<string>"},
      {"variadic arguments", "let v = id(both(second(1, \"x\"), \"y\"))", "both(second(1, \"x\"), \"y\")",
       "Array<string>"},
      {"a method's argument", "let v = id(Some(1).okOr(second(2, \"e\")))", "Some(1).okOr(second(2, \"e\"))",
       "Result<int, string>"},
      {"a pipe stage", "let v = id(1 |> second(first(\"x\", 2)))", "1 |> second(first(\"x\", 2))", "string"},
      {"a `?` operand",
       "function f(r: Result<int, string>) -> Result<string, string> {\n  let v = id(second(first(r, 1)?, \"x\"))\n  "
       "Ok(v)\n}",
       "second(first(r, 1)?, \"x\")", "string"},
      {"a record field", "Test.assertEq(unbox(Box { value: second(1, \"x\") }), \"x\")", "second(1, \"x\")",
       "string"},
      {"an enum payload", "Test.assertEq(Some(second(1, \"x\")), Some(\"x\"))", "Some(second(1, \"x\"))",
       "Option<string>"},
      {"a typed binding", "let v: string = first(second(1, \"x\"), 2)", "second(1, \"x\")", "string"},
      {"an iterable builtin", "let words = [\"a\", \"bb\", \"ccc\"]\nTest.assertEq(reduce(words, 0, (n, w) => n + "
       "w.byteLength()), 6)",
       "reduce(words, 0, (n, w) => n + w.byteLength())", "int"},
      {"map over a nested call", "let v = id(map(wrap(second(1, \"x\")), (s) => second(s, 1)))",
       "map(wrap(second(1, \"x\")), (s) => second(s, 1))", "Array<int>"},
      {"a two-variable assertion", "let r: Result<int, string> = Err(\"boom\")\nTest.assertEq(Test.assertErr(r), \"boom\")",
       "Test.assertErr(r)", "string"},
      // The lambda's parameter is typed from the outer application before
      // anything bound its variable: the inner calls see it as no hint.
      {"a lambda typed by the outer application", "let v = id(app((y) => second(y, first(\"s\", y)), \"t\"))",
       "app((y) => second(y, first(\"s\", y)), \"t\")", "string"},
  };
  for (const auto& row : rows) {
    Checked got = check_source(std::string(kNested) + std::string(row.program), true);
    EXPECT_EQ(got.diagnostics, Lines{}) << row.where;
    // Stays empty if no expression node has the probe's text, so a misspelt probe fails the
    // comparison below instead of passing unnoticed. If several nodes match, the last one counts.
    std::optional<std::string> type;
    for (const TypedNode& n : got.nodes)
      if (n.kind == TypedNodeKind::Expression &&
          std::string_view(got.source).substr(n.span.lo, n.span.hi - n.span.lo) == row.probe)
        type = display(n.ty);
    EXPECT_EQ(type, std::string(row.type)) << row.where;
  }
}

// The place of the report shows which way types travel. With `let v: int = id(second(1, "x"))` the
// expected `int` goes inward through `id` to the `B` of `second`, so `"x"` is blamed and not the
// binding. In `both(second(1, "x"), first(2, "y"))` the first argument makes `T` a `string`, which
// is then expected of `first`, so its `2` is blamed.
TEST(NestedApplications, IllTypedNestsAreRefusedWhereTheFaultIs) {
  const Case cases[] = {
      {"let v: int = id(second(1, \"x\"))", {"QRN5001 `\"x\"` expected `int`, found `string`"}},
      {"let v = id(same(1, \"x\"))", {"QRN5001 `\"x\"` expected `int`, found `string`"}},
      {"let v = both(second(1, \"x\"), first(2, \"y\"))", {"QRN5001 `2` expected `string`, found `int`"}},
      {"let v: Array<int> = wrap(second(1, \"x\"))", {"QRN5001 `\"x\"` expected `int`, found `string`"}},
      {"let v = id(second<int, string>(1, 2))", {"QRN5001 `2` expected `string`, found `int`"}},
      {"let v = id(second(1))", {"QRN5004 `second(1)` this call needs 2 arguments, found 1"}},
      {"let v = id(pick(a: 1, b: 2, d: 3))",
       {"QRN5004 `d` no parameter named `d`", "QRN5004 `pick(a: 1, b: 2, d: 3)` this call needs 3 arguments, found 2"}},
      {"let v = map(wrap(1), (s) => s.foo)", {"QRN5006 `s.foo` `int` has no member `foo`"}},
      // The nested result is known now, so the mismatch is the outer one.
      {"Test.assertEq(second(1, \"x\"), 5)", {"QRN5001 `5` expected `string`, found `int`"}},
      {"let v = id(second(1, \"x\")) + 1",
       {"QRN5001 `id(second(1, \"x\")) + 1` `+` needs matching int, float, string, BigInt, or Decimal operands, found "
        "`string` and `int`"}},
  };
  // The shared declarations go in front of each program, which is why `run_cases` is not used
  // here.
  for (const Case& c : cases) {
    Checked got = check_source(std::string(kNested) + std::string(c.source));
    EXPECT_EQ(got.diagnostics, c.diagnostics) << c.source;
  }
}

// Hostile calls end in diagnostics or types, and checking them grows with
// their size: each is checked at two sizes, eight times apart, where linear
// work takes about eight times as long and a quadratic walk sixty-four.
TEST(CallBadInput, ManyArgumentsAndDeepNesting) {
  // Joins `item(0)` to `item(n - 1)` with commas; for 3 and `number` the result is `0, 1, 2`. An
  // `n` of 0 gives an empty text.
  auto list = [](size_t n, const std::function<std::string(size_t)>& item) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += (i ? ", " : "") + item(i);
    return out;
  };
  auto number = [](size_t i) { return std::to_string(i); };
  const std::string f = "function f(a: int, b: int) -> int { a }\n";
  // Each entry has a label, a size and a function that builds and checks a program of the size it
  // is given. The functions capture the helpers above by reference, so they must run while this
  // test's locals are alive, as they do in the call at the end.
  const quarn::test::GrowingInput inputs[] = {
      {"positional arguments past the parameters", 2500,
       [&](size_t n) {
         // The list is kept because the message quotes the whole call: a single diagnostic
         // contains all `n` arguments.
         std::string args = list(n, number);
         EXPECT_EQ(check_source(f + "let x = f(" + args + ")").diagnostics,
                   Lines{"QRN5004 `f(" + args + ")` this call needs 2 arguments, found " + std::to_string(n)});
       }},
      {"named arguments no parameter has", 2500,
       [&](size_t n) {
         // No name matches, so there is one diagnostic per argument and one more for the call,
         // whose two parameters stay unfilled: for 2500 arguments, 2501.
         std::string args = list(n, [](size_t i) { return "p" + std::to_string(i) + ": 1"; });
         EXPECT_EQ(check_source(f + "let y = f(" + args + ")").diagnostics.size(), n + 1);
       }},
      {"arguments of a variadic builtin", 2500,
       [&](size_t n) {
         EXPECT_TRUE(check_source("let z: Array<int> = Array.of(" + list(n, number) + ")").diagnostics.empty());
       }},
      // A long type-argument list on a generic and a plain callee.
      {"type arguments", 2500,
       [&](size_t n) {
         std::string types = list(n, [](size_t) { return std::string("int"); });
         Checked got = check_source("function id<T>(x: T) -> T { x }\nlet a = id<" + types + ">(1)\nlet b = toInt<" +
                                    types + ">(\"1\")");
         // An `ASSERT`, since the lines below index both entries. Each call reports its type
         // arguments once, however long the list.
         ASSERT_EQ(got.diagnostics.size(), 2u);
         std::string count = std::to_string(n);
         // Searched for as a part, because the full line also quotes the call with its long list.
         EXPECT_NE(got.diagnostics[0].find("this call expects 1 type argument, but " + count + " were supplied"),
                   std::string::npos);
         EXPECT_NE(got.diagnostics[1].find("this call is not generic, but " + count + " type arguments were supplied"),
                   std::string::npos);
       }},
      {"nested calls", 12500,
       [&](size_t depth) {
         // For a depth of 3 the program ends in `let d = f(f(f(1)))`. It is well typed at any
         // depth, so the expected list is empty.
         std::string nested = "function f(n: int) -> int { n }\nlet d = ";
         for (size_t i = 0; i < depth; ++i) nested += "f(";
         EXPECT_TRUE(check_source(nested + "1" + std::string(depth, ')')).diagnostics.empty());
       }},
  };
  quarn::test::expect_linear_growth(inputs);
}

// Measures the stack at two depths and divides the difference by the levels between them, so that
// what a check uses whatever its depth cancels out.
TEST(CallBadInput, StackPerLevelStaysWithinTheBudget) {
  auto nested = [](size_t depth) {
    std::string src = "function f(n: int) -> int { n }\nlet d = ";
    for (size_t i = 0; i < depth; ++i) src += "f(";
    return src + "1" + std::string(depth, ')');
  };
  constexpr size_t low = 2000, high = 10000;
  // Both texts are built before measuring, so the probe sees `check_source` alone, which means
  // parsing as well as checking.
  std::string small = nested(low), large = nested(high);
  size_t at_low = quarn::test::stack_bytes_used([&] { check_source(small); });
  size_t at_high = quarn::test::stack_bytes_used([&] { check_source(large); });
  // The sizes are unsigned, so a plain subtraction would wrap to a huge number if the deeper run
  // used less; that case counts as 0. As an example, 8000000 bytes more over the 8000 extra levels
  // would be 1000 per level.
  double per_level = at_high > at_low ? double(at_high - at_low) / double(high - low) : 0;
  // Printed on success too, so the distance to the limit can be followed before the test fails.
  std::cout << "[ stack    ] nested calls: " << per_level << " bytes per level\n";
  EXPECT_LT(per_level, double(diag::STACK_BYTES_PER_LEVEL));
}

}  // namespace
}  // namespace quarn::check
