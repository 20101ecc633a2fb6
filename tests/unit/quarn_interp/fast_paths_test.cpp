// The compiled loop's quick paths, each against the ways it could go wrong:
// `pop` served in the loop, outer bindings cached further out than the
// scope past the body, sums stored into outer bindings, `+` of texts, the
// callbacks of `map`, `filter` and `reduce` called from the loop, and a
// `for` over an array literal walked in registers. Every row runs compiled
// (a function body or a top-level loop) and on the frames alone, and both
// must show the same.
#include "run_support.h"

namespace quarn::interp::testing {
namespace {

TEST(FastPaths, PopInTheLoop) {
  // The long arrays make the arithmetic tell which elements were popped. From 5000 floats `i *
  // 0.5` the first three pops give 2499.5 + 2499.0 + 2498.5 = 7497.0, the fourth gives 2498.0, and
  // 4996 remain. In the 4100-element walk, `x` is at least 4095 five times, so 4099 down to 4095
  // are popped, which sum to 20485. The count must still reach 4100, because popping must not
  // shorten a walk already under way.
  run_table({
      {"an empty array gives `None`, its default, and stays empty",
       "function f() -> string {\n  let mut xs: Array<int> = []\n  let a = xs.pop()\n  let b = xs.pop() ?? 7\n"
       "  \"{a} {b} {xs.length}\"\n}\nf()",
       "=> None 7 0"},
      {"ints of any size, last first",
       "function f() -> Array<int> {\n  let mut xs = [3, -17, 9223372036854775807, 1000]\n  let mut out: Array<int> = []\n"
       "  while xs.length > 0 { out.push(xs.pop() ?? 0) }\n  out\n}\nf()",
       "=> [1000, 9223372036854775807, -17, 3]"},
      {"floats from an array held as words, and `Some` of each",
       "function f() -> string {\n  let mut xs = [for i in 0..<5000 => toFloat(i) * 0.5]\n  let mut t = 0.0\n"
       "  for _ in 0..<3 { t += xs.pop() ?? 0.0 }\n  \"{t} {xs.pop()} {xs.length}\"\n}\nf()",
       "=> 7497.0 Some(2498.0) 4996"},
      {"texts and records keep what they hold",
       "function f() -> string {\n  let mut xs = [{ a: \"x\" }, { a: \"y\" }]\n  let mut ws = [\"p\", \"q\"]\n"
       "  \"{xs.pop()} {ws.pop()} {xs} {ws}\"\n}\nf()",
       "=> Some({ a: y }) Some(q) [{ a: x }] [p]"},
      {"while a `for` walks the same array, the walk keeps the elements it started with",
       "function f() -> string {\n  let mut xs = [1, 2, 3, 4]\n  let mut seen: Array<int> = []\n  for x in xs {\n"
       "    seen.push(x)\n    seen.push(xs.pop() ?? 0)\n  }\n  \"{seen} {xs}\"\n}\nf()",
       "=> [1, 4, 2, 3, 3, 2, 4, 1] []"},
      {"the same over an array held as words",
       "function f() -> string {\n  let mut xs = [for i in 0..<4100 => i]\n  let mut t = 0\n  let mut n = 0\n  for x in xs {\n"
       "    if x >= 4095 { t += xs.pop() ?? 0 }\n    n += 1\n  }\n  \"{n} {t} {xs.length}\"\n}\nf()",
       "=> 4100 20485 4095"},
      {"with an argument", "function f() -> Option<int> {\n  let mut xs = [1]\n  xs.pop(1)\n}\nf()",
       "stop QRN5004 3:3 expected 0 argument(s), found 1"},
      {"on a binding that is not `let mut`", "function f() -> Option<int> {\n  let xs = [1]\n  xs.pop()\n}\nf()",
       "stop QRN5003 3:3 `xs` is not `let mut`; in-place collection mutation requires a mutable binding (§9)"},
      {"on an outer binding that is not `let mut`", "let xs = [1]\nfor i in 0..<2 { xs.pop() }",
       "stop QRN5003 2:18 `xs` is not `let mut`; in-place collection mutation requires a mutable binding (§9)"},
  });
}

// A name read from the scope a closure was made in, past the scopes of the
// calls in between: the binding found last is taken again only while no
// nearer scope binds the name.
TEST(FastPaths, OuterBindingsFurtherOut) {
  // Each row would give a different result if a remembered binding were used too long. `scale`
  // yields `2 * r + 7`, so 7 + 9 + 11 = 27. In `near`, the same closure reads the outer `K` as 1
  // and then, once the nearer `K` is declared, as 100, giving 101; the next call must go back to
  // 1. `pick` counts all six elements in each of three rounds, hence 18, but logs only two a
  // round, starting with 3.
  run_table({
      {"a module binding read by a lambda inside a function that captures its parameter",
       "let K = 7\nfunction scale(xs: Array<int>, by_: int) -> Array<int> {\n  xs.map((x) => x * by_ + K)\n}\n"
       "let mut t = 0\nfor r in 0..<3 { t += scale([1, 2], r)[1] }\nt",
       "=> 27"},
      {"a nearer scope that binds the name on one call and not on the next",
       "let K = 1\nfunction near(flag: bool) -> int {\n  let g = () => K\n  let first = g()\n  if flag {\n    return first\n  }\n"
       "  let K = 100\n  first + g()\n}\nlet mut out: Array<int> = []\nfor i in 0..<4 { out.push(near(i % 2 == 0)) }\nout",
       "=> [1, 101, 1, 101]"},
      {"a binding made further out after the first read",
       "function make(n: int) -> () -> int {\n  () => n + later\n}\nlet f = make(1)\nlet mut out: Array<int> = []\n"
       "for i in 0..<2 {\n  if i == 1 { out.push(f()) }\n}\nlet later = 10\nfor i in 0..<2 { out.push(f()) }\nout",
       "stop QRN4008 2:13 `later` is read before its declaration has run"},
      {"`let mut` bindings two scopes out written and changed in place",
       "let mut log: Array<int> = []\nlet mut count = 0\nfunction pick(ys: Array<int>, step: int) -> int {\n"
       "  ys.reduce(0, (n, y) => {\n    if y % 3 == step {\n      log.push(y)\n      count += 1\n    }\n    n + 1\n  })\n}\n"
       "let mut t = 0\nfor r in 0..<3 { t += pick([1, 2, 3, 4, 5, 6], r) }\n[t, count, log.length, log[0]]",
       "=> [18, 6, 6, 3]"},
      {"writing one that is not `let mut`",
       "let k = 1\nfunction f(d: int) -> () -> () {\n  () => {\n    k = k + d\n  }\n}\nlet g = f(2)\nfor i in 0..<2 { g() }",
       "stop QRN5003 4:5 `k` is not `let mut` and cannot be assigned"},
  });
}

// `x = x + y` into an outer binding: ints and floats stored at once, texts
// grown in place, and every other case as the sum and the store would go.
TEST(FastPaths, SumsIntoOuterBindings) {
  // The order of read, sum and store shows in the stop positions: column 7 is the sum, column 3
  // the target. An overflow is therefore reported even where the target is immutable. Starting
  // from 9223372036854775800, adding 0 to 3 reaches ...806, and adding 4 passes the largest int.
  // In the text row the left `s` is read as `a012` before `g` replaces it with `zzz`, so the store
  // gives `a012b`; growing whatever text the binding held after the call would give `zzzb`.
  run_table({
      {"ints and floats", "let mut n = 0\nlet mut f = 0.5\nfor i in 0..<5 {\n  n = n + i\n  f = f + 0.25\n}\n\"{n} {f}\"",
       "=> 10 1.75"},
      {"past the largest int, at the `+`",
       "let mut n = 9223372036854775800\nfor i in 0..<10 {\n  n = n + i\n}\nn",
       "stop QRN4004 3:7 integer addition overflows"},
      {"into a binding that is not `let mut`, after the sum",
       "let n = 1\nfunction f() {\n  n = n + 1\n}\nf()", "stop QRN5003 3:3 `n` is not `let mut` and cannot be assigned"},
      {"a sum that faults comes before the binding is found immutable",
       "let n = 9223372036854775807\nfunction f() {\n  n = n + 1\n}\nf()", "stop QRN4004 3:7 integer addition overflows"},
      {"texts, and a text the right side replaced",
       "let mut s = \"a\"\nfunction g() -> string {\n  s = \"zzz\"\n  \"b\"\n}\nfor i in 0..<3 {\n  s = s + \"{i}\"\n}\n"
       "function f() {\n  s = s + g()\n}\nf()\ns",
       "=> a012b"},
      {"an int and a text", "let mut n = 1\nfor i in 0..<2 {\n  n = n + \"x\"\n}",
       "stop QRN5001 3:7 `Add` is not defined for `int` and `string`"},
      {"a name nothing binds", "function f() {\n  nope = nope + 1\n}\nf()", "stop QRN5002 2:10 `nope` is not bound"},
  });
}

// Here the texts are local to a function, unlike the outer bindings above. A sum may extend its
// left text or put something in front of it, and neither may disturb an operand that is still in
// use.
TEST(FastPaths, TextSums) {
  // Each round appends `<i>|` and then prepends one `(`, so after three rounds `s` is
  // `(((<0>|<1>|<2>|`. `s + s` uses the same text as both operands, and the result must be exactly
  // two copies of it. For `s + 1` the stop lies at the start of the sum, column 35.
  run_table({
      {"registers, constants and a text added to itself",
       "function f(n: int) -> string {\n  let mut s = \"\"\n  for i in 0..<n {\n    let t = \"<{i}>\"\n    s = s + t + \"|\"\n"
       "    s = \"(\" + s\n  }\n  let d = s + s\n  d\n}\nf(3)",
       "=> (((<0>|<1>|<2>|(((<0>|<1>|<2>|"},
      {"a text and another kind", "function f(s: string) -> string { s + 1 }\nf(\"a\")",
       "stop QRN5001 1:35 `Add` is not defined for `string` and `int`"},
  });
}

// The callbacks of `map`, `filter` and `reduce` over an array, called one
// after the other from the loop.
TEST(FastPaths, CallbacksFromTheLoop) {
  // In the second row the `map` callback pushes 10, 20 and 30 while only 1, 2 and 3 are visited.
  // The `filter` that follows sees all six elements and drops 20, and their sum is 66. In the
  // guard row the inner `map` finishes before `typed` is tried, and the stop points at the
  // parameter's type, not at the call. In the last row each level costs two calls, `deep` and the
  // lambda, so `deep(600)` passes the limit of 1000 although it nests only 600 levels; the 1001st
  // call is one of `deep`.
  run_table({
      {"empty arrays", "function f(xs: Array<int>) -> string {\n  \"{xs.map((x) => x + 1)} {xs.filter((x) => true)} "
       "{xs.reduce(9, (a, b) => a + b)}\"\n}\nf([])",
       "=> [] [] 9"},
      {"each element once, in order, the array changed meanwhile walked as it was",
       "function f() -> string {\n  let mut xs = [1, 2, 3]\n  let mut seen: Array<int> = []\n"
       "  let ys = xs.map((x) => {\n    seen.push(x)\n    xs.push(x * 10)\n    x * 2\n  })\n"
       "  let zs = xs.filter((x) => x % 20 != 0)\n  \"{ys} {seen} {zs} {xs.reduce(0, (a, b) => a + b)}\"\n}\nf()",
       "=> [2, 4, 6] [1, 2, 3] [1, 2, 3, 10, 30] 66"},
      {"a predicate that gives no bool", "function f() -> Array<int> {\n  [1, 2].filter((x) => x)\n}\nf()",
       "stop QRN5001 2:3 `filter` predicate must return `bool`, found `int`"},
      {"a guarded callback and the element its guard refuses",
       "function typed(x: int) -> int { x + 1 }\nfunction f() -> Array<int> {\n  let mut out: Array<int> = []\n"
       "  [1, \"s\", 3].map((x) => {\n    out.push(1)\n    x\n  }).map(typed)\n}\nf()",
       "stop QRN5001 1:19 argument does not match parameter type (§6)"},
      {"a callback that faults part way", "function f() -> Array<int> {\n  [2, 1, 0].map((x) => 10 / x)\n}\nf()",
       "stop QRN4002 2:24 integer division by zero"},
      {"a callback that returns early, and one run on the frames",
       "function early(x: int) -> int {\n  if x > 2 {\n    return 100\n  }\n  x\n}\n"
       "function frames(x: int) -> int {\n  match x {\n    case n if n > 1 => n * 3\n    case _ => 0\n  }\n}\n"
       "function f() -> string {\n  let xs = [1, 2, 3, 4]\n  \"{xs.map(early)} {xs.map(frames)} {xs.map((x) => frames(x) + early(x))}\"\n}\nf()",
       "=> [1, 2, 100, 100] [0, 6, 9, 12] [1, 8, 109, 112]"},
      {"callbacks inside callbacks, and reduce's accumulator of another kind",
       "function f() -> string {\n  let xs = [1, 2, 3]\n  let sums = xs.map((x) => xs.filter((y) => y <= x).reduce(0, (a, b) => a + b))\n"
       "  \"{sums} {xs.reduce(\"\", (s, x) => s + \"{x}\")}\"\n}\nf()",
       "=> [1, 3, 6] 123"},
      {"the depth limit in a lane",
       "function deep(n: int) -> int {\n  if n == 0 { 0 } else { [n].map((x) => deep(x - 1) + 1)[0] }\n}\ndeep(600)",
       "stop QRN5009 2:41 call depth exceeded the recursion limit of 1000"},
  });
}

// A literal in the loop's head need not become an array value, but its elements must still all be
// evaluated, left to right, before the first iteration.
TEST(FastPaths, ForOverArrayLiterals) {
  // For `f(3)` the elements are 3, 4, 6 and 9: 3 is skipped by `continue`, 4 and 6 each push `a`
  // and themselves, and 9 leaves the loop. In the second row `first` is printed and the division
  // then stops the run, so the body never executes. The last row gathers the body's values into a
  // new array, so the walk must also work where the loop produces a result.
  run_table({
      {"elements computed first, walked in order, with `continue` and `break`",
       "function f(n: int) -> Array<string> {\n  let mut out: Array<string> = []\n  for x in [n, n + 1, n * 2, n * 3] {\n"
       "    if x == 3 { continue }\n    if x > 8 { break }\n    for w in ([\"a\", \"{x}\"]) { out.push(w) }\n  }\n  out\n}\nf(3)",
       "=> [a, 4, a, 6]"},
      {"an element that faults before the walk starts",
       "function f(n: int) -> int {\n  let mut t = 0\n  for x in [print(\"first\"), 10 / n] { t += 1 }\n  t\n}\nf(0)",
       "first\nstop QRN4002 3:29 integer division by zero"},
      {"gathered", "function f() -> Array<int> {\n  [for x in [3, 4, 5] => x * x]\n}\nf()", "=> [9, 16, 25]"},
  });
}

}  // namespace
}  // namespace quarn::interp::testing
