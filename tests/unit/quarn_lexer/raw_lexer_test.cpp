// The raw lexer on ordinary code: identifiers, keywords, numbers, durations,
// labels, comments, operators, line terminators and unknown characters.
#include <gtest/gtest.h>

#include "quarn_lexer/lexer.h"
#include "token_text.h"

namespace quarn::lexer {
namespace {

using syntax::TokenTag;
using testing::render_diagnostics;
using testing::render_tokens;

// One table row: source text, the expected token rendering and the expected diagnostics rendering.
// Leaving out the third string keeps it empty, so such a row also asserts that lexing reports
// nothing. `src` is a C string and ends at its first NUL byte, so input containing NUL has to
// bypass this struct.
struct Case {
  const char* src;
  const char* tokens;
  const char* diagnostics = "";
};

// Compares complete renderings, so a missing, extra or shifted token fails the row just as a wrong
// kind does. The EXPECT macros let both comparisons and the remaining rows run after a failure;
// the streamed source tells which row broke.
void expect_lexes(const Case& c) {
  LexOutput out = lex(diag::FileId{0}, c.src);
  EXPECT_EQ(render_tokens(out.tokens), c.tokens) << "source: " << c.src;
  EXPECT_EQ(render_diagnostics(out.diagnostics), c.diagnostics) << "source: " << c.src;
}

TEST(RawLexer, LineTerminatorsAndWhitespace) {
  // Spans are half-open byte ranges. A carriage return counts as a line break only directly before
  // `\n`: in `\r\r\n` the first is skipped and the Newline covers [1,3). A lone one yields no
  // token but still separates names.
  const Case cases[] = {
      {"", "Eof[0,0)"},
      {"a\r\nb", "Ident[0,1) Newline[1,3) Ident[3,4) Eof[4,4)"},
      {"a\rb", "Ident[0,1) Ident[2,3) Eof[3,3)"},
      {"a\n\nb\n", "Ident[0,1) Newline[1,2) Newline[2,3) Ident[3,4) Newline[4,5) Eof[5,5)"},
      {"\t a \t", "Ident[2,3) Eof[5,5)"},
      {"\r\r\n", "Newline[1,3) Eof[3,3)"},
  };
  for (const auto& c : cases) expect_lexes(c);
}

TEST(RawLexer, NumbersAndDurations) {
  // A dot joins a number only when a digit follows, so `1..5` is Int, DotDot, Int. A unit joins an
  // integer only when no name character comes after it: `5s.x` starts with a Duration, while `5s2`
  // falls back to Int[0,1) and Ident[1,3). In `3ms` plus a two-byte accented letter the name
  // therefore runs to byte 5. Floats take no unit.
  const Case cases[] = {
      {"1..5", "Int[0,1) DotDot[1,3) Int[3,4) Eof[4,4)"},
      {"1.5", "Float[0,3) Eof[3,3)"},
      {"12.50", "Float[0,5) Eof[5,5)"},
      {"1.", "Int[0,1) Dot[1,2) Eof[2,2)"},
      {"1.x", "Int[0,1) Dot[1,2) Ident[2,3) Eof[3,3)"},
      {"1.5.3", "Float[0,3) Dot[3,4) Int[4,5) Eof[5,5)"},
      {"10ms 3s 5m", "Duration(Ms)[0,4) Duration(S)[5,7) Duration(M)[8,10) Eof[10,10)"},
      {"5min", "Int[0,1) Ident[1,4) Eof[4,4)"},
      {"5s2", "Int[0,1) Ident[1,3) Eof[3,3)"},
      {"5ms_", "Int[0,1) Ident[1,4) Eof[4,4)"},
      {"5MS", "Int[0,1) Ident[1,3) Eof[3,3)"},
      {"5 ms", "Int[0,1) Ident[2,4) Eof[4,4)"},
      {"5s.x", "Duration(S)[0,2) Dot[2,3) Ident[3,4) Eof[4,4)"},
      {"3ms\xC3\xA9", "Int[0,1) Ident[1,5) Eof[5,5)"},
      {"1.5s", "Float[0,3) Ident[3,4) Eof[4,4)"},
      {"0x1F", "Int[0,1) Ident[1,4) Eof[4,4)"},
      {"1e5", "Int[0,1) Ident[1,3) Eof[3,3)"},
      {"5_", "Int[0,1) Underscore[1,2) Eof[2,2)"},
      {"007", "Int[0,3) Eof[3,3)"},
      {"99999999999999999999999", "Int[0,23) Eof[23,23)"},
      // Other Unicode digits are not part of a number and cannot start a name.
      {"5\xC2\xB2", "Int[0,1) Eof[3,3)", "QRN0001[1,3) unknown character `\xC2\xB2`"},
  };
  for (const auto& c : cases) expect_lexes(c);
}

TEST(RawLexer, IdentifiersKeywordsAndTags) {
  // Keywords match the whole name with exact case, so `Let` and `lets` stay identifiers. A quote
  // directly after an ordinary name pulls that name into the literal's opening token: `sql"` is
  // StringStart(tagged)[0,4). A keyword, a lone `_` or a space in between keeps the two apart.
  const Case cases[] = {
      {"_", "Underscore[0,1) Eof[1,1)"},
      {"__ _a a_1", "Ident[0,2) Ident[3,5) Ident[6,9) Eof[9,9)"},
      {"let", "Kw(Let)[0,3) Eof[3,3)"},
      {"loop import Let lets", "Ident[0,4) Ident[5,11) Ident[12,15) Ident[16,20) Eof[20,20)"},
      {"concurrent null", "Kw(Concurrent)[0,10) Kw(Null)[11,15) Eof[15,15)"},
      {"sql\"x\"", "StringStart(tagged)[0,4) StringText[4,5) StringEnd[5,6) Eof[6,6)"},
      {"if\"x\"", "Kw(If)[0,2) StringStart[2,3) StringText[3,4) StringEnd[4,5) Eof[5,5)"},
      {"_\"\"", "Underscore[0,1) StringStart[1,2) StringEnd[2,3) Eof[3,3)"},
      {"sql \"\"", "Ident[0,3) StringStart[4,5) StringEnd[5,6) Eof[6,6)"},
      // Hangul syllables, an emoji inside and at the start of a name.
      {"\xED\x95\x9C\xEA\xB8\x80", "Ident[0,6) Eof[6,6)"},
      {"x\xF0\x9F\x98\x80y", "Ident[0,6) Eof[6,6)"},
      {"\xF0\x9F\x98\x80", "Ident[0,4) Eof[4,4)"},
      // Above ASCII the Emoji property makes a name start: the copyright sign.
      {"\xC2\xA9", "Ident[0,2) Eof[2,2)"},
      // Numbers continue a name (superscript two, Arabic-Indic one) but do
      // not start one.
      {"x\xC2\xB2 y\xD9\xA1", "Ident[0,3) Ident[4,7) Eof[7,7)"},
      {"\xE2\x85\xAB", "Eof[3,3)", "QRN0001[0,3) unknown character `\xE2\x85\xAB`"},
      // A combining accent or a zero-width joiner never belongs to a name.
      {"e\xCC\x81", "Ident[0,1) Eof[3,3)", "QRN0001[1,3) unknown character `\xCC\x81`"},
      {"a\xE2\x80\x8D" "b", "Ident[0,1) Ident[4,5) Eof[5,5)", "QRN0001[1,4) unknown character `\xE2\x80\x8D`"},
  };
  for (const auto& c : cases) expect_lexes(c);
}

TEST(RawLexer, Labels) {
  const char* bare = "a `'` begins a loop label `'name`; a bare `'` is not valid";
  const Case cases[] = {
      {"'outer", "Label[0,6) Eof[6,6)"},
      {"'_ '\xED\x95\x9C", "Label[0,2) Label[3,7) Eof[7,7)"},
  };
  for (const auto& c : cases) expect_lexes(c);
  // The reported range is one byte wide, covering just the quote: `diag(2)` renders as
  // QRN0001[2,3) followed by the message.
  auto diag = [&](int lo) { return "QRN0001[" + std::to_string(lo) + "," + std::to_string(lo + 1) + ") " + bare; };
  // `Case` stores bare pointers, so these strings have to stay alive while the calls below use
  // their `c_str()`.
  std::string d0 = diag(0), d2 = diag(2);
  expect_lexes({"'", "Eof[1,1)", d0.c_str()});
  expect_lexes({"'1", "Int[1,2) Eof[2,2)", d0.c_str()});
  expect_lexes({"' x", "Ident[2,3) Eof[3,3)", d0.c_str()});
  // The label takes the first quote and the `a`; the closing quote then stands alone at offset 2,
  // hence `d2`.
  expect_lexes({"'a'", "Label[0,2) Eof[3,3)", d2.c_str()});
}

TEST(RawLexer, Comments) {
  // Comments leave no token. A line comment stops before its terminator, so the CRLF in the first
  // row still gives Newline[6,8), but a line break inside a block comment gives none. An
  // unterminated block comment is reported from its opener to the end of the text.
  const Case cases[] = {
      {"a // c\r\nb", "Ident[0,1) Newline[6,8) Ident[8,9) Eof[9,9)"},
      {"// only", "Eof[7,7)"},
      {"a/b/=c", "Ident[0,1) Slash[1,2) Ident[2,3) SlashEq[3,5) Ident[5,6) Eof[6,6)"},
      // Block comments do not nest: the first closing pair ends the comment.
      {"/* a /* b */ c */", "Ident[13,14) Star[15,16) Slash[16,17) Eof[17,17)"},
      {"/**/x", "Ident[4,5) Eof[5,5)"},
      {"a/*\n*/b", "Ident[0,1) Ident[6,7) Eof[7,7)"},
      {"x /*", "Ident[0,1) Eof[4,4)", "QRN0002[2,4) unterminated block comment"},
      // The star that opens the comment cannot also close it.
      {"/*/", "Eof[3,3)", "QRN0002[0,3) unterminated block comment"},
  };
  for (const auto& c : cases) expect_lexes(c);
}

TEST(RawLexer, OperatorsByLongestMatch) {
  // Each step takes the longest spelling that fits and continues after it, without backing up.
  // `|||>` becomes `||` then `|>`; `-->` starts with a single Minus because `--` is no operator. A
  // lone `&` is no operator either, so the third one in `&&&` is reported.
  const Case cases[] = {
      {"**=", "StarStar[0,2) Eq[2,3) Eof[3,3)"},
      {">>=", "GtGt[0,2) Eq[2,3) Eof[3,3)"},
      {"<<", "Lt[0,1) Lt[1,2) Eof[2,2)"},
      {"...<", "Ellipsis[0,3) Lt[3,4) Eof[4,4)"},
      {"?..", "QuestionDot[0,2) Dot[2,3) Eof[3,3)"},
      {"???", "QuestionQuestion[0,2) Question[2,3) Eof[3,3)"},
      {"-->", "Minus[0,1) ThinArrow[1,3) Eof[3,3)"},
      {"=>=", "FatArrow[0,2) Eq[2,3) Eof[3,3)"},
      {"!==", "Ne[0,2) Eq[2,3) Eof[3,3)"},
      {"|||>", "OrOr[0,2) PipeGt[2,4) Eof[4,4)"},
      {"&&&", "AndAnd[0,2) Eof[3,3)", "QRN0001[2,3) unknown character `&`"},
  };
  for (const auto& c : cases) expect_lexes(c);
}

TEST(RawLexer, EveryOperatorSpellingInVocabularyOrder) {
  // All spelled kinds from `(` to `;`, in the vocabulary's fixed order,
  // written without spaces between the ones that cannot merge.
  std::string src;
  std::vector<TokenTag> expected;
  for (size_t i = 0; i < syntax::TOKEN_KIND_COUNT; ++i) {
    // The cast relies on tag values running from 0 to TOKEN_KIND_COUNT - 1 without gaps.
    auto tag = static_cast<TokenTag>(i);
    std::string_view sp = syntax::spelling(tag);
    // Kinds without a fixed spelling give nothing to lex. Underscore is left out too and so does
    // not count towards the 44 below.
    if (sp.empty() || tag == TokenTag::Underscore) continue;
    // Each spelling alone is exactly one token of its kind.
    LexOutput alone = lex(diag::FileId{0}, sp);
    // Two tokens are the operator and Eof. ASSERT ends the test here, before `tokens[0]` could be
    // read from an empty list.
    ASSERT_EQ(alone.tokens.size(), 2u) << sp;
    EXPECT_EQ(alone.tokens[0].kind, syntax::TokenKind(tag)) << sp;
    EXPECT_EQ(alone.tokens[0].span.hi, sp.size()) << sp;
    EXPECT_TRUE(alone.diagnostics.empty()) << sp;
    // The space stops longest match from joining neighbours, as `=` and `>` would become `=>`.
    src += std::string(sp) + " ";
    expected.push_back(tag);
  }
  // A changed number of spelled kinds fails here and needs this count updated. It also guarantees
  // a non-empty list for `front()` and `back()`.
  ASSERT_EQ(expected.size(), 44u);
  EXPECT_EQ(expected.front(), TokenTag::LParen);
  EXPECT_EQ(expected.back(), TokenTag::Semicolon);
  LexOutput all = lex(diag::FileId{0}, src);
  // The extra token is Eof; equal sizes keep the indexing below in range.
  ASSERT_EQ(all.tokens.size(), expected.size() + 1);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(all.tokens[i].kind.tag, expected[i]) << i;
}

TEST(RawLexer, UnknownCharacters) {
  // An unknown character produces a diagnostic over all its bytes but no token, and lexing resumes
  // after it. Neighbours are reported separately: `#$` gives two diagnostics.
  const Case cases[] = {
      {"a & b", "Ident[0,1) Ident[4,5) Eof[5,5)", "QRN0001[2,3) unknown character `&`"},
      {"#$", "Eof[2,2)", "QRN0001[0,1) unknown character `#`\nQRN0001[1,2) unknown character `$`"},
      {"@^`\\", "Eof[4,4)",
       "QRN0001[0,1) unknown character `@`\nQRN0001[1,2) unknown character `^`\n"
       "QRN0001[2,3) unknown character ```\nQRN0001[3,4) unknown character `\\`"},
      // A non-breaking space and a byte-order mark are not whitespace.
      {"a\xC2\xA0" "b", "Ident[0,1) Ident[3,4) Eof[4,4)", "QRN0001[1,3) unknown character `\xC2\xA0`"},
      {"\xEF\xBB\xBFx", "Ident[3,4) Eof[4,4)", "QRN0001[0,3) unknown character `\xEF\xBB\xBF`"},
      {"\x7F", "Eof[1,1)", "QRN0001[0,1) unknown character `\x7F`"},
      {"\xE2\x82\xAC", "Eof[3,3)", "QRN0001[0,3) unknown character `\xE2\x82\xAC`"},
  };
  for (const auto& c : cases) expect_lexes(c);
  // A control character is reported as itself.
  LexOutput nul = lex(diag::FileId{0}, std::string_view("\0", 1));
  ASSERT_EQ(nul.diagnostics.size(), 1u);
  // The explicit length keeps the embedded NUL: 19 bytes up to and including the first backtick,
  // the NUL, and the closing backtick make 21.
  EXPECT_EQ(nul.diagnostics[0].message, std::string("unknown character `\0`", 21));
}

TEST(RawLexer, InvalidUtf8IsReportedPerRun) {
  // Adjacent invalid bytes share one diagnostic, so `\xFF\xFE` is reported once as [1,3). The
  // literals are split before `b` and `cd` because a hex escape would otherwise swallow those
  // letters as further digits.
  const Case cases[] = {
      {"a\xFF\xFE" "b", "Ident[0,1) Ident[3,4) Eof[4,4)", "QRN0001[1,3) invalid UTF-8 byte sequence"},
      // A truncated scalar, an overlong form, an encoded surrogate.
      {"\xE2\x82", "Eof[2,2)", "QRN0001[0,2) invalid UTF-8 byte sequence"},
      {"\xC0\xAF x", "Ident[3,4) Eof[4,4)", "QRN0001[0,2) invalid UTF-8 byte sequence"},
      {"\xED\xA0\x80", "Eof[3,3)", "QRN0001[0,3) invalid UTF-8 byte sequence"},
      // A stray continuation byte ends a name without joining it.
      {"ab\x80" "cd", "Ident[0,2) Ident[3,5) Eof[5,5)", "QRN0001[2,3) invalid UTF-8 byte sequence"},
  };
  for (const auto& c : cases) expect_lexes(c);
}

TEST(RawLexer, DiagnosticsAreErrorsWithEmptyLabels) {
  // This input triggers both an unknown character and an unterminated comment. The fields checked
  // below are ones the rendered text leaves out or shows only when set. File 7 differs from the 0
  // used elsewhere, so a lexer that ignored its file argument would fail.
  LexOutput out = lex(diag::FileId{7}, "# /*");
  ASSERT_EQ(out.diagnostics.size(), 2u);
  for (const auto& d : out.diagnostics) {
    EXPECT_EQ(d.severity, diag::Severity::Error);
    EXPECT_TRUE(d.primary.message.empty());
    EXPECT_TRUE(d.secondary.empty());
    EXPECT_TRUE(d.notes.empty());
    EXPECT_EQ(d.primary.span.file, diag::FileId{7});
  }
  for (const auto& t : out.tokens) EXPECT_EQ(t.span.file, diag::FileId{7});
}

}  // namespace
}  // namespace quarn::lexer
