// Expressions, assignments and calls that the machine runs through their
// lowered form or without frames: each row runs both ways (as a product run
// and with every frame a step of its own) and must show the same, including
// where and how it stops.
#include "run_support.h"

namespace quarn::interp::testing {
namespace {

// Lowering must not change which operands are evaluated, nor when a fault appears. An out-of-range
// literal is a stop of the run and not of the preparation, so it is reported only when evaluation
// reaches it.
TEST(Lowered, OperatorsJumpsAndStrings) {
  run_table({
      {"`&&` and `||` jump past the right operand",
       "let a = false\nlet b = true\n[a && b || !a, a || b && a, b && (a || b)]", "=> [true, false, true]"},
      {"a chain of `??`", "let n = null\n[n ?? None ?? 3, Some(2) ?? 0, n ?? \"d\"]", "=> [3, 2, d]"},
      {"nested interpolations and escapes", "let n = 2\n\"a\\t{n}{\"[{n * 2}]\"}|\"", "=> a\t2[4]|"},
      {"interpolations as operands", "\"{1}{2}{3}\" + \"{4 + 5}\"", "=> 1239"},
      {"indexes computed in place", "let xs = [1, 2]\nxs[5 - 4] + xs[0]", "=> 3"},
      {"an index past the end stops at the index", "let xs = [1, 2]\nxs[1 + 1] * 2",
       "stop QRN4001 2:1 index 2 is out of bounds for an array of length 2"},
      {"a negation that overflows", "let m = -(-9223372036854775807 - 1)", "stop QRN4004 1:9 integer negation overflows"},
      {"a literal out of range among operators", "let a = 2\nlet b = a < 99999999999999999999 || true",
       "stop QRN5001 2:13 integer literal `99999999999999999999` overflows `int`"},
      {"a literal out of range that is never reached", "true || 99999999999999999999 < 1", "=> true"},
      {"operators on names and constants", "let n = None\nlet k = 4\n[n == None, k * 2 + 1, 7 - k, k < k, 2.5 * 2.0]",
       "=> [true, 9, 3, false, 5.0]"},
      {"an operand name that is not bound", "let k = 4\nk + nope", "stop QRN5002 2:5 `nope` is not bound"},
      {"`None` and builtins as values", "let p = print\np(\"hi\")\nNone ?? 1", "hi\n=> 1"},
  });
}

// A lowered expression keeps nothing of one run for the next: the same
// expression sees each iteration's and each call's own bindings.
TEST(Lowered, NamesAreLookedUpOnEveryRun) {
  // `0..4` includes its end while `0..<3` does not: the first loop adds `3 * i` for 0 to 4, which
  // is 30. In the second row `g` runs with 2 and 3 and then, from the lambda, with 1 and 2; an `n`
  // kept from an earlier call would spoil the later results.
  run_table({
      {"one expression, fresh bindings per iteration",
       "let mut t = 0\nfor i in 0..4 {\n  let k = i * 2\n  t += k + i\n}\nt", "=> 30"},
      {"one body, different calls", "function g(n: int) -> int { n * n + 1 }\n[g(2), g(3), [1, 2].map((x) => g(x) + 1)]",
       "=> [5, 10, [3, 6]]"},
      {"a closure sees a binding made after it", "let r = {\n  let f = () => y\n  let y = 5\n  f()\n}\nr", "=> 5"},
      {"a lambda captures the scope it is made in", "let k = 3\nlet f = (x) => x + k\n[1, 2].map(f)", "=> [4, 5]"},
  });
}

TEST(Lowered, AssignmentsStoreLikeTheirFrames) {
  run_table({
      {"an immutable binding", "let x = 1\nx += 1", "stop QRN5003 2:1 `x` is not `let mut` and cannot be assigned"},
      {"a compound assignment that overflows", "let mut x = 9223372036854775807\nx += 1",
       "stop QRN4004 2:1 integer addition overflows"},
      {"a compound assignment on strings", "let mut s = \"a\"\ns += \"b\"\ns", "=> ab"},
      {"an unbound name", "y = 1", "stop QRN5002 1:1 `y` is not bound"},
      {"an unbound name stops before its value runs", "z += 1 / 0", "stop QRN5002 1:1 `z` is not bound"},
      {"`?\?=` fills only an absent value", "let mut x = null\nx ?\?= 4\nlet mut w = 1\nw ?\?= 4\n[x, w]", "=> [4, 1]"},
      {"`?\?=` on an immutable binding", "let x = 1\nx ?\?= 2", "stop QRN5003 2:1 `x` is not `let mut` and cannot be assigned"},
  });
}

TEST(Lowered, CallsWithReadyArguments) {
  const char* f = "function f(a: int, b: int = 10) -> int { a * b }\n";
  // These strings are named locals because the rows take `c_str()` pointers, which stay valid only
  // as long as the strings live.
  const std::string named = std::string(f) + "[f(2, b: 3), f(2), 2 |> f(5)]";
  const std::string extra = std::string(f) + "f(1, 2, 3)";
  const std::string guard = std::string(f) + "f(\"x\", 1)";
  run_table({
      {"positional, named, default and piped arguments", named.c_str(), "=> [6, 20, 10]"},
      {"too many arguments", extra.c_str(), "stop QRN5004 2:1 expected 2 argument(s), found more"},
      {"a parameter's declared type", guard.c_str(), "stop QRN5001 1:15 argument does not match parameter type (§6)"},
      {"a value that is not callable", "let v = 3\nv(1)", "stop QRN5005 2:1 `int` is not callable"},
      {"an argument that stops after ready ones", "function h(a: int, b: int) -> int { a }\nh(1, 2 / 0)",
       "stop QRN4002 2:6 integer division by zero"},
  });
}

TEST(Lowered, CallsWhoseBodyIsReady) {
  // `add(2) >> add(3)` applies both lambdas to 1, giving 1 + 2 + 3 = 6, so each must keep its own
  // `n`. The return guard reports at the declared type, column 23, and the failing division at its
  // own expression, column 29.
  run_table({
      {"lambdas that make and compose lambdas", "let add = (n) => (x) => x + n\nlet f = add(2) >> add(3)\nf(1)", "=> 6"},
      {"the return guard of a body that is ready", "function f(x: int) -> string { x }\nf(1)",
       "stop QRN5001 1:23 return value does not match the declared type (§6)"},
      {"a body that stops runs through its frames", "function f(x: int) -> int { x / 0 }\nf(1)",
       "stop QRN4002 1:29 integer division by zero"},
  });
}

TEST(Lowered, WhileLoopsWithoutFrames) {
  const char* with_call =
      "function inc(n: int) -> int {\n  let m = n + 1\n  m\n}\nlet mut i = 0\nwhile i < 3 { i = inc(i) }\ni";
  // The row that prints before stopping checks that effects happen once: `i` is 1, then 2, where
  // `10 / (2 - i)` divides by zero. Repeating the failing iteration to find its position would
  // print `2` twice. In the `break` row only 1, 3 and 5 are added, giving 9, because 7 leaves the
  // loop before its sum.
  run_table({
      {"a body of statements that finish at once", "let mut i = 0\nlet mut s = 0\nwhile i < 5 {\n  i += 1\n  s += i\n}\ns",
       "=> 15"},
      {"`break` and `continue`",
       "let mut i = 0\nlet mut s = 0\nwhile true {\n  i += 1\n  if i > 6 { break }\n  if i % 2 == 0 { continue }\n"
       "  s += i\n}\ns",
       "=> 9"},
      {"a call in the body", with_call, "=> 3"},
      {"a condition that stops", "let mut i = 0\nwhile i < 3 { i += 1 }\nwhile i / 0 > 1 { i += 1 }",
       "stop QRN4002 3:7 integer division by zero"},
      {"a body that stops after iterations with effects",
       "let mut i = 0\nlet mut d = 0\nwhile true {\n  i += 1\n  print(\"{i}\")\n  d = 10 / (2 - i)\n}",
       "1\n2\nstop QRN4002 6:7 integer division by zero"},
      {"a name declared twice", "{\n  let x = 1\n  let x = 2\n}", "stop QRN5008 3:3 `x` is already declared in this scope (§4)"},
  });
}

// Iterations that finish at once follow one another without frames, and
// an iteration's scope that nothing captured serves the next one.
TEST(Lowered, ForLoopsWithoutFrames) {
  // The closure row guards the reuse of scopes: an iteration whose `i` was captured must keep its
  // scope, or all three functions would return the last value. Deferred actions must run before
  // the next iteration begins, hence `b0`, `d0`, `b1`, `d1`, and each body then contributes a
  // `()`. The `break` row adds 0, 2, 4 and 6, which is 12.
  run_table({
      {"a value-collecting `for`", "for i in 0..<3 { i * 2 }", "=> [0, 2, 4]"},
      {"closures keep their own iteration's binding",
       "let mut fs = []\nfor i in 0..<3 { fs.push(() => i) }\nfs.map((f) => f())", "=> [0, 1, 2]"},
      {"a binding of one iteration is gone in the next",
       "let mut last = 0\nfor i in 0..<3 {\n  let k = i + 1\n  last = k\n}\nlast", "=> 3"},
      {"`break` and `continue`",
       "let mut s = 0\nfor i in 0..10 {\n  if i == 7 { break }\n  if i % 2 == 1 { continue }\n  s += i\n}\ns", "=> 12"},
      {"deferred actions run at the end of each iteration",
       "for i in 0..<2 {\n  defer print(\"d{i}\")\n  print(\"b{i}\")\n}", "b0\nd0\nb1\nd1\n=> [(), ()]"},
      {"nested loops", "let mut s = 0\nfor i in 0..<3 { for j in [1, 2] { s += i * j } }\ns", "=> 9"},
      {"a body that stops", "let mut s = 0\nfor i in [1, 2, 0, 4] { s += 12 / i }",
       "stop QRN4002 2:30 integer division by zero"},
  });
}

// A loop that never ends is cut short by a step cap, however few frames
// its iterations use.
TEST(Lowered, StepCapEndsLoopsThatNeverStop) {
  RunLimits limits;
  // The cap has to be charged for iterations that use no frames too; otherwise these programs
  // would hang the test instead of failing it.
  limits.step_cap = 1000;
  EXPECT_EQ(run_files({{"main.qrn", "let mut i = 0\nwhile true { i += 1 }"}}, limits), "cut short");
  // An empty body leaves no statement to charge, so the loop itself must count.
  EXPECT_EQ(run_files({{"main.qrn", "while true {}"}}, limits), "cut short");
  // This range does end, one below the largest int, but far beyond any practical run, so the cap
  // must also reach a `for` over a range.
  EXPECT_EQ(run_files({{"main.qrn", "let mut s = 0\nfor i in 0..9223372036854775806 { s = i }"}}, limits),
            "cut short");
}

}  // namespace
}  // namespace quarn::interp::testing
