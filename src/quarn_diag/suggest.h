// Did-you-mean suggestions for unknown names: one rule for every producer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::diag {

inline constexpr size_t MIN_SUGGEST_LEN = 4;
inline constexpr size_t MAX_SUGGEST_LEN = 64;

// Optimal string alignment distance over Unicode scalars.
size_t osa_distance(std::string_view a, std::string_view b);

// Incremental form of `closest`, for callers whose candidates come from a
// chain of tables rather than one list.
class SuggestionSearch {
 public:
  explicit SuggestionSearch(std::string_view target);
  void offer(std::string_view candidate);
  std::optional<std::string_view> best() const { return best_; }

 private:
  std::u32string target_;
  bool too_long_ = false;
  std::optional<std::string_view> best_;
  size_t best_distance_ = 0;
};

// The closest plausible candidate, or none; ties keep the earlier candidate.
template <typename Range>
std::optional<std::string_view> closest(std::string_view target, const Range& candidates) {
  SuggestionSearch search(target);
  for (const auto& c : candidates) search.offer(std::string_view(c));
  return search.best();
}

// "; did you mean `{s}`?" or the empty text.
std::string did_you_mean_text(std::optional<std::string_view> best);
template <typename Range>
std::string did_you_mean(std::string_view target, const Range& candidates) {
  return did_you_mean_text(closest(target, candidates));
}

}  // namespace quarn::diag
