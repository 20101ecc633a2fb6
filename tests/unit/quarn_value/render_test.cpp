// Float rendering against its pinned table and the round-trip property, and
// the template value's own interface.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <random>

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
