// Mangled names, Python string literals, tuples, span tuples and the
// bracket depth the output buffer measures.
#include <gtest/gtest.h>

#include "quarn_emit_py/text.h"

namespace quarn::emit_py {
namespace {

TEST(PyText, MangleEncodesEachUtf8ByteInLowerCaseHex) {
  struct {
    std::string name, want;
  } cases[] = {{"x", "_q_78"}, {"ab", "_q_6162"}, {"é", "_q_c3a9"}, {"", "_q_"}, {"Z_9", "_q_5a5f39"}};
  for (const auto& c : cases) EXPECT_EQ(mangle(c.name), c.want) << c.name;
}

TEST(PyText, PyStringEscapesControlsAndC1ButKeepsEverythingElse) {
  struct {
    std::string text, want;
  } cases[] = {
      {"", "\"\""},
      {"\t\n\r\"\\", "\"\\t\\n\\r\\\"\\\\\""},
      {"it's", "\"it's\""},
      {"\x01", "\"\\u0001\""},
      {"\x1b", "\"\\u001b\""},
      {std::string(1, '\0'), "\"\\u0000\""},
      {"\x7f", "\"\\u007f\""},
      {"\xc2\x80", "\"\\u0080\""},
      {"\xc2\x85", "\"\\u0085\""},
      {"\xc2\x9f", "\"\\u009f\""},
      {"\xc2\xa0", "\"\xc2\xa0\""},             // U+00A0 stays
      {"\xe2\x80\xa8", "\"\xe2\x80\xa8\""},     // U+2028 stays
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"a\xffz", "\"a\\ufffdz\""},              // no valid text holds it; the literal stays valid
      {"\xe2\x82", "\"\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(py_string(c.text), c.want) << c.text;
}

TEST(PyText, TuplesAndSpans) {
  EXPECT_EQ(py_tuple({}), "()");
  EXPECT_EQ(py_tuple({"x"}), "(x,)");
  EXPECT_EQ(py_tuple({"a", "b", "c"}), "(a, b, c)");
  EXPECT_EQ(span_text(diag::Span{diag::FileId{2}, 7, 7}), "(2, 7, 7)");
  EXPECT_EQ(span_text(diag::Span{diag::FileId{0}, 120, 134}), "(0, 120, 134)");
  EXPECT_EQ(py_string_list({}), "[]");
  EXPECT_EQ(py_string_list({"data", "a\"b"}), "[\"data\", \"a\\\"b\"]");
}

TEST(PyOut, CountsBracketsOfCodeButNotOfLiteralsAndKeepsThemWhenPiecesSwap) {
  PyOut out;
  out.code("f(");
  out.string_literal("((((");
  out.plain(", ");
  out.span(diag::Span{});
  EXPECT_EQ(out.depth(), 1);
  EXPECT_EQ(out.max_depth(), 2);  // the span tuple inside the call
  out.code(")");
  EXPECT_EQ(out.depth(), 0);
  // Two balanced pieces written in one order and read in the other.
  PyOut cond;
  cond.code("(");
  const size_t a = cond.size();
  cond.code(" if qrn_condition(c, (0, 1, 2)) else ");
  const size_t b = cond.size();
  cond.code("f(y)");
  cond.swap_tail(a, b);
  cond.code("z)");
  EXPECT_EQ(cond.text(), "(f(y) if qrn_condition(c, (0, 1, 2)) else z)");
  EXPECT_EQ(cond.depth(), 0);
  EXPECT_EQ(cond.max_depth(), 3);
}

}  // namespace
}  // namespace quarn::emit_py
