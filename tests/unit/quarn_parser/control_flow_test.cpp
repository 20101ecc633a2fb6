// Control flow: `if` and `if let`, `match` with its recovery, `for`, `loop`,
// `while let`, and `concurrent` with its options and arms.
#include <gtest/gtest.h>

#include "parse_support.h"

namespace quarn::parser {
namespace {

using namespace testing;
using namespace syntax;

// Parses short quarn sources at chosen language lines and checks control flow in two ways. Table
// rows hand `expect_cases` a source, a language line, a rendered tree and the diagnostics, if
// there are any; other tests walk the tree from `first_expr` and compare spans. Diagnostic offsets
// count from 0 and exclude the end, so `3..6` in `if let` covers the word `let`. Many sources
// appear at two language lines to pin where a form starts or changes meaning. The recovery rows
// fix how much of a broken construct survives and which follow-up errors appear.
const std::string kNoCase = "`match` requires at least one `case`";

// Needs at least one item, and the first must be an expression statement, since nothing is checked
// here. The reference points into `out`, so a caller that keeps it must hold the `ParseOutput` in
// a named variable.
const Expr& first_expr(const ParseOutput& out) { return out.program.items[0].kind.get<StmtKind::Expr>().value; }

// `if let` has no node of its own: it becomes a `Match` with the written pattern first and a `_`
// arm second. The `else` block turns into the body of that `_` arm, or `()` stands there when
// there is none. At V53 the same text fails at `let`, because only a plain condition is accepted.
// An `else` on the line after `}` still belongs to the `if`, although a line break otherwise
// separates statements.
TEST(ParserIf, Forms) {
  expect_cases({
      {"if a { 1 } else if b { 2 } else { 3 }", V511, "If(a, Block[tail=1], If(b, Block[tail=2], Block[tail=3]))"},
      {"if a { 1 }", V511, "If(a, Block[tail=1])"},
      {"if a {\n  x\n}\nelse {\n  y\n}", V511, "If(a, Block[tail=x], Block[tail=y])"},
      {"if let Some(x) = o { x }\ny", V54, "Match(o; case Some(x) => Block[tail=x]; case _ => ()); y"},
      {"if let Some(x) = o { x } else { 0 }", V54, "Match(o; case Some(x) => Block[tail=x]; case _ => Block[tail=0])"},
      {"if a { 1 } else if let [x, ..] = xs { x }", V54,
       "If(a, Block[tail=1], Match(xs; case [x, ..] => Block[tail=x]; case _ => ()))"},
      {"if let Some(x) = o { x }", V53, "", {"QRN2001 3..6 expected an expression"}},
      {"if a 1", V511, "", {"QRN2001 5..6 expected `{`"}},
      {"if a { 1 } else 2", V511, "", {"QRN2001 16..17 expected `{`"}},
      {"if let Some(x) o {}", V54, "", {"QRN2001 15..16 expected `=`"}},
  });
}

// The nodes made by the rewrite have no text of their own, so this pins which source range each
// one borrows.
TEST(ParserIf, IfLetSpans) {
  //                      0         1         2
  //                      012345678901234567890123456
  std::string_view src = "if let Some(x) = o { x }\ny";
  ParseOutput out = parse_at(src, V54);
  const Expr& m = first_expr(out);
  EXPECT_EQ(text_of(src, m.span), "if let Some(x) = o { x }");
  const auto& match = m.kind.get<ExprKind::Match>();
  // A fatal check, because the lines below index `cases[1]` and would read past the end of a
  // shorter list.
  ASSERT_EQ(match.cases.size(), 2u);
  for (const CaseClause& c : match.cases) {
    // Both arms borrow the range of the whole `if let`, while the written pattern and block keep
    // their own narrower spans.
    EXPECT_EQ(c.span, m.span);
    EXPECT_FALSE(c.guard);
  }
  EXPECT_EQ(text_of(src, match.cases[0].pattern.span), "Some(x)");
  const Expr& then_body = match.cases[0].body.get<CaseArmBody::Expr>().value;
  EXPECT_EQ(text_of(src, then_body.span), "{ x }");
  // The `_` pattern is not in the source, so it too covers the whole expression.
  EXPECT_EQ(match.cases[1].pattern.span, m.span);
  // Without `else` the second arm is a unit at the token after the block:
  // here the separator of the line break.
  const Expr& unit = match.cases[1].body.get<CaseArmBody::Expr>().value;
  EXPECT_TRUE(unit.kind.is<ExprKind::Unit>());
  // The expression fills offsets 0 to 23, so the line break is the token at 24..25.
  EXPECT_EQ(unit.span, (diag::Span{diag::FileId{0}, 24, 25}));
}

// The missing-`case` error is about the arms that survive, not those written. `{ case 1 a }` loses
// its only arm and gets both errors, the second over the braces at 8..20, whereas the source with
// `case 1 => )` keeps `case 2` and so does not get it. A missing separator ends the list instead:
// the arm before it stays and the one after it is lost without a further error.
TEST(ParserMatch, ArmsAndRecovery) {
  expect_cases({
      {"match x {\n  case 1 => a\n  case _ => b\n}", V511, "Match(x; case Lit(1) => a; case _ => b)"},
      {"match x { case 1 => a; case _ => b; }", V511, "Match(x; case Lit(1) => a; case _ => b)"},
      {"match f() { }", V511, "Match(Call(f, []))", {"QRN2001 10..13 " + kNoCase}},
      // On 5.4 `x {}` is an empty construction, and the match has no brace.
      {"match x {}", V54, "", {"QRN2001 10..10 expected `{`"}},
      {"match x {}", V53, "Match(x)", {"QRN2001 8..10 " + kNoCase}},
      {"match x { case 1 => a case 2 => b }", V511, "Match(x; case Lit(1) => a)",
       {"QRN2001 22..26 expected a statement separator"}},
      {"match x { foo }", V511, "Match(x)", {"QRN2001 10..13 expected `case`", "QRN2001 8..15 " + kNoCase}},
      {"match x { ) }", V511, "Match(x)",
       {"QRN2001 10..11 expected `case`", "QRN2001 10..11 expected `case`", "QRN2001 8..13 " + kNoCase}},
      // A failed arm is dropped; the others stay.
      {"match x {\n  case 1 => )\n  case 2 => b\n}", V511, "Match(x; case Lit(2) => b)",
       {"QRN2001 22..23 expected an expression", "QRN2001 22..23 expected `case`", "QRN2001 22..23 expected `case`"}},
      {"match x { case 1 a }", V511, "Match(x)", {"QRN2001 17..18 expected `=>`", "QRN2001 8..20 " + kNoCase}},
      {"match x { case 1 => a", V511, "", {"QRN2001 21..21 expected `}`"}},
  });
}

// `return` as an arm body is accepted at V52 but not at V51, where the arm is dropped and the
// match is then reported as having no `case`. With `return x` the value belongs to the arm.
TEST(ParserMatch, GuardsAndReturnArms) {
  expect_cases({
      // In a guard a name or parentheses before `=>` are never a lambda.
      {"match v { case n if (n) => n }", V511, "Match(v; case n if Paren(n) => n)"},
      {"match v { case x if x => 1 }", V511, "Match(v; case x if x => 1)"},
      // The arm body may still be one.
      {"match v { case _ => x => x }", V511, "Match(v; case _ => Lambda([x], x))"},
      {"match x {\n  case _ => return\n}", V52, "Match(x; case _ => return)"},
      {"match x { case _ => return x }", V52, "Match(x; case _ => return x)"},
      {"match x { case 0 => return; case _ => 1 }", V52, "Match(x; case Lit(0) => return; case _ => 1)"},
      {"match x {\n  case _ => return\n}", V51, "Match(x)",
       {"QRN2001 22..28 expected an expression", "QRN2001 8..30 " + kNoCase}},
  });
  std::string_view src = "match x { case a if b => return c }";
  ParseOutput out = parse_at(src, V52);
  const CaseClause& c = first_expr(out).kind.get<ExprKind::Match>().cases[0];
  // The clause runs from `case` to the end of its body, guard included, and leaves out the space
  // and brace after it.
  EXPECT_EQ(text_of(src, c.span), "case a if b => return c");
  EXPECT_EQ(text_of(src, c.body.get<CaseArmBody::Return>().span), "return c");
}

// An error at the very end, such as 14..14 in the 14-character `for x in xs {}`, shows that the
// braces went to the name and none were left for the loop. Parentheses prevent this, so `while (x)
// {}` still has a block at V54. A labelled `loop` needs both V54 and a `{` after the label;
// otherwise `loop` is read as a plain name and the label is reported as lacking a separator.
TEST(ParserLoops, ForLoopAndWhileLet) {
  expect_cases({
      {"for x in xs { f(x) }", V511, "For(x, xs, Block[tail=Call(f, [x])])"},
      {"for [a, b] in pairs { a }", V511, "For([a, b], pairs, Block[tail=a])"},
      // From 5.4 a bare name before `{}` is an empty construction, so the
      // loop has no block.
      {"for x in xs {}", V54, "", {"QRN2001 14..14 expected `{`"}},
      {"for x in xs {}", V53, "For(x, xs, Block[])"},
      {"for x xs {}", V511, "", {"QRN2001 6..8 expected `in`"}},
      {"for i in 0..n by 2 {}", V511, "For(i, Range(0, n, by 2), Block[])"},
      {"loop 'outer { break 'outer 1 }", V54, "Loop('outer, Block[Break('outer, 1)])"},
      {"loop 'outer { break 'outer 1 }", V53, "loop", {"QRN2001 5..11 expected a statement separator"}},
      {"loop 'outer", V54, "loop", {"QRN2001 5..11 expected a statement separator"}},
      {"while let Some(x) = it.next() { f(x) }", V54,
       "While(true, Block[tail=Match(Call(Member(it, next), []); case Some(x) => Block[tail=Call(f, [x])]; case _ => "
       "Block[Break])])"},
      {"while let Some(x) = it.next() { f(x) }", V53, "", {"QRN2001 6..9 expected an expression"}},
      {"while x {}", V53, "While(x, Block[])"},
      {"while x {}", V54, "", {"QRN2001 10..10 expected `{`"}},
      {"while (x) {}", V54, "While(Paren(x), Block[])"},
  });
}

// `while let` becomes `while true` around a match whose `_` arm breaks out. The spaces around the
// source show that the borrowed spans start at `while` and stop at the closing brace.
TEST(ParserLoops, WhileLetRewriteSpans) {
  std::string_view src = "  while let Some(x) = next() { f(x) }  ";
  ParseOutput out = parse_at(src, V54);
  const Stmt& s = out.program.items[0];
  std::string_view whole = "while let Some(x) = next() { f(x) }";
  EXPECT_EQ(text_of(src, s.span), whole);
  const auto& w = s.kind.get<StmtKind::While>();
  EXPECT_EQ(text_of(src, w.cond.span), whole);
  EXPECT_EQ(text_of(src, w.body->span), whole);
  // The match is the tail of the loop body, not one of its statements, so the tail must be present
  // before it is dereferenced here.
  const Expr& m = **w.body->tail;
  EXPECT_EQ(text_of(src, m.span), whole);
  const auto& match = m.kind.get<ExprKind::Match>();
  EXPECT_EQ(text_of(src, match.cases[0].span), whole);
  EXPECT_EQ(text_of(src, match.cases[0].pattern.span), "Some(x)");
  EXPECT_EQ(text_of(src, match.cases[0].body.get<CaseArmBody::Expr>().value.span), "{ f(x) }");
  EXPECT_EQ(text_of(src, match.cases[1].span), whole);
  EXPECT_EQ(text_of(src, match.cases[1].pattern.span), whole);
  const Expr& breaking = match.cases[1].body.get<CaseArmBody::Expr>().value;
  EXPECT_EQ(text_of(src, breaking.span), whole);
  const Block& b = *breaking.kind.get<ExprKind::Block>().value;
  EXPECT_EQ(text_of(src, b.span), whole);
  EXPECT_EQ(text_of(src, b.stmts[0].span), whole);
  // `break` is a statement inside the made-up block, which therefore has no tail value.
  EXPECT_FALSE(b.tail);
}

// Breaking the pairing of `timeout:` and `else` is reported, but the tree keeps what was written.
// A wrong option name behaves alike: `limit: 3s` is reported at 11..16 and its value still becomes
// the timeout. Two arms may share a name without an error.
TEST(ParserConcurrent, Forms) {
  expect_cases({
      {"concurrent { a: f() }", V511, "Concurrent(a: Call(f, []))"},
      {"concurrent(timeout: 3s) { a: f() } else { 0 }", V511,
       "Concurrent(timeout=3s; a: Call(f, []); else=Block[tail=0])"},
      {"concurrent {\n  a: f()\n  a: g()\n}", V511, "Concurrent(a: Call(f, []); a: Call(g, []))"},
      {"concurrent(timeout: 3s) { a: f() }", V511, "Concurrent(timeout=3s; a: Call(f, []))",
       {"QRN2005 0..34 the `concurrent(timeout: ...)` form requires an `else` block"}},
      {"concurrent { a: f() } else { 0 }", V511, "Concurrent(a: Call(f, []); else=Block[tail=0])",
       {"QRN2005 22..26 `else` requires the `concurrent(timeout: ...)` form"}},
      {"concurrent(limit: 3s) { a: f() } else { 0 }", V511,
       "Concurrent(timeout=3s; a: Call(f, []); else=Block[tail=0])",
       {"QRN2005 11..16 `concurrent` takes only a `timeout:` argument"}},
      {"concurrent(timeout: 3) { a: f() } else { 0 }", V511,
       "Concurrent(timeout=3; a: Call(f, []); else=Block[tail=0])",
       {"QRN2001 20..21 expected a duration literal, e.g. `3s`"}},
      {"concurrent {}", V511, "Concurrent()", {"QRN2001 0..13 `concurrent` requires at least one arm"}},
      {"concurrent(timeout 3s) { a: f() } else { 0 }", V511,
       "Concurrent(timeout=3s; a: Call(f, []); else=Block[tail=0])", {"QRN2001 19..21 expected `:` after `timeout`"}},
  });
}

TEST(ParserConcurrent, TimeoutRecovery) {
  // Everything up to the closer is skipped and stands as a timeout in seconds.
  std::string_view src = "concurrent(timeout: 3 + (x, y), z) { a: f() } else { 0 }";
  ParseOutput out = parse_at(src, V511);
  // One error at the first token, 20..21, stands for the whole skipped range.
  EXPECT_EQ(diag_lines(out.diagnostics),
            (std::vector<std::string>{"QRN2001 20..21 expected a duration literal, e.g. `3s`"}));
  const auto& c = first_expr(out).kind.get<ExprKind::Concurrent>();
  const Expr& timeout = **c.timeout;
  EXPECT_EQ(timeout.kind.get<ExprKind::Duration>().value, DurationUnit::S);
  EXPECT_EQ(text_of(src, timeout.span), "3 + (x, y), z");

  // Nothing skipped: an empty span at the closer.
  std::string_view empty = "concurrent(timeout: ) { a: f() } else { 0 }";
  ParseOutput e = parse_at(empty, V511);
  EXPECT_EQ(diag_lines(e.diagnostics), (std::vector<std::string>{"QRN2001 20..21 expected a duration literal, e.g. `3s`"}));
  const Expr& t = **first_expr(e).kind.get<ExprKind::Concurrent>().timeout;
  // The error points at the `)` itself, 20..21, but the node must not claim that token, so its
  // span is empty.
  EXPECT_EQ(t.span, (diag::Span{diag::FileId{0}, 20, 20}));
  EXPECT_EQ(t.kind.get<ExprKind::Duration>().value, DurationUnit::S);

  // A valid literal takes its unit from its suffix, unlike the fixed seconds of the recovered
  // timeouts above.
  std::string_view ms = "concurrent(timeout: 250ms) { a: f() } else { 0 }";
  ParseOutput m = parse_at(ms, V511);
  EXPECT_EQ(first_expr(m).kind.get<ExprKind::Concurrent>().timeout.value()->kind.get<ExprKind::Duration>().value,
            DurationUnit::Ms);
}

// An arm without its `:` is dropped and parsing resumes at the next line, so `c` survives. In
// `concurrent(1)` the whole construct is given up: the skip stops before `)`, the file loop
// reports and passes it, and `{ a: f() }` is then read as a record.
TEST(ParserConcurrent, ArmRecovery) {
  expect_cases({
      {"concurrent {\n  a: f()\n  b g()\n  c: h()\n}", V511, "Concurrent(a: Call(f, []); c: Call(h, []))",
       {"QRN2001 26..27 expected `:`"}},
      {"concurrent { a: f() b: g() }", V511, "Concurrent(a: Call(f, []))",
       {"QRN2001 20..21 expected a statement separator"}},
      {"concurrent { ) }", V511, "Concurrent()",
       {"QRN2001 13..14 expected an arm name", "QRN2001 13..14 expected a concurrent arm",
        "QRN2001 0..16 `concurrent` requires at least one arm"}},
      {"concurrent(1) { a: f() }", V511, "Record{a: Call(f, [])}",
       {"QRN2001 11..12 expected `timeout`", "QRN2001 12..13 expected an expression",
        "QRN2001 12..13 expected a statement"}},
      {"concurrent { a: f() } else 0", V511, "",
       {"QRN2005 22..26 `else` requires the `concurrent(timeout: ...)` form", "QRN2001 27..28 expected `{`"}},
  });
}

}  // namespace
}  // namespace quarn::parser
