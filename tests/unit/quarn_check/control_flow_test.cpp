// Whole modules through the unit driver: `if`, `loop` and its `break`
// values, `concurrent` blocks, the postfix `?`, ranges, lambdas and `>>`.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "pattern_support.h"
#include "quarn_diag/large_stack.h"
#include "stack_probe.h"

namespace quarn::check {
namespace {

using namespace testing;

// Each row holds a title, a module's source, the diagnostics expected from it and the displayed
// types of names bound in it. A row may leave out the types, and then says nothing about them.
void run(const std::vector<ModuleRow>& rows) { run_module_rows(rows); }

// The type of an `if` is the join of the branches that can reach its end. In `if c { return 1 }
// else { "x" }` the first branch drops out, so the result is `string` and the `1` plays no part.
TEST(ControlFlow, IfJoinsItsBranches) {
  // An annotation does not stop the join: with `Array<string>` expected, the branch `[1]` is
  // reported by itself, and then the whole `if` is reported with its joined type. An empty array
  // takes the other branch's element type, but `set {}` does not and leaves the result `?`.
  run({
      {"two branches", "function f(c: bool) { let a = if c { 1 } else { 2 } }", {}, {{"a", "int"}}},
      {"a branch ending in return contributes nothing",
       "function f(c: bool) -> int {\n  let a = if c { return 1 } else { \"x\" }\n  0\n}", {}, {{"a", "string"}}},
      {"an else-if chain whose every branch returns",
       "function f(c: bool, d: bool) -> int {\n  if c { return 1 } else if d { return 2 } else { return 3 }\n}", {}},
      {"an empty array branch takes the other branch's element",
       "function f(c: bool) { let a = if c { [] } else { [1] } }", {}, {{"a", "Array<int>"}}},
      {"with an expected type both branches are checked",
       "function f(c: bool) { let a: Array<string> = if c { [] } else { [1] } }",
       {"QRN5001 `{ [1] }` expected `Array<string>`, found `Array<int>`",
        "QRN5001 `if c { [] } else { [1] }` expected `Array<string>`, found `Array<int> | Array<string>`"},
       {{"a", "Array<string>"}}},
      {"the condition must be bool", "function f() { let a = if 1 { 2 } else { 3 } }",
       {"QRN5001 `1` expected `bool`, found `int`"}, {{"a", "int"}}},
      {"set {} in a branch stays unknown", "function f(c: bool) { let a = if c { set {} } else { set { 1 } } }", {},
       {{"a", "?"}}},
  });
}

// The first `break` that targets a loop sets its type and a later one is compared with it, so the
// report sits on the later one. A bare `break` counts as `()`, which is why `break` followed by
// `break 5` disagrees.
TEST(ControlFlow, LoopsAndTheirBreakValues) {
  // A loop without a `break` is `()`, even when `return` is its one way out. A label carries the
  // value past the inner loop, so `break 'outer "x"` makes the outer loop a `string`.
  run({
      {"a loop left by return only is unit", "function f() -> int {\n  let a = loop { return 1 }\n  0\n}", {},
       {{"a", "()"}}},
      {"a loop left by a value-carrying break", "function f() { let a = loop { break 5 } }", {}, {{"a", "int"}}},
      {"disagreeing break values", "function f(c: bool) {\n  let a = loop {\n    if c { break 1 }\n    break \"x\"\n  }\n}",
       {"QRN5721 `break \"x\"` `break` values targeting this loop disagree — earlier `break` is `int`, this is `string` "
        "(all break values must have the same type)"}},
      {"a bare break then a valued one",
       "function f(c: bool) {\n  let a = loop {\n    if c { break }\n    break 5\n  }\n}",
       {"QRN5721 `break 5` `break` values targeting this loop disagree — earlier `break` is `()`, this is `int` "
        "(all break values must have the same type)"}},
      {"a labelled break reaches the outer loop",
       "function f() { let a = loop 'outer { loop { break 'outer \"x\" } } }", {}, {{"a", "string"}}},
      {"a break value of a while is only inferred", "function f() { while true { break 1 } }", {}},
  });
}

// The block's type is a record with a field per arm, shown sorted by name: arms written `b` then
// `a` give `{ a: int, b: string }`.
TEST(ControlFlow, ConcurrentBlocks) {
  // A repeated arm stays in the record beside the first. Putting `r` in an array twice shows that
  // a record with two fields named `a` still joins with itself. When the `else` block does not
  // fit, `r` keeps the type made from the arms.
  run({
      {"arms make a record by name",
       "function f() {\n  let r = concurrent {\n    b: \"x\"\n    a: 1\n  }\n}", {}, {{"r", "{ a: int, b: string }"}}},
      {"a repeated arm is reported and kept, and the record flows on",
       "function f() {\n  let r = concurrent {\n    a: 1\n    a: \"x\"\n  }\n  let xs = [r, r]\n}",
       {"QRN5008 `a` duplicate concurrent arm `a`"},
       {{"r", "{ a: int, a: string }"}, {"xs", "Array<{ a: int, a: string }>"}}},
      {"the else block is checked against the record",
       "function f() {\n  let r = concurrent(timeout: 5s) {\n    a: 1\n  } else { 2 }\n}",
       {"QRN5001 `2` expected `{ a: int }`, found `2`"}, {{"r", "{ a: int }"}}},
  });
}

// `?` yields the `Ok` type of its operand and sends the `Err` to the enclosing function or lambda.
// Trouble with the sending leaves the value's type intact, so `b` is still `bool` in the reported
// rows that call `g()?`; it becomes `?` for `1?`, where there is no `Result` to open.
TEST(ControlFlow, ErrorPropagation) {
  // The wording of a report depends on what encloses the `?`: the top level, a function with a
  // declared result, or a lambda. Where the result is inferred, the error joins the other results,
  // so `Ok(1)` together with the `int` error of `g()?` gives `Result<int, int>`.
  run({
      {"error types must agree",
       "function g() -> Result<bool, int> { Ok(true) }\nfunction f() -> Result<bool, string> {\n  let b = g()?\n  Ok(b)\n}",
       {"QRN5001 `g()?` expected `string`, found `int`"}, {{"b", "bool"}}},
      {"outside a function", "function g() -> Result<bool, int> { Ok(true) }\nlet b = g()?",
       {"QRN5001 `g()?` `?` returns the `Err` from the function it is in, and the top level of a module is in none: "
        "take the `Result` apart here with `match` (`case Ok(v)`, `case Err(e)`), give an `Option` a default with "
        "`??`, or move this code into a function that returns a `Result`"},
       {{"b", "bool"}}},
      {"a function that returns no Result",
       "function g() -> Result<bool, int> { Ok(true) }\nfunction f() -> int {\n  let b = g()?\n  1\n}",
       {"QRN5001 `g()?` `?` propagates an error, but the function returns `int`, not a Result: take the "
        "`Result` apart here with `match` (`case Ok(v)`, `case Err(e)`), or declare the function's result as a `Result`"}, {{"b", "bool"}}},
      {"a value that is no Result", "function f() -> Result<int, string> {\n  let b = 1?\n  Ok(1)\n}",
       {"QRN5001 `1?` `?` requires a Result value, found `1`"}, {{"b", "?"}}},
      // The `Err` a `?` returns is one of an inferred body's results.
      {"a lambda whose other result is no Result",
       "function g() -> Result<bool, int> { Ok(true) }\nfunction f() -> int {\n  let h = () => g()?\n  1\n}",
       {"QRN5001 `g()?` `?` returns the `Err` from this lambda, but its result is `bool`, not a `Result`: end the "
        "lambda in `Ok(…)`, or take the `Result` apart here with `match` (`case Ok(v)`, `case Err(e)`)"},
       {{"h", "() -> bool"}}},
      {"a lambda ending in a Result joins the error",
       "function g() -> Result<bool, int> { Ok(true) }\nlet h = () => {\n  let b = g()?\n  Ok(b)\n}", {},
       {{"h", "() -> Result<bool, int>"}}},
      {"a function without a result type joins it the same way",
       "function g() -> Result<bool, int> { Ok(true) }\nfunction f() {\n  let b = g()?\n  Ok(1)\n}\nlet x = f()", {},
       {{"x", "Result<int, int>"}}},
  });
}

// The zero check reads the written constant through parentheses and a minus sign, so `0`, `(0)`
// and `-0` are caught. It does not follow variables: `z` holds 0 and passes.
TEST(ControlFlow, Ranges) {
  run({
      {"constant zero steps", "let a = 1 .. 9 by 0\nlet b = 1 .. 9 by (0)\nlet c = 1 ..< 9 by -0",
       {"QRN5001 `0` the range step must not be zero (§10)", "QRN5001 `(0)` the range step must not be zero (§10)",
        "QRN5001 `-0` the range step must not be zero (§10)"},
       {{"a", "range"}}},
      {"a step held by a variable is not judged", "let z = 0\nlet a = 1 .. 9 by z", {}},
      {"endpoints and steps must be int", "let a = 1.5 .. 3\nlet b = 1 .. 3 by \"x\"",
       {"QRN5001 `1.5` range endpoints are `int` in v5.2, found `float`",
        "QRN5001 `\"x\"` a range step is `int`, found `string`"}},
  });
}

// An expected function type supplies the types of unannotated parameters, and an annotation takes
// precedence over it. If the counts differ, no types are handed over: `(x, y)` against a
// one-parameter function leaves both names `?`.
TEST(ControlFlow, Lambdas) {
  // A literal result widens to `string` unless the expected result is itself made of literals, as
  // in `"a" | "b"`. The expected result also reaches a lambda in result position, whether that is
  // an expression body or the last value of a block.
  run({
      {"an annotated lambda", "let f = (x: int) => x + 1", {}, {{"f", "(int) -> int"}, {"x", "int"}}},
      {"parameters from the expected type", "let f: (int) -> bool = (x) => x > 0", {}, {{"x", "int"}}},
      {"a parameter count that differs",
       "let f: (int) -> bool = (x, y) => true",
       {"QRN5004 `(x, y) => true` this lambda takes 2 parameter(s), but a function taking 1 is expected"},
       {{"x", "?"}, {"y", "?"}}},
      {"an annotation wins and the comparison reports once", "let f: (int) -> int = (x: string) => 1",
       {"QRN5001 `(x: string) => 1` expected `(int) -> int`, found `(string) -> 1`"}, {{"x", "string"}}},
      {"returns in a lambda body join with its value",
       "let f = (c: bool) => {\n  if c { return \"a\" }\n  \"b\"\n}", {}, {{"f", "(bool) -> string"}}},
      {"a literal result widens where no function type is expected", "let f = () => \"a\"", {},
       {{"f", "() -> string"}}},
      {"an expected literal result keeps it", "let f: () -> \"a\" | \"b\" = () => \"a\"", {},
       {{"f", "() -> \"a\" | \"b\""}}},
      {"a lambda a lambda makes takes the expected result's parameters", "let f: () -> (int) -> int = () => (x) => x",
       {}, {{"f", "() -> (int) -> int"}, {"x", "int"}}},
      {"and so does one a block body ends in", "let f: () -> (int) -> int = () => {\n  let k = 1\n  (x) => x + k\n}",
       {}, {{"x", "int"}}},
      {"and its parameter count is compared", "let f: () -> (int) -> int = () => (x, y) => x",
       {"QRN5004 `(x, y) => x` this lambda takes 2 parameter(s), but a function taking 1 is expected"},
       {{"x", "?"}}},
  });
}

TEST(ControlFlowBadInput, NestedLambdasStayWithinTheStackBudget) {
  // Each lambda is checked against the result its enclosing one expects.
  auto nested = [](size_t depth) {
    // Annotation and value get the same depth, so each lambda meets an expected function type.
    // Depth 2 gives `let f: () -> () -> int = () => () => 1`.
    std::string src = "let f: ";
    for (size_t i = 0; i < depth; ++i) src += "() -> ";
    src += "int = ";
    for (size_t i = 0; i < depth; ++i) src += "() => ";
    return src + "1";
  };
  // Two depths, 4000 levels apart, let the cost of one level be told from the fixed cost of a
  // check.
  constexpr size_t low = 1000, high = 5000;
  // Both sources are built before measuring, so the measured callbacks do nothing but check.
  std::string small = nested(low), large = nested(high);
  // The deep module has to pass without diagnostics; a checker that gave up early would make the
  // figure below look small.
  EXPECT_TRUE(check_module(large).diagnostics.empty());
  double per_level = quarn::test::stack_bytes_per_level([&] { check_module(small); }, [&] { check_module(large); },
                                                        low, high);
  std::cout << "[ stack    ] nested lambdas: " << per_level << " bytes per level\n";
  // A larger stack frame on the recursive path can fail this test even when no checking result
  // changes.
  EXPECT_LT(per_level, double(diag::STACK_BYTES_PER_LEVEL));
}

// The composed function takes the left side's parameters and the right side's result: `(int) ->
// string` followed by `(string) -> bool` gives `(int) -> bool`.
TEST(ControlFlow, Composition) {
  // A misfit between two functions is reported without giving up the composed type, so the
  // two-parameter left side still gives `(int, int) -> int`. A side that is not callable leaves
  // `?`.
  run({
      {"the composed function", "let f = ((x: int) => \"a\") >> ((s: string) => true)", {},
       {{"f", "(int) -> bool"}}},
      {"results must fit the next parameter", "let f = ((x: int) => 1) >> ((s: string) => true)",
       {"QRN5001 `((s: string) => true)` expected `string`, found `int`"}, {{"f", "(int) -> bool"}}},
      {"a two-parameter left side is reported and still composed",
       "let f = ((a: int, b: int) => a) >> ((x: int) => x)",
       {"QRN5004 `((a: int, b: int) => a)` the left side of `>>` takes exactly one argument (§11)"},
       {{"f", "(int, int) -> int"}}},
      {"a side that is no function", "let f = 1 >> ((x: int) => x)", {"QRN5005 `1` `1` is not callable"},
       {{"f", "?"}}},
  });
}

}  // namespace
}  // namespace quarn::check
