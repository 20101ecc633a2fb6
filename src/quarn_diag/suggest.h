// Did-you-mean suggestions for unknown names: one rule for every producer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// The same rule over a set of names that changes as a walk goes on (the
// names in scope as a checker passes through a module), answered without
// comparing the target with every name: a miss in a scope of many names
// costs what the names near it cost, not what all of them do. The names
// are kept in a trie of scalars, and a search walks it with one row of the
// distance table per level, one distance after another, nearest first,
// leaving a branch as soon as no name below it can come that near. A
// search that has filled kSearchCells cells gives up and finds nothing, so
// that no miss costs more than that, however the names are spelt.
class SuggestionIndex {
 public:
  static constexpr size_t kSearchCells = size_t{1} << 20;

  SuggestionIndex();
  // A name may be added more than once; each removal takes one addition back.
  void add(std::string_view name);
  void remove(std::string_view name);

  // Offers `visit` the names the rule lets stand for `target`, with their
  // distance: those of the least distance first, in byte order, then, if
  // `visit` accepted none of them, those of the next distance, and so on.
  // A caller accepting the first name offered gets what `closest` gives
  // over the names in byte order.
  void search(std::string_view target, const std::function<bool(std::string_view, size_t)>& visit) const;
  std::optional<std::string_view> closest(std::string_view target) const;

 private:
  struct Node {
    char32_t scalar = 0;
    uint32_t count = 0;  // additions of the name ending here, less removals
    uint32_t live = 0;   // such names here and below
    uint32_t name = 0;   // 1 + its index in `names_`, once a name ended here
    std::vector<uint32_t> children;  // by scalar
  };
  // The node of `name`'s path, made when `make`; 0 when absent.
  uint32_t walk(std::string_view name, bool make, int live_change);
  std::vector<Node> nodes_;
  std::vector<std::string> names_;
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
