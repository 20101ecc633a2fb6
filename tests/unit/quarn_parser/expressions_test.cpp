// Expressions: precedence and associativity, ranges, prefix operators, and
// the primary and postfix forms with their language-line differences.
#include <gtest/gtest.h>

#include "parse_support.h"

namespace quarn::parser {
namespace {

using namespace testing;
using namespace syntax;

// The named texts are the fixed part of an expected diagnostic line; a row puts the code and the
// byte range in front, as in `QRN2001 3..5 ` for a range operator that starts at byte 3 and ends
// before byte 5.
const std::string kRangeEnd = "expected a range endpoint after `..`, e.g. `1..5`";
const std::string kTilde = "reserved operator `~`: Quarn has no bitwise operations";
const std::string kComma = "parentheses group a single expression; `(a, b)` comma lists are not Quarn syntax";
// Appended straight after kComma in the same expected line, so it begins with a space. It is extra
// text on the comma report, not a diagnostic of its own.
const std::string kTypeArgsNote =
    " [note: Quarn infers type arguments \u2014 drop the explicit `<\u2026>`, e.g. `Array.of(\u2026)`]";
// One text covers both ways to break the rule: a spread after a field, and a second spread after a
// first.
const std::string kSpread = "a record spread `...` must be the FIRST element and appear at most once";

TEST(ParserPrecedence, WorkedExamples) {
  // A row holds the source, the language line, the expected tree and, where something is reported,
  // the diagnostics in order. In `1..n + 1 by 2` the end takes in the whole sum `n + 1` before
  // `by` is read as the step.
  expect_cases({
      {"a + b * c", V511, "Binary(Add, a, Binary(Mul, b, c))"},
      {"a - b - c", V511, "Binary(Sub, Binary(Sub, a, b), c)"},
      {"x |> f |> g", V511, "Pipe(Pipe(x, f), g)"},
      {"f >> g >> h", V511, "Compose(f, Compose(g, h))"},
      {"x |> f >> g", V511, "Pipe(x, Compose(f, g))"},
      {"a ?? b || c", V511, "Binary(Coalesce, a, Binary(Or, b, c))"},
      {"a ?? b ?? c", V511, "Binary(Coalesce, Binary(Coalesce, a, b), c)"},
      {"a || b && c", V511, "Binary(Or, a, Binary(And, b, c))"},
      {"x in 1..10", V511, "Binary(In, x, Range(1, 10))"},
      {"1..n + 1 by 2", V511, "Range(1, Binary(Add, n, 1), by 2)"},
      {"a..b == c", V511, "Binary(Eq, Range(a, b), c)"},
      {"-x ** 2", V511, "Unary(Minus, Binary(Pow, x, 2))"},
      {"2 * x ** 2", V511, "Binary(Mul, 2, Binary(Pow, x, 2))"},
      // Comparisons chain without complaint.
      {"a < b < c", V511, "Binary(Lt, Binary(Lt, a, b), c)"},
      {"a == b != c", V511, "Binary(Ne, Binary(Eq, a, b), c)"},
      {"a <= b >= c > d", V511, "Binary(Gt, Binary(Ge, Binary(Le, a, b), c), d)"},
      {"a % b / c * d", V511, "Binary(Mul, Binary(Div, Binary(Rem, a, b), c), d)"},
      {"0..<n by 2", V511, "Range(0, n, excl, by 2)"},
      {"a..b..c", V511, "Range(Range(a, b), c)"},
  });
}

// A prefix minus sits between `**` and `*`: `-2 ** 2` negates the power, while `-a * b` multiplies
// the negated a. On the right of `**` it is accepted as an operand, so `2 ** -1` needs no
// parentheses.
TEST(ParserPrecedence, PrefixOperators) {
  // In the three-line row the line starting with `+x` is a statement of its own, so the newline
  // wins over reading `+` as a continuation of `!!b`. The lone `-` is reported at 1..1, an empty
  // range at the end of the one-byte source.
  expect_cases({
      {"-2 ** 2", V511, "Unary(Minus, Binary(Pow, 2, 2))"},
      {"2 ** -1", V511, "Binary(Pow, 2, Unary(Minus, 1))"},
      {"2 ** 3 ** 2", V511, "Binary(Pow, 2, Binary(Pow, 3, 2))"},
      {"-a * b", V511, "Binary(Mul, Unary(Minus, a), b)"},
      {"-f(x).y", V511, "Unary(Minus, Member(Call(f, [x]), y))"},
      {"- -x\n!!b\n+x", V511, "Unary(Minus, Unary(Minus, x)); Unary(Not, Unary(Not, b)); Unary(Plus, x)"},
      {"x.y ** 2", V511, "Binary(Pow, Member(x, y), 2)"},
      {"(x ** 2).y", V511, "Member(Paren(Binary(Pow, x, 2)), y)"},
      // `~` is reported and skipped; two give two reports.
      {"~x", V511, "x", {"QRN2013 0..1 " + kTilde}},
      {"~-x", V511, "Unary(Minus, x)", {"QRN2013 0..1 " + kTilde}},
      {"~~x", V511, "x", {"QRN2013 0..1 " + kTilde, "QRN2013 1..2 " + kTilde}},
      {"-", V511, "", {"QRN2001 1..1 expected an expression"}},
  });
}

// The end of a range is missing only when the next token cannot begin an expression. `0..match`
// therefore gets no endpoint report: `match` is taken as the end and fails at the end of the
// source, which drops that statement, whereas `0..let` keeps its range and leaves `let` to the
// separator check.
TEST(ParserPrecedence, RangesAndPipes) {
  // A missing end is reported at the operator, not at the gap after it: in `f(0..)` that is 3..5,
  // and in `0..<` it is 1..4 because the `<` belongs to the operator.
  expect_cases({
      {"1..10 by 2", V511, "Range(1, 10, by 2)"},
      // `by` anywhere else ends the expression.
      {"x by 2", V511, "x", {"QRN2001 2..4 expected a statement separator"}},
      // A missing end is reported once; the start stands in for it.
      {"f(0..)", V511, "Call(f, [Range(0, 0)])", {"QRN2001 3..5 " + kRangeEnd}},
      {"0..<", V511, "Range(0, 0, excl)", {"QRN2001 1..4 " + kRangeEnd}},
      {"xs[1..]", V511, "Index(xs, Range(1, 1))", {"QRN2001 4..6 " + kRangeEnd}},
      {"[0.., 9]", V511, "[Range(0, 0), 9]", {"QRN2001 2..4 " + kRangeEnd}},
      {"a.. by 2", V511, "Range(a, a, by 2)", {"QRN2001 1..3 " + kRangeEnd}},
      {"0..if c { 1 } else { 2 }", V511, "Range(0, If(c, Block[tail=1], Block[tail=2]))"},
      {"0..true\n0..match", V511, "Range(0, true)", {"QRN2001 16..16 expected an expression"}},
      {"0..let", V511, "Range(0, 0)", {"QRN2001 1..3 " + kRangeEnd, "QRN2001 3..6 expected a statement separator"}},
      // The block after `0..` is the range's end, so the `for` has none.
      {"for i in 0.. {\n}", V511, "", {"QRN2001 16..16 expected `{`"}},
      {"xs |> .len", V511, "Pipe(xs, .len)"},
      {"xs |> .type", V511, "", {"QRN2001 7..11 expected a field name"}},
      {"x |> f(_, 1) |> .y", V511, "Pipe(Pipe(x, Call(f, [_, 1])), .y)"},
  });
  // The tree text shows the same `0` twice, so this part looks at the nodes themselves. The
  // references below point into `out`, which has to stay alive while they are used.
  std::string_view src = "f(0..)";
  ParseOutput out = parse_at(src, V511);
  const Expr& call = out.program.items[0].kind.get<StmtKind::Expr>().value;
  const Expr& range = call.kind.get<ExprKind::Call>().args[0].get<CallArg::Positional>().value;
  EXPECT_EQ(text_of(src, range.span), "0..");
  const auto& r = range.kind.get<ExprKind::Range>();
  // Compares the two endpoint expressions, not the handles that hold them.
  EXPECT_EQ(*r.lo, *r.hi);
}

// What follows the closing parenthesis decides the reading. `(1: int) => 1` is taken as a lambda
// because of its `=>`, so the complaint is about a parameter name at 1..2; the skip then stops at
// the `)`, which is reported twice, and the `=>` left behind is reported last.
TEST(ParserPrimary, LambdasAndParentheses) {
  // A comma list keeps its first expression and is reported once, at the first comma. The rest is
  // skipped up to the matching `)`, past nested groups, so `(a, (b, c), [d]) + 1` still yields the
  // addition.
  expect_cases({
      {"x => x + 1", V511, "Lambda([x], Binary(Add, x, 1))"},
      {"(x, y: int,) => x", V511, "Lambda([x, y: int], x)"},
      {"() => 1", V511, "Lambda([], 1)"},
      {"f((a, b) => a + b, x => x)", V511, "Call(f, [Lambda([a, b], Binary(Add, a, b)), Lambda([x], x)])"},
      {"()", V511, "()"},
      {"(e)", V511, "Paren(e)"},
      {"(a, b)", V511, "Paren(a)", {"QRN2001 2..3 " + kComma}},
      {"(a, (b, c), [d]) + 1", V511, "Binary(Add, Paren(a), 1)", {"QRN2001 2..3 " + kComma}},
      {"(a", V511, "", {"QRN2001 2..2 expected `)`"}},
      {"(1: int) => 1", V511, "",
       {"QRN2001 1..2 expected a parameter name", "QRN2001 7..8 expected an expression",
        "QRN2001 7..8 expected a statement", "QRN2001 9..11 expected an expression"}},
  });
}

// On 5.4 the angles are type arguments only when the `(` touches the `>` and the callee is a name
// or member path. With a space, as in `f<int> (x)`, or after a call, as in `f(x)<int>(y)`, they
// remain comparisons.
TEST(ParserPrimary, ExplicitTypeArguments) {
  // Before 5.4, `f<int>(a, b)` compares f, int and the group `(a, b)`, so it fails at the comma at
  // 8..9 and carries the note. `f<int>(a)` has no comma and parses as comparisons with no report.
  expect_cases({
      // Before 5.4 the angles are comparisons; the hint names the cause.
      {"f<int>(a, b)", V51, "Binary(Gt, Binary(Lt, f, int), Paren(a))", {"QRN2001 8..9 " + kComma + kTypeArgsNote}},
      {"f<int>(a)", V51, "Binary(Gt, Binary(Lt, f, int), Paren(a))"},
      {"f<int>(a, b)", V53, "Binary(Gt, Binary(Lt, f, int), Paren(a))", {"QRN2001 8..9 " + kComma + kTypeArgsNote}},
      {"f<int>(x)", V54, "Call(f<int>, [x])"},
      {"f<int> (x)", V54, "Binary(Gt, Binary(Lt, f, int), Paren(x))"},
      {"f<Array<int>>(x)", V54, "Call(f<Array<int>>, [x])"},
      {"Array.of<string>(a, b)", V54, "Call(Member(Array, of)<string>, [a, b])"},
      {"id<Map<string, int>>(m)", V54, "Call(id<Map<string, int>>, [m])"},
      {"f<(int) -> int, { a: int }>(g)", V54, "Call(f<Fn(int) -> int, {a: int}>, [g])"},
      {"f(x)<int>(y)", V54, "Binary(Gt, Binary(Lt, Call(f, [x]), int), Paren(y))"},
      {"a < b", V54, "Binary(Lt, a, b)"},
      {"a < b > (c)", V54, "Binary(Gt, Binary(Lt, a, b), Paren(c))"},
      {"f<>(x)", V54, "", {"QRN2001 2..3 expected an expression"}},
  });
}

// A field name followed by `:` makes the braces a record; otherwise they are a block, including
// `{}` and `{ ...r }`. An error inside a block leaves an empty block in the tree, but one inside a
// record drops the statement, and its `}` is then reported twice.
TEST(ParserPrimary, RecordLiteralsAndBlocks) {
  expect_cases({
      {"{ x: 1 }", V511, "Record{x: 1}"},
      {"{ x: 1, y: f(2), }", V511, "Record{x: 1, y: Call(f, [2])}"},
      {"{ x }", V511, "Block[tail=x]"},
      {"{}", V511, "Block[]"},
      {"{ type: 1 }", V51, "Block[]", {"QRN2001 6..7 expected a type name"}},
      {"{ type: 1 }", V52, "Record{type: 1}"},
      {"{ ...r }", V511, "Block[]", {"QRN2001 2..5 expected an expression"}},
      {"{ x: 1 y: 2 }", V511, "",
       {"QRN2001 7..8 expected `}`", "QRN2001 12..13 expected an expression", "QRN2001 12..13 expected a statement"}},
  });
}

// Non-empty field braces after an expression form an update on every line tested here. Empty
// braces and a leading spread need 5.4, and the empty form is refused after a member such as
// `a.B`.
TEST(ParserPostfix, ConstructionAndUpdate) {
  // On 5.4 the condition in `if ready {} else {}` consumes `ready {}`, so the parser wants the
  // body's `{` where `else` stands, at 12..16. On 5.3 the same braces are the body.
  expect_cases({
      {"p { x: 1 }", V511, "Update(p, {x: 1})"},
      {"a.B { x: 1 }", V511, "Update(Member(a, B), {x: 1})"},
      {"f() { type: 1 }", V52, "Update(Call(f, []), {type: 1})"},
      {"User {}", V54, "Update(User, {})"},
      {"User {}", V53, "User", {"QRN2001 5..6 expected a statement separator"}},
      {"a.B {}", V54, "Member(a, B)", {"QRN2001 4..5 expected a statement separator"}},
      {"User { ...u, age: 3 }", V54, "Update(User, ...u, {age: 3})"},
      {"User { ...u }", V54, "Update(User, ...u, {})"},
      {"User { ...u }", V53, "User", {"QRN2001 5..6 expected a statement separator"}},
      {"User { age: 3, ...u }", V54, "",
       {"QRN2001 15..18 " + kSpread, "QRN2001 20..21 expected an expression", "QRN2001 20..21 expected a statement"}},
      {"User { ...a, ...b }", V54, "",
       {"QRN2001 13..16 " + kSpread, "QRN2001 18..19 expected an expression", "QRN2001 18..19 expected a statement"}},
      {"User { ...u x: 1 }", V54, "",
       {"QRN2001 12..13 expected `,` or `}`", "QRN2001 17..18 expected an expression",
        "QRN2001 17..18 expected a statement"}},
      // A condition ending in a bare name takes `{}` as an empty construction.
      {"if ready {} else {}", V54, "", {"QRN2001 12..16 expected `{`"}},
      {"if ready {} else {}", V53, "If(ready, Block[], Block[])"},
  });
}

// Postfix forms wrap outward from left to right: `a.b?.c?` is a member, then an optional access,
// then a try around both. They also apply to a whole `if` expression, not just to its last block.
TEST(ParserPostfix, MembersCallsAndTry) {
  // Keywords are accepted as member names from 5.2, yet not as argument names, so `f(type: 1)`
  // fails at 2..6 even there.
  expect_cases({
      {"a.b?.c?", V511, "Try(OptionalAccess(Member(a, b), c))"},
      {"x.type\nx?.match", V52, "Member(x, type); OptionalAccess(x, match)"},
      {"x.type", V51, "", {"QRN2001 2..6 expected a member name"}},
      {"xs[i][j]?", V511, "Try(Index(Index(xs, i), j))"},
      {"f(a, name: 1, ...rest)", V511, "Call(f, [a, name: 1, ...rest])"},
      {"f(x: 1)\nf(a,)", V511, "Call(f, [x: 1]); Call(f, [a])"},
      // Argument names are identifiers on every line.
      {"f(type: 1)", V52, "",
       {"QRN2001 2..6 expected an expression", "QRN2001 9..10 expected an expression",
        "QRN2001 9..10 expected a statement"}},
      {"_ |> f(_, 1)", V511, "Pipe(_, Call(f, [_, 1]))"},
      {"if c { a } else { b }.len()", V511, "Call(Member(If(c, Block[tail=a], Block[tail=b]), len), [])"},
      {"f(a b)", V511, "",
       {"QRN2001 4..5 expected `)`", "QRN2001 5..6 expected an expression", "QRN2001 5..6 expected a statement"}},
  });
}

TEST(ParserPrimary, LiteralsAndContextualWords) {
  // `5s` gives one report and `f(10ms)` three, because the skip after the failure stops at the
  // unmatched `)`, which is then reported twice.
  expect_cases({
      {"1\n2.5\ntrue\nfalse\nnull\n_\nname", V511, "1; 2.5; true; false; null; _; name"},
      {"5s", V511, "", {"QRN2001 0..2 a duration literal is valid only in `concurrent(timeout: ...)`"}},
      {"f(10ms)", V511, "",
       {"QRN2001 2..6 a duration literal is valid only in `concurrent(timeout: ...)`",
        "QRN2001 6..7 expected an expression", "QRN2001 6..7 expected a statement"}},
      {"loop {}", V53, "loop", {"QRN2001 5..6 expected a statement separator"}},
      {"loop {}\nloop 'l {}", V54, "Loop(Block[]); Loop('l, Block[])"},
      {"loop + 1\nset(x)\nmap.get(k)", V54, "Binary(Add, loop, 1); Call(set, [x]); Call(Member(map, get), [k])"},
      {"set {}", V53, "set", {"QRN2001 4..5 expected a statement separator"}},
      {"let", V511, "", {"QRN2001 3..3 expected an expression"}},
      {"'l", V511, "", {"QRN2001 0..2 expected an expression"}},
      {"else", V511, "", {"QRN2001 0..4 expected an expression"}},
  });
}

// Checks that each operator node covers exactly its operands and its own sign, walking inward from
// the sum. The minus belongs to the unary node's span but not to the power inside it, and a
// parenthesised operand includes its parentheses.
TEST(ParserExpressions, SpansOfOperatorNodes) {
  std::string_view src = "-a.b(c) ** 2 + (d)";
  ParseOutput out = parse_at(src, V511);
  const Expr& sum = out.program.items[0].kind.get<StmtKind::Expr>().value;
  EXPECT_EQ(text_of(src, sum.span), src);
  const auto& add = sum.kind.get<ExprKind::Binary>();
  EXPECT_EQ(text_of(src, add.lhs->span), "-a.b(c) ** 2");
  const Expr& pow = *add.lhs->kind.get<ExprKind::Unary>().operand;
  EXPECT_EQ(text_of(src, pow.span), "a.b(c) ** 2");
  const Expr& call = *pow.kind.get<ExprKind::Binary>().lhs;
  EXPECT_EQ(text_of(src, call.span), "a.b(c)");
  EXPECT_EQ(text_of(src, add.rhs->span), "(d)");
}

}  // namespace
}  // namespace quarn::parser
