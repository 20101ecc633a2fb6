// What the vector rows cannot show of the URL and regex natives: results
// that are fresh containers on every call, and the memo of one native call
// that serves every search of its scan.
#include <gtest/gtest.h>

#include "quarn_value/ordered_map.h"
#include "quarn_value/regex_natives.h"
#include "quarn_value/render.h"
#include "quarn_value/url_natives.h"

namespace quarn::value {
namespace {

const Span kSpan{};

TEST(UrlNatives, QueryIsAFreshMapOfFreshArraysOnEveryCall) {
  const Value url = *url_value("app://h/?a=1&b=2&a=3");
  Value first = *builtin_url_query(url, kSpan);
  ASSERT_EQ(render(first), "Map{a: [1, 3], b: [2]}");
  (*first.as_map().get_value(Value::str("a")))->as_array().push_back(Value::str("changed"));
  ASSERT_TRUE(first.as_map().insert_value(Value::str("c"), Value::str("x")));
  EXPECT_EQ(render(*builtin_url_query(url, kSpan)), "Map{a: [1, 3], b: [2]}");
}

TEST(RegexNatives, OneScanServesEverySearchOfALongText) {
  // Each search starts where the last match ended; a run of 60 "x" costs
  // literal backtracking tens of thousands of calls at every position.
  const Value re = *regex_value("x*x*x*y|(.)");
  std::string text;
  for (int run = 0; run < 1000; ++run) text += std::string(60, 'x') + ' ';
  auto all = builtin_regex_find_all(re, Value::str(text), kSpan);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->as_array().size(), text.size());
  EXPECT_EQ(render(all->as_array().back()), "Match { start: 60999, end: 61000, text:  , groups: [Some( )], named: Map{} }");
  auto pieces = builtin_regex_split(*regex_value(" "), Value::str(text), kSpan);
  ASSERT_TRUE(pieces);
  EXPECT_EQ(pieces->as_array().size(), text.size() / 61 + 1);
}

}  // namespace
}  // namespace quarn::value
