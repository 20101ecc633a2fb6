// The interpreter end to end on small programs: evaluation order, scopes,
// short-circuit operators, literals, collections, comprehensions, patterns,
// constants, imports and how a stop leaves the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_support.h"

namespace quarn::interp::testing {
namespace {

// Feeds short programs to the interpreter and compares one string holding the printed lines
// followed by the final value or the stop. The table tests go through `run_table`, which hands a
// source to `run_source`, so a row gets its own in-memory `main.qrn` and a new scripted host and
// no state passes between rows. Tests that need several modules or special limits call
// `run_files`, and two resolve a unit themselves to reach `run_single` or the step counts. Because
// `print` lines come first in the string, a row with prints also pins the order of effects and how
// far the run got before a stop.
TEST(Machine, ScopesAndValues) {
  run_table({
      {"empty program", "", "=> ()"},
      {"last expression statement is the value", "let y = 2\ny + 1", "=> 3"},
      {"a trailing declaration leaves unit", "1 + 1\nlet y = 2", "=> ()"},
      {"redeclaration in a block stops at the second", "{ let x = 1\nlet x = 2\nx }",
       "stop QRN5008 2:1 `x` is already declared in this scope (§4)"},
      {"a block shadows and the outer name returns", "let x = 1\nlet y = { let x = 2\nx * 10 }\nprint(\"{x} {y}\")",
       "1 20\n=> ()"},
      {"a block's name is gone after it", "let y = { let inner = 1\ninner }\ninner",
       "stop QRN5002 3:1 `inner` is not bound"},
      {"a name declared later is read before its declaration has run", "print(\"{later}\")\nlet later = 1",
       "stop QRN4008 1:9 `later` is read before its declaration has run"},
      {"a name declared nowhere is unbound", "print(\"{nowhere}\")", "stop QRN5002 1:9 `nowhere` is not bound"},
      {"a binding shadows a builtin", "let print = 1\nprint + 2", "=> 3"},
      {"a binding shadows a namespace", "let Math = { sqrt: 9 }\nMath.sqrt", "=> 9"},
      {"a block drops its statement values", "{ 1\n2 }", "=> 2"},
      {"an empty block is unit", "{ }", "=> ()"},
      {"a stop drops later statements", "print(\"a\")\nlet z = 1 / 0\nprint(\"b\")",
       "a\nstop QRN4002 2:9 integer division by zero"},
  });
}

TEST(Machine, ShortCircuitAndOperators) {
  run_table({
      {"false && skips the right operand", "false && print(\"no\")", "=> false"},
      {"true && yields the right operand unchecked", "true && 5", "=> 5"},
      {"a non-bool left operand stops", "1 && true", "stop QRN5001 1:1 logical operand must be `bool`, found `int`"},
      {"|| with true skips", "true || print(\"no\")", "=> true"},
      {"?? on null", "null ?? 3", "=> 3"},
      {"?? unwraps one Some", "Some(Some(1)) ?? 0", "=> Some(1)"},
      {"?? keeps any other value", "4 ?? 3", "=> 4"},
      {"?? on None evaluates the right", "None ?? print(\"right\")", "right\n=> ()"},
      {"binary operands left to right", "print(\"l\") == print(\"r\")", "l\nr\n=> true"},
      {"overflow is the operator's fault", "9223372036854775807 + 1",
       "stop QRN4004 1:1 integer addition overflows"},
      {"float rendering", "0.1 + 0.2", "=> 0.30000000000000004"},
      {"remainder keeps the dividend's sign", "-7 % 3", "=> -1"},
  });
}

// Simple expressions are evaluated at once outside counted steps; one that
// stops is run again through its frames, so the stop, its place and the
// effects before it are the same, and nothing runs twice.
TEST(Machine, SimpleExpressionsStopLikeTheirFrames) {
  // The column in a stop is where the failing expression starts, not where its operator or the
  // enclosing statement is. In `f(print("one"), 1 % 0)` the first argument fills columns 3 to 14,
  // so the remainder starts at 17. The single `one` and the single `a` in the expected text are
  // what show that an effect is not repeated when an expression is run again to produce its stop.
  run_table({
      {"overflow in a let", "let a = 5\nprint(\"x\")\nlet b = a + 9223372036854775807",
       "x\nstop QRN4004 3:9 integer addition overflows"},
      {"an index past the end", "let xs = [1]\nxs[3] + 1",
       "stop QRN4001 2:1 index 3 is out of bounds for an array of length 1"},
      {"an unbound name inside an interpolation", "\"{nope + 1}\"", "stop QRN5002 1:3 `nope` is not bound"},
      {"effects before the stop run once", "\"{print(\"a\")}{1 / 0}\"",
       "a\nstop QRN4002 1:15 integer division by zero"},
      {"an argument that stops after one with effects",
       "function f(a: (), b: int) { b }\nf(print(\"one\"), 1 % 0)", "one\nstop QRN4002 2:17 integer remainder by zero"},
      {"interpolations that finish", "let n = 7\nlet s = \"k{n % 5}-{n * 2}\"\n\"{s}!\"", "=> k2-14!"},
  });
}

TEST(Machine, Literals) {
  // The largest `int` is 9223372036854775807, so the digits 9223372036854775808 overflow before
  // the minus is applied, and the stop points at column 2, after the sign. In the next row the
  // literal is too large as well, but `false &&` skips it, so reading a literal has to stay part
  // of evaluation and not of an earlier pass. A condition that is not `bool` is reported at the
  // `if` itself, column 1.
  run_table({
      {"the literal is read before the minus", "-9223372036854775808",
       "stop QRN5001 1:2 integer literal `9223372036854775808` overflows `int`"},
      {"a bad literal faults only when evaluated", "let f = false && 99999999999999999999\nf", "=> false"},
      {"interpolation renders values in order", "let n = 3\n\"n={n}, s={\"x\"}, a={[n, n]}\"", "=> n=3, s=x, a=[3, 3]"},
      {"interpolated expressions run left to right", "\"{print(\"a\")}{print(\"b\")}\"", "a\nb\n=> ()()"},
      {"if without else on false", "if false { 1 }", "=> ()"},
      {"if yields the chosen block", "if 1 < 2 { \"a\" } else { \"b\" }", "=> a"},
      {"a non-bool condition", "if 1 { 2 }", "stop QRN5001 1:1 `if` condition must be `bool`, found `int`"},
  });
}

TEST(Machine, Collections) {
  // In the map row both keys are the unit that `print` returns, so they collide, yet all four
  // lines appear first: duplicates are looked for after the last value has run. The array spread
  // behaves the other way and stops at once, so `later` is not printed. The range row prints its
  // three parts before the endpoint type is refused. In the index row `[[1, 2], [3]][0][1]` is 2
  // and `.a.b` is 4, which gives 6.
  run_table({
      {"map keys and values interleave, duplicates after all",
       "map { print(\"k1\"): print(\"v1\"), print(\"k2\"): print(\"v2\") }",
       "k1\nv1\nk2\nv2\nstop QRN4601 1:1 duplicate key in `map { … }` literal"},
      {"a spread of a non-array stops before later elements", "[1, ...2, print(\"later\")]",
       "stop QRN5001 1:8 array spread needs an `Array`, found `int`"},
      {"spreads flatten in place", "let xs = [2, 3]\n[1, ...xs, 4]", "=> [1, 2, 3, 4]"},
      {"a set keeps first places", "set { 1, 1, 2 }", "=> Set{1, 2}"},
      {"a repeated record field keeps the later value", "{ a: print(\"one\"), a: 2 }", "one\n=> { a: 2 }"},
      {"a structural update", "let r = { x: 1, y: 2 }\nr { y: 5 }", "=> { x: 1, y: 5 }"},
      {"an update naming an unknown field", "let r = { x: 1 }\nr { z: print(\"z\") }",
       "z\nstop QRN5006 2:1 record update names unknown field `z`"},
      {"an update of a non-record", "let r = 1\nr { z: 1 }", "stop QRN5001 2:1 record update needs a record, found `int`"},
      {"range parts run before their checks", "print(\"lo\")..print(\"hi\") by print(\"step\")",
       "lo\nhi\nstep\nstop QRN5001 1:1 range endpoints must be `int` in this build (§10)"},
      {"a zero step", "1..5 by 0", "stop QRN4003 1:1 range step must not be zero (§10)"},
      {"index and member reads", "[[1, 2], [3]][0][1] + { a: { b: 4 } }.a.b", "=> 6"},
      {"an index out of bounds", "[1][3]", "stop QRN4001 1:1 index 3 is out of bounds for an array of length 1"},
      {"an optional member on None", "None?.x", "=> None"},
      {"an optional member on null", "null?.x", "=> null"},
      {"an optional member of Some is wrapped", "Some({ f: 1 })?.f", "=> Some(1)"},
      {"an optional member already an option is not wrapped again", "Some({ f: None })?.f", "=> None"},
  });
}

TEST(Machine, Comprehensions) {
  // `1..3` includes 3 while `1..<3` ends at 2. With the even-sum filter, x = 1 keeps y = 1, x = 2
  // keeps y = 2 and x = 3 keeps y = 1, which gives 11, 22, 31. A filter that is false skips the
  // element, but a pattern that does not fit stops the run. Sets keep the order of first
  // appearance, so 3, 1, 3 becomes `Set{3, 1}`.
  run_table({
      {"nested clauses, the last varies fastest", "[for x in 1..2 for y in 1..2 => x * 10 + y]",
       "=> [11, 12, 21, 22]"},
      {"a filter between clauses", "[for x in 1..3 for y in 1..<3 if (x + y) % 2 == 0 => \"{x}{y}\"]",
       "=> [11, 22, 31]"},
      {"a pattern per element", "[for [a, b] in [[1, 2], [3, 4]] => a + b]", "=> [3, 7]"},
      {"an element the pattern refuses", "[for [a] in [[1], 2] => a]",
       "stop QRN5001 1:1 `for` pattern did not match an element"},
      {"a map comprehension with duplicates", "map { for x in [1, 1] => x: x }",
       "stop QRN4601 1:1 duplicate key in `map { … }` literal"},
      {"a filter clause", "[for x in [1, 2, 3] if x != 2 => x * 10]", "=> [10, 30]"},
      {"a set comprehension", "set { for x in [3, 1, 3] => x }", "=> Set{3, 1}"},
      {"a map is not iterable", "[for k in map { 1: 2 } => k]",
       "stop QRN5001 1:1 `for` over `Map` is a static error; iterate `m.keys` (§10)"},
      {"the element scope ends with the comprehension", "let ys = [for x in [1] => x]\nx",
       "stop QRN5002 2:1 `x` is not bound"},
  });
}

TEST(Machine, MatchAndPatterns) {
  // Clauses are tried from the top, and a failed pattern or false guard moves on to the next one.
  // `Some(3)` binds n = 3, fails `n > 5`, and reaches the last clause for 30. In the false guard
  // row `x` is 9 only while that clause is tried; the `_` clause then reads the outer `x`, which
  // is 0. A `let` has no next clause, so the same kind of mismatch is a stop there. A wrong number
  // of constructor parts is also a stop and does not fall through to `_`.
  run_table({
      {"list with rest", "match [1, 2, 3] { case [h, ..rest] => \"{h} {rest}\"; case _ => \"no\" }", "=> 1 [2, 3]"},
      {"rest at the front", "match [1, 2, 3] { case [..init, z] => \"{init} {z}\"; case _ => \"no\" }",
       "=> [1, 2] 3"},
      {"list length must match", "match [1] { case [a, b] => 1; case _ => 2 }", "=> 2"},
      {"record shorthand and nested", "match { x: 1, y: 2 } { case { x, y: 2 } => x; case _ => 0 }", "=> 1"},
      {"or pattern", "match 5 { case 1 | 5 => \"hit\"; case _ => \"miss\" }", "=> hit"},
      {"range patterns", "match 7 { case 1..<7 => \"low\"; case 7..9 => \"mid\"; case _ => \"high\" }", "=> mid"},
      {"prelude constructors and a guard",
       "match Some(3) { case None => 0; case Some(n) if n > 5 => n; case Some(n) => n * 10 }", "=> 30"},
      {"Ok and Err", "match Err(\"e\") { case Ok(v) => v; case Err(m) => \"{m}!\" }", "=> e!"},
      {"no clause matches", "match 3 { case 1 => 1 }", "stop QRN4006 1:1 no `case` matched and no catch-all exists (§5)"},
      {"a false guard drops the clause's names",
       "let x = 0\nmatch 9 { case x if false => x; case _ => x }", "=> 0"},
      {"a non-bool guard", "match 1 { case x if x => 1 }", "stop QRN5001 1:1 `case` guard must be `bool`, found `int`"},
      {"a literal pattern that cannot compare", "match [1] { case 1 => 1; case _ => 2 }", "=> 2"},
      {"a constructor pattern with two parts", "match Some(1) { case Some(a, b) => 1; case _ => 2 }",
       "stop QRN5004 1:1 `Some` pattern takes one subpattern"},
      {"an unknown constructor", "match 1 { case Foo(a) => 1; case _ => 2 }",
       "stop QRN5001 1:1 unknown constructor pattern `Foo`"},
      {"let destructures", "let [a, { b }] = [1, { b: 2 }]\na + b", "=> 3"},
      {"let refuses a short array", "let [a, b] = [1]", "stop QRN5001 1:1 `let` pattern did not match the value (§4)"},
      {"let refuses a mismatch", "let [a] = [1, 2]", "stop QRN5001 1:1 `let` pattern did not match the value (§4)"},
  });
}

TEST(Machine, BuiltinCallees) {
  // The `let mut` check is made when a mutating method is read, not when it is called: `let f =
  // r.a.clear` stops although `f` is not called. For a path, the binding at its root decides, here
  // `r`. In the last row `alias` and `q` share one array, and the bound `q.push` keeps hold of it,
  // so pushing 2 and then 3 shows as `[1, 2, 3]` through `alias`, which is itself not `let mut`.
  run_table({
      {"free builtins by position", "toInt(\"42\")", "=> Some(42)"},
      {"a namespace member", "Set.of(2, 1, 2)", "=> Set{2, 1}"},
      {"methods of receivers", "[3, 1, 2].sorted()", "=> [1, 2, 3]"},
      {"a bound method value", "let f = [3, 1].sorted\nf()", "=> [1, 3]"},
      {"a count outside the registry's range", "toInt()", "stop QRN5004 1:1 expected 1 argument(s), found 0"},
      {"the callee before the arguments", "(print(\"callee\"))(print(\"arg\"))",
       "callee\narg\nstop QRN5005 1:1 `()` is not callable"},
      {"a prelude constructor", "Ok([1, Some(2)])", "=> Ok([1, Some(2)])"},
      {"a constructor with two arguments", "Some(1, 2)", "stop QRN5004 1:1 `Some` takes exactly one argument"},
      {"a builtin name is a value", "let p = print\np(\"via value\")", "via value\n=> ()"},
      {"an in-place mutator needs let mut", "let q = [1]\nq.push(2)",
       "stop QRN5003 2:1 `q` is not `let mut`; in-place collection mutation requires a mutable binding (§9)"},
      {"the root of a path decides", "let r = { a: [1] }\nlet f = r.a.clear",
       "stop QRN5003 2:9 `r` is not `let mut`; in-place collection mutation requires a mutable binding (§9)"},
      {"a mutable binding mutates its shared cell", "let mut q = [1]\nlet alias = q\nq.push(2)\nlet f = q.push\nf(3)\nalias",
       "=> [1, 2, 3]"},
  });
}

// A call `recv.m(…)` finds the field or property first, then the builtin
// method of the receiver's kind; arguments run before the count is checked.
TEST(Machine, MethodCallsOnReceivers) {
  // `m.keys()` first reads the property `keys`, which gives an `Array`, and then fails to call
  // that array. `o?.get(1)` gives `Some(6)` and not `Some(Some(6))`, because `get` already returns
  // an option and `?.` adds no second layer. The `push` row prints `arg` before the count stop,
  // which fixes the order of those two steps.
  run_table({
      {"a record field named like a method is what is called", "let r = { push: (x) => x * 2 }\nr.push(3)", "=> 6"},
      {"a property is not a method", "let m = Map.new()\nm.keys()", "stop QRN5005 2:1 `Array` is not callable"},
      {"`?.` calls the method on the value inside", "let o = Some([5, 6])\no?.get(1)", "=> Some(6)"},
      {"keyed methods of maps and sets", "let mut m = Map.new()\nm.insert(\"a\", 1)\nlet mut s = Set.of(3)\ns.add(4)\n"
       "print(\"{m.getOr(\"a\", 0)} {m.getOr(\"b\", 7)} {s.contains(4)} {s.contains(5)}\")",
       "1 7 true false\n=> ()"},
      {"a mutator's arguments run before its count is checked", "let mut q = [1]\nq.push(print(\"arg\"), 2)",
       "arg\nstop QRN5004 2:1 expected 1 argument(s), found 2"},
      {"a method the receiver lacks", "[1].nope(1)",
       "stop QRN5006 1:1 `Array` has no member `nope` (or it lands in a later slice)"},
  });
}

// Only the module's last item gives the program its value: a `for` loop
// there collects its body's values, an earlier one collects nothing.
TEST(Runner, TopLevelLoops) {
  // The same loop appears twice, so the only difference is its place. Closing the module it gives
  // `[0, 2, 4]`; with a statement after it, the program's value is the unit that `print` returns.
  run_table({
      {"a last loop is the program's value", "for x in 0..<3 { x * 2 }", "=> [0, 2, 4]"},
      {"an earlier loop's values are not kept", "for x in 0..<3 { x * 2 }\nprint(\"done\")", "done\n=> ()"},
  });
}

TEST(Runner, Constants) {
  // Constants are bound before the first statement runs, so `A` can be printed above its
  // declaration, but among themselves they go in source order and `A = B + 1` cannot see a later
  // `B`. Division by zero is QRN4002 at run time and becomes QRN5001 inside an initializer, with
  // the original message kept after the prefix. The redeclaration stop points at the constant's
  // name, column 7, where the same error for a `let` points at the start of the statement.
  run_table({
      {"constants bind before statements", "print(\"{A}\")\nconst A = 2", "2\n=> ()"},
      {"a later constant is not constant yet", "const A = B + 1\nconst B = 1",
       "stop QRN5001 1:11 `const` initializers must be constant expressions (§4)"},
      {"a fault becomes a constant expression error", "const D = 10 / 0",
       "stop QRN5001 1:11 constant expression error: integer division by zero"},
      {"a block constant after a name of the block", "{ let A = 1\nconst A = 2\nA }",
       "stop QRN5008 2:7 `A` is already declared in this scope (§4)"},
      {"collections are not constant", "const X = [1]",
       "stop QRN5001 1:11 `const` initializers must be constant expressions (§4)"},
      {"short-circuit operators are not constant", "const X = true && false",
       "stop QRN5001 1:11 `const` initializers must be constant expressions (§4)"},
      {"a guard keeps its own code", "const X = 1 + \"a\"",
       "stop QRN5001 1:11 `Add` is not defined for `int` and `string`"},
  });
}

TEST(Runner, Imports) {
  // `main` does not print, because imported modules are initialized before the statements of their
  // importer. The stop's 2:16 is a place in `b.qrn`, not in the entry, so the message names the
  // module and the chain of imports that led to it.
  EXPECT_EQ(run_files({{"main.qrn", "import a\nprint(\"main\")"},
                       {"a.qrn", "import b\nexport let x = 1"},
                       {"b.qrn", "export let w = 1\nexport let y = w / 0"}}),
            "stop QRN4002 2:16 integer division by zero (during initialization of module `b`; import chain: main -> a "
            "-> b)");
  // Here the stop comes from the entry's own statement after `b` has finished, so the message
  // carries no module name and no import chain.
  EXPECT_EQ(run_files({{"main.qrn", "import b { y }\nprint(\"{y}\")\ny / 0"}, {"b.qrn", "export let y = 1"}}),
            "1\nstop QRN4002 3:1 integer division by zero");
  // A plain `import b` binds the module as a namespace, and both a `let` and a `const` export can
  // be read through it: 2 + 3 gives 5.
  EXPECT_EQ(run_files({{"main.qrn", "import b\nb.y + b.z"}, {"b.qrn", "export let y = 2\nexport const z = 3"}}),
            "=> 5");
}

TEST(Runner, SingleFileImportsStop) {
  resolve::InMemoryProvider provider;
  provider.add_file("main.qrn", "import util\n1");
  provider.add_file("util.qrn", "export let x = 1");
  resolve::ResolveOutput unit = resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::CURRENT);
  // `util.qrn` is in the provider, so resolving succeeds. Without this check a resolve error could
  // be mistaken for the refusal expected from the run below.
  ASSERT_TRUE(unit.diagnostics.empty());
  // The entry is the last of the resolved modules, after the module it imports.
  const resolve::ResolvedModule& entry = unit.modules.back();
  // `run_single` gets the program and text of one module and not the unit, so it has no `util` to
  // initialize and the import itself must stop.
  RunResult r = run_single(*entry.program, unit.source_map.file(entry.file).src(),
                           std::make_shared<value::testing::ScriptedHost>());
  // The next line reads through `r.stop`, so the test has to end here if there is none.
  ASSERT_TRUE(r.stop);
  EXPECT_EQ(r.stop->message, "module `util` is not part of this run (use `quarn run` for multi-file units)");
}

TEST(Runner, StepCapCutsTestRunsShort) {
  RunLimits limits;
  limits.step_cap = 1000;
  // The range has 1,000,001 elements, far more than 1000 steps can walk. The line printed before
  // the cut is kept, and the result is `cut short`, with neither a stop nor a value.
  EXPECT_EQ(run_files({{"main.qrn", "print(\"x\")\n[for x in 0..1000000 => x]"}}, limits), "x\ncut short");
  // Four elements fit under the same cap, so the limit does not disturb a run that finishes in
  // time.
  EXPECT_EQ(run_files({{"main.qrn", "[for x in 0..3 => x]"}}, limits), "=> [0, 1, 2, 3]");
  // A range past any list's size is walked, not materialised: no QRN5099.
  EXPECT_EQ(run_files({{"main.qrn", "[for x in 0..9223372036854775806 if x < 0 => x]"}}, limits), "cut short");
}

// Outside `concurrent` simple expressions and scope-free blocks take fewer
// steps; the mode that resumes every frame takes more and prints the same.
TEST(Runner, CountingEveryStepTakesMoreStepsForTheSameRun) {
  // The expected total can be worked out by hand. The loop adds for i = 0, 3, 6, 9, 12, 15 and 18,
  // where `i % 9` is 0, 3, 6, 0, 3, 6, 0. The matching `fib` values are 0, 2, 8, 0, 2, 8, 0, which
  // sum to 20.
  const char* source =
      "function fib(n: int) -> int { if n < 2 { n } else { fib(n - 1) + fib(n - 2) } }\n"
      "let mut total = 0\nfor i in 0..<20 { if i % 3 == 0 { total += fib(i % 9) } }\nprint(\"{total}\")";
  resolve::InMemoryProvider provider;
  provider.add_file("main.qrn", source);
  resolve::ResolveOutput unit = resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::CURRENT);
  ASSERT_TRUE(unit.diagnostics.empty());
  // The two runs share the resolved unit but need separate hosts, since a shared one would gather
  // the lines of both runs in one list.
  auto fast_host = std::make_shared<value::testing::ScriptedHost>();
  auto exact_host = std::make_shared<value::testing::ScriptedHost>();
  RunLimits every_step;
  every_step.count_every_step = true;
  RunResult fast = run_unit(unit, fast_host);
  RunResult exact = run_unit(unit, exact_host, every_step);
  // A run that stopped early would also have a lower step count, so both must finish before the
  // counts mean anything.
  ASSERT_FALSE(fast.stop);
  ASSERT_FALSE(exact.stop);
  EXPECT_EQ(fast_host->printed, std::vector<std::string>{"20"});
  EXPECT_EQ(exact_host->printed, fast_host->printed);
  // Strictly less, because equal counts would mean that the default mode no longer saves steps.
  // The exact numbers are left open so that they can change with the interpreter.
  EXPECT_LT(fast.steps, exact.steps);
}

// A caller that does not read the program's value (a product run) gets unit
// from a closing top-level `for`; what the loop prints, and where it stops,
// stay the same in both ways of running.
TEST(Runner, ProgramValueOnlyWhenKept) {
  // `kept` and `dropped` are the full expected strings with `keep_program_value` on and off. They
  // may differ only after the printed lines, and the row that stops has the same text in both,
  // since a stop replaces the value.
  struct Row {
    const char* name;
    const char* source;
    const char* kept;
    const char* dropped;
  };
  const std::vector<Row> rows = {
      {"collecting loop", "for i in 0..<3 {\n  print(\"{i}\")\n  i * 2\n}", "0\n1\n2\n=> [0, 2, 4]",
       "0\n1\n2\n=> ()"},
      {"break", "for i in 0..<9 {\n  if i == 2 { break }\n  i\n}", "=> [0, 1]", "=> ()"},
      {"stop inside", "let xs = [1, 2]\nfor i in 0..<3 {\n  print(\"{xs[i]}\")\n}",
       "1\n2\nstop QRN4001 3:11 index 2 is out of bounds for an array of length 2",
       "1\n2\nstop QRN4001 3:11 index 2 is out of bounds for an array of length 2"},
      {"comprehension let", "let xs = [for i in 0..<3 => i]\nlet ys = [for x in xs => x + 1]", "=> ()", "=> ()"},
      {"expression", "let a = 2\na * 3", "=> 6", "=> ()"},
  };
  for (const Row& row : rows) {
    for (bool frames_only : {false, true}) {
      RunLimits kept;
      kept.frames_only = frames_only;
      // Copied from `kept` so that both runs of a pair use the same `frames_only` setting and
      // differ only in whether the value is kept.
      RunLimits dropped = kept;
      dropped.keep_program_value = false;
      EXPECT_EQ(run_files({{"main.qrn", row.source}}, kept), row.kept) << row.name << " frames " << frames_only;
      EXPECT_EQ(run_files({{"main.qrn", row.source}}, dropped), row.dropped) << row.name << " frames " << frames_only;
    }
  }
}

}  // namespace
}  // namespace quarn::interp::testing
