// The texts name facts keep: strings of value semantics, short ones inline
// and long ones on the heap, optional ones absent or present.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "quarn_resolve/fact_text.h"

namespace quarn::resolve {
namespace {

TEST(FactText, HoldsAndCopiesTextsOfEveryLength) {
  for (size_t n : {0, 1, 13, 14, 15, 16, 40, 5000}) {
    std::string text(n, 'x');
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
    FactText t(text);
    EXPECT_EQ(t, text) << n;
    EXPECT_EQ(t.size(), n);
    FactText copy = t;
    FactText moved = std::move(t);
    EXPECT_EQ(copy, text) << n;
    EXPECT_EQ(moved, text) << n;
    EXPECT_TRUE(t.empty());  // NOLINT: a moved-from text is empty
    copy = "short";
    EXPECT_EQ(copy, "short");
    copy = moved;
    EXPECT_EQ(copy, moved);
    EXPECT_EQ("" + copy + "!", text + "!");
  }
}

// Assigning a text from a part of itself, long or short.
TEST(FactText, AssignsFromAPartOfItself) {
  FactText long_text(std::string(100, 'q') + "tail");
  long_text = long_text.view().substr(100);
  EXPECT_EQ(long_text, "tail");
  FactText short_text("abcdef");
  short_text = short_text.view().substr(2);
  EXPECT_EQ(short_text, "cdef");
}

TEST(OptFactText, IsAbsentOrHoldsAText) {
  OptFactText none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.value_or("?"), "?");
  OptFactText empty = std::string_view();
  EXPECT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
  EXPECT_NE(none, empty);
  std::vector<OptFactText> all;
  for (int i = 0; i < 100; ++i) {
    OptFactText t;
    if (i % 3 != 0) t = std::string(static_cast<size_t>(i), 'm');
    all.push_back(t);  // copies, then moves as the list grows
  }
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(all[i].has_value(), i % 3 != 0) << i;
    if (all[i]) {
      EXPECT_EQ(*all[i], std::string(static_cast<size_t>(i), 'm'));
    }
  }
  OptFactText reset = all[50];
  reset = std::nullopt;
  EXPECT_FALSE(reset);
  EXPECT_EQ(reset, none);
  reset = all[50];
  EXPECT_EQ(reset, all[50]);
}

}  // namespace
}  // namespace quarn::resolve
