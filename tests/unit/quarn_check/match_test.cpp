// Whole modules through the unit driver: `match` expressions, their guards,
// `return` arms, the join of their arms and the non-exhaustive report.
#include <gtest/gtest.h>

#include <algorithm>

#include "pattern_support.h"
#include "cpu_clock.h"

namespace quarn::check {
namespace {

using namespace testing;

// Rows put this in front of a function, so it has to end in a line break. The order of the
// variants matters as well: the reports expected below list the missing ones in this order.
const std::string kColor = "enum Color { Red, Green, Blue }\n";

// Only arms without a guard count as coverage, whatever the guard says: `case x if true` over an
// `Option` still leaves `Some` and `None` missing. Variants of declared enums are written with
// their type, as in `Pair<int>.Both`, while `Some`, `None` and `Err` stand alone. A match on `int`
// gets no report even without a wildcard. The report is added after the arms are checked, so
// errors in their bodies come first.
TEST(Match, Exhaustiveness) {
  run_module_rows({
      {"missing variants in declaration order", kColor + "function f(c: Color) -> int { match c { case Red => 1 } }",
       {"QRN5021 `match c { case Red => 1 }` non-exhaustive match: missing `Color.Green`, `Color.Blue`"}},
      {"a wildcard arm covers the rest",
       kColor + "function f(c: Color) -> int { match c { case Red => 1; case _ => 2 } }", {}},
      {"a guarded wildcard does not",
       kColor + "function f(c: Color, b: bool) -> int { match c { case Red => 1; case _ if b => 2 } }",
       {"QRN5021 `match c { case Red => 1; case _ if b => 2 }` non-exhaustive match: missing `Color.Green`, "
        "`Color.Blue`"}},
      {"a generic instance is written with its type arguments",
       "enum Pair<T> { Both(T, T), Neither }\nfunction f(p: Pair<int>) -> int { match p { case Neither => 0 } }",
       {"QRN5021 `match p { case Neither => 0 }` non-exhaustive match: missing `Pair<int>.Both`"}},
      {"bool with every arm guarded", "function f(c: bool, b: bool) -> int { match c { case true if b => 1; case false if b => 2 } }",
       {"QRN5021 `match c { case true if b => 1; case false if b => 2 }` non-exhaustive match: missing `true`, `false`"}},
      {"bool with both values", "function f(c: bool) -> int { match c { case true => 1; case false => 2 } }", {}},
      {"an Option whose only arm is guarded",
       "function f(o: Option<int>) -> int { match o { case x if true => 1 } }",
       {"QRN5021 `match o { case x if true => 1 }` non-exhaustive match: missing `Some`, `None`"}},
      {"a Result without its error arm", "function f(r: Result<int, string>) -> int { match r { case Ok(n) => n } }",
       {"QRN5021 `match r { case Ok(n) => n }` non-exhaustive match: missing `Err`"}},
      {"no verdict for int", "function f(n: int) -> int { match n { case 1 => 1; case 2 => 2 } }", {}},
      {"the report comes after every arm's diagnostics",
       kColor + "function f(c: Color) -> int { match c { case Red => 1 + \"a\" } }",
       {"QRN5001 `1 + \"a\"` `+` needs matching int, float, string, BigInt, or Decimal operands, found `int` and "
        "`string`",
        "QRN5021 `match c { case Red => 1 + \"a\" }` non-exhaustive match: missing `Color.Green`, `Color.Blue`"}},
  });
}

// The parser refuses a match without arms; one built by hand still reports
// every variant and has the join of no types.
TEST(Match, NoArms) {
  // The wildcard arm is there only to satisfy the parser. The annotation on `probe` has a use of
  // its own: it supplies the `Color` type for `c` further down.
  Module m = with_version(kColor + "let probe: Color = match c {\n  case _ => 0\n}\n");
  // Item 0 is the enum and item 1 the `let`. The reference makes the removal of the arms below
  // change the tree that is checked.
  syntax::Expr& value = m.program->items[1].kind.get<syntax::StmtKind::Let>().value;
  value.kind.get<syntax::ExprKind::Match>().cases = {};
  ExprChecker checker(std::move(*m.former));
  ExportedValue c;
  // `c` is bound nowhere in the module, so it is brought in as an import of type `Color`. The type
  // is formed with the checker's own former, because the one in `m` has been moved from by now.
  c.ty = checker.former.form(m.annotation("probe"), TypeEnv{});
  checker.bind_import("c", c);
  // Remembers how many diagnostics already exist, so that only those added by the inference are
  // compared.
  size_t before = checker.former.diagnostics.size();
  EXPECT_EQ(display(checker.infer(value)), "?");
  diag::Diagnostics fresh(checker.former.diagnostics.begin() + static_cast<std::ptrdiff_t>(before),
                          checker.former.diagnostics.end());
  // All three variants are missing, since no arm is left to cover any. The quoted source still
  // shows the wildcard arm: the span covers the original text, not the edited tree.
  EXPECT_EQ(diag_lines(fresh, m.source),
            Lines{"QRN5021 `match c {\n  case _ => 0\n}` non-exhaustive match: missing `Color.Red`, `Color.Green`, "
                  "`Color.Blue`"});
}

// An error in one part of an arm does not hide errors in the others: a guard that is not `bool` is
// reported and the body is checked all the same. An arm that returns sends its value to the
// function's result instead of to the match. When every arm returns, the match has no value type
// and `a` is `?`.
TEST(Match, GuardsScopesAndReturnArms) {
  // In the last row the inferred result is put together from two places: `return "x"` inside the
  // arm, and `return a`, where `a` is `int` from the other arm. Widened and joined they give `int
  // | string`, which is visible through `r`.
  run_module_rows({
      {"a guard must be bool and the body is still checked",
       "function f(n: int) -> int { match n { case _ if 1 => 1 + \"a\"; case _ => 0 } }",
       {"QRN5001 `1` expected `bool`, found `int`",
        "QRN5001 `1 + \"a\"` `+` needs matching int, float, string, BigInt, or Decimal operands, found `int` and "
        "`string`"}},
      {"an arm's names stay in its arm",
       "function f(o: Option<int>) -> int { match o { case Some(x) => x; case None => x } }",
       {"QRN5002 `x` `x` is not bound"}},
      {"a guard sees the arm's names",
       "function f(o: Option<int>) -> int { match o { case Some(x) if x > 0 => x; case _ => 0 } }", {}},
      {"a return arm at module level is reported and its value inferred",
       "let a = match 1 { case _ => return 1 + \"a\" }",
       {"QRN5001 `return 1 + \"a\"` `return` outside a function",
        "QRN5001 `1 + \"a\"` `+` needs matching int, float, string, BigInt, or Decimal operands, found `int` and "
        "`string`"},
       {{"a", "?"}}},
      {"a bare return arm where int is declared",
       "function f(c: bool) -> int { match c { case true => return; case false => 1 } }",
       {"QRN5001 `return` expected `int`, found `()`"}},
      {"return arms are checked against the declared result",
       "function f(c: bool) -> int {\n  let a = match c { case true => return 1; case false => return \"x\" }\n  0\n}",
       {"QRN5001 `\"x\"` expected `int`, found `string`"}, {{"a", "?"}}},
      {"return arms are collected for an inferred result",
       "function f(c: bool) {\n  let a = match c { case true => return \"x\"; case false => 0 }\n  return a\n}\n"
       "let r = f(true)",
       {}, {{"r", "int | string"}}},
  });
}

// The expected type decides whether literal types survive: arms of `1` and `2` join to `int` on
// their own, but to `1 | 2` when that is expected.
TEST(Match, JoinOfTheArms) {
  // A mismatch costs two reports, first for the arm and then for the whole match, whose type is
  // still shown with literals as `"x" | 1`. Arms that leave the function are skipped in the join,
  // including an `if` whose two branches both return, so the remaining `"x"` alone makes `a` a
  // `string`. If all arms are `[]`, the blame falls once on the match and not on each literal.
  run_module_rows({
      {"without an expectation literal arms widen",
       "function f(c: bool) { let a = match c { case true => 1; case false => 2 } }", {}, {{"a", "int"}}},
      {"with an expectation they join to the literal union",
       "function f(c: bool) { let a: 1 | 2 = match c { case true => 1; case false => 2 } }", {}, {{"a", "1 | 2"}}},
      {"each arm is checked against the expectation",
       "function f(c: bool) { let a: string = match c { case true => 1; case false => \"x\" } }",
       {"QRN5001 `1` expected `string`, found `int`",
        "QRN5001 `match c { case true => 1; case false => \"x\" }` expected `string`, found `\"x\" | 1`"},
       {{"a", "string"}}},
      {"a diverging arm is never held against the expectation",
       "function f(c: bool) -> int {\n  let a: string = match c { case true => { return 1 }; case false => \"x\" }\n  0\n}",
       {}, {{"a", "string"}}},
      {"an arm ending in return contributes nothing",
       "function f(c: bool) -> int {\n  let a = match c { case true => if c { return 1 } else { return 2 }; case false => \"x\" }\n  0\n}",
       {}, {{"a", "string"}}},
      {"arms that settle nothing need a contextual type",
       "function f(c: bool) { let a = match c { case true => []; case false => [] } }",
       {"QRN5020 `match c { case true => []; case false => [] }` this expression needs a contextual type (§22.1): "
        "annotate the binding or surrounding expectation"}},
  });
}

// The time limit is an absolute one, so it is measured as processor time of this thread; time
// spent waiting for other processes does not count against it.
TEST(Match, ManyArmsStayLinear) {
  std::string src = "function f(n: int, c: bool) -> int {\n  match n {\n";
  for (int i = 0; i < 10000; ++i) src += "    case " + std::to_string(i) + " if c => " + std::to_string(i) + "\n";
  src += "    case _ => 0\n  }\n}\nlet r = f(1, true)\n";
  const double start = quarn::test::thread_cpu_seconds();
  Checked c = check_module(src);
  const double seconds = quarn::test::thread_cpu_seconds() - start;
  EXPECT_TRUE(c.diagnostics.empty());
  EXPECT_EQ(c.locals["r"], "int");
  EXPECT_LT(seconds, 5.0);

  // 10,000 guarded arms over an enum: the one report lists what no guard-free
  // arm covers.
  std::string many = "enum Big { V0";
  for (int i = 1; i < 10000; ++i) many += ", V" + std::to_string(i);
  many += " }\nfunction f(b: Big, c: bool) -> int {\n  match b {\n";
  // Odd variants get a guard and even ones do not, so exactly the 5,000 odd ones remain uncovered.
  for (int i = 0; i < 10000; ++i) many += "    case V" + std::to_string(i) + (i % 2 ? " if c" : "") + " => 1\n";
  many += "  }\n}\n";
  Checked big = check_module(many);
  // There must be one report for the whole match, not one for each missing variant. `ASSERT` also
  // protects the access to element 0 that follows.
  ASSERT_EQ(big.diagnostics.size(), 1u);
  const std::string& d = big.diagnostics[0];
  EXPECT_EQ(d.substr(0, 7), "QRN5021");
  EXPECT_NE(d.find("missing `Big.V1`, `Big.V3`, "), std::string::npos);
  // The last name with its backquotes is 11 characters long. Finding it at the very end shows that
  // the list is not cut short.
  EXPECT_EQ(d.substr(d.size() - 11), "`Big.V9999`");
}

// Each arm asks whether its body diverges, and a nested `match` or `else if`
// asks again about everything inside it: answers are kept, so 60,000 levels
// cost one walk, not one per level.
TEST(Match, NestedArmsAndElseIfChainsStayLinear) {
  const int depth = 60000;
  std::string nested = "function f() -> int {\n  ";
  // Each level puts the next match into its wildcard arm, so the innermost `return 0` sits under
  // 60,000 matches. The first arm of each level returns too, which makes the whole nest diverge,
  // and that can only be known by looking all the way down.
  for (int i = 0; i < depth; ++i) nested += "match 1 { case 1 => return 1; case _ => ";
  nested += "return 0";
  for (int i = 0; i < depth; ++i) nested += " }";
  nested += "\n}\nlet r = f()\n";
  std::string chain = "function g(n: int) -> int {\n  ";
  // Each branch ends in an open `else `, so the next round continues it as `else if`. The final `{
  // 0 }` closes the chain, which therefore does not diverge as a whole.
  for (int i = 0; i < depth; ++i) chain += "if n == " + std::to_string(i) + " { return " + std::to_string(i) + " } else ";
  chain += "{ 0 }\n}\nlet s = g(1)\n";
  // The same number of matches and branches side by side: a loaded machine
  // slows both alike, while a quadratic walk of the nested forms would take
  // thousands of times longer.
  std::string flat = "function h(n: int) -> int {\n";
  for (int i = 0; i < depth; ++i)
    flat += "  let v" + std::to_string(i) + " = match 1 { case 1 => if n == 1 { 1 } else { 0 }; case _ => 0 }\n";
  flat += "  v0\n}\nlet t = h(1)\n";
  // Besides timing the check, this expects the source to be free of diagnostics, so a run that
  // gave up early with an error cannot pass for a fast one.
  auto seconds_to_check = [](const std::string& src) {
    const double start = quarn::test::thread_cpu_seconds();
    Checked c = check_module(src);
    EXPECT_TRUE(c.diagnostics.empty()) << (c.diagnostics.empty() ? "" : c.diagnostics[0]);
    return quarn::test::thread_cpu_seconds() - start;
  };
  const double side_by_side = seconds_to_check(flat);
  // The limit grows with the speed of the machine but never falls below 5 seconds: a flat run of
  // 0.2 s allows 5 s, and one of 2 s allows 16 s.
  for (const std::string* src : {&nested, &chain})
    EXPECT_LT(seconds_to_check(*src), std::max(5.0, 8 * side_by_side)) << "side by side took " << side_by_side << " s";
}

// A name is found in one step whatever the depth: 60,000 nested arms and
// blocks, each naming the function's parameter, check in well under a
// second, about as fast as the same arms and blocks side by side (a loaded
// machine slows both alike), and a name an arm or block binds is gone once
// it ends.
TEST(Match, NamesResolveInConstantTimeAtAnyDepth) {
  const int depth = 60000;
  auto seconds_to_check = [](const std::string& src) {
    const double start = quarn::test::thread_cpu_seconds();
    Checked c = check_module(src);
    EXPECT_TRUE(c.diagnostics.empty()) << (c.diagnostics.empty() ? "" : c.diagnostics[0]);
    return quarn::test::thread_cpu_seconds() - start;
  };
  struct Shape {
    std::string open, inner, close, flat;
  };
  // The first shape looks up `n` from ever deeper arms. The second binds `m` again in every block,
  // so 60,000 bindings of one name are hidden behind each other, and the innermost `m + n` needs
  // the nearest `m` and the farthest `n`.
  const Shape shapes[] = {
      {"match n { case 0 => n; case _ => ", "n", " }", "match n { case 0 => n; case _ => n }"},
      {"{ let m = n\n", "m + n", " }", "{ let m = n\nm + n }"},
  };
  for (const Shape& shape : shapes) {
    std::string nested = "function f(n: int) -> int {\n  ";
    for (int i = 0; i < depth; ++i) nested += shape.open;
    nested += shape.inner;
    for (int i = 0; i < depth; ++i) nested += shape.close;
    nested += "\n}\nlet r = f(1)\n";
    std::string side_by_side = "function f(n: int) -> int {\n";
    for (int i = 0; i < depth; ++i) side_by_side += "  let v" + std::to_string(i) + " = " + shape.flat + "\n";
    side_by_side += "  v0\n}\nlet r = f(1)\n";
    double flat = seconds_to_check(side_by_side);
    double deep = seconds_to_check(nested);
    // The margin is narrower than in the test above: 1 second, or four times the flat run if that
    // is more. A flat run of 0.1 s allows 1 s, and one of 0.5 s allows 2 s.
    EXPECT_LT(deep, std::max(1.0, 4 * flat)) << shape.open << " side by side took " << flat << " s";
  }
  // The `m` inside the block resolves, and the one after it must not. A single report shows that
  // the binding ended with its block.
  Checked c = check_module("function f(n: int) -> int {\n  let a = { let m = n\n m }\n  m\n}\n");
  ASSERT_EQ(c.diagnostics.size(), 1u);
  // `rfind` with position 0 can only match at the start, so this tests the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(c.diagnostics[0].rfind("QRN5002 `m` `m` is not bound", 0), 0u) << c.diagnostics[0];
}

}  // namespace
}  // namespace quarn::check
