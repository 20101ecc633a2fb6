// String and template literals with the tag registry, arrays, `set` and
// `map` literals, and comprehensions.
#include <gtest/gtest.h>

#include "parse_support.h"

namespace quarn::parser {
namespace {

using namespace testing;
using namespace syntax;

// Needs a first item that is an expression statement; neither the index nor the kind is checked
// here. The reference points into `out`, so callers keep the ParseOutput in a named variable for
// as long as they use the result.
const Expr& first_expr(const ParseOutput& out) { return out.program.items[0].kind.get<StmtKind::Expr>().value; }

// The literal splits into three parts: text, interpolation, text. The blanks beside the braces
// belong to the text parts. The literal's span takes in the tag and both quotes and equals the
// span of the expression around it.
TEST(ParserStrings, TagsAndParts) {
  std::string_view src = "sql\"select {id} from t\"";
  ParseOutput out = parse_at(src, V511);
  EXPECT_TRUE(out.diagnostics.empty());
  const Expr& e = first_expr(out);
  const StringLit& lit = e.kind.get<ExprKind::String>().value;
  // Fatal, because the tag is dereferenced on the next line. The count of parts below is fatal for
  // the same reason, ahead of the indexed access.
  ASSERT_TRUE(lit.tag);
  EXPECT_EQ(text_of(src, *lit.tag), "sql");
  EXPECT_FALSE(lit.multiline);
  EXPECT_EQ(lit.span, e.span);
  EXPECT_EQ(text_of(src, lit.span), src);
  ASSERT_EQ(lit.parts.size(), 3u);
  EXPECT_EQ(text_of(src, lit.parts[0].get<StringPart::Text>().value), "select ");
  EXPECT_EQ(text_of(src, lit.parts[1].get<StringPart::Interpolation>().value.span), "id");
  EXPECT_EQ(text_of(src, lit.parts[2].get<StringPart::Text>().value), " from t");

  // These three tags are accepted on 5.1 already; `sql`, the fourth in the registry, is covered by
  // the literal above.
  for (std::string_view tag : {"p", "r", "sh"}) {
    std::string text = std::string(tag) + "\"x\"";
    EXPECT_TRUE(parse_at(text, V51).diagnostics.empty()) << text;
  }

  // An unknown tag is reported on the tag alone, 0..4, and the literal keeps it, so later stages
  // can still see what was written.
  std::string_view html = "html\"<p>{x}</p>\"";
  ParseOutput bad = parse_at(html, V511);
  EXPECT_EQ(diag_lines(bad.diagnostics),
            (std::vector<std::string>{
                "QRN2002 0..4 unknown template tag `html`; the v5.1 registry is `p`, `r`, `sh`, `sql`"}));
  const StringLit& kept = first_expr(bad).kind.get<ExprKind::String>().value;
  ASSERT_TRUE(kept.tag);
  EXPECT_EQ(text_of(html, *kept.tag), "html");
  // Tags compare byte for byte.
  EXPECT_EQ(parse_at("SQL\"x\"", V511).diagnostics.size(), 1u);
}

// Tagged triple-quoted literals work as call arguments, and interpolations split their text as
// they do in a single-line literal.
TEST(ParserStrings, MultilineAndEmpty) {
  std::string_view src = "f(r\"\"\"\n  a{b}\n  \"\"\")";
  ParseOutput out = parse_at(src, V511);
  EXPECT_TRUE(out.diagnostics.empty());
  const Expr& arg = first_expr(out).kind.get<ExprKind::Call>().args[0].get<CallArg::Positional>().value;
  const StringLit& lit = arg.kind.get<ExprKind::String>().value;
  EXPECT_TRUE(lit.multiline);
  EXPECT_EQ(text_of(src, *lit.tag), "r");
  EXPECT_EQ(lit.parts.size(), 3u);

  // An empty literal has no parts at all, not one empty text part, so code that walks the parts
  // has to accept an empty list.
  ParseOutput empty = parse_at("\"\"", V511);
  const StringLit& e = first_expr(empty).kind.get<ExprKind::String>().value;
  EXPECT_FALSE(e.tag);
  EXPECT_TRUE(e.parts.empty());

  // A failing literal has to be left at its own closing quote, not at the nearest brace. In the
  // fourth case the literal takes 4 characters and the newline one, so `let x = 1 +` starts at 5
  // and its missing operand is reported at 16: parsing is back to normal after the literal. In the
  // fifth, the `)` at 7 fails the inner literal, and the later `{}` of the outer one must not add
  // a second report.
  expect_cases({
      {"\"outer {\"inner {x}\"} done\"", V511, "\"outer {\"inner {x}\"} done\""},
      // The interpolation's end is missing after `b`: the literal fails and
      // is dropped whole, so its remaining tokens report nothing more.
      {"\"a{b c}d\"", V511, "", {"QRN2001 5..6 expected `}`"}},
      {"\"{}\"", V511, "", {"QRN2001 2..3 expected an expression"}},
      {"\"{}\"\nlet x = 1 +", V511, "", {"QRN2001 2..3 expected an expression", "QRN2001 16..16 expected an expression"}},
      // A failure in a literal nested in an interpolation drops both literals.
      {"\"x{f(\"{)}\")}y{}\" + 1", V511, "", {"QRN2001 7..8 expected an expression"}},
      {"\"\"\"\n  {}\n  \"\"\"", V511, "", {"QRN2001 7..8 expected an expression"}},
  });
}

TEST(ParserStrings, ContentOtherThanTextIsReported) {
  // The lexer never produces this; a token list from elsewhere might.
  std::string_view src = "\"x\"";
  // The spans cover `"x"` without gaps, with an identifier token where the text token should be.
  // The list ends in an empty `Eof` token at 3..3.
  std::vector<Token> tokens = {
      Token{TokenKind::string_start(false, false), diag::Span{diag::FileId{0}, 0, 1}},
      Token{TokenKind(TokenTag::Ident), diag::Span{diag::FileId{0}, 1, 2}},
      Token{TokenKind(TokenTag::StringEnd), diag::Span{diag::FileId{0}, 2, 3}},
      Token{TokenKind(TokenTag::Eof), diag::Span{diag::FileId{0}, 3, 3}},
  };
  // This entry point takes finished tokens, so the lexer has no chance to turn the `x` into text.
  // Only the first diagnostic is compared; what recovery adds after it is left open.
  ParseOutput out = parse_layout_tokens(diag::FileId{0}, src, tokens, V511);
  ASSERT_FALSE(out.diagnostics.empty());
  EXPECT_EQ(diag_line(out.diagnostics[0]), "QRN2001 1..2 expected string content");
}

// Trailing commas and spreads are accepted, and newlines between the brackets do not act as
// separators. After the missing comma in `[1 2]` the array is dropped and its `]` at 4 is left
// over, which brings the usual two reports for a stray closer. A lambda body stops at the comma,
// so two lambdas make two elements.
TEST(ParserCollections, Arrays) {
  expect_cases({
      {"[1, ...xs, 2,]", V511, "[1, ...xs, 2]"},
      {"[]", V511, "[]"},
      {"[\n  1,\n  2\n]", V511, "[1, 2]"},
      {"[1 2]", V511, "", {"QRN2001 3..4 expected `]`", "QRN2001 4..5 expected an expression",
                           "QRN2001 4..5 expected a statement"}},
      {"[x => x, (a, b) => a]", V511, "[Lambda([x], x), Lambda([a, b], a)]"},
  });
}

// The first `=>` at clause level introduces the body. If an iterable could start a lambda, `xs =>
// x` would be swallowed as one and no body would remain; the same goes for `(xs) => x` and for the
// filter `ok => x`. After that arrow a lambda is allowed again, so `fs => x => x` has the body
// `Lambda([x], x)`. On 5.3 the parser wants a block after `xs`, so the error falls on `if` at
// 13..15.
TEST(ParserCollections, Comprehensions) {
  expect_cases({
      {"[for x in xs if x > 0 => x * 2]", V54, "Comp(Array, [for x in xs, if Binary(Gt, x, 0)], Binary(Mul, x, 2))"},
      {"[for x in xs for y in ys if x < y => x * y]", V54,
       "Comp(Array, [for x in xs, for y in ys, if Binary(Lt, x, y)], Binary(Mul, x, y))"},
      // Before 5.4 the brackets hold a `for` expression, which wants a block.
      {"[for x in xs if x > 0 => x * 2]", V53, "",
       {"QRN2001 13..15 expected `{`", "QRN2001 30..31 expected an expression", "QRN2001 30..31 expected a statement"}},
      // Iterables and filters never start a lambda; bodies may.
      {"[for x in xs => x]", V54, "Comp(Array, [for x in xs], x)"},
      {"[for x in (xs) => x]", V54, "Comp(Array, [for x in Paren(xs)], x)"},
      {"[for x in xs if ok => x]", V54, "Comp(Array, [for x in xs, if ok], x)"},
      {"[for f in fs => x => x]", V54, "Comp(Array, [for f in fs], Lambda([x], x))"},
      {"[for x in xs x]", V54, "",
       {"QRN2001 13..14 expected `=>` to introduce the comprehension body", "QRN2001 14..15 expected an expression",
        "QRN2001 14..15 expected a statement"}},
      {"[for x xs => x]", V54, "",
       {"QRN2001 7..9 expected `in`", "QRN2001 14..15 expected an expression", "QRN2001 14..15 expected a statement"}},
  });
}

// From 5.4 `set {` and `map {` open literals, and the same text means something else before that:
// on 5.3 `map { k: 1 }` is an update of the variable `map`, and `set {}` is a variable followed by
// a missing separator. Spreads work in arrays but not in sets, hence the error at `...`, 6..9. A
// map comprehension needs `key: value`; without the colon the report falls on the `}` at 25. A
// finished literal takes postfix operators, as `set { 1 }.len()` shows.
TEST(ParserCollections, SetsAndMaps) {
  expect_cases({
      {"set {}\nmap {}", V54, "Set{}; Map{}"},
      {"set { a, b, }", V54, "Set{a, b}"},
      {"set { for p in ps => p.name }", V54, "Comp(Set, [for p in ps], Member(p, name))"},
      {"map { for e in es => e.k: e.v }", V54, "Comp(Map, [for e in es], Member(e, k): Member(e, v))"},
      {"map { for e in es => e.k }", V54, "",
       {"QRN2001 25..26 expected `:` (a map comprehension body is `key: value`)",
        "QRN2001 25..26 expected an expression", "QRN2001 25..26 expected a statement"}},
      // Keys are expressions: `k` is a variable here.
      {"map { k: 1, \"b\": 2 }", V54, "Map{k: 1, \"b\": 2}"},
      {"map { k 1 }", V54, "",
       {"QRN2001 8..9 expected `:`", "QRN2001 10..11 expected an expression", "QRN2001 10..11 expected a statement"}},
      {"set { ...xs }", V54, "",
       {"QRN2001 6..9 expected an expression", "QRN2001 12..13 expected an expression",
        "QRN2001 12..13 expected a statement"}},
      // A variable named `set` or `map` before `{` is always a literal from 5.4.
      {"set {}", V53, "set", {"QRN2001 4..5 expected a statement separator"}},
      {"map { k: 1 }", V53, "Update(map, {k: 1})"},
      {"let n = set { 1 }.len()", V54, "Let(n = Call(Member(Set{1}, len), []))"},
  });
}

}  // namespace
}  // namespace quarn::parser
