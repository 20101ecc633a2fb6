// The entry points (staged parse, diagnostic order, the default line), the
// token cursor (splitting `>>`, expecting, the recovery skips) and
// first_binding.
#include <gtest/gtest.h>

#include "parse_support.h"
#include "quarn_lexer/layout.h"
#include "quarn_lexer/lexer.h"
#include "quarn_parser/parser_state.h"

namespace quarn::parser {
namespace {

using namespace testing;
using namespace syntax;

TEST(ParserEntry, EmptySourceGivesAnEmptyProgram) {
  ParseOutput out = parse_with_options(diag::FileId{3}, "", V511);
  EXPECT_TRUE(out.program.items.empty());
  EXPECT_EQ(out.program.span, (diag::Span{diag::FileId{3}, 0, 0}));
  EXPECT_TRUE(out.diagnostics.empty());
}

TEST(ParserEntry, ProgramSpanIsTheWholeSource) {
  // Whatever the items cover: leading and trailing blanks, comments, and
  // statements that failed.
  for (std::string_view src : {"  x  \n\n", "// only a comment", "let = 1\n", "x\n// trailing\n", "}"}) {
    ParseOutput out = parse_at(src, V511);
    EXPECT_EQ(out.program.span, (diag::Span{diag::FileId{0}, 0, static_cast<uint32_t>(src.size())})) << src;
  }
}

TEST(ParserEntry, DiagnosticsComeInStageOrder) {
  // The lexer's `$` comes last in the text but first in the list, then the
  // layout pass's `;`, then the parser's problem.
  std::string_view src = "f(1;)\nlet = 1 $";
  ParseOutput out = parse_at(src, V511);
  EXPECT_EQ(diag_lines(out.diagnostics),
            (std::vector<std::string>{"QRN0001 14..15 unknown character `$`",
                                      "QRN1001 3..4 `;` does not separate items inside a delimiter list; use `,`",
                                      "QRN2001 10..11 expected an expression"}));

  StagedParse staged = parse_staged(diag::FileId{0}, src, V511);
  EXPECT_EQ(staged.lexed.diagnostics.size(), 1u);
  EXPECT_EQ(staged.layout.diagnostics.size(), 1u);
  EXPECT_EQ(diag_lines(staged.parsed.diagnostics), (std::vector<std::string>{"QRN2001 10..11 expected an expression"}));
  EXPECT_EQ(staged.lexed.tokens.back().kind, TokenKind(TokenTag::Eof));
  EXPECT_EQ(staged.layout.tokens.back().kind, TokenKind(TokenTag::Eof));
  EXPECT_EQ(staged.parsed.program, out.program);
}

TEST(ParserEntry, ParseUsesLine51) {
  // On 5.1 `import` is an identifier: the line is an expression statement.
  ParseOutput out = parse(diag::FileId{0}, "import a");
  EXPECT_EQ(sketch(out.program, "import a"), "import");
  EXPECT_EQ(diag_lines(out.diagnostics), (std::vector<std::string>{"QRN2001 7..8 expected a statement separator"}));
  EXPECT_EQ(sketch_of("import a", V52).tree, "Import(a)");
}

TEST(ParserEntry, TokenListWithoutEofIsReadToTheEnd) {
  std::string_view src = "a + b";
  lexer::LexOutput lexed = lexer::lex(diag::FileId{0}, src);
  lexer::LayoutOutput layout = lexer::normalize_with_options(lexed.tokens, src, V511);
  std::vector<Token> cut(layout.tokens.begin(), layout.tokens.end() - 1);
  ParseOutput out = parse_layout_tokens(diag::FileId{0}, src, cut, V511);
  EXPECT_EQ(sketch(out.program, src), "Binary(Add, a, b)");
  EXPECT_TRUE(out.diagnostics.empty());
  ParseOutput none = parse_layout_tokens(diag::FileId{0}, src, {}, V511);
  EXPECT_TRUE(none.program.items.empty());
  EXPECT_TRUE(none.diagnostics.empty());
}

TEST(ParserCursor, DoubleCloseSplitsTheSecondAngle) {
  //                  0         1         2
  //                  0123456789012345678901234567
  std::string_view src = "let a: Array<Array<int>> = b";
  ParseOutput out = parse_at(src, V511);
  ASSERT_TRUE(out.diagnostics.empty()) << diag_lines(out.diagnostics)[0];
  const auto& let = out.program.items[0].kind.get<StmtKind::Let>();
  const auto& typed = let.pattern.kind.get<PatternKind::Typed>();
  const Type& outer = typed.ty;
  const Type& inner = outer.kind.get<TypeKind::Named>().args[0];
  EXPECT_EQ(sketch(outer, src), "Array<Array<int>>");
  // The inner list closes on the first `>` of `>>`, the outer on its second
  // half, whose span is the second character.
  EXPECT_EQ(inner.span, (diag::Span{diag::FileId{0}, 13, 23}));
  EXPECT_EQ(outer.span, (diag::Span{diag::FileId{0}, 7, 24}));
  EXPECT_EQ(let.pattern.span, (diag::Span{diag::FileId{0}, 4, 24}));

  // A pending half that nothing closes is a token of its own.
  expect_cases({
      {"let a: Array<int>> = b", V511, "", {"QRN2001 17..18 expected `=`"}},
      // The statement fails at the pending half; the skip then stops before
      // the `)`, which the file loop reports twice and skips.
      {"function f(x: Array<int>>) {}", V511, "Block[]",
       {"QRN2001 24..25 expected `)`", "QRN2001 25..26 expected an expression", "QRN2001 25..26 expected a statement"}},
  });
}

TEST(ParserCursor, GreaterEqualIsNeverSplit) {
  expect_cases({
      {"let a: Array<int>= []", V511, "", {"QRN2001 16..18 expected `>`"}},
      // `>>=` is `>>` then `=`: both lists close and the `=` follows.
      {"let a: Array<Array<int>>= []", V511, "Let(Typed(a, Array<Array<int>>) = [])"},
  });
}

// A parser over the layout tokens of `src`, for the cursor's own operations.
struct CursorFixture {
  explicit CursorFixture(std::string_view text, LangVersion v = V511)
      : src(text),
        lexed(lexer::lex(diag::FileId{0}, text)),
        layout(lexer::normalize_with_options(lexed.tokens, text, v)),
        p(diag::FileId{0}, text, layout.tokens, v) {}
  std::string current() { return std::string(text_of(src, p.cur_span())) + ":" + debug_string(p.peek()); }
  std::string_view src;
  lexer::LexOutput lexed;
  lexer::LayoutOutput layout;
  Parser p;
};

TEST(ParserCursor, ExpectReportsAndConsumesNothing) {
  CursorFixture f("a b");
  f.p.bump();
  EXPECT_FALSE(f.p.expect(TokenTag::RParen, "`)`"));
  EXPECT_EQ(f.current(), "b:Ident");
  EXPECT_EQ(diag_lines(f.p.take_diagnostics()), (std::vector<std::string>{"QRN2001 2..3 expected `)`"}));
  EXPECT_TRUE(f.p.expect(TokenTag::Ident, "a name"));
  EXPECT_EQ(f.current(), ":Eof");
  // Reading beyond the end yields Eof again.
  f.p.bump();
  EXPECT_EQ(f.p.peek_at(5), TokenKind(TokenTag::Eof));
}

TEST(ParserCursor, PendingAngleCountsAsPlaceZero) {
  CursorFixture f("a >> b c");
  f.p.bump();
  EXPECT_TRUE(f.p.expect_close_angle());
  EXPECT_TRUE(f.p.has_pending_gt());
  EXPECT_EQ(f.p.prev_end(), 3u);
  EXPECT_EQ(f.current(), ">:Gt");
  EXPECT_EQ(f.p.peek_at(1), TokenKind(TokenTag::Ident));
  EXPECT_EQ(f.p.text_at(1), "b");
  EXPECT_EQ(f.p.text_at(2), "c");
  Token t = f.p.bump();
  EXPECT_EQ(t.span, (diag::Span{diag::FileId{0}, 3, 4}));
  EXPECT_EQ(f.p.prev_end(), 4u);
  EXPECT_EQ(f.current(), "b:Ident");
}

TEST(ParserCursor, SynchronizeSkipsToTheSeparatorAtItsDepth) {
  // The `;` inside the braces (a block, so it is a separator) does not stop
  // a skip that began at the `(`.
  CursorFixture f("( { a; b } ) c; d");
  f.p.synchronize();
  EXPECT_EQ(f.current(), "d:Ident");

  CursorFixture g("a } b");
  g.p.synchronize();
  EXPECT_EQ(g.current(), "}:RBrace");
  g.p.synchronize();  // at a closer: nothing consumed
  EXPECT_EQ(g.current(), "}:RBrace");

  CursorFixture h("a b\nc");
  h.p.synchronize();
  EXPECT_EQ(h.current(), "c:Ident");
}

TEST(ParserCursor, RecoverToMatchingParenConsumesIt) {
  CursorFixture f("(a, [b], c) d");
  f.p.bump();
  f.p.bump();
  f.p.recover_to_matching_rparen();
  EXPECT_EQ(f.current(), "d:Ident");
  CursorFixture g(") x");
  g.p.recover_to_matching_rparen();
  EXPECT_EQ(g.current(), "x:Ident");
  CursorFixture h("] x");
  h.p.recover_to_matching_rparen();
  EXPECT_EQ(h.current(), "]:RBracket");
  // Closers count alike: a `]` at depth 0 stops the skip unconsumed.
  CursorFixture k("(a, b] c) d");
  k.p.bump();
  k.p.bump();
  k.p.recover_to_matching_rparen();
  EXPECT_EQ(k.current(), "]:RBracket");
}

TEST(ParserCursor, ItemBoundary) {
  expect_cases({
      // The rest of the line is skipped after the report.
      {"let x = 1 let y = 2\nlet z = 3", V511, "Let(x = 1); Let(z = 3)",
       {"QRN2001 10..13 expected a statement separator"}},
      {"a; ; b", V511, "a; b"},
      // A pending `>` after a statement is not a separator.
      {"type A = Array<int>>", V511, "TypeAlias(A = Array<int>)", {"QRN2001 19..20 expected a statement separator"}},
  });
}

TEST(ParserCursor, ExplicitTypeArgumentHint) {
  auto hint = [](std::string_view src) {
    lexer::LexOutput lexed = lexer::lex(diag::FileId{0}, src);
    size_t paren = 0;
    while (paren < lexed.tokens.size() && lexed.tokens[paren].kind.tag != TokenTag::LParen) ++paren;
    return Parser::looks_like_explicit_type_args(lexed.tokens, paren);
  };
  EXPECT_TRUE(hint("f<int>(a, b)"));
  EXPECT_TRUE(hint("Array.of<string, int>(a, b)"));
  EXPECT_TRUE(hint("id<Map<string, int>>(m)") == false);  // `>>` never matches
  EXPECT_FALSE(hint("(a, b)"));
  EXPECT_FALSE(hint("f<1>(a, b)"));
  EXPECT_FALSE(hint("<int>(a, b)"));
}

Pattern let_pattern(std::string_view src) {
  ParseOutput out = parse_at(src, V511);
  EXPECT_TRUE(out.diagnostics.empty()) << src;
  return out.program.items[0].kind.get<StmtKind::Let>().pattern;
}

TEST(ParserEntry, FirstBinding) {
  struct Row {
    std::string_view src;
    std::string_view first;  // empty: none
  } rows[] = {
      {"let [_, .. rest] = x", "rest"},
      {"let { a: 1, b } = x", "b"},
      {"let Some(_) | None = x", ""},
      {"let x: int = 1", "x"},
      {"let _ | [..] | Pair(_, y) | z = v", "y"},
      {"let [1, [.., first], second] = v", "first"},
      {"let Point { x: 0, y: Some(inner) } = p", "inner"},
      {"let 0..9 = v", ""},
  };
  for (const Row& row : rows) {
    std::optional<Ident> b = first_binding(let_pattern(row.src));
    EXPECT_EQ(b ? std::string(text_of(row.src, b->span)) : std::string(), row.first) << row.src;
  }
}

}  // namespace
}  // namespace quarn::parser
