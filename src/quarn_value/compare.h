// The one definition of equality and ordering of runtime values, and the
// stable sorts built on it. The comparisons never stop a run themselves: a
// refused comparison is a CmpError, which the call site turns into QRN5007
// with cmp_guard. Every walk runs within the structural budget.
#pragma once

#include <cstdint>
#include <vector>

#include "quarn_value/cmp_error.h"
#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

enum class Ordering : int8_t { Less = -1, Equal = 0, Greater = 1 };

Expected<bool, CmpError> values_equal(const Value& a, const Value& b);
Expected<Ordering, CmpError> values_compare(const Value& a, const Value& b);

// The QRN5007 stop for a refused comparison, ordering or key.
RtError cmp_guard(const CmpError& e, Span span);

using ValueComparator = Expected<Ordering, CmpError> (*)(const Value&, const Value&);

// Sorts in place, stably. A failed comparison counts as Equal for the rest of
// the sort; the first one is returned afterwards through cmp_guard, and the
// values are then in an unspecified order (callers sort a copy).
Expected<void, RtError> sort_values_stable(std::vector<Value>& out, Span span,
                                           ValueComparator cmp = values_compare);

// The items reordered by their keys (keys[i] belongs to items[i]), stably,
// with the error rule of sort_values_stable.
Expected<std::vector<Value>, RtError> sorted_by_keys(const std::vector<Value>& items,
                                                     const std::vector<Value>& keys, Span span);

}  // namespace quarn::value
