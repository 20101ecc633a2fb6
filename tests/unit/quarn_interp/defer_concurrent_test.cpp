// Deferred actions, `using`, `concurrent` arms and the builtins the machine
// runs itself, end to end on a host whose clock and deferred-error channel
// the test sees: printed lines, then "defer: " lines for each reported
// deferred error, then the outcome as run_support.h writes it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quarn_value/builtins.h"
#include "run_support.h"

namespace quarn::interp::testing {
namespace {

// A scripted host whose clock moves `tick` milliseconds per reading and
// which keeps the deferred errors it is given.
class ClockHost : public value::testing::ScriptedHost {
 public:
  uint64_t now = 1000;
  // Zero freezes the clock at 1000, so a run's outcome does not depend on how often the machine
  // reads it. With 10, successive readings give 1010, 1020, 1030.
  uint64_t tick = 0;
  // Lets a test check how often the machine consults the clock, which the program's output cannot
  // show.
  uint64_t readings = 0;
  std::vector<std::string> deferred;
  uint64_t now_millis() override {
    ++readings;
    // The clock advances before it answers, so even the first reading is already one tick past the
    // start value.
    return now += tick;
  }
  // Errors are collected apart from the printed lines, so their order among themselves is kept but
  // not their position relative to the prints.
  void defer_error(std::string_view text) override { deferred.emplace_back(text); }
};

// The caller keeps the host, so a test can look at its log, open handles or reading count after
// the run. The lambda goes through the deferred errors only when it is called, because the list
// fills up while the program runs. Its lines land between the printed output and the outcome,
// which is why a "defer: " line in an expected string follows even prints that happened after the
// error.
std::string run_with(const std::string& source, const std::shared_ptr<ClockHost>& host) {
  return run_files_on({{"main.qrn", source}}, host, {}, [&] {
    std::string lines;
    for (const std::string& line : host->deferred) lines += "defer: " + line + "\n";
    return lines;
  });
}

// Builds a new host for each call, so clock, files and deferred errors never carry over from one
// program to the next. Use run_with instead when the host itself has to be inspected afterwards.
std::string run_clocked(const std::string& source, uint64_t tick = 0) {
  auto host = std::make_shared<ClockHost>();
  host->tick = tick;
  // The one file that programs run this way can open; the tests rely on "missing" being refused.
  host->files["data.txt"] = "payload";
  return run_with(source, host);
}

// A mismatch does not end the loop, so one run reports each failing row with its name and source.
// All rows of a call share the tick, so cases that need another clock go in a separate call.
void table(const std::vector<Case>& cases, uint64_t tick = 0) {
  for (const Case& c : cases) EXPECT_EQ(run_clocked(c.source, tick), c.expected) << c.name << "\n" << c.source;
}

// Each row fixes both which actions run and in what order. In the break and continue row, x = 1
// continues and prints "end 1", x = 2 breaks and prints "end 2", and 3 is never visited; neither
// iteration yields a value, so the loop gives []. In the last row the string is checked against
// `int` only once "ran" is out, and the stop points at column 17, where the declared return type
// stands.
TEST(Defer, OrderAndWaysOut) {
  table({
      {"two defers run last-first at the block's end", "{ defer print(\"a\")\ndefer print(\"b\")\nprint(\"body\") }",
       "body\nb\na\n=> ()"},
      {"a defer in a branch not taken never registers",
       "if false { defer print(\"no\") }\n{ if true { defer print(\"yes\") }\nprint(\"after\") }", "yes\nafter\n=> ()"},
      {"the deferred expression sees bindings at drain time",
       "function f() {\nlet mut x = 1\ndefer print(\"x={x}\")\nx = 2\n}\nf()", "x=2\n=> ()"},
      {"return runs every block's actions innermost first, then the function's",
       "function f() -> int {\ndefer print(\"fn\")\nlet mut i = 0\nwhile true {\ndefer print(\"loop\")\n"
       "{ defer print(\"inner\")\nreturn 7 }\n}\n0\n}\nprint(\"{f()}\")",
       "inner\nloop\nfn\n7\n=> ()"},
      {"break and continue drain the iteration",
       "for x in [1, 2, 3] {\ndefer print(\"end {x}\")\nif x == 1 { continue }\nif x == 2 { break }\n}",
       "end 1\nend 2\n=> []"},
      {"`?` on an Err drains before returning",
       "function f() {\ndefer print(\"drained\")\nlet v = Err(\"bad\")?\nprint(\"unreached\")\n}\nprint(\"{f()}\")",
       "drained\nErr(bad)\n=> ()"},
      {"a labelled break drains every scope it leaves",
       "loop 'out {\ndefer print(\"outer\")\nwhile true {\ndefer print(\"inner\")\nbreak 'out\n}\n}",
       "inner\nouter\n=> ()"},
      {"the module's own actions run after its statements", "defer print(\"last\")\nprint(\"first\")",
       "first\nlast\n=> ()"},
      {"a stop leaves every action unrun",
       "function f() {\ndefer print(\"never\")\n1 / 0\n}\nf()", "stop QRN4002 3:1 integer division by zero"},
      {"a returned value is guarded after the actions ran",
       "function f() -> int {\ndefer print(\"ran\")\nreturn \"s\"\n}\nf()",
       "ran\nstop QRN5001 1:17 return value does not match the declared type (§6)"},
  });
}

// An action's failure goes to the host while the surrounding result stands. In the first row the
// actions drain last to first: 5 is ignored, the Err is reported by its payload alone, the
// division by its code and message, and then "first registered" prints. The function still returns
// 42. In the boom(50) row f runs twice, hence two identical reports beside the sum 6.
TEST(Defer, ErrorsReachTheHostAndChangeNothing) {
  table({
      {"a fault, an Err and a plain value; draining goes on",
       "function f() -> int {\ndefer print(\"first registered\")\ndefer { 1 / 0 }\ndefer { Err(\"flush failed\") }\n"
       "defer { 5 }\n42\n}\nprint(\"{f()}\")",
       "first registered\n42\ndefer: flush failed\ndefer: QRN4002: integer division by zero\n=> ()"},
      {"an Err payload is rendered", "{ defer { Err([1, \"a\"]) } }", "defer: [1, a]\n=> ()"},
      {"return inside a deferred expression has no target",
       "function f() -> int {\ndefer { return 1 }\n2\n}\nprint(\"{f()}\")",
       "2\ndefer: QRN5001: `return` outside a function\n=> ()"},
      {"break inside a deferred expression does not reach the loop around it",
       "for x in [1, 2] {\ndefer { break }\nprint(\"{x}\")\n}",
       "1\n2\ndefer: QRN5001: `break` outside a loop\ndefer: QRN5001: `break` outside a loop\n=> [(), ()]"},
      {"a fault inside a call made by the action leaves no trace of the call",
       "function boom(n: int) -> int { if n == 0 { 1 / 0 } else { boom(n - 1) } }\n"
       "function f() -> int {\ndefer boom(50)\n3\n}\nprint(\"{f() + f()}\")",
       "6\ndefer: QRN4002: integer division by zero\ndefer: QRN4002: integer division by zero\n=> ()"},
      {"a generic call cut short by a fault leaves the type parameters of the function around it",
       "function boom<U>(n: U) -> int { 1 / 0 }\n"
       "function f<T>(v: T) -> string {\n{ defer boom(1) }\nmatch v { case x: T => \"T\" }\n}\nprint(f(\"s\"))",
       "T\ndefer: QRN4002: integer division by zero\n=> ()"},
      {"an action's own scope drains its own defers",
       "{ defer { defer print(\"nested\")\nprint(\"action\") } }", "action\nnested\n=> ()"},
  });
}

// The recursion runs for n = 900 down to 0, which is 901 calls, and each registers one inner().
// Every inner() adds 1 to count before its own action faults on the empty array, so count ends at
// 901 while down(900) still returns 900. The interpolation evaluates left to right, so count is
// read after all of them have drained.
TEST(Defer, DeepNestingStaysOffTheNativeStack) {
  // A deferred action at every level of a 900-deep recursion, each action
  // calling a function with an action of its own that faults.
  std::string out = run_clocked(
      "let mut count = 0\n"
      "function inner() { defer { count += 1\n[][0] } }\n"
      "function down(n: int) -> int {\n"
      "  defer inner()\n"
      "  if n == 0 { 0 } else { down(n - 1) + 1 }\n"
      "}\n"
      "print(\"{down(900)} {count}\")");
  // Nine characters cover "900 901", the newline and the first letter of a "defer: " line, which
  // shows that faults were reported without spelling out the long run of equal lines.
  EXPECT_EQ(out.substr(0, 9), "900 901\nd") << out.substr(0, 200);
  // The module must still end normally after all those faults; the last six characters are the
  // newline and the unit outcome.
  EXPECT_EQ(out.substr(out.size() - 6), "\n=> ()") << out.substr(out.size() - 200);
}

// The table checks what the program prints, but closing a file prints nothing. The later cases
// therefore keep their host and compare its log of opens and closes.
TEST(Using, ClosesOnEveryWayOut) {
  table({
      {"the body's defers run before the close",
       "using f = open(\"data.txt\")? {\ndefer print(\"body defer\")\nprint(f.read()?)\n}",
       "payload\nbody defer\n=> ()"},
      {"not a resource stops before the body", "using x = 5 {\nprint(\"no\")\n}",
       "stop QRN5001 1:1 `using` expects a `File`, found `int`"},
  });
  auto host = std::make_shared<ClockHost>();
  host->files["data.txt"] = "payload";
  // The return leaves through the `using` block, so the trailing 2 is never reached and the file
  // has to be closed on the way out.
  EXPECT_EQ(run_with("function f() -> int {\nusing h = open(\"data.txt\")? {\nreturn 1\n}\n2\n}\nprint(\"{f()}\")", host),
            "1\n=> ()");
  // Comparing the whole log also rules out a second close or a reopened file.
  EXPECT_EQ(host->log, (std::vector<std::string>{"open data.txt", "close 1"}));
  EXPECT_TRUE(host->open_handles.empty());
  // A stop inside the body leaves the resource to the host.
  host = std::make_shared<ClockHost>();
  // A new host starts with an empty log, so the entries of the earlier run cannot satisfy or spoil
  // the next check.
  host->files["data.txt"] = "payload";
  EXPECT_EQ(run_with("using h = open(\"data.txt\")? {\n1 / 0\n}", host), "stop QRN4002 2:1 integer division by zero");
  // No close entry is expected: a stop skips the close just as it skips pending deferred actions.
  EXPECT_EQ(host->log, (std::vector<std::string>{"open data.txt"}));
}

// Several rows depend on how arms take turns. In the shared-scope row `a` finishes first with n =
// 1, then `b` adds 10 and sees 11. In the 50th-step row the `-1` statements are padding that puts
// the drain at the end of the first quantum: D still prints, then the other arm prints R, and only
// then L follows. A change in what counts as a step means counting that padding again.
TEST(Concurrent, ArmsAndTheirTargets) {
  table({
      {"fields ordered by name", "concurrent {\nzeta: 1\nalpha: 2\n}", "=> { alpha: 2, zeta: 1 }"},
      {"return in an arm has no target, even inside a function",
       "function f() { concurrent {\na: { return 1 }\n} }\nf()", "stop QRN5001 2:6 `return` outside a function"},
      {"break in an arm has no loop", "while true { concurrent {\na: { break }\n} }",
       "stop QRN5001 2:6 `break` outside a loop"},
      {"a later arm's fault surfaces while an earlier one loops forever",
       "concurrent {\nspin: loop { }\nbad: 1 / 0\n}", "stop QRN4002 3:6 integer division by zero"},
      {"arms share the enclosing scope",
       "let mut n = 0\nlet r = concurrent {\na: { n += 1\nn }\nb: { n += 10\nn }\n}\nprint(\"{r} {n}\")",
       "{ a: 1, b: 11 } 11\n=> ()"},
      {"an arm's calls count from the depth at the block",
       "function d(n: int) -> int { if n == 0 { 0 } else { d(n - 1) + 1 } }\n"
       "concurrent {\na: d(990)\nb: d(990)\n}",
       "=> { a: 990, b: 990 }"},
      {"nested blocks", "concurrent {\na: concurrent {\nx: 1\ny: 2\n}\nb: 3\n}",
       "=> { a: { x: 1, y: 2 }, b: 3 }"},
      {"a whole drain is one step of its arm",
       "concurrent {\nleft: {\n{ defer { print(\"D1\")\nprint(\"D2\")\nprint(\"D3\")\nprint(\"D4\")\nprint(\"D5\")\n"
       "print(\"D6\")\nprint(\"D7\") } }\nprint(\"L1\")\n1 }\nright: print(\"R1\")\n}",
       "D1\nD2\nD3\nD4\nD5\nD6\nD7\nL1\nR1\n=> { left: 1, right: () }"},
      {"a drain started by the 50th step runs before the quantum ends",
       "concurrent {\nleft: {\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n{ defer print(\"D\") }\nprint(\"L\")\n1 }\n"
       "right: print(\"R\")\n}",
       "D\nR\nL\n=> { left: 1, right: () }"},
      {"a defer inside an arm runs when its scope ends", "concurrent {\na: { defer print(\"arm done\")\n1 }\n}",
       "arm done\n=> { a: 1 }"},
  });
}

// Expiry is looked at after a quantum, not before the first one. At 0ms on a standing clock a
// single short arm therefore still wins, while a second arm never gets its turn. With 10ms per
// reading and a 25ms timeout, entry reads 1010 and the quanta read 1020, 1030 and 1040. The third
// is past 1035, so the else block wins before the hundred iterations in `b` reach the division.
TEST(Concurrent, Deadlines) {
  // The clock stands still: a positive timeout never expires.
  table({
      {"a finishing arm wins a standing clock", "concurrent(timeout: 5ms) {\na: 1\nb: 2\n} else { 0 }",
       "=> { a: 1, b: 2 }"},
      {"0ms lets the first arm run one quantum; it finishes", "concurrent(timeout: 0ms) {\na: 7\n} else { 0 }",
       "=> { a: 7 }"},
      {"0ms with a second arm: else wins after the first quantum",
       "concurrent(timeout: 0ms) {\na: print(\"a ran\")\nb: print(\"b ran\")\n} else { \"late\" }", "a ran\n=> late"},
      {"an endless arm gives way to the else block", "concurrent(timeout: 0ms) {\na: loop { }\n} else { 9 }", "=> 9"},
  });
  // The clock moves 10ms per reading.
  table({
      {"a fault before the deadline is the result",
       "concurrent(timeout: 1s) {\na: 1 / 0\n} else { 0 }", "stop QRN4002 2:4 integer division by zero"},
      {"a fault after the deadline is dropped for the else block",
       "concurrent(timeout: 25ms) {\na: loop { }\nb: { let mut i = 0\nwhile i < 100 { i += 1 }\n1 / 0 }\n} else { \"else\" }",
       "=> else"},
      {"defers pending in an abandoned arm never run",
       "concurrent(timeout: 5ms) {\na: { defer print(\"never\")\nloop { } }\n} else { 0 }", "=> 0"},
  }, 10);
  // One clock reading after every quantum, none without a timeout.
  auto host = std::make_shared<ClockHost>();
  EXPECT_EQ(run_with("concurrent {\na: 1\nb: 2\n}", host), "=> { a: 1, b: 2 }");
  EXPECT_EQ(host->readings, 0u);
  // A new host brings the reading count back to zero for the timed variant.
  host = std::make_shared<ClockHost>();
  // Both arms are short enough to finish within one quantum each, which gives two readings besides
  // the one at entry. An arm that needed a second quantum would raise the count.
  EXPECT_EQ(run_with("concurrent(timeout: 1s) {\na: 1\nb: 2\n} else { 0 }", host), "=> { a: 1, b: 2 }");
  EXPECT_EQ(host->readings, 3u);  // the entry, then one per quantum
}

TEST(Concurrent, EndlessArmsRunUntilStoppedFromOutside) {
  RunLimits limits;
  // Neither arm can finish and the block has no timeout, so this cap is the only thing that ends
  // the run; without it the test would hang.
  limits.step_cap = 200000;
  EXPECT_EQ(run_files({{"main.qrn", "concurrent {\na: loop { }\nb: loop { }\n}"}}, limits), "cut short");
}

// Each arm yields its own index, so a result stored under the wrong field would show. The field
// a9999 comes last both in source order and in name order, so reading it checks the far end of the
// record.
TEST(Concurrent, ManyArms) {
  std::string src = "let r = concurrent {\n";
  for (int i = 0; i < 10000; ++i) src += "a" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  src += "}\nprint(\"{r.a9999}\")";
  EXPECT_EQ(run_clocked(src), "9999\n=> ()");
}

// Passing 5 as the callback proves that it is never called, as with map over an empty array or
// okOrElse on a Some. The walks use a snapshot: mapping [1, 2] while pushing visits two elements
// and leaves xs as [1, 2, 1, 2]. sortBy writes its sorted snapshot back over the array, so the
// three zeros pushed by its callbacks vanish and [1, 2, 3] remains.
TEST(Callbacks, Results) {
  table({
      {"map over empty never calls f, which is not even a function", "map([], 5)", "=> []"},
      {"reduce over empty yields initial", "[].reduce(7, 5)", "=> 7"},
      {"map over a set and a range", "print(\"{map(set{3, 1}, (x) => x * 2)} {map(1..4, (x) => x)}\")",
       "[6, 2] [1, 2, 3, 4]\n=> ()"},
      {"ranges are walked element by element",
       "print(\"{filter(1..6, (x) => x % 2 == 0)} {reduce(1..100, 0, (a, b) => a + b)} {map(5..1, (x) => x)}\")",
       "[2, 4, 6] 5050 []\n=> ()"},
      {"reduce passes the accumulator first", "[\"a\", \"b\"].reduce(\"0\", (acc, x) => \"({acc}{x})\")",
       "=> ((0a)b)"},
      {"the snapshot is walked, not the growing array",
       "let mut xs = [1, 2]\nlet ys = xs.map((x) => { xs.push(x)\nx })\nprint(\"{ys} {xs}\")",
       "[1, 2] [1, 2, 1, 2]\n=> ()"},
      {"sortBy is stable and in place", "let mut xs = [\"bb\", \"a\", \"cc\", \"d\"]\nxs.sortBy((s) => s.byteLength())\nxs",
       "=> [a, d, bb, cc]"},
      {"sortBy overwrites pushes made by its callbacks",
       "let mut xs = [3, 1, 2]\nxs.sortBy((x) => { xs.push(0)\nx })\nxs", "=> [1, 2, 3]"},
      {"retain keeps in order", "let mut xs = [1, 2, 3, 4]\nxs.retain((x) => x % 2 == 0)\nxs", "=> [2, 4]"},
      {"update on a present key keeps its place",
       "let mut m = map{\"a\": 1, \"b\": 2}\nm.update(\"a\", 0, (v) => v + 10)\nm", "=> Map{a: 11, b: 2}"},
      {"update on a missing key stores initial without calling f",
       "let mut m = map{\"a\": 1}\nm.update(\"z\", 5, (v) => print(\"called\"))\nm", "=> Map{a: 1, z: 5}"},
      {"mapValues and Map.filter keep insertion order",
       "let m = map{\"b\": 1, \"a\": 2}\nprint(\"{m.mapValues((v) => v * 3)} {m.filter((k, v) => k == \"a\")}\")",
       "Map{b: 3, a: 6} Map{a: 2}\n=> ()"},
      {"okOrElse", "print(\"{None.okOrElse(() => \"none\")} {Some(1).okOrElse(5)}\")",
       "Err(none) Ok(1)\n=> ()"},
      {"map and flatMap of options and results",
       "print(\"{Some(1).map((x) => x + 1)} {None.map((x) => x)} {Some(1).flatMap((x) => 9)} "
       "{Ok(2).map((x) => x * 2)} {Err(\"e\").map((x) => x)} {Ok(1).flatMap((x) => Err(x))}\")",
       "Some(2) None 9 Ok(4) Err(e) Err(1)\n=> ()"},
      {"a builtin as the callback", "[\"1\", \"x\"].map(toInt)", "=> [Some(1), None]"},
      {"open gives Ok of a file or Err of the host's refusal",
       "print(\"{open(\"data.txt\")} {open(\"missing\")}\")", "Ok(<file>) Err(no such file: missing)\n=> ()"},
  });
}

// `1..20000` includes its end, so xs starts with 20000 elements and ys[19999] is 20000 * 2. The
// map doubles xs to 40000; the filter then walks those 40000, keeps the 10000 even numbers of each
// half and doubles xs again to 80000.
TEST(Callbacks, LongWalksPushingOntoTheirOwnArray) {
  // Every callback grows the array being walked; the snapshot keeps the walk
  // to the elements there at the call, and nothing nests natively.
  EXPECT_EQ(run_clocked("let mut xs = []\nfor i in 1..20000 { xs.push(i) }\n"
                        "let ys = xs.map((x) => { xs.push(x)\nx * 2 })\n"
                        "let kept = xs.filter((x) => { xs.push(x)\nx % 2 == 0 })\n"
                        "print(\"{ys.length} {ys[19999]} {kept.length} {xs.length}\")"),
            "20000 40000 20000 80000\n=> ()");
}

// Counts in the messages leave out the receiver: free `map` expects 2 arguments, while `[1].map`
// expects 1. Positions name the start of the call expression, as in the retain row, where column
// 11 is the `xs` inside the braces. The "p1" line shows that a predicate's result is checked after
// each call, since the second element is never visited. Message texts are compared in full, so
// rewording one means updating its row.
TEST(Callbacks, Stops) {
  table({
      {"free map counts 2", "map([1], (x) => x, 3)", "stop QRN5004 1:1 expected 2 argument(s), found 3"},
      {"bound map counts 1", "[1].map((x) => x, 2)", "stop QRN5004 1:1 expected 1 argument(s), found 2"},
      {"free reduce counts 3", "reduce([1], 0)", "stop QRN5004 1:1 expected 3 argument(s), found 2"},
      {"bound reduce counts 2", "[1].reduce(0)", "stop QRN5004 1:1 expected 2 argument(s), found 1"},
      {"zstdCompress takes 1..2", "Codec.zstdCompress(Bytes.empty(), 3, 4)",
       "stop QRN5004 1:1 expected 1..2 argument(s), found 3"},
      {"ByteBuffer.allocate takes 1..2", "ByteBuffer.allocate()", "stop QRN5004 1:1 expected 1..2 argument(s), found 0"},
      {"map over a map is not iterable", "map(map{\"a\": 1}, (x) => x)",
       "stop QRN5001 1:1 `Map` is not iterable (§10)"},
      {"filter predicate must be bool, after one call",
       "filter([1, 2], (x) => { print(\"p{x}\")\nx })",
       "p1\nstop QRN5001 1:1 `filter` predicate must return `bool`, found `int`"},
      {"retain with a bad predicate leaves the array unchanged",
       "let mut xs = [1, 2]\nlet r = { xs.retain((x) => \"s\") }", "stop QRN5001 2:11 `filter` predicate must return `bool`, found `string`"},
      {"sortBy on incomparable keys stops", "let mut xs = [1, 2]\nxs.sortBy((x) => if x == 1 { 1 } else { \"a\" })",
       "stop QRN5007 2:1 `string` values are not comparable"},
      {"okOrElse on a result stops at the call", "Ok(1).okOrElse(() => 1)", "stop QRN5006 1:1 `Result` has no member `okOrElse` (or it lands in a later slice)"},
      {"a callback that is not callable", "[1].map(5)", "stop QRN5005 1:1 `int` is not callable"},
      {"open of an int", "open(3)", "stop QRN5001 1:1 `open` takes a `string`, found `int`"},
  });
}

// A static and a method may share one implementation but must each do their own counting and
// defaulting. `Math.sqrt(\"x\", 2)` is wrong in both type and count, and the count is what gets
// reported. The zstdCompress row compares two calls with each other rather than with fixed bytes,
// so it does not depend on the exact compressed output.
TEST(Builtins, Routes) {
  table({
      {"a static and a method reaching one leaf agree",
       "let b = Bytes.fromHex(\"0aff\")?\nprint(\"{Encoding.hexEncode(b)} {b.toHex()}\")",
       "0aff 0aff\n=> ()"},
      {"a method counts its own arguments", "[1].push(1, 2)", "stop QRN5004 1:1 expected 1 argument(s), found 2"},
      {"Test.assert fills its message", "Test.assert(false)", "stop QRN4007 1:1 assertion failed"},
      {"Test.assert with three arguments", "Test.assert(true, \"m\", 3)",
       "stop QRN5004 1:1 expected 1 or 2 argument(s), found 3"},
      {"Math.sqrt counts before looking at its arguments", "Math.sqrt(\"x\", 2)",
       "stop QRN5004 1:1 expected 1 argument(s), found 2"},
      {"zstdCompress defaults its level to 3",
       "Codec.zstdCompress(Bytes.empty()) == Codec.zstdCompress(Bytes.empty(), 3)", "=> true"},
      {"Array.of and Set.of take any count", "print(\"{Array.of()} {Set.of(1, 1, 2)}\")", "[] Set{1, 2}\n=> ()"},
  });
}

TEST(Builtins, EveryKindRoutes) {
  // Each kind called with no arguments and with one to three arguments of
  // assorted kinds, on a receiver of its owner's kind where it has one:
  // a value or a stop of the program, never an internal error.
  const std::map<std::string_view, std::string> receivers = {
      {"string", "\"abc\""},
      {"int", "3"},
      {"Array", "[3, 1, 2]"},
      {"Map", "map{\"a\": 1}"},
      {"Set", "set{1, 2}"},
      {"Option", "Some(1)"},
      {"Result", "Ok(1)"},
      {"Bytes", "Bytes.fromHex(\"0102\")?"},
      {"ByteBuffer", "ByteBuffer.allocate(4)"},
      {"Path", "Path.from(\"a/b.txt\")?"},
      {"Regex", "Regex.compile(\"b+\")?"},
      {"URL", "URL.parse(\"https://x.org/p?q#f\")?"},
      {"Date", "Date.fromYmd(2024, 2, 29)?"},
      {"BigInt", "BigInt.fromInt(7)"},
      {"Decimal", "Decimal.fromInt(7)"},
      {"JSONValue", "JSON.parse(\"[1]\")?"},
      {"File", "open(\"data.txt\")?"},
      {"newtype", "Meters(5)"},
  };
  // The variety makes each kind meet both wrong counts and wrong types. "data.txt" is the file
  // run_clocked provides, so a builtin that opens a path can also succeed.
  const char* arg_sets[] = {"", "1", "\"data.txt\"", "1, 2", "\"a\", \"b\"", "(x) => x", "0, (a, b) => a", "1, 2, 3"};
  size_t checked = 0;
  // Walks the enum by number, which requires the kinds to run from 0 to BUILTIN_COUNT without
  // gaps. A newly added kind is picked up here without a new row, unless it is a method on a new
  // owner.
  for (size_t i = 0; i < value::BUILTIN_COUNT; ++i) {
    const auto kind = static_cast<value::Builtin>(i);
    const auto& info = value::builtin_info(kind);
    std::string callee;
    if (info.form == value::BuiltinForm::Free) {
      callee = std::string(info.spelling);
    } else if (info.form == value::BuiltinForm::Static) {
      callee = std::string(info.owner) + "." + std::string(info.spelling);
    } else {
      callee = "recv." + std::string(info.spelling);
    }
    for (const char* args : arg_sets) {
      // The newtype is declared in every program, though only the `Meters(5)` receiver uses it.
      // The function returns a Result so that a `?` in a receiver expression has somewhere to
      // return to.
      std::string src = "newtype Meters = int\nfunction go() -> Result<int, string> {\n";
      // `at` throws when an owner has no entry in receivers, so a method on a new owner kind needs
      // a receiver expression there first. The binding is mutable because methods such as push
      // change their receiver.
      if (info.form == value::BuiltinForm::Method) src += "let mut recv = " + receivers.at(info.owner) + "\n";
      src += "let out = " + callee + "(" + args + ")\nOk(0)\n}\ngo()";
      // Each argument set gets its own host and receiver, so an earlier call cannot affect a later
      // one.
      std::string out = run_clocked(src);
      EXPECT_EQ(out.find("internal"), std::string::npos) << src << "\n" << out;
      EXPECT_NE(out.substr(0, 7), "resolve") << src << "\n" << out;
      // The full phrase matters: the ordinary "has no member" stop also says "it lands in a later
      // slice", and that stop is an acceptable outcome here.
      EXPECT_EQ(out.find("lands in a later slice of the interpreter"), std::string::npos) << src << "\n" << out;
    }
    ++checked;
  }
  // Catches a later edit that skips some kinds, for example with an early `continue`.
  EXPECT_EQ(checked, value::BUILTIN_COUNT);
}

}  // namespace
}  // namespace quarn::interp::testing
