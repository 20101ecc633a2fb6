// Calls of function values end to end: argument binding in its fixed order
// and the fault each misuse gives, the depth limit, closures over shared
// scopes, `return`, `?`, pipes and compositions, and the loops with their
// `break` and `continue` targets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_support.h"
#include "cpu_clock.h"

namespace quarn::interp::testing {
namespace {

// Runs small scripts and compares their whole visible outcome as text. A `run_table` row holds a
// name, the script and the expected text: printed lines first, then `=> value` for a normal end or
// `stop CODE line:column message` for a fault. Because printed lines come before the outcome, rows
// use `print` to show what ran before a fault. Shared declarations sit on the first script lines,
// so the fault positions tell whether the call or the declaration is blamed.
TEST(Calls, ArgumentBinding) {
  // The result shows all three slots, so a value bound to the wrong one is visible.
  const std::string f = "function f(a: int, b: int = 2, ...rest: int) { \"{a} {b} {rest}\" }\n";
  // Subtraction makes swapped arguments show: `g(b: 1, a: 5)` must give 4, not -4.
  const std::string g = "function g(a: int, b: int) { a - b }\n";
  // Fixed parameters fill first and the surplus goes to the rest: `f(1, 3, 4, 5)` binds a=1, b=3,
  // rest=[4, 5]. A spread feeds only the rest, so `f(...[1, 2])` stops although the array holds
  // enough values. The printed `ran` and `arg` show that an argument is evaluated before its
  // misplacement or the uncallable value is reported. Defaults run only when the argument is
  // omitted, so `h(4)` prints before `h()` faults, and they run anew on each call: `h()` gives 1,
  // then 5 once `base` changes. The `c_str()` pointers stay valid because the temporary strings
  // live until the full `run_table` expression ends.
  run_table({
      {"positional and default", (f + "f(1)").c_str(), "=> 1 2 []"},
      {"surplus goes to the rest", (f + "f(1, 3, 4, 5)").c_str(), "=> 1 3 [4, 5]"},
      {"named fills its slot", (g + "g(b: 1, a: 5)").c_str(), "=> 4"},
      {"spread after the fixed parameters", (f + "let xs = [7, 8]\nf(1, 3, ...xs)").c_str(), "=> 1 3 [7, 8]"},
      {"a spread never fills a fixed parameter", (f + "f(...[1, 2])").c_str(),
       "stop QRN5004 2:1 a spread argument cannot skip an unsatisfied fixed parameter (§5)"},
      {"a later named argument does not rescue it", (f + "f(...[1], a: 5)").c_str(),
       "stop QRN5004 2:1 a spread argument cannot skip an unsatisfied fixed parameter (§5)"},
      {"a spread into a fixed list", (g + "g(1, ...[2])").c_str(),
       "stop QRN5004 2:1 spread arguments require a variadic parameter (§5)"},
      {"too many before the spread", (g + "g(1, 2, 3, ...[2])").c_str(),
       "stop QRN5004 2:1 expected 2 argument(s), found more"},
      {"naming the rest parameter", (f + "f(1, rest: 2)").c_str(), "stop QRN5004 2:1 no parameter named `rest` (§5)"},
      {"naming a filled parameter", (g + "g(1, a: 2)").c_str(), "stop QRN5004 2:1 parameter `a` is given twice (§5)"},
      {"a missing parameter", (g + "g(1)").c_str(), "stop QRN5004 2:1 missing argument for parameter `b` (§5)"},
      {"a positional after a named runs first",
       (g + "g(a: 1, print(\"ran\"))").c_str(),
       "ran\nstop QRN5004 2:1 positional arguments may not follow named arguments (§5)"},
      {"a spread after a named", (f + "f(a: 1, ...[2])").c_str(),
       "stop QRN5004 2:1 named arguments must follow spread arguments (§5)"},
      {"a spread of a non-array", (f + "f(1, ...5)").c_str(), "stop QRN5001 2:9 a spread argument must be an Array (§5)"},
      {"a non-constant default stops only when omitted",
       "function h(xs: int = [1].len()) { xs }\nprint(\"{h(4)}\")\nh()",
       "4\nstop QRN5001 1:22 `const` initializers must be constant expressions (§4)"},
      {"a default is evaluated on every call in the defining scope",
       "let mut base = 1\nfunction h(x: int = base) { x }\nlet a = h()\nbase = 5\n\"{a} {h()}\"", "=> 1 5"},
      {"a default never sees an earlier parameter", "function h(a: int, b: int = a) { b }\nh(1)",
       "stop QRN5001 1:29 `const` initializers must be constant expressions (§4)"},
      {"a lambda takes exactly its parameters", "let add = (x, y) => x + y\nadd(1, 2, 3)",
       "stop QRN5004 2:1 expected 2 argument(s), found more"},
      {"a lambda's parameters are named", "let add = (x, y) => x - y\nadd(y: 1, x: 5)", "=> 4"},
      {"a value that is not callable", "let n = 3\nn(print(\"arg\"))", "arg\nstop QRN5005 2:1 `int` is not callable"},
  });
}

TEST(Calls, DepthLimit) {
  // `down(n)` holds n + 1 calls open at its deepest point, so 999 reaches exactly 1000 and 1000
  // needs one more.
  const std::string down = "function down(n: int) -> int { if n == 0 { 0 } else { down(n - 1) } }\n";
  // `bad(999)` reaches n = 0 with 1000 calls open, and the `bad()` made there lacks its argument
  // as well; the depth fault is the one reported, so depth is checked before binding. The position
  // is that of the innermost call, not of the call that began the recursion. The last row works
  // only if the first `down(999)` gave back all its depth before the second began.
  run_table({
      {"exactly 1000 active calls run", (down + "down(999)").c_str(), "=> 0"},
      {"the 1001st call stops", (down + "down(1000)").c_str(),
       "stop QRN5009 1:55 call depth exceeded the recursion limit of 1000"},
      {"the depth fault wins over arity",
       "function bad(n: int) -> int { if n == 0 { bad() } else { bad(n - 1) } }\nbad(999)",
       "stop QRN5009 1:43 call depth exceeded the recursion limit of 1000"},
      {"lambdas count too", "let mut f = (n) => n\nf = (n) => if n == 0 { 0 } else { f(n - 1) }\nf(1000)",
       "stop QRN5009 2:35 call depth exceeded the recursion limit of 1000"},
      {"builtins do not change the depth", (down + "print(\"{down(998)}\")").c_str(), "0\n=> ()"},
      {"the depth returns after each call", (down + "down(999) + down(999)").c_str(), "=> 0"},
  });
}

TEST(Calls, ClosuresAndReturn) {
  // Names are looked up when the body runs, so `f` finds a `g` declared after it. In `pair` both
  // lambdas hold the same `n`: two calls of the first raise it to 2, and the second reads that 2
  // rather than a copy. In `first([1, 5, 9])` the 1 only breaks the inner `while`, then 5 returns
  // through both loops; the empty array falls through to -1. A `break` inside a called function is
  // blamed at its own position, although the caller is in a loop.
  run_table({
      {"a closure sees later bindings of its scope", "function f() { g() }\nfunction g() { 7 }\nf()", "=> 7"},
      {"two closures share one captured scope",
       "function pair() {\nlet mut n = 0\n[() => { n += 1\nn }, () => n]\n}\nlet p = pair()\np[0]()\np[0]()\np[1]()",
       "=> 2"},
      {"return leaves nested loops and blocks",
       "function first(xs: Array<int>) { for x in xs { while true { if x > 1 { return x }\nbreak } }\n-1 }\n\"{first([1, 5, 9])} "
       "{first([])}\"",
       "=> 5 -1"},
      {"return without a value is unit", "function f() { return }\nf()", "=> ()"},
      {"return in a match arm", "function f(x: int) { match x { case 1 => return \"one\"\ncase _ => \"other\" } }\nf(1)",
       "=> one"},
      {"return outside a function", "return 1", "stop QRN5001 1:1 `return` outside a function"},
      {"break cannot cross a call", "function f() { break }\nloop { f() }",
       "stop QRN5001 1:16 `break`/`continue` cannot cross a function boundary"},
  });
}

TEST(Calls, TryPipesAndCompositions) {
  // `?` on an `Err` leaves the function at once, so "not here" is never printed. A pipe inserts
  // its value first unless `_` marks another place: `10 |> sub(3)` is 10 - 3 = 7, while `sub(3,
  // _)` is 3 - 10 = -7. `(inc >> dbl)(3)` is (3 + 1) * 2 = 8; the opposite order would give 7.
  // `Some` accepts its argument by the name `value`, and another name is refused as not
  // positional.
  run_table({
      {"? unwraps Ok", "function f() { let v = Ok(3)?\nv + 1 }\nf()", "=> 4"},
      {"? returns the Err", "function f() { let v = Err(\"bad\")?\nprint(\"not here\")\nv }\nf()", "=> Err(bad)"},
      {"? on another value", "function f() { 3? }\nf()", "stop QRN5001 1:16 `?` requires a `Result`, found `int` (§13)"},
      {"a pipe passes the first argument", "function sub(a: int, b: int) { a - b }\n10 |> sub(3)", "=> 7"},
      {"a placeholder picks the position", "function sub(a: int, b: int) { a - b }\n10 |> sub(3, _)", "=> -7"},
      {"a pipe into a lambda value", "5 |> ((x) => x * 2)", "=> 10"},
      {"a pipe into a constructor", "5 |> Some()", "=> Some(5)"},
      {"a pipe into a field", "{ a: 1 } |> .a", "=> 1"},
      {"a composition applies left first", "let inc = (x) => x + 1\nlet dbl = (x) => x * 2\n(inc >> dbl)(3)", "=> 8"},
      {"a composition ending in print", "let inc = (x) => \"{x + 1}\"\n(inc >> print)(1)", "2\n=> ()"},
      {"Some takes one positional", "Some(x: 3)", "stop QRN5001 1:1 `Some` takes a positional argument"},
      {"Some may name its value", "Some(value: 3)", "=> Some(3)"},
      {"Ok takes exactly one", "Ok(1, 2)", "stop QRN5004 1:1 `Ok` takes exactly one argument"},
  });
}

TEST(Calls, PlaceholdersInsideStageArguments) {
  // With a placeholder anywhere in the arguments the piped value is not also inserted first, so `3
  // |> Array.of(_ + 1, _ * 2)` has two elements, 4 and 6. A nested pipe binds its own `_`: the
  // inner one is 10, the outer one 2. A placeholder in the callee is refused even though the piped
  // array could be indexed.
  run_table({
      {"inside operators", "3 |> Array.of(_ + 1, _ * 2)", "=> [4, 6]"},
      {"inside an index", "[5, 6] |> Array.of(_[1] * 10, 7)", "=> [60, 7]"},
      {"a nested pipe's stage has its own", "2 |> Array.of(10 |> Array.of(_), _)", "=> [[10], 2]"},
      {"inside the callee", "let fs = [(x) => x]\nfs |> _[0](1)",
       "stop QRN5001 2:7 a placeholder `_` is valid only in a pipeline stage's argument list (§11)"},
  });
}

TEST(Calls, NamedAndSpreadArgumentsOfBuiltins) {
  // Builtins follow the same naming rules as declared functions: `radix` and `text` may come in
  // either order, and "ff" in base 16 is 15 * 16 + 15 = 255. The last row has two faults, an
  // unknown name and a spread into a fixed list, and pins which one is reported.
  run_table({
      {"named in any order", "toIntRadix(radix: 16, text: \"ff\")", "=> Some(255)"},
      {"named after positional", "print(value: \"hi\")", "hi\n=> ()"},
      {"an unknown name", "toInt(txt: \"1\")", "stop QRN5004 1:1 no parameter named `txt` (§5)"},
      {"a name given twice", "toIntRadix(\"ff\", text: \"1\")",
       "stop QRN5004 1:1 parameter `text` is given twice (§5)"},
      {"a missing parameter", "toIntRadix(radix: 16)", "stop QRN5004 1:1 missing argument for parameter `text` (§5)"},
      {"a spread into a variadic builtin", "Array.of(1, ...[2, 3])", "=> [1, 2, 3]"},
      {"a spread into a fixed one", "print(...[\"a\"])",
       "stop QRN5004 1:1 spread arguments require a variadic parameter (§5)"},
      {"a named fault wins over the spread", "print(...[\"a\"], x: 1)",
       "stop QRN5004 1:1 no parameter named `x` (§5)"},
  });
}

TEST(Calls, BoundaryGuards) {
  run_table({
      {"the first failing slot decides", "function f(a: int, b: int) { a }\nf(\"x\")",
       "stop QRN5001 1:15 argument does not match parameter type (§6)"},
      {"a default is guarded like an argument", "function f(a: string = 1) { a }\nf()",
       "stop QRN5001 1:15 argument does not match parameter type (§6)"},
      {"rest elements are guarded in order", "function f(...xs: int) { xs }\nf(1, \"a\")",
       "stop QRN5001 1:19 argument does not match parameter type (§6)"},
      {"containers are tested element by element", "function f(xs: Array<Option<int>>) { xs }\nf([Some(1), Some(true)])",
       "stop QRN5001 1:16 argument does not match parameter type (§6)"},
      {"records need exactly the listed fields", "function f(p: { x: int }) { p.x }\nf({ x: 1, y: 2 })",
       "stop QRN5001 1:15 argument does not match parameter type (§6)"},
      {"a union admits any member", "function f(v: int | string) { v }\n\"{f(1)} {f(\"s\")}\"", "=> 1 s"},
      {"a returned value is guarded", "function f() -> int { \"no\" }\nf()",
       "stop QRN5001 1:17 return value does not match the declared type (§6)"},
      {"a return statement is guarded too", "function f() -> Result<int, string> { return Err(1) }\nf()",
       "stop QRN5001 1:17 return value does not match the declared type (§6)"},
      {"lambdas are never guarded", "let f = (x: int) => x\nf(\"s\")", "=> s"},
      {"a type parameter is not guarded", "function id<T>(x: T) -> T { x }\nid(3)", "=> 3"},
  });
}

// A container that passed a guard passes again without a new walk until
// its contents change, however they change; containers of containers are
// walked every time.
TEST(Calls, GuardsRememberContainersThatPassed) {
  // The bodies only ask for the length, which works for elements of any type, so only the guard
  // can stop these calls.
  const std::string f = "function n(xs: Array<int>) -> int { xs.length }\nfunction m(s: Set<int>) -> int { s.length }\n";
  // Rows first pass a container successfully, printing its length, then change it and pass it
  // again; a remembered result that outlived the change would let the wrong element in. The change
  // arrives by push, by index, through a second binding and by adding to a set. The sort only
  // reorders integers, so that call must still pass. In the last row `outer` itself is never
  // touched, only the array inside it, so remembering a pass for `outer` would miss the change.
  run_table({
      {"a pushed element", (f + "let mut xs = [1, 2]\nprint(\"{n(xs)}\")\nxs.push(\"s\")\nn(xs)").c_str(),
       "2\nstop QRN5001 1:16 argument does not match parameter type (§6)"},
      {"a cell written in place", (f + "let mut xs = [1, 2]\nprint(\"{n(xs)} {n(xs)}\")\nxs[1] = true\nn(xs)").c_str(),
       "2 2\nstop QRN5001 1:16 argument does not match parameter type (§6)"},
      {"a change through another binding of the cell",
       (f + "let mut xs = [1]\nlet mut ys = xs\nprint(\"{n(xs)}\")\nys.push(0.5)\nn(xs)").c_str(),
       "1\nstop QRN5001 1:16 argument does not match parameter type (§6)"},
      {"a sort in place and a set's new element",
       (f + "let mut xs = [3, 1]\nlet mut s = Set.of(1)\nprint(\"{n(xs)} {m(s)}\")\nxs.sortBy((x) => x)\nprint(\"{n(xs)}\")\n"
            "s.add(\"k\")\nm(s)").c_str(),
       "2 1\n2\nstop QRN5001 2:15 argument does not match parameter type (§6)"},
      {"an inner array changed after the outer one passed",
       "function g(xss: Array<Array<int>>) -> int { xss.length }\nlet mut inner = [1]\nlet outer = [inner]\n"
       "print(\"{g(outer)}\")\ninner.push(\"x\")\ng(outer)",
       "1\nstop QRN5001 1:17 argument does not match parameter type (§6)"},
  });
}

// Passing the same large array to a guarded parameter over and over walks
// it once, not once per call.
TEST(Calls, RepeatedGuardsOfALargeArrayStayLinear) {
  // The script adds the length once per call, so the final `t` proves that all the calls ran; with
  // 3000 calls it is 600000000.
  auto program = [](int calls) {
    return "function n(xs: Array<int>) -> int { xs.length }\nlet xs = [for i in 0..<200000 => i]\nlet mut t = 0\n"
           "for k in 0..<" +
           std::to_string(calls) + " { t += n(xs) }\nt";
  };
  // Measures CPU time of this thread, so waiting for other work on the machine does not count. The
  // time covers the whole script, including building the array.
  auto timed = [&](int calls) {
    const double start = quarn::test::thread_cpu_seconds();
    EXPECT_EQ(run_source(program(calls)), "=> " + std::to_string(200000LL * calls));
    return quarn::test::thread_cpu_seconds() - start;
  };
  // The baseline already holds the cost of building the array and of one walk, so the second run
  // should add little more than the calls themselves. With a baseline of 0.02 s the limit is 20 *
  // 0.02 + 0.05 = 0.45 s; the fixed part keeps a very small baseline from making the limit too
  // tight.
  const double once = timed(1);
  const double many = timed(3000);
  // A walk per call would make the second run thousands of times the first.
  EXPECT_LT(many, 20 * once + 0.05) << "one call " << once << " s, 3000 calls " << many << " s";
}

TEST(Calls, NominalConstructors) {
  const std::string decls = "enum Shape { Circle(float), Rect(float, float), Ok(int), Empty }\nnewtype Meters = float\n";
  // A bare `Ok(1)` still builds the prelude value; the variant is reached only through `Shape.`.
  // Constructors are usable above the declaration, and a pipe supplies the first payload, so `1.0
  // |> Shape.Rect(2.0)` gives `Rect(1.0, 2.0)`. A wrong number of payloads stops with QRN5004, a
  // named payload with QRN5001. In the last row the local record hides the enum inside its block,
  // so `Shape.Empty` is the field 3.
  run_table({
      {"variants with and without payloads",
       (decls + "\"{Shape.Rect(1.0, 2.0)} {Shape.Empty} {Meters(2.5)}\"").c_str(),
       "=> Shape.Rect(1.0, 2.0) Shape.Empty Meters(2.5)"},
      {"a constructor works before its declaration", "let s = Sh.A(1)\nenum Sh { A(int) }\ns", "=> Sh.A(1)"},
      {"a pipeline value is payload 0", (decls + "1.0 |> Shape.Rect(2.0)").c_str(), "=> Shape.Rect(1.0, 2.0)"},
      {"a prelude name keeps its meaning", (decls + "Ok(1)").c_str(), "=> Ok(1)"},
      {"payload count, plural", (decls + "Shape.Rect(1.0)").c_str(),
       "stop QRN5004 3:1 enum variant `Shape.Rect` takes 2 payloads"},
      {"payload count, singular", (decls + "Shape.Circle(1.0, 2.0)").c_str(),
       "stop QRN5004 3:1 enum variant `Shape.Circle` takes 1 payload"},
      {"payloads are positional", (decls + "Shape.Circle(r: 1.0)").c_str(),
       "stop QRN5001 3:1 an enum payload must be a positional argument"},
      {"a newtype takes one argument", (decls + "Meters()").c_str(),
       "stop QRN5004 3:1 newtype `Meters` constructor takes exactly one argument"},
      {"a newtype argument is positional", (decls + "Meters(value: 1.0)").c_str(),
       "stop QRN5001 3:1 newtype `Meters` takes a positional argument"},
      {"a binding named like the enum shadows it", (decls + "{ let Shape = { Empty: 3 }\nShape.Empty }").c_str(), "=> 3"},
  });
}

// The tail position matters in this table: a `for` whose value is used collects one result per
// turn, and `break` cannot target it.
TEST(Loops, IterationAndTargets) {
  // The `while` row adds 0 + 1 + 4 = 5. A `for` walks a snapshot, so pushing to `xs` inside the
  // body adds two elements and ends; walking the live array would never finish. The range up to
  // the largest 64-bit integer cannot be built in advance, so reaching `break` at 3 shows that it
  // is stepped through. A labelled `continue` restarts the named loop: `n` climbs to 3, then 3 *
  // 10 is the result. The script's null assignment runs its right side only for null, so "no" is
  // not printed; the backslash in `?\?=` keeps the C++ compiler from seeing a trigraph.
  run_table({
      {"while with a fresh scope per turn",
       "let mut i = 0\nlet mut s = 0\nwhile i < 3 { let sq = i * i\ns += sq\ni += 1 }\ns", "=> 5"},
      {"while needs a bool", "while 1 { }", "stop QRN5001 1:1 `while` condition must be `bool`, found `int`"},
      {"a for expression collects", "let ys = for x in [1, 2] { x * 2 }\nys", "=> [2, 4]"},
      {"a body without a tail gives unit", "for x in [1] { let y = x }", "=> [()]"},
      {"for over nothing", "let e = for x in [] { x }\ne", "=> []"},
      {"for snapshots an array", "let mut xs = [1, 2]\nfor x in xs { xs.push(x) }\nxs", "=> [1, 2, 1, 2]"},
      {"a huge range breaks at once", "let mut n = 0\nfor i in 0..9223372036854775807 { if i == 3 { break }\nn += 1 }\nn",
       "=> 3"},
      {"break in a value-collecting for", "let ys = for x in [1] { break }",
       "stop QRN5001 1:25 `break`/`continue` cannot target a value-collecting `for` (§5)"},
      {"loop yields unit on a bare break", "loop { break }", "=> ()"},
      {"a label passes an inner loop", "loop 'outer { loop { break 'outer 7 } }", "=> 7"},
      {"a labelled continue", "let mut n = 0\nloop 'o { n += 1\nif n < 3 { continue 'o }\nbreak n * 10 }",
       "=> 30"},
      {"an unknown label", "loop { break 'nowhere }", "stop QRN5001 1:8 no loop labeled `'nowhere` in scope"},
      {"break outside a loop", "break", "stop QRN5001 1:1 `break` outside a loop"},
      {"continue outside a loop", "continue", "stop QRN5001 1:1 `continue` outside a loop"},
      {"assignment needs let mut", "let x = 1\nx = 2", "stop QRN5003 2:1 `x` is not `let mut` and cannot be assigned"},
      {"?\?= skips a present value", "let mut x = 1\nx ?\?= print(\"no\")\nx", "=> 1"},
      {"?\?= fills null", "let mut x = null\nx ?\?= 4\nx", "=> 4"},
  });
}

}  // namespace
}  // namespace quarn::interp::testing
