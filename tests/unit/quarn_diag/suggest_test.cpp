// The did-you-mean rule.
#include <gtest/gtest.h>

#include "quarn_diag/suggest.h"

namespace quarn::diag {
namespace {

const std::vector<std::string> kCandidates = {"push", "get", "length"};

TEST(Suggest, Table) {
  struct Row {
    std::string target;
    std::optional<std::string> expected;
  };
  const Row rows[] = {
      {"lenght", "length"},  // transposition
      {"lengh", "length"},   // deletion
      {"psuh", "push"},
      {"frobnicate", std::nullopt},
      {"pop", std::nullopt},
      {"length", std::nullopt},  // exact matches are skipped
      {"set", std::nullopt},     // `get` is too short to suggest
      {"gett", std::nullopt},
  };
  for (const Row& row : rows) {
    auto best = closest(row.target, kCandidates);
    EXPECT_EQ(best ? std::optional<std::string>(std::string(*best)) : std::nullopt, row.expected) << row.target;
  }
}

TEST(Suggest, Text) {
  EXPECT_EQ(did_you_mean("lenght", kCandidates), "; did you mean `length`?");
  EXPECT_EQ(did_you_mean("zzz", kCandidates), "");
}

TEST(Suggest, LongNamesAreRejectedCheaply) {
  std::string huge(20000, 'a');
  EXPECT_FALSE(closest(huge, kCandidates).has_value());
  std::vector<std::string> with_huge = {huge, "lengthy"};
  EXPECT_EQ(closest("lengthz", with_huge), std::optional<std::string_view>("lengthy"));
}

TEST(Suggest, TiesKeepTheFirstCandidate) {
  std::vector<std::string> c = {"abcx", "abcy"};
  EXPECT_EQ(closest("abcz", c), std::optional<std::string_view>("abcx"));
}

TEST(Suggest, DistanceCountsScalars) {
  EXPECT_EQ(osa_distance("", "abc"), 3u);
  EXPECT_EQ(osa_distance("ab", "ba"), 1u);
  EXPECT_EQ(osa_distance("한글이름", "한글이릅"), 1u);
  EXPECT_EQ(closest("이름들값", std::vector<std::string>{"이름들갑"}), std::optional<std::string_view>("이름들갑"));
}

}  // namespace
}  // namespace quarn::diag
