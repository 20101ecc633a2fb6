// Sorting lists that arrive nearly in order: lowering's indexes and its
// operations come in walk order, which differs from source order only by
// short local displacements.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace quarn::lower {

// Sorts [first, last) by `less` by insertion, stably, as long as that moves
// no more than `budget` entries in all, and says whether it finished. When
// it did not, the range is a permutation of what it was in which equal
// entries keep their order, so a stable sort of it gives the same result as
// of the original. Each entry already in order costs one comparison; the
// budget keeps a badly ordered list from costing quadratic time.
template <class T, class Less>
bool insertion_sort_within(T* first, T* last, size_t budget, Less less) {
  if (first == last) return true;
  for (T* i = first + 1; i != last; ++i) {
    if (!less(*i, *(i - 1))) continue;
    T held = std::move(*i);
    T* j = i;
    do {
      if (budget == 0) {
        *j = std::move(held);
        return false;
      }
      --budget;
      *j = std::move(*(j - 1));
      --j;
    } while (j != first && less(held, *(j - 1)));
    *j = std::move(held);
  }
  return true;
}

// The budget a list of `n` entries in walk order is given: a few moves per
// entry, past which a general sort is quicker.
constexpr size_t near_sort_budget(size_t n) { return 4 * n + 64; }

// Sorts `v`, made of runs that each begin at an entry of `starts` (in
// order, the last run ending at the end of `v`). Each module adds a run of
// its own, nearly always in order already, but the modules do not come in
// the order of their keys: the runs are put in order whole, by their first
// entries, and the full sort is left for runs whose ranges overlap. Equal
// entries may end in any order: the result is only searched.
template <class T, class Less>
void sort_by_runs(std::vector<T>& v, std::vector<size_t>& starts, Less less) {
  starts.push_back(v.size());
  struct Run {
    size_t begin, end;
  };
  std::vector<Run> runs;
  runs.reserve(starts.size());
  for (size_t r = 0; r + 1 < starts.size(); ++r) {
    auto first = v.begin() + static_cast<std::ptrdiff_t>(starts[r]);
    auto last = v.begin() + static_cast<std::ptrdiff_t>(starts[r + 1]);
    if (first == last) continue;
    if (!std::is_sorted(first, last, less)) std::sort(first, last, less);
    runs.push_back(Run{starts[r], starts[r + 1]});
  }
  auto follows = [&](const Run& a, const Run& b) { return !less(v[b.begin], v[a.end - 1]); };
  bool in_order = true;
  for (size_t r = 1; r < runs.size() && in_order; ++r) in_order = follows(runs[r - 1], runs[r]);
  if (in_order) return;
  std::stable_sort(runs.begin(), runs.end(), [&](const Run& a, const Run& b) { return less(v[a.begin], v[b.begin]); });
  in_order = true;
  for (size_t r = 1; r < runs.size() && in_order; ++r) in_order = follows(runs[r - 1], runs[r]);
  if (!in_order) {
    std::sort(v.begin(), v.end(), less);
    return;
  }
  std::vector<T> sorted;
  sorted.reserve(v.size());
  for (const Run& r : runs)
    sorted.insert(sorted.end(), v.begin() + static_cast<std::ptrdiff_t>(r.begin),
                  v.begin() + static_cast<std::ptrdiff_t>(r.end));
  v.swap(sorted);
}

}  // namespace quarn::lower
