// The did-you-mean rule.
#include <gtest/gtest.h>

#include <algorithm>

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

// The index answers as `closest` does over the names in byte order, while
// names come and go: names drawn from a small alphabet (so that many lie
// near each other, transpositions and multi-byte scalars included), every
// target asked both of the index and of the sorted list.
TEST(SuggestionIndex, AnswersAsTheListDoesWhileNamesComeAndGo) {
  const std::vector<std::string> letters = {"a", "b", "c", "_", "1", "é", "한"};
  uint64_t seed = 7;
  auto next = [&seed](uint64_t n) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    return (seed >> 33) % n;
  };
  auto word = [&] {
    std::string w;
    for (uint64_t len = 2 + next(9); len > 0; --len) w += letters[next(letters.size())];
    return w;
  };
  SuggestionIndex index;
  std::vector<std::string> live;
  for (int round = 0; round < 1500; ++round) {
    if (live.empty() || next(3) != 0) {
      live.push_back(word());
      index.add(live.back());
    } else {
      const size_t at = next(live.size());
      index.remove(live[at]);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
    }
    std::vector<std::string_view> sorted(live.begin(), live.end());
    std::sort(sorted.begin(), sorted.end());
    const std::string target = next(2) ? word() : live[next(live.size())] + letters[next(letters.size())];
    EXPECT_EQ(index.closest(target), closest(target, sorted)) << target;
  }
}

TEST(SuggestionIndex, ShortLongAndRemovedNamesAreNeverOffered) {
  SuggestionIndex index;
  for (const char* name : {"get", std::string(65, 'x').c_str(), "length", "lengthy"}) index.add(name);
  EXPECT_EQ(index.closest("gett"), std::nullopt);
  EXPECT_EQ(index.closest("lenght"), std::optional<std::string_view>("length"));
  index.add("length");
  index.remove("length");
  EXPECT_EQ(index.closest("lenght"), std::optional<std::string_view>("length"));
  index.remove("length");
  EXPECT_EQ(index.closest("lenght"), std::optional<std::string_view>("lengthy"));
  index.remove("nothing");  // never added: no effect
  EXPECT_EQ(index.closest("lengthz"), std::optional<std::string_view>("lengthy"));
}

// Nearest first: every name of the least distance, in byte order, and the
// next distance's only when none of those is taken.
TEST(SuggestionIndex, OffersTheNearestNamesFirst) {
  SuggestionIndex index;
  for (const char* name : {"zbcdeg", "abcdef", "abxdeg", "abcdeg", "abcxyz"}) index.add(name);
  std::vector<std::pair<std::string, size_t>> offered;
  index.search("abcdez", [&](std::string_view name, size_t dist) {
    offered.emplace_back(name, dist);
    return dist == 2;
  });
  const std::vector<std::pair<std::string, size_t>> expected = {
      {"abcdef", 1}, {"abcdeg", 1}, {"abcxyz", 2}, {"abxdeg", 2}, {"zbcdeg", 2}};
  EXPECT_EQ(offered, expected);
}

}  // namespace
}  // namespace quarn::diag
