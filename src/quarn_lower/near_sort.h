// Sorting lists that arrive nearly in order: lowering's indexes and its
// operations come in walk order, which differs from source order only by
// short local displacements.
#pragma once

#include <cstddef>
#include <utility>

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

}  // namespace quarn::lower
