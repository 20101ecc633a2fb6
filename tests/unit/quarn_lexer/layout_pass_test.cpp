// The layout pass: which line breaks separate, delimiter lists, headers,
// `concurrent`, imports and the rules that differ between 5.1 and later lines.
#include <gtest/gtest.h>

#include <set>

#include "quarn_lexer/layout.h"
#include "quarn_lexer/lexer.h"
#include "token_text.h"

namespace quarn::lexer {
namespace {

using syntax::LangVersion;
using syntax::TokenTag;
using testing::render_diagnostics;
using testing::render_layout;

struct Case {
  const char* src;
  const char* layout;
  const char* diagnostics = "";
};

LayoutOutput layout_of(std::string_view src, LangVersion version) {
  LexOutput lexed = lex(diag::FileId{0}, src);
  EXPECT_TRUE(lexed.diagnostics.empty()) << "source: " << src;
  return normalize_with_options(lexed.tokens, src, version);
}

void expect_layout(const Case& c, LangVersion version = LangVersion::V5_11) {
  LayoutOutput out = layout_of(c.src, version);
  EXPECT_EQ(render_layout(out.tokens, c.src), c.layout)
      << "source: " << c.src << " on " << syntax::as_str(version);
  EXPECT_EQ(render_diagnostics(out.diagnostics), c.diagnostics) << "source: " << c.src;
}

constexpr const char* kSemicolonInList =
    "`;` does not separate items inside a delimiter list; use `,`";

TEST(LayoutPass, SeparatorsFromLineBreaks) {
  const Case cases[] = {
      {"a\nb", "a Sep[1,2) b Eof"},
      // A run of blank and comment-only lines is one separator, with the
      // span of the run's first line break.
      {"a\n\n\n\nb", "a Sep[1,2) b Eof"},
      {"a\n// c\n\nb", "a Sep[1,2) b Eof"},
      {"a\r\n\r\nb", "a Sep[1,3) b Eof"},
      {"\n\na\n", "a Eof"},
      {"a +\nb", "a + b Eof"},
      {"a\n+b", "a Sep[1,2) + b Eof"},
      {"a\n-b", "a Sep[1,2) - b Eof"},
      {"a\n!b", "a Sep[1,2) ! b Eof"},
      {"a\n.b", "a . b Eof"},
      {"a\n|> f", "a |> f Eof"},
      {"if a { b }\nelse { c }", "if a { b } else { c } Eof"},
      {"for x in\nxs", "for x in xs Eof"},
      {"a ->\nb", "a -> Sep[4,5) b Eof"},
      {"a:\nb", "a : Sep[2,3) b Eof"},
      {"a ?\nb", "a ? Sep[3,4) b Eof"},
      {"f(a,\nb\n)", "f ( a , b ) Eof"},
      {"{\nb\n}", "{ b } Eof"},
      {"x {\n\n}", "x { } Eof"},
  };
  for (const auto& c : cases) expect_layout(c);
}

TEST(LayoutPass, Semicolons) {
  std::string in_list = std::string("QRN1001[3,4) ") + kSemicolonInList;
  const Case cases[] = {
      {"a;b", "a Sep[1,2) b Eof"},
      {"a;;", "a Sep[1,2) Sep[2,3) Eof"},
      {";", "Sep[0,1) Eof"},
      // A `;` replaces a pending line break; a break after a `;` adds nothing.
      {"a\n;b", "a Sep[2,3) b Eof"},
      {"a;\nb", "a Sep[1,2) b Eof"},
      {"f(a; b)", "f ( a b ) Eof", in_list.c_str()},
  };
  for (const auto& c : cases) expect_layout(c);
  // A dropped `;` is followed by the same layout as if it were absent.
  expect_layout({"f(a;\n)\nb", "f ( a ) Sep[6,7) b Eof", in_list.c_str()});
}

TEST(LayoutPass, DelimiterListsAndBlocks) {
  const Case cases[] = {
      // Name-colon-value braces are lists, across line breaks too.
      {"x = {\na:\n1; b: 2}", "x = { a : 1 b : 2 } Eof",
       "QRN1001[10,11) `;` does not separate items inside a delimiter list; use `,`"},
      {"x { a: b\n c }", "x { a : b c } Eof"},
      {"x { a\n b }", "x { a Sep[5,6) b } Eof"},
      {"f({b\n c})", "f ( { b Sep[4,5) c } ) Eof"},
      // Inside a header every brace is a list, also within parentheses.
      {"let { a\n b } = c", "let { a b } = c Eof"},
      {"let (a, {b\n c}) = d", "let ( a , { b c } ) = d Eof"},
      {"const { a\n b }: T = c", "const { a b } : T = c Eof"},
      {"case { a\n b } => x", "case { a b } => x Eof"},
      {"case x if { a\n b }", "case x if { a Sep[13,14) b } Eof"},
      {"for { a\n b } in c { d\n e }", "for { a b } in c { d Sep[21,22) e } Eof"},
      // A separator or a closing bracket below the header's depth ends it.
      {"let x\n{ a\n b }", "let x Sep[5,6) { a Sep[9,10) b } Eof"},
      {"(let x) { a\n b }", "( let x ) { a Sep[11,12) b } Eof"},
      // After `concurrent` the next brace at its depth is a block.
      {"concurrent { a: b\n c }", "concurrent { a : b Sep[17,18) c } Eof"},
      {"concurrent (x) { a: b\n c }", "concurrent ( x ) { a : b Sep[21,22) c } Eof"},
      {"concurrent\n{ a: b\n c }", "concurrent Sep[10,11) { a : b c } Eof"},
      // A closer that does not match the top frame pops nothing.
      {"( ] a\n b )", "( ] a b ) Eof"},
      // Line breaks inside interpolations never separate.
      {"\"\"\"{a\nb}\"\"\"", "\"\"\" { a b } \"\"\" Eof"},
      {"\"\"\"{ if c {\na\nb\n} }\"\"\"", "\"\"\" { if c { a Sep[13,14) b } } \"\"\" Eof"},
  };
  for (const auto& c : cases) expect_layout(c);
}

TEST(LayoutPass, LanguageLineRules) {
  struct VersionCase {
    const char* src;
    const char* v5_1;
    const char* v5_2;
  };
  const VersionCase cases[] = {
      {"a >\nb", "a > b Eof", "a > Sep[3,4) b Eof"},
      {"a >>\nb", "a >> b Eof", "a >> Sep[4,5) b Eof"},
      {"case a |\nb => c", "case a | Sep[8,9) b => c Eof", "case a | b => c Eof"},
      {"case a\n| b => c", "case a Sep[6,7) | b => c Eof", "case a | b => c Eof"},
      // Outside a header `|` ends and starts statements on every line.
      {"a |\nb", "a | Sep[3,4) b Eof", "a | Sep[3,4) b Eof"},
      {"a\n| b", "a Sep[1,2) | b Eof", "a Sep[1,2) | b Eof"},
      // After the header ended (`=>`), `|` is no longer a continuation.
      {"case a => b |\nc", "case a => b | Sep[13,14) c Eof", "case a => b | Sep[13,14) c Eof"},
      // A header inside parentheses is not open at the outer depth.
      {"(case a) |\nb", "( case a ) | Sep[10,11) b Eof", "( case a ) | Sep[10,11) b Eof"},
      // An import selection is a list from 5.2 on.
      {"import a {\nb\nc\n}", "import a { b Sep[12,13) c } Eof", "import a { b c } Eof"},
      {"import a\n{\nb\nc\n}", "import a Sep[8,9) { b Sep[12,13) c } Eof",
       "import a Sep[8,9) { b Sep[12,13) c } Eof"},
      {"x\nimport a {\nb\nc\n}", "x Sep[1,2) import a { b Sep[14,15) c } Eof",
       "x Sep[1,2) import a { b c } Eof"},
      // Only a top-level `import` directly followed by a name.
      {"(import a {\nb\nc\n})", "( import a { b Sep[13,14) c } ) Eof", "( import a { b Sep[13,14) c } ) Eof"},
      {"import\na {\nb\nc\n}", "import Sep[6,7) a { b Sep[12,13) c } Eof",
       "import Sep[6,7) a { b Sep[12,13) c } Eof"},
      // A keyword before `:` makes a list only from 5.2 on.
      {"x { type: 1\n b }", "x { type : 1 Sep[11,12) b } Eof", "x { type : 1 b } Eof"},
  };
  for (const auto& c : cases) {
    expect_layout({c.src, c.v5_1}, LangVersion::V5_1);
    for (LangVersion v : {LangVersion::V5_2, LangVersion::V5_6, LangVersion::V5_11})
      expect_layout({c.src, c.v5_2}, v);
  }
}

// The continuation sets, written out from the language's rules and checked
// against every spelled kind: does "a OP <newline> b" continue, and does
// "a <newline> OP b" continue?
TEST(LayoutPass, ContinuationSetsOverTheWholeVocabulary) {
  const std::set<std::string> ends_open = {"(",  "[",  "+",  "-",  "*",  "/",  "%",  "**", "..", "..<", ".",
                                           "?.", "?\?", "?\?=", "<", "<=", ">=", "==", "!=", "=",  "+=", "-=",
                                           "*=", "/=", "%=", "!",  "~",  "&&", "||", "|>", "=>", ","};
  const std::set<std::string> starts_closed = {")",  "]",  "}",   "*",  "/",  "%",  "**", "..", "..<",
                                               ".",  "?.", "?\?", "?\?=", "<", "<=", ">",  ">=", ">>",
                                               "==", "!=", "=",   "+=", "-=", "*=", "/=", "%=", "&&",
                                               "||", "|>"};
  for (LangVersion v : {LangVersion::V5_1, LangVersion::V5_11}) {
    for (size_t i = 0; i < syntax::TOKEN_KIND_COUNT; ++i) {
      std::string sp(syntax::spelling(static_cast<TokenTag>(i)));
      if (sp.empty() || sp == "_" || sp == ";") continue;  // `;` is a separator of its own
      bool gt = sp == ">" || sp == ">>";
      // `{` opens a frame without content, so a break after it never separates.
      bool open = ends_open.count(sp) || sp == "{" || (gt && v == LangVersion::V5_1);
      std::string before = "a " + sp + "\nb";
      LexOutput lexed = lex(diag::FileId{0}, before);
      auto out = normalize_with_options(lexed.tokens, before, v);
      bool has_sep = render_layout(out.tokens, before).find("Sep") != std::string::npos;
      EXPECT_EQ(has_sep, !open) << "line ending in " << sp << " on " << syntax::as_str(v);

      std::string after = "a\n" + sp + " b";
      lexed = lex(diag::FileId{0}, after);
      out = normalize_with_options(lexed.tokens, after, v);
      has_sep = render_layout(out.tokens, after).find("Sep[1,2)") != std::string::npos;
      EXPECT_EQ(has_sep, !starts_closed.count(sp)) << "line starting with " << sp << " on " << syntax::as_str(v);
    }
  }
  // The keywords of the sets.
  expect_layout({"a in\nb", "a in b Eof"});
  expect_layout({"a by\nb", "a by b Eof"});
  expect_layout({"a\nin b", "a in b Eof"});
  expect_layout({"a\nby b", "a by b Eof"});
  expect_layout({"a\nelse b", "a else b Eof"});
  expect_layout({"a else\nb", "a else Sep[6,7) b Eof"});
  // The string tokens end a line.
  expect_layout({"\"s\"\nb", "\" s \" Sep[3,4) b Eof"});
}

TEST(LayoutPass, OutputKeepsEveryOtherToken) {
  const char* src = "let x = \"a{b}\" // c\n  ;\nf(x)\n";
  LexOutput lexed = lex(diag::FileId{3}, src);
  LayoutOutput out = normalize_with_options(lexed.tokens, src, LangVersion::V5_11);
  size_t kept = 0;
  for (const auto& t : lexed.tokens)
    if (t.kind.tag != TokenTag::Newline && t.kind.tag != TokenTag::Semicolon) ++kept;
  size_t seps = 0;
  for (const auto& t : out.tokens) {
    EXPECT_NE(t.kind.tag, TokenTag::Newline);
    EXPECT_NE(t.kind.tag, TokenTag::Semicolon);
    seps += t.kind.tag == TokenTag::Sep;
    EXPECT_EQ(t.span.file, diag::FileId{3});
  }
  EXPECT_EQ(out.tokens.size(), kept + seps);
  EXPECT_EQ(seps, 1u);  // the `;` replaces the break before it
  EXPECT_EQ(out.tokens.back().kind.tag, TokenTag::Eof);
}

TEST(LayoutPass, AlwaysEndsWithEof) {
  // Token lists not made by the lexer: the parser still finds its Eof.
  LayoutOutput empty = normalize_with_options({}, "abc", LangVersion::V5_11);
  ASSERT_EQ(empty.tokens.size(), 1u);
  EXPECT_EQ(empty.tokens[0].kind.tag, TokenTag::Eof);
  EXPECT_EQ(empty.tokens[0].span.lo, 3u);
  syntax::Token ident{TokenTag::Ident, diag::Span{diag::FileId{4}, 0, 1}};
  LayoutOutput no_eof = normalize_with_options(std::span(&ident, 1), "a", LangVersion::V5_11);
  EXPECT_EQ(render_layout(no_eof.tokens, "a"), "a Eof");
  EXPECT_EQ(no_eof.tokens.back().span.file, diag::FileId{4});
}

}  // namespace
}  // namespace quarn::lexer
