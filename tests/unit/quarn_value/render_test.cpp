// Float rendering against its pinned table and the round-trip property, and
// the template value's own interface, and the text of ints.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <random>

#include "quarn_value/int_text.h"
#include "quarn_value/render.h"

namespace quarn::value {
namespace {

TEST(RenderFloat, EveryPinnedVector) {
  ASSERT_EQ(FLOAT_RENDER_GOLDENS.size(), 25u);
  for (const FloatRenderGolden& g : FLOAT_RENDER_GOLDENS)
    EXPECT_EQ(render_float(std::bit_cast<double>(g.bits)), g.render) << g.name;
  EXPECT_EQ(FLOAT_RENDER_GOLDENS[16].render.size(), 309u);
  EXPECT_EQ(FLOAT_RENDER_GOLDENS[18].render.size(), 2u + 323u + 1u);
}

// Reading the text back gives the same double, it never has an exponent, and
// integral values below 1e15 carry ".0".
TEST(RenderFloat, RoundTripsAndIsAlwaysPositional) {
  std::mt19937_64 rng(42);
  for (int i = 0; i < 200'000; ++i) {
    double x = std::bit_cast<double>(rng());
    if (i % 4 == 0) x = static_cast<double>(static_cast<int64_t>(rng() % 2'000'000'000'000'000) - 1'000'000'000'000'000);
    if (i % 4 == 1) x = static_cast<double>(rng() % 100000) / 1000.0;
    if (!std::isfinite(x)) continue;
    std::string text = render_float(x);
    ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    double back = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(r.ptr, text.data() + text.size()) << text;
    ASSERT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(x)) << text;
    bool integral_below = std::fabs(x) < 1e15 && x == std::trunc(x);
    ASSERT_EQ(text.ends_with(".0"), integral_below) << text;
  }
}

// An interpolation built in one piece reads exactly as the texts and each
// value's `render_append` text in turn, whatever mix of strings, integers
// and other kinds the values are, and however many there are.
TEST(RenderInterpolation, ReadsAsTextsAndValuesAppendedInTurn) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::vector<Value> values;
  };
  auto many = [](size_t n) {
    std::vector<Value> vs;
    for (size_t i = 0; i < n; ++i)
      vs.push_back(i % 3 == 0 ? Value::from_int(static_cast<int64_t>(i)) : i % 3 == 1 ? Value::str("s") : Value::none());
    return vs;
  };
  const Case cases[] = {
      {"no values", {"plain text"}, {}},
      {"an int key", {"k", ""}, {Value::from_int(4711)}},
      {"extreme ints", {"", " ", ""}, {Value::from_int(INT64_MIN), Value::from_int(INT64_MAX)}},
      {"strings, one empty", {"[", "] ", ""}, {Value::str(""), Value::str("a line of text")}},
      {"other kinds between ints and strings",
       {"a", "b", "c", "d", "e", "f"},
       {Value::from_float(0.1), Value::from_int(-7), Value::array({Value::from_int(1), Value::str("x")}),
        Value::str("mid"), Value::some(Value::record({{"k", Value::from_bool(true)}}))}},
      {"other kinds next to each other",
       {"", "", "", ""},
       {Value::from_bool(false), Value::unit(), Value::from_float(-0.0)}},
      {"an other kind that renders empty", {"<", ">"}, {Value::array({})}},
      {"eight values", std::vector<std::string>(9, "|"), many(8)},
      {"nine values", std::vector<std::string>(10, "|"), many(9)},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.texts.size(), c.values.size() + 1) << c.name;
    std::string want = c.texts[0];
    for (size_t i = 0; i < c.values.size(); ++i) {
      render_append(want, c.values[i]);
      want += c.texts[i + 1];
    }
    Value got = render_interpolation(c.texts, c.values);
    ASSERT_TRUE(got.is(ValueTag::Str)) << c.name;
    EXPECT_EQ(got.as_str(), want) << c.name;
  }
}

// The measured and written text of an int is the standard library's, at
// every digit count on both sides of each power of ten, for both signs and
// the extremes.
TEST(IntText, MeasuresAndWritesWhatToCharsWrites) {
  std::vector<int64_t> numbers = {0, INT64_MAX, INT64_MIN, INT64_MIN + 1};
  for (int64_t p = 1; p <= INT64_MAX / 10; p *= 10)
    for (int64_t n : {p - 1, p, p + 1, 9 * p, 10 * p - 1}) {
      numbers.push_back(n);
      numbers.push_back(-n);
    }
  for (int64_t n : numbers) {
    char want[24];
    const std::string_view expected(want, static_cast<size_t>(std::to_chars(want, want + sizeof want, n).ptr - want));
    char got[24];
    ASSERT_EQ(int_text_size(n), expected.size()) << n;
    char* end = write_int_text(got, n);
    EXPECT_EQ(std::string_view(got, static_cast<size_t>(end - got)), expected) << n;
  }
}

TEST(Template, MemberAccessReadsTagAndParts) {
  Value t = make_template("sql", {"select ", " from t"}, {Value::str("x")});
  const TemplateData* data = t.as_template().as_any<TemplateData>();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->tag, "sql");
  EXPECT_EQ(data->parts.size(), 2u);
  EXPECT_EQ(data->values.size(), 1u);
  EXPECT_TRUE(data->normalized.empty());
  std::string out = "<";
  t.as_template().render_into(out);
  EXPECT_EQ(out, "<<sql template, 2 part(s), 1 interpolation(s)>");
  Value p = make_template("p", {"a\\", "\\b"}, {Value::array({Value::str("c\\d")})});
  EXPECT_EQ(p.as_template().as_any<TemplateData>()->normalized, "a/[c/d]/b");
  EXPECT_EQ(render(p), "a/[c/d]/b");
}

}  // namespace
}  // namespace quarn::value
