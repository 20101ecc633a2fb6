// The value decisions of control constructs, taken here so that both engines
// accept the same values and stop the same way: `if`/`while` conditions,
// `case` guards, `filter` predicate results, the `?` operator, ranges, and
// the element lists that `for` loops and the higher-order builtins walk.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/text.h"
#include "quarn_value/value.h"

namespace quarn::value {

// `keyword` is "if" or "while", the construct the message names.
Expected<bool, RtError> condition_bool(const Value& value, std::string_view keyword, Span span);
Expected<bool, RtError> case_guard_bool(const Value& value, Span span);
// Whether `filter` keeps an element, from its predicate's result.
Expected<bool, RtError> filter_keep(const Value& result, Span span);

// The `?` operator: continue with the payload of an `Ok`, or propagate the
// whole `Err` (a value the caller returns at once, not a stop).
struct TryDecision {
  enum class Kind : uint8_t { Continue, Propagate };
  Kind kind;
  Value value;
};
Expected<TryDecision, RtError> try_value(Value value, Span span);

// A range from evaluated endpoints; the endpoints are checked before the
// step, and an absent step is 1 whatever the endpoints.
Expected<Value, RtError> make_range(const Value& lo, const Value& hi, bool inclusive,
                                    const std::optional<Value>& step, Span span);

// The stepped walk of a range, one element at a time: starts at `lo`, ends
// at the upper bound or where the next step would leave 64 bits. Engines can
// walk a range lazily with it instead of materialising `range_items`.
class RangeWalk {
 public:
  explicit RangeWalk(const RangeData& r) : next_(r.lo), hi_(r.hi), step_(r.step), inclusive_(r.inclusive) {}
  std::optional<int64_t> next() {
    if (done_ || !within(next_)) return std::nullopt;
    int64_t v = next_;
    done_ = __builtin_add_overflow(next_, step_, &next_);
    return v;
  }

 private:
  bool within(int64_t v) const {
    if (step_ > 0) return inclusive_ ? v <= hi_ : v < hi_;
    return inclusive_ ? v >= hi_ : v > hi_;
  }
  int64_t next_, hi_, step_;
  bool inclusive_;
  bool done_ = false;
};

// The number of elements a walk of the range yields (0 for a zero step;
// 2^64 - 1 for the one range of 2^64 elements).
uint64_t range_length(const RangeData& r);

// The most elements one materialised walk holds (2 GiB of values). A longer
// range, which no memory could hold as a list, stops with QRN5099 instead of
// exhausting memory; `RangeWalk` walks it lazily.
inline constexpr uint64_t MAX_WALK_ELEMENTS = uint64_t{1} << 27;

// Every element of a range (which the caller guarantees `range` is).
Expected<std::vector<Value>, RtError> range_items(const Value& range, Span span);
// What a `for` loop walks: a snapshot of an array or set, or a range's
// elements; maps and strings stop with a hint.
Expected<std::vector<Value>, RtError> for_items(const Value& value, Span span);
// A `for` loop's walk of an array: an array value that stands for the
// elements `array` holds now. It reads them in place, and takes a copy of
// them only when the array is changed while the walk lasts (detach_walks),
// so a loop whose body leaves the array alone never copies it.
Value array_walk(const Value& array);
// The array whose elements a walk made by array_walk stands for: the walked
// array while the walk reads it in place, else the walk's own copy (or any
// other array, which stands for itself). Read by index (array_at), which
// leaves an array held as words as it is.
inline const Value& walked_array(const Value& walk) noexcept {
  const auto& w = *static_cast<const ArrayStore*>(walk.payload());
  return w.walking ? w.items[0] : walk;
}
// What `map`, `filter` and `reduce` walk; the same lists, other messages.
Expected<std::vector<Value>, RtError> iterable_items(Value value, Span span);

// Argument checks shared by the natives of the value core.
RtError arity_fault(std::string_view expected, size_t found, Span span);
Expected<bool, RtError> expect_bool(const Value& value, std::string_view context, Span span);
Expected<Text, RtError> expect_string(const Value& value, std::string_view context, Span span);

}  // namespace quarn::value
