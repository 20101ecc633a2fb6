// Function bodies and top-level loops that run compiled, with their names in
// registers: each row runs as a product run (compiled where it can) and with
// every frame a step of its own (never compiled), and both must show the
// same, including where and how they stop.
#include "run_support.h"

namespace quarn::interp::testing {
namespace {

// A read takes the binding that is in force where it runs, so a `let` further down the same block
// must not capture an earlier read, even though both names could end up in one register. Declaring
// a name twice in one scope is a stop, and a parameter or a loop variable already counts as
// declared in the scope of its body. Names from outside the function are looked up when the body
// runs, not when it is declared, which is why `later` may be bound after `f`.
TEST(Compiled, NamesResolveAsScopesWould) {
  // A row holds a title, a program and the expected transcript: printed lines first, then either
  // `=> value` or `stop`, the code, line:column and message. In the loop row each round adds the
  // outer 100 and then the inner `i`, so 300 + 0 + 1 + 2 gives 303; a register left over from the
  // previous round would spoil the second read. In the nested row the block gives 3 + 2 = 5 while
  // the outer `x` stays 1. For `f(4)` the inner `x` is 5, so 50 + 4 = 54.
  run_table({
      {"a read before a later `let` in the same block reads the outer name",
       "let x = 1\nfunction f() -> int {\n  let a = x\n  let x = 10\n  a + x\n}\nf()", "=> 11"},
      {"a read before a `let` in a loop body reads the outer name on every iteration",
       "let x = 100\nfunction f() -> int {\n  let mut t = 0\n  for i in 0..<3 {\n    t += x\n    let x = i\n    t += x\n  }\n"
       "  t\n}\nf()",
       "=> 303"},
      {"shadowing in nested blocks",
       "function f() -> string {\n  let x = 1\n  let y = {\n    let x = 2\n    { let x = 3\n      x } + x\n  }\n  \"{x} {y}\"\n}\nf()",
       "=> 1 5"},
      {"`let x = x + 1` reads the outer `x`", "function f(x: int) -> int {\n  { let x = x + 1\n    x * 10 } + x\n}\nf(4)",
       "=> 54"},
      {"a second `let` of one name in one block", "function f() -> int {\n  let a = 1\n  let a = 2\n  a\n}\nf()",
       "stop QRN5008 3:3 `a` is already declared in this scope (§4)"},
      {"a `let` of a parameter's name in the body", "function g(n: int) -> int {\n  let n = 2\n  n\n}\ng(1)",
       "stop QRN5008 2:3 `n` is already declared in this scope (§4)"},
      {"the loop variable and the body share one scope",
       "function f() -> int {\n  for i in 0..<2 {\n    let i = 5\n  }\n  0\n}\nf()",
       "stop QRN5008 3:5 `i` is already declared in this scope (§4)"},
      {"outer names bound after the function was declared", "function f() -> int { later * 2 }\nlet later = 21\nf()",
       "=> 42"},
      {"an outer name that is never bound", "function f() -> int {\n  let a = 1\n  a + nope\n}\nf()",
       "stop QRN5002 3:7 `nope` is not bound"},
      {"`None` and free builtins as outer names", "function f() -> int {\n  let p = print\n  p(\"hi\")\n  None ?? 3\n}\nf()",
       "hi\n=> 3"},
  });
}

// Whether a binding may be written is decided at the store, after the new value has been computed.
// That order is visible: adding 1 to the largest int in an immutable `k` reports the overflow, not
// the immutability. The same rule of `let mut` covers plain names, array cells and in-place
// methods, but methods such as `push` have a message of their own, so the two kinds of stop must
// not be merged.
TEST(Compiled, Assignments) {
  // In the row that goes past the end, `i = 0` succeeds and `i = 1` stops, so the first store must
  // not excuse the bounds check of the next. In the collections row the keys are k0, k1, k2, and
  // k1 collects 1 + 4 = 5; the set holds 0 to 3, so its length is 4; `xs` grows from the second
  // round on, once the set contains 1, which makes 5 pushes.
  run_table({
      {"assignment to an immutable outer name", "let k = 1\nfunction f() {\n  k = 2\n}\nf()",
       "stop QRN5003 3:3 `k` is not `let mut` and cannot be assigned"},
      {"compound assignment to an immutable register", "function f() {\n  let k = 1\n  k += 2\n}\nf()",
       "stop QRN5003 3:3 `k` is not `let mut` and cannot be assigned"},
      {"the operator faults before the binding is found immutable",
       "function f() {\n  let k = 9223372036854775807\n  k += 1\n}\nf()", "stop QRN4004 3:3 integer addition overflows"},
      {"outer `let mut` names are written in their scope",
       "let mut count = 0\nfunction bump(d: int) {\n  count += d\n}\nfor i in 0..<4 { bump(i) }\ncount", "=> 6"},
      {"array cells written in place, plain and compound",
       "let mut xs = [0, 0, 0]\nfor i in 0..<3 {\n  xs[i] = i * i\n  xs[i] += 1\n}\nxs", "=> [1, 2, 5]"},
      {"a cell of an immutable array", "function f() {\n  let xs = [1]\n  xs[0] = 2\n}\nf()",
       "stop QRN5003 3:3 `xs` is not `let mut` and cannot be assigned"},
      {"a cell past the end", "let mut xs = [1]\nfor i in 0..<3 { xs[i] = i }",
       "stop QRN4001 2:18 index 1 out of bounds for length 1 (§13a)"},
      {"an in-place method on an immutable receiver", "let xs = [1]\nfor i in 0..<2 { xs.push(i) }",
       "stop QRN5003 2:18 `xs` is not `let mut`; in-place collection mutation requires a mutable binding (§9)"},
      {"an in-place method on an immutable register", "function f() {\n  let ys = [1]\n  ys.push(2)\n}\nf()",
       "stop QRN5003 3:3 `ys` is not `let mut`; in-place collection mutation requires a mutable binding (§9)"},
      {"maps, sets and arrays through their methods",
       "let mut m = Map.new()\nlet mut s = Set.of()\nlet mut xs = []\nfor i in 0..<6 {\n  let key = \"k{i % 3}\"\n"
       "  m.insert(key, m.getOr(key, 0) + i)\n  s.add(i % 4)\n  if s.contains(1) { xs.push(m.containsKey(\"k2\")) }\n}\n"
       "[m.length, m.getOr(\"k1\", 0), s.length, xs.length]",
       "=> [3, 5, 4, 5]"},
  });
}

// Both ways of running a function must draw on one shared depth count, or recursion that
// alternates between them could go past the limit of 1000. Since `down` and `hop` take turns, the
// parity of the starting number decides which of them makes the call that is one too many. The
// table also covers guards, calls from builtins and `concurrent` arms, and registers that must
// survive nested calls.
TEST(Compiled, CallsAndDepth) {
  // `hop` runs on frames (a `case` guard does not compile), `down` compiled.
  const std::string mixed =
      "function down(n: int) -> int { if n == 0 { 0 } else { hop(n - 1) } }\n"
      "function hop(n: int) -> int {\n  match n {\n    case 0 if true => 0\n    case _ => down(n - 1)\n  }\n}\n";
  run_table({
      {"exactly 1000 active calls through both paths", (mixed + "down(999)").c_str(), "=> 0"},
      {"the 1001st call stops in a body on frames", (mixed + "down(1000)").c_str(),
       "stop QRN5009 5:15 call depth exceeded the recursion limit of 1000"},
      {"the 1001st call stops in a compiled body", (mixed + "hop(1000)").c_str(),
       "stop QRN5009 1:55 call depth exceeded the recursion limit of 1000"},
      {"a compiled function calls one on frames that calls a compiled one",
       "function inner(n: int) -> int { n * 2 }\nfunction mid(n: int) -> int {\n  match n {\n    case _ if true => inner(n) + 1\n  }\n}\n"
       "function outer(n: int) -> int { mid(n) + mid(n + 1) }\nouter(3)",
       "=> 16"},
      {"a parameter guard", "function f(n: int) -> int { n }\nfunction g() -> int { f(\"s\") }\ng()",
       "stop QRN5001 1:15 argument does not match parameter type (§6)"},
      {"a return guard", "function f(n: int) -> int { let s = \"{n}\"\n  s }\nfunction g() -> int { f(1) + 1 }\ng()",
       "stop QRN5001 1:23 return value does not match the declared type (§6)"},
      {"recursion returns values into the right registers",
       "function fib(n: int) -> int { if n < 2 { n } else { fib(n - 1) + fib(n - 2) } }\n[fib(15), fib(1), fib(0)]",
       "=> [610, 1, 0]"},
      {"a value that is not callable", "function f() {\n  let n = 3\n  n(print(\"arg\"))\n}\nf()",
       "arg\nstop QRN5005 3:3 `int` is not callable"},
      {"closures on frames and builtins called from compiled code",
       "function f(xs: Array<int>) -> int {\n  let mut t = 0\n  for x in xs.map((v) => v + 1) { t += x }\n  t\n}\n"
       "function g(xs: Array<int>) -> Array<int> {\n  let ys = xs.sortedBy((v) => -v)\n  [ys[0], f(ys)]\n}\ng([3, 1, 2])",
       "=> [3, 9]"},
      {"a compiled body entered from frames that a compiled loop called keeps clear of the loop's registers",
       "record P {\n  x: int,\n}\nfunction step(p: P, d: int) -> P { P { x: p.x + d } }\n"
       "function walk(n: int) -> int {\n  defer print(\"w{n}\")\n  let mut p = P { x: 0 }\n  for i in 0..<n { p = step(p, i) }\n  p.x\n}\n"
       "let mut m = Map.new()\nfor i in 0..3 {\n  let g = m.getOr(\"k\", 0)\n  m.insert(\"k\", g + walk(i))\n}\nm",
       "w0\nw1\nw2\nw3\n=> Map{k: 4}"},
      {"a compiled body called inside a `concurrent` arm",
       "function sq(n: int) -> int {\n  let mut t = 0\n  for i in 0..<n { t += n }\n  t\n}\n"
       "let r = concurrent {\na: sq(3)\nb: sq(4)\n}\nprint(\"{r}\")\nsq(5)",
       "{ a: 9, b: 16 }\n=> 25"},
      {"nominal records built and read",
       "record P {\n  x: int,\n  y: int,\n}\nfunction add(a: P, b: P) -> P { P { y: a.y + b.y, x: a.x + b.x } }\n"
       "let mut p = P { x: 1, y: 2 }\nfor i in 0..<3 { p = add(p, P { x: i, y: 1 }) }\n\"{p.x} {p.y}\"",
       "=> 4 5"},
  });
}

// A callee an immutable binding holds is read without counting it, and a
// call site remembers it by its scope; the rows below leave such a call
// early, hand it to the frames, call through a `let mut` binding the callee
// itself reassigns, and reuse a scope for other bindings.
TEST(Compiled, CalleesOfBindings) {
  // With `break` inside the argument, the rounds 0, 1 and 2 add 1 + 2 + 3 = 6, and the fourth
  // leaves after `g` was read but before it is called or `t` is written. For the `let mut` callee,
  // the first `h(5)` runs the old lambda, 5 + 1 = 6, which replaces `h`; the second must look `h`
  // up again and gives 10, in all 16. A call site that kept its first callee would give 20 for
  // `ten` where `pick(3)` needs `one`, which gives 4.
  run_table({
      {"an argument faults after the callee was read",
       "function g(x: int) -> int { x }\nfunction f() -> int { g(1 / 0) }\nf()",
       "stop QRN4002 2:25 integer division by zero"},
      {"`break` in an argument leaves the call unmade",
       "function f() -> int {\n  let mut t = 0\n  for i in 0..<5 {\n    function g(x: int) -> int { x + 1 }\n"
       "    t += g(if i == 3 { break } else { i })\n  }\n  t\n}\nf()",
       "=> 6"},
      {"the same in a top-level loop", "let mut t = 0\nfor i in 0..<5 {\n  function g(x: int) -> int { x + 1 }\n"
       "  t += g(if i == 3 { break } else { i })\n}\nt",
       "=> 6"},
      {"a variadic callee runs on the frames", "function v(...xs: int) -> int { xs.length }\nfunction f() -> int { v(1, 2) + v() }\nf()",
       "=> 2"},
      {"a `let mut` callee that replaces itself while it runs",
       "let mut h = (n: int) => n\nfunction swap_then(n: int) -> int {\n  h = (m: int) => m * 2\n  n\n}\n"
       "h = (n: int) => swap_then(n) + 1\nfunction f() -> int { h(5) + h(5) }\nf()",
       "=> 16"},
      {"a call scope emptied and reused holds another callee under the same name",
       "function ten(x: int) -> int { x * 10 }\nfunction one(x: int) -> int { x + 1 }\nfunction pick(i: int) -> int {\n"
       "  let { v } = { v: i }\n  let g = if v % 2 == 0 { ten } else { one }\n  ((x: int) => g(x))(v)\n}\n"
       "\"{pick(1)} {pick(2)} {pick(3)}\"",
       "=> 2 20 4"},
      {"a callee read by lambdas of one declaration made in different calls",
       "function make(k: int) -> int {\n  function add(x: int) -> int { x + k }\n  let f = (x: int) => add(x)\n  f(1)\n}\n"
       "\"{make(10)} {make(20)} {make(30)}\"",
       "=> 11 21 31"},
      {"a lambda calls a captured lambda with calls for arguments",
       "function make() -> int {\n  let add = (a: int, b: int) => a + b\n  let twice = (x: int) => add(add(x, x), add(x, 1))\n"
       "  twice(3)\n}\nmake()",
       "=> 10"},
  });
}

// Jumps have to reach the right loop through the loops between, and a range must end without
// computing a number past its last one, since some ranges here end at the largest int. A `for` has
// two forms: where its value is used it gathers the value of each body into an array, and there
// `break` or `continue` aimed at it is a stop; where the value is dropped it is a plain statement
// and may be left freely.
TEST(Compiled, LoopsAndJumps) {
  // The labelled `break` row adds 0 + 1 + 2 + 4 + 5 = 12; leaving only the inner loop would add
  // 1000 and start over. The labelled `continue` row counts the odd n only, 1 + 3 + 5 = 9. A `for`
  // over `xs` that pushes to `xs` still takes 3 rounds and leaves 6 elements. In the condition row
  // `f(false, 1)` loops until n is 3 and gives -3, `f(true, 1)` stops at 1 and takes the first
  // branch, and `f(true, 5)` reaches 5 but fails `b < 3`, giving -5.
  run_table({
      {"labelled `break` leaves the labelled loop",
       "function f() -> int {\n  let mut t = 0\n  loop 'outer {\n    for i in 0..<10 {\n      if i == 3 { continue }\n"
       "      if i == 6 { break 'outer }\n      t += i\n    }\n    t += 1000\n  }\n  t\n}\nf()",
       "=> 12"},
      {"labelled `continue` through a `while`",
       "function g() -> int {\n  let mut n = 0\n  let mut hits = 0\n  loop 'l {\n    n += 1\n    if n > 5 { break 'l }\n"
       "    while true {\n      if n % 2 == 0 { continue 'l }\n      hits += n\n      break\n    }\n  }\n  hits\n}\ng()",
       "=> 9"},
      {"`break` gives a `loop` its value", "function f() -> int {\n  let mut i = 0\n  1 + loop {\n    i += 1\n"
       "    if i == 4 { break i * 10 }\n  }\n}\nf()",
       "=> 41"},
      {"a `for` over a huge range ends early",
       "function f() -> int {\n  for i in 0..9223372036854775807 {\n    if i == 5 { return i }\n  }\n  0\n}\n"
       "let mut s = 0\nfor i in 0..9000000000000 {\n  if i > 3 { break }\n  s += i\n}\n[f(), s]",
       "=> [5, 6]"},
      {"a `for` over an array walks a snapshot",
       "let mut xs = [1, 2, 3]\nlet mut seen = 0\nfor x in xs {\n  xs.push(x)\n  seen += 1\n}\n[seen, xs.length]",
       "=> [3, 6]"},
      {"ranges with a step, inclusive, and down to the limits",
       "let mut t = []\nfor i in 9223372036854775805..9223372036854775807 { t.push(i % 10) }\n"
       "for i in 10..0 by -4 { t.push(i) }\nt",
       "=> [5, 6, 7, 10, 6, 2]"},
      {"conditions that end in a comparison after a jump",
       "function f(a: bool, b: int) -> int {\n  let mut n = 0\n  while !a && n < 3 || n < b { n += 1 }\n"
       "  if a && b < 3 { n } else { -n }\n}\n[f(false, 1), f(true, 1), f(true, 5)]",
       "=> [-3, 1, -5]"},
      {"comparisons of other values decide branches too",
       "function f(s: string, t: string) -> int { if s < t { 1 } else { 2 } }\nlet a = \"a\"\n[f(a, \"b\"), f(\"c\", a)]",
       "=> [1, 2]"},
      {"a comparison that faults in a branch", "function f(s: string, n: int) -> int { if s < n { 1 } else { 2 } }\nf(\"a\", 1)",
       "stop QRN5001 1:43 `Lt` is not defined for `string` and `int`"},
      {"a condition that is not a bool", "let mut n = 1\nwhile n { n = 0 }",
       "stop QRN5001 2:1 `while` condition must be `bool`, found `int`"},
      {"a `for` over a value that is not iterable", "function f() {\n  for x in 3 { }\n}\nf()",
       "stop QRN5001 2:3 `int` is not `for`-iterable (§10)"},
      {"a `for` as a value gathers its bodies; one whose value is dropped runs as a statement",
       "function f(n: int) -> string {\n  let xs = for i in 0..<n { i * i }\n  let mut t = 0\n  if n > 1 {\n    for x in xs { t += x }\n  }\n"
       "  let ys = for i in 0..<2 {\n    for j in 0..<5 { if j == 1 { break } }\n    i + 7\n  }\n  \"{xs} {t} {ys}\"\n}\nf(4)",
       "=> [0, 1, 4, 9] 14 [7, 8]"},
      {"`continue` in a `for` whose value is gathered",
       "function f() -> Array<int> {\n  for i in 0..<3 {\n    if i == 1 { continue }\n    i\n  }\n}\nf()",
       "stop QRN5001 3:17 `break`/`continue` cannot target a value-collecting `for` (§5)"},
  });
}

// A fault in a deferred expression is dropped and the function still returns its value, whereas
// the same fault in an ordinary call ends the run. Dropping it is only correct if the calls it
// abandoned are also taken off the depth count, and that is what the long recursion afterwards
// measures.
TEST(Compiled, DeferredExpressionsAndStops) {
  // `boom(50)` has 51 calls active when it divides by zero, and `g` runs it twice. If those 102
  // calls stayed counted, the 901 calls of `deep(900)` would come to 1003 and hit the limit of
  // 1000, so the printed `6 900` shows that the count was restored. In the second row `a` is
  // printed before the stop, and the stop names the division inside `boom`, not the outer call.
  run_table({
      {"a fault inside a compiled function called from a deferred expression",
       "function boom(n: int) -> int { if n == 0 { 1 / 0 } else { boom(n - 1) } }\n"
       "function f() -> int {\n  defer boom(50)\n  3\n}\nfunction g() -> int { f() + f() }\n"
       "function deep(n: int) -> int { if n == 0 { 0 } else { deep(n - 1) + 1 } }\nprint(\"{g()} {deep(900)}\")",
       "6 900\n=> ()"},
      {"a fault deep in compiled calls ends the run",
       "function boom(n: int) -> int { if n == 0 { 1 / 0 } else { boom(n - 1) + 1 } }\nprint(\"a\")\nboom(5)",
       "a\nstop QRN4002 1:44 integer division by zero"},
  });
}

// Bodies that make lambdas compile: the locals a lambda reads live in shared
// scope bindings, every other local in a register.
TEST(Compiled, LambdasShareTheLocalsTheyRead) {
  // The lambda reads `go`, the very name its own `let` is binding, so it has to find the binding
  // through the shared scope when it runs; no value exists yet when the lambda is made. Each level
  // adds 1 to the result, so `f(n)` gives n back.
  const std::string go =
      "function f(n: int) -> int {\n  let go = (k) => if k == 0 { 0 } else { go(k - 1) + 1 }\n  go(n)\n}\n";
  // In the counter row two calls give 2, the direct write makes 12 and the third call 13, so 13 *
  // 100 + 13 = 1313; a private copy on either side would break this. In the iteration row `fs[4]`
  // is the second lambda of the `while`, giving 0 + 110 + 2200 + 1000 = 3310, and one binding
  // shared by all rounds would fail. `f(998)` uses one call for `f` and 999 for `go`, exactly
  // 1000; `f(999)` stops at the inner `go`, column 42.
  run_table({
      {"two counters share one `let mut`, and writes are seen both ways",
       "function counter() -> int {\n  let mut n = 0\n  let inc = () => {\n    n += 1\n    n\n  }\n  let get = () => n\n"
       "  inc()\n  inc()\n  n += 10\n  inc() * 100 + get()\n}\ncounter()",
       "=> 1313"},
      {"a lambda made in each iteration sees that iteration's bindings",
       "function f() -> int {\n  let mut fs = []\n  for i in 0..<3 {\n    let k = i * 10\n    fs.push(() => i + k)\n  }\n"
       "  let mut j = 0\n  while j < 2 {\n    let m = j\n    fs.push(() => m * 1000)\n    j += 1\n  }\n"
       "  fs[0]() + fs[1]() * 10 + fs[2]() * 100 + fs[4]()\n}\nf()",
       "=> 3310"},
      {"`continue` and `break` leave the iteration's scope in a top-level loop",
       "let mut fs = []\nfor i in 0..<6 {\n  let s = i\n  if i == 1 { continue }\n  if i == 4 { break }\n"
       "  fs.push((x) => x * s)\n}\n[fs[0](10), fs[1](10), fs[2](10), fs.length]",
       "=> [0, 20, 30, 3]"},
      {"a lambda reads a name bound after it was made",
       "function f() -> int {\n  let g = () => later * 2\n  let later = 21\n  g()\n}\nf()", "=> 42"},
      {"a read before a later `let` reads the outer name; the lambda sees the later one",
       "let x = 1\nfunction f() -> int {\n  let a = x\n  let g = () => x\n  let x = 10\n  a * 100 + g()\n}\nf()",
       "=> 110"},
      {"shadowed captured names",
       "function f() -> string {\n  let x = 1\n  let g = () => x\n  let y = {\n    let x = 2\n    let h = () => x\n"
       "    h() + x\n  }\n  \"{g()} {y} {x}\"\n}\nf()",
       "=> 1 4 1"},
      {"a captured parameter and a lambda that returns a lambda",
       "function adder(n: int) -> (int) -> int { (x) => x + n }\nlet curry = (a) => (b) => a * b\n"
       "function f() -> int {\n  let add = adder(5)\n  add(curry(3)(4))\n}\nf()",
       "=> 17"},
      {"a lambda's outer read sees a binding its scope gains after an earlier call",
       "function f() -> int {\n  let g = () => x\n  let a = g()\n  let x = 5\n  a * 10 + g()\n}\nlet x = 1\nf()", "=> 15"},
      {"closures over scopes made and dropped one after another",
       "function adder(n: int) -> (int) -> int { (x) => x + n }\nfunction f() -> int {\n  let mut t = 0\n"
       "  for k in 0..<4 { t = t * 10 + adder(k)(1) }\n  t\n}\nf()",
       "=> 1234"},
      {"a second `let` of a captured name in one block",
       "function f() -> int {\n  let a = 1\n  let g = () => a\n  let a = 2\n  g()\n}\nf()",
       "stop QRN5008 4:3 `a` is already declared in this scope (§4)"},
      {"assignment to a captured immutable local",
       "function f() {\n  let a = 1\n  let g = () => a\n  a = 2\n}\nf()",
       "stop QRN5003 4:3 `a` is not `let mut` and cannot be assigned"},
      {"recursion through a lambda up to the depth limit", (go + "f(998)").c_str(), "=> 998"},
      {"recursion through a lambda past the depth limit", (go + "f(999)").c_str(),
       "stop QRN5009 2:42 call depth exceeded the recursion limit of 1000"},
  });
}

// A comprehension runs its clauses from left to right, so a later clause or filter can read the
// variables of the earlier ones, and each element gets its own bindings for lambdas to keep. At
// module level the resulting name must still land in the module's scope, where functions and later
// statements find it, and not in a register of the loop that built it.
TEST(Compiled, Comprehensions) {
  // The nested clauses give nothing for `i = 0`, then 10, then 20 and 21. For the module row `xs`
  // is [0, 1, 9] and becomes four long after the push, while `ys[1]` keeps the element 1, so 4 *
  // 100 + 1 = 401. A filter that is no bool and a source that cannot be iterated are reported at
  // the start of the comprehension, column 3, but a fault in the body at the body's own
  // expression: 6 / (1 - i) fails at `i = 1`, column 22.
  run_table({
      {"filters, nested clauses and a clause reading the one before",
       "function f() -> Array<Array<int>> {\n  let n = 4\n  [[for i in 0..<n if i % 2 == 0 => i * i], [for i in 0..<3 for j in 0..<i => i * 10 + j],"
       " [for x in [5, 6] if x > 5 if true => x]]\n}\nf()",
       "=> [[0, 4], [10, 20, 21], [6]]"},
      {"a comprehension in a loop body, and one over nothing",
       "let mut t = 0\nfor k in 0..<3 {\n  let xs = [for i in 0..<k => false]\n  t += xs.length\n}\n[t, [for i in 0..<0 => i].length]",
       "=> [3, 0]"},
      {"a lambda made in a comprehension sees its own element",
       "function f() -> Array<int> {\n  let fs = [for i in 0..<3 => () => i * 7]\n  [fs[0](), fs[2]()]\n}\nf()", "=> [0, 14]"},
      {"a filter that is not a bool", "function f() -> Array<int> {\n  [for i in 0..<3 if i => i]\n}\nf()",
       "stop QRN5001 2:3 `if` condition must be `bool`, found `int`"},
      {"a clause over a value that is not iterable", "function f() -> Array<int> {\n  [for x in 3 => x]\n}\nf()",
       "stop QRN5001 2:3 `int` is not `for`-iterable (§10)"},
      {"a module's `let` of a comprehension binds in the module's scope",
       "let mut xs = [for i in 0..<4 if i != 2 => i * i]\nxs.push(0)\nlet ys = [for x in xs => () => x]\n"
       "function f() -> int { xs.length * 100 + ys[1]() }\nf()",
       "=> 401"},
      {"a module's `let` of a comprehension that faults", "let xs = [for i in 0..<2 => i / 0]\nxs",
       "stop QRN4002 1:29 integer division by zero"},
      {"a fault in the body stops the comprehension", "function f() -> Array<int> {\n  [for i in 0..<3 => 6 / (1 - i)]\n}\nf()",
       "stop QRN4002 2:22 integer division by zero"},
  });
}

// Clauses are tried in order and the first that fits wins; a bare name that is no variant fits
// whatever is left. Names a clause binds exist only in that clause, even when they reuse the name
// of an outer binding. A value that fits no clause is a stop at the `match` itself, never a
// default value.
TEST(Compiled, Match) {
  // Variants with no payload, one and two, so that the patterns have to test the variant and take
  // out a varying number of values.
  const std::string shapes = "enum Shape { Dot, Circle(int), Rect(int, int) }\n";
  // In the row on leaking names `f(Some(1))` gives 1 from the inner `x` plus the outer 100, so
  // 101. `f(None)` reads the outer `x` in both places and gives 200; a register still tied to the
  // first clause's `x` would show here. The shapes give 0, 3 * 2 * 2 = 12 and 2 * 5 = 10.
  run_table({
      {"literals, ranges, names and the catch-all",
       "function f(n: int) -> string {\n  match n {\n    case 0 => \"zero\"\n    case 1..<10 => \"small\"\n"
       "    case big => \"big {big}\"\n  }\n}\n\"{f(0)} {f(7)} {f(12)}\"",
       "=> zero small big 12"},
      {"prelude constructors and their payloads",
       "function f(r: Result<Option<int>, string>) -> int {\n  match r {\n    case Ok(Some(n)) => n\n    case Ok(_) => 0\n"
       "    case Err(e) => e.byteLength()\n  }\n}\n[f(Ok(Some(5))), f(Ok(None)), f(Err(\"abc\"))]",
       "=> [5, 0, 3]"},
      {"enum variants, bare and with payloads",
       (shapes + "function area(s: Shape) -> int {\n  match s {\n    case Dot => 0\n    case Circle(r) => 3 * r * r\n"
                 "    case Rect(w, h) => w * h\n  }\n}\n[area(Shape.Dot), area(Shape.Circle(2)), area(Shape.Rect(2, 5))]")
           .c_str(),
       "=> [0, 12, 10]"},
      {"a clause's names do not leak into the next clause or after the match",
       "let x = 100\nfunction f(v: Option<int>) -> int {\n  let a = match v {\n    case Some(x) => x\n    case _ => x\n  }\n"
       "  a + x\n}\n[f(Some(1)), f(None)]",
       "=> [101, 200]"},
      {"no clause matches", "function f(n: int) -> int {\n  match n {\n    case 1 => 1\n  }\n}\nf(2)",
       "stop QRN4006 2:3 no `case` matched and no catch-all exists (§5)"},
  });
}

// Register code reads a local in place only when nothing can assign it
// before the read, and writes a named local only once the whole value is
// known; both engines must agree on every order.
TEST(Compiled, OperandsKeepEvaluationOrder) {
  // In the first row the left `x` must be kept as 1 before the block sets it to 10: 11 * 100 + 10
  // = 1110, where reading the register late would give 2010. `s = s + bump()` likewise joins the
  // old `s` with "b", although `bump` sets `s` to "z" in between. A cell's index is checked again
  // after the right side has run, because `xs.clear()` there makes index 2 invalid. Cells are
  // updated in place one after another, so in the last round of the [1, 2, 3] row `xs[0]` is
  // already 8 and the cell becomes (3 + 8) * 2 = 22.
  run_table({
      {"a left operand read before a block on the right assigns it",
       "function f() -> int {\n  let mut x = 1\n  let y = x + {\n    x = 10\n    x\n  }\n  y * 100 + x\n}\nf()", "=> 1110"},
      {"an assignment whose right side reads the target after a short circuit",
       "function f() -> string {\n  let mut a = true\n  let b = false\n  a = b || a\n  let mut n = 0\n  n = if n == 0 { n + 5 } else { 0 }\n"
       "  \"{a} {n}\"\n}\nf()",
       "=> true 5"},
      {"a call's result lands in the local only after its arguments read it",
       "function twice(n: int) -> int { n * 2 }\nfunction f() -> int {\n  let mut x = 3\n  x = twice(x) + twice(x)\n  x = twice(x)\n  x\n}\nf()",
       "=> 24"},
      {"compound assignment reads the current value before a block changes it",
       "function f() -> int {\n  let mut x = 5\n  x += {\n    x = 100\n    1\n  }\n  x\n}\nf()", "=> 6"},
      {"an index and a member read of the value they replace",
       "record Node {\n  v: int,\n  next: Array<int>,\n}\nfunction f() -> int {\n  let mut xs = [[1, 2], [3]]\n  let mut row = xs[1]\n"
       "  row = xs[0]\n  let mut n = Node { v: 4, next: [9] }\n  let mut k = n.v\n  k = n.next[0] + k\n  row[1] * 100 + k\n}\nf()",
       "=> 213"},
      {"negation, `!` and their faults", "function f(n: int, b: bool) -> int { if !b { -n } else { n } }\n[f(3, false), f(3, true)]",
       "=> [-3, 3]"},
      {"`-` of the smallest int", "function f(n: int) -> int { -(n - 1) }\nf(-9223372036854775807)",
       "stop QRN4004 1:29 integer negation overflows"},
      {"`!` of an int", "function f(n: int) -> bool { !n }\nf(1)", "stop QRN5001 1:30 unary `Not` is not defined for `int`"},
      {"`x = x + e` on an outer name, where `e` changes `x`, and on locals",
       "let mut s = \"a\"\nfunction bump() -> string {\n  s = \"z\"\n  \"b\"\n}\nfor i in 0..<2 {\n  s = s + \"{i}\"\n  s = s + bump()\n}\n"
       "function f() -> string {\n  let mut t = \"x\"\n  let u = t\n  for i in 0..<3 { t = t + t }\n  \"{t} {u}\"\n}\n\"{s} {f()}\"",
       "=> a0b1b xxxxxxxx x"},
      {"`x = x + e` on an immutable outer name, and of other kinds",
       "let k = \"a\"\nlet mut n = 1\nfor i in 0..<2 { n = n + 1 }\nprint(\"{n}\")\nfor i in 0..<1 { k = k + \"b\" }",
       "3\nstop QRN5003 5:18 `k` is not `let mut` and cannot be assigned"},
      {"compound stores to an outer name, plain, overflowing and of other kinds",
       "let mut n = 9223372036854775806\nlet mut s = \"a\"\nfor i in 0..<1 {\n  n += 1\n  s += \"b\"\n}\nfor i in 0..<1 { n += 1 }",
       "stop QRN4004 7:18 integer addition overflows"},
      {"cells of an outer array set from constants and locals, checked once",
       "let mut xs = [0, 0, 0]\nlet ys = [1]\nfor i in 0..<3 {\n  let v = i * 10\n  xs[i] = v\n  xs[i] += 1\n  xs[i] *= v\n}\n"
       "print(\"{xs}\")\nfor i in 0..<1 { ys[0] = 2 }",
       "[0, 110, 420]\nstop QRN5003 10:18 `ys` is not `let mut` and cannot be assigned"},
      {"a cell store whose right side empties the array is checked again",
       "let mut xs = [1, 2, 3]\nfor i in 2..<3 {\n  xs[i] = {\n    xs.clear()\n    0\n  }\n}",
       "stop QRN4001 3:3 index 2 out of bounds for length 0 (§13a)"},
      {"cells written in place, compound and past the end",
       "let mut xs = [1, 2, 3]\nfor i in 0..<3 {\n  xs[i] += xs[2 - i]\n  xs[i] *= 2\n}\nprint(\"{xs}\")\nfor i in 0..<4 { xs[i] = 0 }",
       "[8, 8, 22]\nstop QRN4001 7:18 index 3 out of bounds for length 3 (§13a)"},
      {"a function's branches return from where they end, inside scopes a lambda reads",
       "function f(n: int) -> int {\n  let k = n * 2\n  let g = () => k\n  if n > 2 {\n    let m = g() + 1\n    let h = () => m\n"
       "    if n > 4 { h() * 10 } else { h() }\n  } else {\n    g()\n  }\n}\nfunction sum() -> int {\n  let mut t = 0\n"
       "  for i in 0..<7 { t += f(i) }\n  t\n}\n[f(1), f(3), f(5), sum()]",
       "=> [2, 7, 110, 262]"},
  });
}

// Outer names are remembered where a lookup found them, past the scopes the
// body entered itself; what changes the answer of a lookup must change the
// read.
TEST(Compiled, OuterNamesFollowTheirBindings) {
  // In the first row the same `x` means the module's 1 before the inner `let` and 10 after it, in
  // every round: 3 * 11 = 33. Rebinding `base` between two calls of `f` must reach the remembered
  // place, so the sums are 1 + 2 + 3 = 6 and then 100 + 101 + 102 = 303. The two lambdas of `make`
  // read alike but their scopes declare `a` and `b` in opposite order, so a place found for one
  // gives wrong digits in the other. With a repeated parameter name the first one is found: 1 + 3
  // * 10 = 31.
  run_table({
      {"a captured local declared after a read shadows the outer name only from then on",
       "let x = 1\nfunction f() -> int {\n  let mut t = 0\n  for i in 0..<3 {\n    t += x\n    let x = 10\n    let g = () => x\n"
       "    t += g()\n  }\n  t\n}\nf()",
       "=> 33"},
      {"module names read from inside scoped loop bodies, rebound between runs",
       "let mut base = 1\nfunction f() -> int {\n  let mut t = 0\n  for i in 0..<3 {\n    let k = i\n    let g = () => k + base\n"
       "    t += g()\n  }\n  t\n}\nlet a = f()\nbase = 100\n[a, f()]",
       "=> [6, 303]"},
      {"a closure body run in scopes of different shapes",
       "function make(flag: bool) -> () -> int {\n  if flag {\n    let a = 1\n    let b = 2\n    () => a * 10 + b\n  } else {\n"
       "    let b = 3\n    let a = 4\n    () => a * 10 + b\n  }\n}\nlet fs = [make(true), make(false), make(true)]\n[fs[0](), fs[1](), fs[2](), fs[1]()]",
       "=> [12, 43, 12, 43]"},
      {"a parameter list that repeats a name is found as the frames find it",
       "let f = (a, a) => a\nfunction g() -> int { f(1, 2) + f(3, 4) * 10 }\ng()", "=> 31"},
      {"an unbound outer name read in a loop after it was bound elsewhere",
       "function f() -> int { n }\nlet r = for i in 0..<2 { i }\nlet n = 7\n[f(), f()]", "=> [7, 7]"},
  });
}

// Calls the compiled loop makes without a frame: static namespace members,
// prelude constructors and record literals, each of which a binding of the
// name turns into an ordinary call or read.
TEST(Compiled, NamespacesConstructorsAndRecords) {
  // The row that binds `Ok` late runs one body under both meanings: the first call uses the
  // prelude constructor and gives `Ok(1)`, and after the `let` the same code must call the lambda,
  // 2 + 100 = 102. A decision taken once for the body would therefore be wrong. In the `JSON` row
  // the keys come out as id, ok, tags, not in the order written, and `Some(true)` is written as
  // plain `true`. A repeated record field keeps its last value, so `b` is 3.
  run_table({
      {"`JSON` members, `Some`, `Ok`, `Err` and record literals",
       "function f(n: int) -> string {\n  let doc = { id: n, tags: [\"a\"], ok: Some(n > 1) }\n"
       "  let text = match JSON.stringify(doc) {\n    case Ok(t) => t\n    case Err(e) => e\n  }\n"
       "  let back = match JSON.parse(text) {\n    case Ok(v) => v.get(\"id\")\n    case Err(e) => Err(e)\n  }\n  \"{text} {back}\"\n}\nf(2)",
       "=> {\"id\":2,\"ok\":true,\"tags\":[\"a\"]} Some(2)"},
      {"a program that binds `JSON`, `Some` and `Ok` gets ordinary calls",
       "let JSON = { stringify: (v) => \"mine\" }\nlet Some = (v) => v * 2\nfunction f() -> string {\n  let s = JSON.stringify(1)\n"
       "  \"{s} {Some(4)}\"\n}\nf()",
       "=> mine 8"},
      {"a name bound as `Ok` after the body first ran",
       "function f(n: int) { Ok(n) }\nlet a = f(1)\nlet Ok = (n) => n + 100\n[a, f(2)]",
       "=> [Ok(1), 102]"},
      {"record literals repeat a field as the frames do", "function f() -> string {\n  let r = { b: 1, a: 2, b: 3 }\n  \"{r}\"\n}\nf()",
       "=> { a: 2, b: 3 }"},
  });
}

// The constructs everyday bodies hold: `_` loop variables, enum values and
// bare variant patterns, defaults and spreads of nominal records, set and map
// literals. Each runs compiled where it can and must agree with the frames,
// stops included.
TEST(Compiled, EverydayConstructs) {
  // Two variants without a payload, so that a bare pattern must tell them apart from each other as
  // well as from those that carry values.
  const std::string shapes = "enum Shape { Empty, Dot, Circle(int), Rect(int, int) }\n";
  // The defaults cover an int, a string and a negative float, all plain literals; a default that
  // has to read a name is tested separately with its own record.
  const std::string order = "record Order { id: int, qty: int = 1, note: string = \"none\", k: float = -0.5 }\n";
  // The three ranges fill `a` with nine numbers, the walk sees those nine while it appends them
  // again, and the length ends at 18. A capitalised case name tests a variant only when the value
  // is of an enum that has it; for the int 5 `Dot` simply binds, and `Big + 1` gives 6. The spread
  // checks its base before it evaluates the other fields, so `never` is not printed. A set may
  // list an element twice, but a map literal may not repeat a key: `g(2)` passes and `g(1)` stops.
  run_table({
      {"inclusive, stepped and descending ranges, and a walk of an array changed as it runs",
       "function f() -> string {\n  let mut a = []\n  for i in 1..3 { a.push(i) }\n  for i in 0..<10 by 4 { a.push(i) }\n"
       "  for i in 6..0 by -3 { a.push(i) }\n  let mut seen = 0\n  for x in a {\n    a.push(x)\n    seen += 1\n  }\n"
       "  \"{seen} {a.length} {a}\"\n}\nf()",
       "=> 9 18 [1, 2, 3, 0, 4, 8, 6, 3, 0, 1, 2, 3, 0, 4, 8, 6, 3, 0]"},
      {"a range that ends at the largest int", "function f() -> int {\n  let mut n = 0\n"
       "  for i in 9223372036854775805..9223372036854775807 { n += 1 }\n  n\n}\nf()",
       "=> 3"},
      {"`for _ in` counts without a name", "function f(n: int) -> int {\n  let mut t = 0\n  for _ in 0..<n { t += 2 }\n  t\n}\nf(3)",
       "=> 6"},
      {"enum values built with and without payloads, matched by bare variants",
       (shapes + "function make(i: int) -> Shape {\n  if i == 0 { Shape.Empty } else if i == 1 { Shape.Dot }"
                 " else if i == 2 { Shape.Circle(i) } else { Shape.Rect(i, 2) }\n}\n"
                 "function name(s: Shape) -> string {\n  match s {\n    case Empty => \"empty\"\n    case Dot => \"dot\"\n"
                 "    case Circle(r) => \"circle {r}\"\n    case Rect(w, h) => \"rect {w * h}\"\n  }\n}\n"
                 "[for i in 0..<4 => name(make(i))]")
           .c_str(),
       "=> [empty, dot, circle 2, rect 6]"},
      {"a capitalised case name binds a value that is not of its enum",
       (shapes + "function f(v: int) -> int {\n  match v {\n    case Dot => 1\n  }\n}\n"
                 "function g(v: int) -> int {\n  match v {\n    case Big => Big + 1\n  }\n}\n[f(5), g(5)]")
           .c_str(),
       "=> [1, 6]"},
      {"an enum payload with the wrong count",
       (shapes + "function f() -> Shape { Shape.Circle(1, 2) }\nf()").c_str(),
       "stop QRN5004 2:25 enum variant `Shape.Circle` takes 1 payload"},
      {"an enum name bound by a local is an ordinary receiver",
       (shapes + "function f() -> int {\n  let Shape = { Dot: 4 }\n  Shape.Dot\n}\nf()").c_str(), "=> 4"},
      {"literal defaults, and spreads over a base",
       (order + "function f(i: int) -> string {\n  let a = Order { id: i }\n  let b = Order { ...a, qty: 3 }\n"
                "  \"{a} {b}\"\n}\nf(7)")
           .c_str(),
       "=> Order { id: 7, qty: 1, note: none, k: -0.5 } Order { id: 7, qty: 3, note: none, k: -0.5 }"},
      {"a default that reads a module name", "let base = 10\nrecord P { x: int = base * 2 }\nfunction f() -> P { P {} }\nf()",
       "=> P { x: 20 }"},
      {"a spread whose base is not the record",
       (order + "function f() -> Order {\n  Order { ...5, qty: print(\"never\") }\n}\nf()").c_str(),
       "stop QRN5001 3:3 record spread `...` needs a `Order`, found a int"},
      {"set and map literals, in order, with their duplicate-key stop",
       "function f(i: int) -> string {\n  let s = set { i, 2, i }\n  let m = map { \"b\": i, \"a\": 2 }\n  \"{s} {m}\"\n}\n"
       "function g(i: int) -> Map<int, int> {\n  map { i: 1, 1: 2 }\n}\n[f(1), \"{g(2)}\", \"{g(1)}\"]",
       "stop QRN4601 7:3 duplicate key in `map { … }` literal"},
  });
}

// A guard of `Array<int>` passes an array it has seen whole, and the loop's
// writes of ints keep it passing without a walk; a write of anything else,
// by a cell store, a compound store or a method, makes the next guard read
// the array again and stop where it must.
TEST(Compiled, ArrayGuardsFollowWrites) {
  // `total` only reads through its guard. `bump` takes a copy, changes one cell and returns it, so
  // its array meets a guard on the way in and another on the way out, with a compound store
  // between them.
  const std::string helpers =
      "function total(xs: Array<int>) -> int { xs[0] + xs[1] }\n"
      "function bump(xs: Array<int>, i: int) -> Array<int> {\n  let mut ys = xs\n  ys[i % 2] += 1\n  ys\n}\n";
  // In the first row `bump` raises cell 1 at i = 1 and i = 3, taking it from 2 to 4, while cell 0
  // is overwritten by `i`; the totals 2 + 4 + 5 + 7 + 8 make 26. In the next two rows the wrong
  // element is written at i = 1, after guards have already passed the array, and the stop must
  // come at the next guarded call, at i = 2. The last row writes the float inside the function, so
  // the parameter passes and the return type in column 31 stops.
  run_table({
      {"ints written between calls", (helpers + "let mut xs = [1, 2]\nlet mut t = 0\nfor i in 0..<5 {\n"
                                                "  xs = bump(xs, i)\n  xs[0] = i\n  t += total(xs)\n}\n[t, xs[1]]")
                                         .c_str(),
       "=> [26, 4]"},
      {"a string stored into a cell", (helpers + "let mut xs = [1, 2]\nfor i in 0..<3 {\n  total(xs)\n"
                                                 "  xs[1] = if i == 1 { \"s\" } else { i }\n}")
                                          .c_str(),
       "stop QRN5001 1:20 argument does not match parameter type (§6)"},
      {"a string pushed by a method", (helpers + "let mut xs = [1, 2]\nfor i in 0..<3 {\n  xs = bump(xs, i)\n"
                                                 "  if i == 1 { xs.push(\"s\") }\n}")
                                          .c_str(),
       "stop QRN5001 2:19 argument does not match parameter type (§6)"},
      {"a float returned in the array", "function f(xs: Array<int>) -> Array<int> {\n  let mut ys = xs\n  ys[0] = 0.5\n"
                                        "  ys\n}\nlet xs = [1]\nf(xs)\nf(xs)",
       "stop QRN5001 1:31 return value does not match the declared type (§6)"},
  });
}

// Callback builtins call a compiled callback from their own loop; with
// every step counted they schedule each call on the frames. Both show the
// same calls in the same order, and the same faults at the same places.
TEST(Compiled, CallbacksRunFromTheBuiltinsLoop) {
  // The first row shows the order of the calls through `log.length`: 3 * 1, 1 * 2, 2 * 3. In the
  // second, the inner `map` runs while the outer one is in mid-call, and `n` must be read
  // afterwards with its current value: 10 + 1 = 11, then 20 + 2 = 22. `reduce` goes from left to
  // right, 9, 95, 952. A wrong predicate result is reported at the start of the `filter` call,
  // whereas a fault inside a callback keeps its own position.
  run_table({
      {"calls in element order, over captured state",
       "let mut log = []\nlet ys = [3, 1, 2].map((x) => {\n  log.push(x)\n  x * log.length\n})\n[ys, log]",
       "=> [[3, 2, 6], [3, 1, 2]]"},
      {"a callback that hands a call to the frames half-way",
       "let mut n = 0\n[1, 2].map((x) => {\n  n += 1\n  let inner = [x, n].map((y) => y * 10)\n  inner[1] + n\n})",
       "=> [11, 22]"},
      {"reduce, sortedBy and a range receiver",
       "let s = [5, 2, 9].sortedBy((x) => -x)\n[s, s.reduce(0, (a, b) => a * 10 + b), filter(0..<7, (x) => x % 3 == 0)]",
       "=> [[9, 5, 2], 952, [0, 3, 6]]"},
      {"a fault in the third call", "[1, 2, 0, 4].map((x) => {\n  let q = 8 / x\n  q\n})",
       "stop QRN4002 2:11 integer division by zero"},
      {"a predicate that gives no bool", "[1, 2].filter((x) => if x == 2 { 1 } else { true })",
       "stop QRN5001 1:1 `filter` predicate must return `bool`, found `int`"},
      {"the depth limit reached by recursion through callbacks",
       "function d(n: int) -> int { [n].map((k) => d(k + 1))[0] }\nd(0)",
       "stop QRN5009 1:44 call depth exceeded the recursion limit of 1000"},
      {"a guarded parameter the callback's argument fails",
       "function f(x: int) -> int { x }\n[1, \"a\"].map(f)", "stop QRN5001 1:15 argument does not match parameter type (§6)"},
  });
}

// A loop that never ends still ends under a step cap, compiled or not.
TEST(Compiled, StepCapEndsEndlessLoops) {
  // These programs go through `run_files` with a cap instead of through the table, because they
  // would otherwise not finish in any useful time. Steps have to be counted wherever control can
  // repeat: at the end of a loop, in a builtin's own loop and inside the callbacks it calls.
  RunLimits capped;
  // Large enough for each program to get well into its repetition, small enough to keep the test
  // quick. The exact point of the cut is not compared, only that the run reports `cut short`.
  capped.step_cap = 5000;
  // The body is empty, so the jump back to the condition is the only thing repeated; steps counted
  // only for statements in the body would miss it.
  EXPECT_EQ(run_files({{"main.qrn", "while true { }"}}, capped), "cut short");
  // The loop at top level writes an outer name in each round. The cap must end it long before `n`
  // could overflow, which would be reported as a stop instead.
  EXPECT_EQ(run_files({{"main.qrn", "function f() -> int { f() }\nlet mut n = 0\nwhile true { n += 1 }"}}, capped),
            "cut short");
  // Here the endless loop sits inside a function, so the cut has to leave an active call and end
  // the whole run, not just return from `spin`.
  EXPECT_EQ(run_files({{"main.qrn", "function spin() { loop { } }\nspin()"}}, capped), "cut short");
  // This one is finite, but a billion elements is far beyond the cap. The repetition happens
  // inside `map` itself, so the builtin's loop has to count steps and give up in the middle.
  EXPECT_EQ(run_files({{"main.qrn", "map(0..<1000000000, (x) => x + 1)"}}, capped), "cut short");
  // The callback never returns for its first element, so the cut arises inside the call and must
  // pass out through `map`, without going on to the second element or handing back a partial
  // array.
  EXPECT_EQ(run_files({{"main.qrn", "[1, 2].map((x) => {\n  loop { }\n  x\n})"}}, capped), "cut short");
  // The calls use named arguments out of order and a default. `g(b: n, a: 1)` is 1 - n and `g(a:
  // n)` is n - 2, so their sum is -1 whatever `n` is; the value cannot grow into an overflow,
  // which leaves the cap as the only way for the loop to end.
  EXPECT_EQ(run_files({{"main.qrn", "function g(a: int, b: int = 2) -> int { a - b }\nlet mut n = 0\n"
                                    "while true {\n  n = g(b: n, a: 1) + g(a: n)\n}"}},
                      capped),
            "cut short");
}

}  // namespace
// A method call site remembers what it found for the receiver kind it saw
// last: a receiver of another kind is decided anew.
TEST(Compiled, MethodCallSites) {
  // The receivers alternate between string and set, so the site has to change its mind in each
  // round: "abc" has "b", the set {1} has 1, "x" lacks "y", {2} lacks 1 and "q" has "q". In the
  // second row the first round succeeds on a string and the second brings an array, which has no
  // `contains`; using the remembered string method there would hide the stop.
  run_table({
      {"one call site over receivers of different kinds",
       "let mut out = \"\"\n"
       "for p in [[\"abc\", \"b\"], [Set.of(1), 1], [\"x\", \"y\"], [Set.of(2), 1], [\"q\", \"q\"]] {\n"
       "  let c = p[0]\n  let x = p[1]\n  out = \"{out}{c.contains(x)} \"\n}\n"
       "out",
       "=> true true false false true "},
      {"a site that found a method, then a receiver without one",
       "for p in [[\"a\", \"a\"], [[1], 1]] {\n  let c = p[0]\n  let x = p[1]\n  c.contains(x)\n}",
       "stop QRN5006 4:3 `Array` has no member `contains` (or it lands in a later slice)"},
  });
}

// The direct call must keep what the ordinary one does around it: the argument count is checked
// before the builtin runs, and a call whose result is dropped still runs and may stop, so `y` is
// not reached after `toFloat("a")`. A name bound in the program goes first, which makes
// `toFloat(1)` the lambda's 2 and `Math { x: 4 }` a record. In the loop row each round appends one
// piece, for n = 0 the letter of code 97, then 2.0 and 1.5.
TEST(Compiled, BuiltinLeavesCalledAtOnce) {
  // Free and namespace builtins a compiled body calls by their leaf: the
  // same values, and the same stops at the same spans, as on the frames.
  run_table({
      {"conversions, `Math` and `print` in a loop",
       "function f(n: int) -> string {\n  let r = Math.sqrt(toFloat(n))\n  print(\"{n} {r}\")\n"
       "  \"{fromCodePoint(97 + n) ?? \"?\"}{Math.floor(2.5)}{Math.max(1.5, 0.5)}\"\n}\n"
       "let mut out = \"\"\nfor i in 0..<3 { out = out + f(i) }\nout",
       "0 Ok(0.0)\n1 Ok(1.0)\n2 Ok(1.4142135623730951)\n=> a2.01.5b2.01.5c2.01.5"},
      {"a leaf's stop", "function f(x: string) -> int {\n  let y = 1\n  toFloat(x)\n  y\n}\nf(\"a\")",
       "stop QRN5001 3:3 `toFloat` takes an `int`, found `string`"},
      {"a namespace leaf's stop", "function f() -> int {\n  Math.sqrt(\"x\")\n  1\n}\nf()",
       "stop QRN5001 2:3 `Math.sqrt` takes a `float`, found `string`"},
      {"a count the registry refuses", "function f() -> int {\n  toFloat(1, 2)\n  1\n}\nf()",
       "stop QRN5004 2:3 expected 1 argument(s), found 2"},
      {"a bound name shadows the builtin",
       "function f() -> int {\n  let toFloat = (n) => n + 1\n  toFloat(1)\n}\nf()", "=> 2"},
      {"a record named like a namespace claims its members",
       "record Math { x: int }\nfunction f() -> int { Math { x: 4 }.x }\nf()", "=> 4"},
  });
}

// Positions in strings count scalars, while `byteLength` counts UTF-8 bytes, and a fast path for
// ASCII could confuse the two without any ASCII test noticing. Wrong argument kinds and counts
// must stop with the method's own message, at the start of the receiver expression.
TEST(Compiled, StringMethodsByTheirDirectRoute) {
  run_table({
      {"every method on ASCII and on longer scalars",
       "function f(s: string) -> string {\n"
       "  \"{s.scalars()} {s.codePointAt(1)} {s.codePointAt(9)} {s.byteLength()} {s.slice(1, 3)} {s.indexOf(\"é\")} "
       "{s.lastIndexOf(\"a\")} {s.contains(\"b\")} {s.startsWith(\"a\")} {s.endsWith(\"z\")} {s.split(\"é\")} "
       "{s.replace(\"a\", \"-\")} [{\" x \".trim()}|{\" x \".trimStart()}|{\" x \".trimEnd()}]\"\n}\n"
       "[f(\"abc\"), f(\"aé😀a\")]",
       "=> [[a, b, c] Some(98) None 3 bc None Some(0) true true false [abc] -bc [x|x | x], "
       "[a, é, 😀, a] Some(233) None 8 é😀 Some(1) Some(3) false true false [a, 😀a] -é😀- [x|x | x]]"},
      {"an argument of another kind", "function f(s: string) -> bool { s.startsWith(1) }\nf(\"a\")",
       "stop QRN5001 1:33 `str.startsWith` takes a `string`, found `int`"},
      {"the later argument is checked first", "function f(s: string) -> string { s.slice(\"a\", \"b\") }\nf(\"a\")",
       "stop QRN5001 1:35 `str.slice` takes `int` bounds, found `string`"},
      {"a count the registry refuses", "function f(s: string) -> string { s.trim(1) }\nf(\"a\")",
       "stop QRN5004 1:35 expected 0 argument(s), found 1"},
      {"an empty separator", "function f(s: string) -> int { s.split(\"\").length }\nf(\"ab\")",
       "stop QRN5001 1:32 `str.split` needs a non-empty separator; use `.scalars()` for a scalar split"},
      {"scalars walked as the loop's own temporary, and `??` in the loop",
       "function lower(s: string) -> string {\n  let mut out: Array<string> = []\n  for ch in s.scalars() {\n"
       "    let cp = ch.codePointAt(0) ?? 0\n    out.push(fromCodePoint(if cp < 91 && cp > 64 { cp + 32 } else { cp }) ?? \"\")\n"
       "  }\n  out.join(\"\")\n}\nlower(\"HéLLO, Wörld\")",
       "=> héllo, wörld"},
      {"`??` takes one layer off",
       "function f(a: Option<Option<int>>, b: Option<int>) -> string { \"{a ?? 1} {b ?? 2} {None ?? 3} {7 ?? 4}\" }\n"
       "[f(Some(None), Some(5)), f(None, None)]",
       "=> [None 5 3 7, 1 2 3 7]"},
  });
}

// The sieve's range `0..n` is inclusive, giving 10001 cells, and that is what makes the store at
// `m = n` valid. In the walk row the loop sums its starting elements 0 to 4999, 12497500, even
// though the last cell is set to -1 in the first round; adding the new length 10000 and that -1
// gives 12507499. An array built over ints but holding none passes `Array<bool>`, as there is no
// element to contradict it, while 5000 ints stop at the parameter type.
TEST(Compiled, TypedArraysCrossCallsAsWords) {
  // Long arrays of one scalar kind pass `Array<T>` guards, are walked and
  // changed during a walk without being turned back into values; a guard
  // of another kind still stops.
  run_table({
      {"a sieve's flags through guarded calls",
       "function sieve(n: int) -> Array<bool> {\n  let mut f = [for _ in 0..n => true]\n  f[0] = false\n  f[1] = false\n"
       "  for i in 2..<n { if f[i] { let mut m = i * i\n while m <= n { f[m] = false\n m += i } } }\n  f\n}\n"
       "function count(f: Array<bool>) -> int {\n  let mut c = 0\n  for x in f { if x { c += 1 } }\n  c\n}\n"
       "function where(f: Array<bool>) -> Array<int> {\n  let mut out: Array<int> = []\n"
       "  for i in 0..<f.length { if f[i] { out.push(i) } }\n  out\n}\n"
       "let f = sieve(10000)\nlet ps = where(f)\n[count(f), ps.length, ps[ps.length - 1]]",
       "=> [1229, 1229, 9973]"},
      {"a walk keeps the elements it started with while the array grows and changes",
       "function f() -> int {\n  let mut xs = [for i in 0..<5000 => i]\n  let mut s = 0\n"
       "  for x in xs {\n    if x == 0 { xs[4999] = -1 }\n    xs.push(x)\n    s += x\n  }\n  s + xs.length + xs[4999]\n}\nf()",
       "=> 12507499"},
      {"ints where bools are declared", "function g(f: Array<bool>) -> int { f.length }\ng([for i in 0..<5000 => i])",
       "stop QRN5001 1:15 argument does not match parameter type (§6)"},
      {"an empty reserved array passes any element kind",
       "function g(f: Array<bool>) -> int { f.length }\ng([for i in 0..<0 => i])", "=> 0"},
  });
}

}  // namespace quarn::interp::testing
