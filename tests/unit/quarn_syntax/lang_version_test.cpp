// Language lines: spellings and release order.
#include <gtest/gtest.h>

#include "quarn_syntax/lang_version.h"

namespace quarn::syntax {
namespace {

// Checks that each language line's spelling parses to the enumerator at its place in the list and
// prints back unchanged. Parsing is exact: prefixes, padding and spaces are refused.
TEST(LangVersion, SpellingsRoundTrip) {
  const char* spellings[] = {"5.1", "5.2", "5.3", "5.4", "5.5", "5.6", "5.7", "5.8", "5.9", "5.10", "5.11"};
  for (size_t i = 0; i < std::size(spellings); ++i) {
    auto v = parse_exact(spellings[i]);
    ASSERT_TRUE(v) << spellings[i];
    EXPECT_EQ(static_cast<size_t>(*v), i);
    EXPECT_EQ(as_str(*v), spellings[i]);
    EXPECT_EQ(parse_selectable(spellings[i]), v);
  }
  for (const char* bad : {"quarn-5.6", "05.1", " 5.1", "5.1 ", "5.12", "5", ""}) EXPECT_FALSE(parse_exact(bad)) << bad;
}

// Order follows release, not text: as strings, "5.10" would sort before "5.9".
TEST(LangVersion, ReleaseOrder) {
  EXPECT_LT(LangVersion::V5_1, LangVersion::V5_2);
  EXPECT_LT(LangVersion::V5_9, LangVersion::V5_10);
  EXPECT_NE(parse_exact("5.10"), parse_exact("5.1"));
  EXPECT_EQ(DEFAULT_LANG, LangVersion::V5_1);
  EXPECT_EQ(CURRENT, LangVersion::V5_11);
}

}  // namespace
}  // namespace quarn::syntax
