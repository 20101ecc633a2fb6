// String and template literals: token trees, escapes, interpolation depth,
// line breaks, unterminated literals and the closing-indent rule.
#include <gtest/gtest.h>

#include "quarn_lexer/lexer.h"
#include "token_text.h"

namespace quarn::lexer {
namespace {

using testing::render_diagnostics;
using testing::render_tokens;

struct Case {
  const char* src;
  const char* tokens;
  const char* diagnostics = "";
};

void expect_lexes(const Case& c) {
  LexOutput out = lex(diag::FileId{0}, c.src);
  EXPECT_EQ(render_tokens(out.tokens), c.tokens) << "source: " << c.src;
  EXPECT_EQ(render_diagnostics(out.diagnostics), c.diagnostics) << "source: " << c.src;
}

constexpr const char* kIndentLabel = "must start with the whitespace prefix of the closing `\"\"\"`";

std::string indent_diag(int lo, int hi) {
  return "QRN0006[" + std::to_string(lo) + "," + std::to_string(hi) +
         ") line does not begin with the closing indent of its multiline string / " + kIndentLabel;
}

TEST(TemplateLexer, TokenTrees) {
  const Case cases[] = {
      {"\"\"", "StringStart[0,1) StringEnd[1,2) Eof[2,2)"},
      {"\"a{b}c\"",
       "StringStart[0,1) StringText[1,2) InterpolationStart[2,3) Ident[3,4) InterpolationEnd[4,5) "
       "StringText[5,6) StringEnd[6,7) Eof[7,7)"},
      // Braces inside an interpolation nest; the first `}` at depth 0 ends it.
      {"\"{ {a: 1} }\"",
       "StringStart[0,1) InterpolationStart[1,2) LBrace[3,4) Ident[4,5) Colon[5,6) Int[7,8) RBrace[8,9) "
       "InterpolationEnd[10,11) StringEnd[11,12) Eof[12,12)"},
      {"\"{}\"", "StringStart[0,1) InterpolationStart[1,2) InterpolationEnd[2,3) StringEnd[3,4) Eof[4,4)"},
      // Literals nest inside interpolations.
      {"\"a{\"b{c}\"}d\"",
       "StringStart[0,1) StringText[1,2) InterpolationStart[2,3) StringStart[3,4) StringText[4,5) "
       "InterpolationStart[5,6) Ident[6,7) InterpolationEnd[7,8) StringEnd[8,9) InterpolationEnd[9,10) "
       "StringText[10,11) StringEnd[11,12) Eof[12,12)"},
      // Comments and operators inside an interpolation are ordinary code.
      {"\"{a /* } */ + 1}\"",
       "StringStart[0,1) InterpolationStart[1,2) Ident[2,3) Plus[12,13) Int[14,15) InterpolationEnd[15,16) "
       "StringEnd[16,17) Eof[17,17)"},
      {"sql\"\"\"x\"\"\"", "StringStart(tagged,multiline)[0,6) StringText[6,7) StringEnd[7,10) Eof[10,10)"},
      // A literal closes at its first quote; the rest starts a new literal.
      {"\"a\"\"\"", "StringStart[0,1) StringText[1,2) StringEnd[2,3) StringStart[3,4) StringEnd[4,5) Eof[5,5)"},
      // One or two quotes are text inside a multiline literal.
      {"\"\"\"a\"\"b\"\"\"", "StringStart(multiline)[0,3) StringText[3,7) StringEnd[7,10) Eof[10,10)"},
      // A lone carriage return is text in a single-line literal.
      {"\"a\rb\"", "StringStart[0,1) StringText[1,4) StringEnd[4,5) Eof[5,5)"},
  };
  for (const auto& c : cases) expect_lexes(c);
}

TEST(TemplateLexer, EscapesAndBraces) {
  const Case cases[] = {
      {"\"\\\"\\\\\\n\\r\\t\\{\\}\"", "StringStart[0,1) StringText[1,15) StringEnd[15,16) Eof[16,16)"},
      {"\"a\\qb\"", "StringStart[0,1) StringText[1,5) StringEnd[5,6) Eof[6,6)",
       "QRN0004[2,4) invalid escape `\\q` in a string literal"},
      {"\"\\\xC3\xA9\"", "StringStart[0,1) StringText[1,4) StringEnd[4,5) Eof[5,5)",
       "QRN0004[1,4) invalid escape `\\\xC3\xA9` in a string literal"},
      {"\"a}b\"", "StringStart[0,1) StringText[1,4) StringEnd[4,5) Eof[5,5)",
       "QRN0005[2,3) unescaped `}` in a string literal; write `\\}`"},
      {"\"{}}\"", "StringStart[0,1) InterpolationStart[1,2) InterpolationEnd[2,3) StringText[3,4) StringEnd[4,5) Eof[5,5)",
       "QRN0005[3,4) unescaped `}` in a string literal; write `\\}`"},
      {"\"\"\"a}b\"\"\"", "StringStart(multiline)[0,3) StringText[3,6) StringEnd[6,9) Eof[9,9)"},
      // A backslash before a line break, and at the end of the text.
      {"\"a\\\nb", "StringStart[0,1) StringText[1,3) StringEnd[3,3) Newline[3,4) Ident[4,5) Eof[5,5)",
       "QRN0004[2,3) invalid escape: `\\` before the end of the line\n"
       "QRN0003[0,1) single-line string literal is not closed before the line break / string starts here"},
      {"\"\\", "StringStart[0,1) StringText[1,2) StringEnd[2,2) Eof[2,2)",
       "QRN0004[1,2) invalid escape: `\\` before the end of the line\n"
       "QRN0003[0,1) unterminated string literal / string starts here"},
  };
  for (const auto& c : cases) expect_lexes(c);
}

TEST(TemplateLexer, LineBreaksAndUnterminatedLiterals) {
  const char* cut = "QRN0003[0,1) single-line string literal is not closed before the line break / string starts here";
  const char* interp_cut =
      "QRN0003[0,1) string interpolation in a single-line string cannot contain a line break / string starts here";
  const Case cases[] = {
      {"\"ab\nc", "StringStart[0,1) StringText[1,3) StringEnd[3,3) Newline[3,4) Ident[4,5) Eof[5,5)", cut},
      {"\"ab\r\nc", "StringStart[0,1) StringText[1,3) StringEnd[3,3) Newline[3,5) Ident[5,6) Eof[6,6)", cut},
      {"\"\n", "StringStart[0,1) StringEnd[1,1) Newline[1,2) Eof[2,2)", cut},
      {"\"a{b\nc",
       "StringStart[0,1) StringText[1,2) InterpolationStart[2,3) Ident[3,4) InterpolationEnd[4,4) StringEnd[4,4) "
       "Newline[4,5) Ident[5,6) Eof[6,6)",
       interp_cut},
      {"\"{b\r\n", "StringStart[0,1) InterpolationStart[1,2) Ident[2,3) InterpolationEnd[3,3) StringEnd[3,3) "
                   "Newline[3,5) Eof[5,5)",
       interp_cut},
      // A line comment takes the carriage return of a CRLF: the supplied
      // closers sit where the Newline begins, at that carriage return.
      {"\"{a // c\r\nb", "StringStart[0,1) InterpolationStart[1,2) Ident[2,3) InterpolationEnd[8,8) StringEnd[8,8) "
                          "Newline[8,10) Ident[10,11) Eof[11,11)",
       interp_cut},
      // A lone carriage return inside a single-line interpolation is skipped.
      {"\"{a\rb}\"", "StringStart[0,1) InterpolationStart[1,2) Ident[2,3) Ident[4,5) InterpolationEnd[5,6) "
                     "StringEnd[6,7) Eof[7,7)"},
      {"\"abc", "StringStart[0,1) StringText[1,4) StringEnd[4,4) Eof[4,4)",
       "QRN0003[0,1) unterminated string literal / string starts here"},
      {"\"\"\"ab", "StringStart(multiline)[0,3) StringText[3,5) StringEnd[5,5) Eof[5,5)",
       "QRN0003[0,3) unterminated string literal / string starts here"},
      {"\"\"\"", "StringStart(multiline)[0,3) StringEnd[3,3) Eof[3,3)",
       "QRN0003[0,3) unterminated string literal / string starts here"},
      {"\"a{b", "StringStart[0,1) StringText[1,2) InterpolationStart[2,3) Ident[3,4) InterpolationEnd[4,4) "
                "StringEnd[4,4) Eof[4,4)",
       "QRN0003[0,1) unterminated string literal / string starts here"},
      {"\"{\"", "StringStart[0,1) InterpolationStart[1,2) StringStart[2,3) StringEnd[3,3) InterpolationEnd[3,3) "
                "StringEnd[3,3) Eof[3,3)",
       "QRN0003[2,3) unterminated string literal / string starts here\n"
       "QRN0003[0,1) unterminated string literal / string starts here"},
      // Three quotes and a fourth: the literal closes, the fourth opens another.
      {"\"\"\"a\"\"\"\"", "StringStart(multiline)[0,3) StringText[3,4) StringEnd[4,7) StringStart[7,8) StringEnd[8,8) "
                          "Eof[8,8)",
       "QRN0003[7,8) unterminated string literal / string starts here"},
      // In a multiline interpolation a line break is a Newline token.
      {"\"\"\"\n  {\nx\n}\n  \"\"\"",
       "StringStart(multiline)[0,3) StringText[3,6) InterpolationStart[6,7) Newline[7,8) Ident[8,9) Newline[9,10) "
       "InterpolationEnd[10,11) StringText[11,14) StringEnd[14,17) Eof[17,17)"},
  };
  for (const auto& c : cases) expect_lexes(c);
}

TEST(TemplateLexer, ClosingIndentRule) {
  struct IndentCase {
    const char* src;
    std::string diagnostics;
  };
  const IndentCase cases[] = {
      {"\"\"\"\n    a\n    b\n    \"\"\"", ""},
      {"\"\"\"\n  a\n    b\n    \"\"\"", indent_diag(4, 7)},
      // Every failing line gets its own diagnostic, in line order.
      {"\"\"\"\n a\n b\n  \"\"\"", indent_diag(4, 6) + "\n" + indent_diag(7, 9)},
      // Blank and whitespace-only lines always pass.
      {"\"\"\"\n    a\n\n  \n \t\r\n    \"\"\"", ""},
      // Closing quotes after other text on their line: nothing is checked.
      {"\"\"\"\n  a\n b\"\"\"", ""},
      // Text on the opening line is a first line like any other.
      {"\"\"\"a\n  b\n  \"\"\"", indent_diag(3, 4)},
      {"\"\"\"a\nb\n\"\"\"", ""},
      // A tab never matches a space.
      {"\"\"\"\n\ta\n    \"\"\"", indent_diag(4, 6)},
      {"\"\"\"\n\ta\n\t\"\"\"", ""},
      // CRLF lines: the final carriage return is not part of the line.
      {"\"\"\"\r\n  a\r\n  \"\"\"", ""},
      {"\"\"\"\r\n a\r\n  \"\"\"", indent_diag(5, 7)},
      // Lines that begin inside an interpolation are not checked; the one
      // that holds the interpolation's start is.
      {"\"\"\"\n  x{\ny\n}\n  \"\"\"", ""},
      {"\"\"\"\n x{\ny\n}\n  \"\"\"", indent_diag(4, 7)},
      // A nested multiline literal is checked against its own closing line.
      {"\"\"\"\n  {\"\"\"\n    a\n     \"\"\"}\n  \"\"\"", indent_diag(11, 16)},
      // Unterminated: no indentation check.
      {"\"\"\"\nx\n  ", "QRN0003[0,3) unterminated string literal / string starts here"},
  };
  for (const auto& c : cases) {
    LexOutput out = lex(diag::FileId{0}, c.src);
    EXPECT_EQ(render_diagnostics(out.diagnostics), c.diagnostics) << "source: " << c.src;
  }
}

}  // namespace
}  // namespace quarn::lexer
