// The list of live payloads that can close a reference cycle (arrays, maps,
// the engines' callables), which the cycle collector (cycles.h) starts from.
// Kept apart so that the payload records can carry a link without seeing the
// collector.
#pragma once

#include <cstddef>

#include "quarn_value/rc.h"

namespace quarn::value {

struct CycleLinkNode {
  CycleLinkNode* prev;
  CycleLinkNode* next;
};

// The least growth of the candidate list between two collections.
inline constexpr size_t CYCLE_MIN_GROWTH = 8192;

namespace cycle_detail {
// The payloads that can close a cycle, newest first, around a fixed head.
inline CycleLinkNode listed{&listed, &listed};
inline size_t listed_count = 0;
// A collection is due once the list has grown to this length.
inline size_t collect_at = CYCLE_MIN_GROWTH;
}  // namespace cycle_detail

// Member of each payload kind that can close a cycle: lists its owner for as
// long as it lives. Linking and unlinking are a few pointer writes.
class CycleLink : CycleLinkNode {
 public:
  explicit CycleLink(RcBase* owner) noexcept : CycleLinkNode{&cycle_detail::listed, cycle_detail::listed.next}, owner_(owner) {
    next->prev = this;
    prev->next = this;
    ++cycle_detail::listed_count;
  }
  ~CycleLink() {
    prev->next = next;
    next->prev = prev;
    --cycle_detail::listed_count;
  }
  CycleLink(const CycleLink&) = delete;
  CycleLink& operator=(const CycleLink&) = delete;

 private:
  friend struct CycleList;
  RcBase* owner_;
};

// Payloads that can close a cycle and are alive now.
inline size_t cycle_candidates() noexcept { return cycle_detail::listed_count; }

// Whether enough candidates have appeared since the last collection that a
// new one pays for itself: the list has grown by the size of what the last
// one found alive (and at least by a fixed amount), so the work of all
// collections stays proportional to the work of the program.
inline bool cycles_due() noexcept { return cycle_detail::listed_count >= cycle_detail::collect_at; }

}  // namespace quarn::value
