// Type syntax and pattern syntax, with their language-line differences.
#include <gtest/gtest.h>

#include "parse_support.h"

namespace quarn::parser {
namespace {

using namespace testing;
using namespace syntax;

// statements_test.cpp holds its own copy of this text, so a change of wording has to be made in
// both places.
const std::string kNone = "`None` is the Option constructor (\u00a722.1) and cannot be a binding name";
// The report marks the bound name and not the whole alternative: in `let Some(x) | None = v` it is
// `x` at 9..10.
const std::string kOrBinds = "an or-pattern alternative must not bind names (`_` is allowed)";
// Reported once for each rest after the first, over the dots and the name together: `..d` gives
// 34..37.
const std::string kTwoRests =
    "a list pattern takes at most one rest `..`; bind the rest to a name and test it in a guard (`case [x, ..rest] if …`)";

// What follows the `)` decides the meaning of a parenthesised type. With `->` it is a parameter
// list, without it a single type in parentheses is just that type, and `()` alone is the unit
// type. Arrows nest to the right, and a parameter list may end in a comma, so `(int,) -> int` has
// one parameter. A qualified name has to be complete before its type arguments: in `A<B>.C` the
// type ends at `>`, and the dot at 13 lacks a separator.
TEST(ParserTypes, Forms) {
  expect_cases({
      {"type T = int | string | null", V511, "TypeAlias(T = Union(int | string | Lit(null)))"},
      {"type T = (int | string)", V511, "TypeAlias(T = Union(int | string))"},
      {"type T = Map<string, Array<int>>", V511, "TypeAlias(T = Map<string, Array<int>>)"},
      {"type T = (int, string) -> bool", V511, "TypeAlias(T = Fn(int, string) -> bool)"},
      {"type T = (...int) -> int", V511, "TypeAlias(T = Fn(...int) -> int)"},
      {"type T = () -> Unit", V511, "TypeAlias(T = Fn() -> Unit)"},
      {"type T = ((int) -> int) -> (int,) -> int", V511, "TypeAlias(T = Fn(Fn(int) -> int) -> Fn(int) -> int)"},
      {"type T = ()", V511, "TypeAlias(T = ())"},
      {"type T = (int)", V511, "TypeAlias(T = int)"},
      {"type T = { type: string, x: int }", V52, "TypeAlias(T = {type: string, x: int})"},
      {"type T = \"a\" | 1 | 2.5 | true | false | null", V511,
       "TypeAlias(T = Union(Lit(\"a\") | Lit(1) | Lit(2.5) | Lit(true) | Lit(false) | Lit(null)))"},
      {"type T = json.Value<int>", V52, "TypeAlias(T = json.Value<int>)"},
      {"type T = A<B>.C", V52, "TypeAlias(T = A<B>)", {"QRN2001 13..14 expected a statement separator"}},
  });
}

// Most of these drop the alias, and a closer left behind is then reported twice, as in any
// stray-closer case. An empty record type and an interpolated literal are reported but kept. Type
// arguments, unlike parameter lists, take no trailing comma: in `Array<int,>` a type is expected
// at the `>`, 19..20. Qualified names start with 5.2, so on 5.1 the alias ends at `json`. Negative
// numbers and durations are no literal types.
TEST(ParserTypes, Errors) {
  expect_cases({
      // Parameter names are not part of function types.
      {"type T = (a: int) -> int", V511, "",
       {"QRN2001 11..12 expected `)`", "QRN2001 16..17 expected an expression", "QRN2001 16..17 expected a statement",
        "QRN2001 18..20 expected an expression"}},
      // A comma list without `->` fails at the comma.
      {"type T = (int, string)", V511, "",
       {"QRN2001 13..14 expected `)`", "QRN2001 21..22 expected an expression", "QRN2001 21..22 expected a statement"}},
      {"type T = json.Value<int>", V51, "TypeAlias(T = json)", {"QRN2001 13..14 expected a statement separator"}},
      {"type T = json.", V52, "", {"QRN2001 14..14 expected an exported type name"}},
      {"type T = { type: string }", V51, "",
       {"QRN2001 11..15 expected a field name", "QRN2001 24..25 expected an expression",
        "QRN2001 24..25 expected a statement"}},
      // An empty record type is reported and still built.
      {"type T = {}", V511, "TypeAlias(T = {})", {"QRN2001 9..11 a record type requires at least one field"}},
      {"type T = \"a{b}\"", V511, "TypeAlias(T = Lit(\"a{b}\"))",
       {"QRN2001 9..15 a literal type cannot contain interpolation"}},
      {"type T = -1", V511, "", {"QRN2001 9..10 expected a type"}},
      {"type T = 5s", V511, "", {"QRN2001 9..11 expected a type"}},
      {"type T = Array<>", V511, "", {"QRN2001 15..16 expected a type"}},
      {"type T = Array<int,>", V511, "", {"QRN2001 19..20 expected a type"}},
      {"type T = Array<int", V511, "", {"QRN2001 18..18 expected `>`"}},
      {"type T = int |", V511, "", {"QRN2001 14..14 expected a type"}},
  });
}

// Parentheses vanish from the tree but stay in the span, so the union covers `( int | string )`
// while its members cover their own text alone.
TEST(ParserTypes, SpansCoverParentheses) {
  std::string_view src = "type T = ( int | string )";
  ParseOutput out = parse_at(src, V511);
  const Type& ty = out.program.items[0].kind.get<StmtKind::TypeAlias>().value.ty;
  EXPECT_EQ(text_of(src, ty.span), "( int | string )");
  const auto& members = ty.kind.get<TypeKind::Union>().value;
  EXPECT_EQ(text_of(src, members[1].span), "string");

  // A function type runs from the `(` of its parameters to the end of its result, and the result's
  // span begins after the arrow.
  std::string_view fn = "type F = (int) -> { a: int }";
  ParseOutput f = parse_at(fn, V511);
  const Type& fty = f.program.items[0].kind.get<StmtKind::TypeAlias>().value.ty;
  EXPECT_EQ(text_of(fn, fty.span), "(int) -> { a: int }");
  EXPECT_EQ(text_of(fn, fty.kind.get<TypeKind::Function>().ret->span), "{ a: int }");
}

// Inside a record pattern a bare field name binds that name, and `y: 0` matches the field against
// a constant. `None` is a constructor pattern, while lower-case `none` is an ordinary binding.
// Range bounds may be arithmetic, so `N + 1 ..< M` is a range over two expressions. Rests after
// the first are reported and left out of the tree. In the last case `(x)` is no pattern: the arm
// is dropped, which leaves the `match` without arms and brings the second report over its braces,
// 8..25.
TEST(ParserPatterns, Forms) {
  expect_cases({
      {"let [first, .. rest] = xs\nlet [..] = xs\nlet [.., last] = xs", V511,
       "Let([first, ..rest] = xs); Let([..] = xs); Let([.., last] = xs)"},
      // A list keeps its first rest: where a second would split it is not
      // decidable.
      {"let [a, .., b, ..] = xs\nlet [..c, ..d, ..e] = xs", V511, "Let([a, .., b] = xs); Let([..c] = xs)",
       {"QRN2001 15..17 " + kTwoRests, "QRN2001 34..37 " + kTwoRests, "QRN2001 39..42 " + kTwoRests}},
      {"let { x, y: 0 } = p", V511, "Let({x, y: Lit(0)} = p)"},
      {"let { type: t } = p", V52, "Let({type: t} = p)"},
      {"let Point { x, y } = p", V54, "Let(Point{x, y} = p)"},
      {"let Pair(a, [b, ..],) = p", V511, "Let(Pair(a, [b, ..]) = p)"},
      {"let None = v\nlet none = v", V511, "Let(None() = v); Let(none = v)"},
      {"let _ = v", V511, "Let(_ = v)"},
      {"match v { case x: int => x }", V511, "Match(v; case Typed(x, int) => x)"},
      {"match v { case 1..10 => a\ncase 0..<n => b\ncase -1..5 => c }", V511,
       "Match(v; case Range(1..10) => a; case Range(0..<n) => b; case Range(Unary(Minus, 1)..5) => c)"},
      {"match v { case N + 1 ..< M => a }", V511, "Match(v; case Range(Binary(Add, N, 1)..<M) => a)"},
      {"match v { case \"a\" => 1\ncase true => 2\ncase null => 3\ncase 2.5 => 4 }", V511,
       "Match(v; case Lit(\"a\") => 1; case Lit(true) => 2; case Lit(null) => 3; case Lit(2.5) => 4)"},
      {"let () = f()", V511, "Let(Lit(()) = Call(f, []))"},
      // Constant patterns never start a lambda, so the arm's `=>` stays the
      // arm's.
      {"match v { case () => 4 }", V511, "Match(v; case Lit(()) => 4)"},
      {"match v { case (x) => 4 }", V511, "Match(v)",
       {"QRN2001 15..18 expected a pattern", "QRN2001 8..25 `match` requires at least one `case`"}},
  });
}

// Three stages of one syntax. On 5.1 there are no or-patterns, so `|` at 12 stands where `=` is
// expected. On 5.2 and 5.3 they parse, but an alternative that binds is reported. On 5.4 binding
// is accepted. The tree is the same with or without the report. `None` and `_` bind nothing and
// never trigger it. In a `case`, a line that starts with `|` continues the pattern before it.
TEST(ParserPatterns, OrPatternsByLine) {
  expect_cases({
      {"let Some(x) | None = v", V53, "Let(Or(Some(x) | None()) = v)", {"QRN2006 9..10 " + kOrBinds}},
      {"let Some(x) | None = v", V54, "Let(Or(Some(x) | None()) = v)"},
      // One report per or-pattern, at the first alternative that binds.
      {"let _ | Some(x) | Ok(y) = v", V52, "Let(Or(_ | Some(x) | Ok(y)) = v)", {"QRN2006 13..14 " + kOrBinds}},
      {"match v { case 1 | 2 | 3 => a }", V52, "Match(v; case Or(Lit(1) | Lit(2) | Lit(3)) => a)"},
      // On 5.1 the first `|` ends the pattern.
      {"let Some(x) | None = v", V51, "", {"QRN2001 12..13 expected `=`"}},
      {"match v {\n  case 1\n    | 2 => a\n}", V52, "Match(v; case Or(Lit(1) | Lit(2)) => a)"},
  });
}

// On 5.3 `Point` is read as a complete binding name, so the `{` at 10..11 stands where `=` is
// expected. V511 accepts the form, which places it after 5.4 and not between 5.1 and 5.2.
TEST(ParserPatterns, NominalRecordsFrom54) {
  expect_cases({
      {"let Point { x, y } = p", V53, "", {"QRN2001 10..11 expected `=`"}},
      {"match p { case Point { x: 0, y } => y }", V511, "Match(p; case Point{x: Lit(0), y} => y)"},
  });
}

// For `-1` and `N + 1` the report covers the whole expression, 4..6 and 4..9, because the parser
// has to read it to the end to learn whether a range follows; `-1..5` is a valid pattern. Reserved
// names and empty records are reported and kept, while a broken structure drops the `let`. After
// such a drop the leftover closer and the `=` behind it are reported too, which explains the four
// lines for `let [a b] = v`.
TEST(ParserPatterns, Errors) {
  expect_cases({
      {"let -1 = v", V511, "", {"QRN2001 4..6 expected a pattern"}},
      {"let N + 1 = v", V511, "", {"QRN2001 4..9 expected a pattern"}},
      {"let 3s = v", V511, "", {"QRN2001 4..6 a duration literal is valid only in `concurrent(timeout: ...)`"}},
      {"let None: int = v", V511, "Let(Typed(None, int) = v)", {"QRN2012 4..8 " + kNone}},
      {"let { None } = v", V511, "Let({None} = v)", {"QRN2012 6..10 " + kNone}},
      {"let {} = v", V511, "Let({} = v)", {"QRN2001 4..6 a record pattern requires at least one field"}},
      {"let { type: t } = p", V51, "",
       {"QRN2001 6..10 expected a field name", "QRN2001 14..15 expected an expression",
        "QRN2001 14..15 expected a statement", "QRN2001 16..17 expected an expression"}},
      {"let [a b] = v", V511, "",
       {"QRN2001 7..8 expected `]`", "QRN2001 8..9 expected an expression", "QRN2001 8..9 expected a statement",
        "QRN2001 10..11 expected an expression"}},
      {"let f(x = v", V511, "", {"QRN2001 8..9 expected `)`"}},
  });
}

}  // namespace
}  // namespace quarn::parser
