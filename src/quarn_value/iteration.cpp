// Conditions, `?`, ranges and the element lists of walks.
#include "quarn_value/iteration.h"

#include "quarn_value/message.h"
#include "quarn_value/ordered_map.h"
#include "quarn_value/render.h"
#include "quarn_value/value_payloads.h"

namespace quarn::value {

using detail::cat;
using detail::type_guard;

namespace {

// No other kind is converted to a truth value. `make_fault` is a callable so that the message is
// put together only when the check fails, not on each condition that passes.
Expected<bool, RtError> bool_or(const Value& v, auto make_fault) {
  if (v.is(ValueTag::Bool)) return v.as_bool();
  return unexpected(make_fault());
}

RtError zero_step(Span span) { return fault(codes::FAULT_RANGE_STEP, "range step must not be zero (§10)", span); }

// The elements of an array or set at this moment; nothing for other kinds.
std::optional<std::vector<Value>> collection_snapshot(const Value& v) {
  // The vector returned is the caller's own, so changes made to the collection during a loop do
  // not reach the elements being walked.
  if (v.is(ValueTag::Array)) return v.array_items();
  if (v.is(ValueTag::Set)) return v.set_items().items();
  return std::nullopt;
}

// The walks that still read their array in place, newest last.
thread_local std::vector<ArrayStore*> live_walks;

}  // namespace

// `array` must be an array, as its payload is cast unchecked. The walk is itself an array store
// whose single item is the source, so starting one copies no elements. `live_walks` keeps a bare
// pointer to it: `detach_walks` or `end_walk` must take that out before the store dies, and on the
// same thread, since the list is per thread.
Value array_walk(const Value& array) {
  Value walk = Value::array({array});
  auto* w = static_cast<ArrayStore*>(walk.shared_payload());
  w->walking = true;
  ++static_cast<ArrayStore*>(array.shared_payload())->walkers;
  live_walks.push_back(w);
  return walk;
}

// Gives each walk still reading `cell` its own copy of the elements, so it has to run before the
// cell changes. Going backwards keeps `erase` from shifting entries not yet visited, and the count
// ends the search early: with walks over X, Y, X and `cell` being X, the third and first are
// detached and the second is left alone.
void detach_walks(ArrayStore& cell) {
  for (size_t i = live_walks.size(); i-- > 0 && cell.walkers > 0;) {
    ArrayStore* w = live_walks[i];
    // While a walk is listed, `items[0]` is its source array. That stops being true at the swap
    // below, which is why the entry is erased from the list.
    if (w->items[0].payload() != &cell) continue;
    live_walks.erase(live_walks.begin() + static_cast<std::ptrdiff_t>(i));
    w->walking = false;
    --cell.walkers;
    // The walk's reference to `cell` goes with `held`; whoever is changing
    // the cell holds another. An array held as words gives its walks the
    // words.
    std::vector<Value> held;
    if (cell.in_words) {
      w->words = cell.words;
      w->in_words = true;
      w->word_tag = cell.word_tag;
    } else {
      held = cell.items;
    }
    // For words `held` is still empty, so the walk ends up with no items and reads its words. The
    // old reference is released only when `held` goes out of scope, after the walk is complete.
    w->items.swap(held);
  }
}

// Meant for a walk that is still `walking`. Once detached, its `items` are copied elements, and
// `items[0]` would no longer be the array whose `walkers` count is lowered here.
void end_walk(ArrayStore& walk) noexcept {
  for (size_t i = live_walks.size(); i-- > 0;) {
    if (live_walks[i] != &walk) continue;
    live_walks.erase(live_walks.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }
  walk.walking = false;
  if (!walk.items.empty()) --static_cast<ArrayStore*>(walk.items[0].shared_payload())->walkers;
}

Expected<bool, RtError> condition_bool(const Value& value, std::string_view keyword, Span span) {
  return bool_or(value, [&] {
    return type_guard(span, "`", keyword, "` condition must be `bool`, found `", value.kind(), "`");
  });
}

Expected<bool, RtError> case_guard_bool(const Value& value, Span span) {
  return bool_or(value, [&] { return type_guard(span, "`case` guard must be `bool`, found `", value.kind(), "`"); });
}

Expected<bool, RtError> filter_keep(const Value& result, Span span) {
  return bool_or(result,
                 [&] { return type_guard(span, "`filter` predicate must return `bool`, found `", result.kind(), "`"); });
}

Expected<TryDecision, RtError> try_value(Value value, Span span) {
  // `Ok` is unwrapped, so the expression goes on with the inner value; `Err` is passed on whole,
  // ready to be returned as a `Result`.
  if (value.is(ValueTag::Ok)) return TryDecision{TryDecision::Kind::Continue, value.inner()};
  if (value.is(ValueTag::Err)) return TryDecision{TryDecision::Kind::Propagate, std::move(value)};
  return unexpected(type_guard(span, "`?` requires a `Result`, found `", value.kind(), "` (§13)"));
}

Expected<Value, RtError> make_range(const Value& lo, const Value& hi, bool inclusive, const std::optional<Value>& step,
                                    Span span) {
  if (!lo.is(ValueTag::Int) || !hi.is(ValueTag::Int))
    return unexpected(type_guard(span, "range endpoints must be `int` in this build (§10)"));
  // Without a step the range counts upwards whatever its endpoints, so 5 to 1 is not a fault but a
  // range of length 0.
  int64_t by = 1;
  if (step) {
    if (!step->is(ValueTag::Int)) return unexpected(type_guard(span, "range step must be `int`, found `", step->kind(), "`"));
    by = step->as_int();
    if (by == 0) return unexpected(zero_step(span));
  }
  return Value::range(lo.as_int(), hi.as_int(), inclusive, by);
}

// An exclusive 0 to 10 by 3 has distance 10, less 1 is 9, and 9 / 3 + 1 = 4 elements: 0, 3, 6, 9.
// An inclusive 10 to 1 by -4 has distance 9 and 9 / 4 + 1 = 3: 10, 6, 2.
uint64_t range_length(const RangeData& r) {
  if (r.step == 0) return 0;
  // The distance to the last element that the bound admits, in 128 bits.
  __int128 lo = r.lo, hi = r.hi, step = r.step;
  __int128 span = step > 0 ? hi - lo : lo - hi;
  // Negating the smallest 64-bit step would overflow in 64 bits; in 128 it is exact.
  __int128 stride = step > 0 ? step : -step;
  if (!r.inclusive) span -= 1;
  // Catches bounds that lie against the direction of the step, and equal bounds of an exclusive
  // range, where the distance is now -1.
  if (span < 0) return 0;
  __int128 n = span / stride + 1;  // up to 2^64 for the full 64-bit range
  return n > static_cast<__int128>(UINT64_MAX) ? UINT64_MAX : static_cast<uint64_t>(n);
}

Expected<std::vector<Value>, RtError> range_items(const Value& range, Span span) {
  if (!range.is(ValueTag::Range)) return unexpected(detail::internal_error("range_items needs a range", span));
  const RangeData& r = range.as_range();
  // `range_length` answers 0 for a zero step, so without this test the fault would turn into an
  // empty list.
  if (r.step == 0) return unexpected(zero_step(span));
  const uint64_t n = range_length(r);
  // Tested before `reserve`, so an oversized range stops with a message instead of attempting a
  // huge allocation.
  if (n > MAX_WALK_ELEMENTS)
    return unexpected(fault(codes::GUARD_UNIMPLEMENTED,
                            cat("range `", render(range), "` has ", n, " elements, more than the ", MAX_WALK_ELEMENTS,
                                " a walk can hold at once"),
                            span));
  std::vector<Value> out;
  out.reserve(n);
  RangeWalk walk(r);
  while (auto v = walk.next()) out.push_back(Value::from_int(*v));
  return out;
}

Expected<std::vector<Value>, RtError> for_items(const Value& value, Span span) {
  if (auto items = collection_snapshot(value)) return std::move(*items);
  switch (value.tag()) {
    case ValueTag::Range: return range_items(value, span);
    case ValueTag::Map: return unexpected(type_guard(span, "`for` over `Map` is a static error; iterate `m.keys` (§10)"));
    case ValueTag::Str: return unexpected(type_guard(span, "strings are not `for`-iterable; use `s.scalars()` (§10)"));
    default: return unexpected(type_guard(span, "`", value.kind(), "` is not `for`-iterable (§10)"));
  }
}

// Accepts the same kinds as `for_items`; maps and strings simply get the general message here.
Expected<std::vector<Value>, RtError> iterable_items(Value value, Span span) {
  if (auto items = collection_snapshot(value)) return std::move(*items);
  if (value.is(ValueTag::Range)) return range_items(value, span);
  return unexpected(type_guard(span, "`", value.kind(), "` is not iterable (§10)"));
}

RtError arity_fault(std::string_view expected, size_t found, Span span) {
  return fault(codes::GUARD_ARITY, cat("expected ", expected, " argument(s), found ", found), span);
}

Expected<bool, RtError> expect_bool(const Value& value, std::string_view context, Span span) {
  return bool_or(value, [&] { return type_guard(span, "`", context, "` takes a `bool`, found `", value.kind(), "`"); });
}

Expected<Text, RtError> expect_string(const Value& value, std::string_view context, Span span) {
  if (value.is(ValueTag::Str)) return value.text();
  return unexpected(type_guard(span, "`", context, "` takes a `string`, found `", value.kind(), "`"));
}

}  // namespace quarn::value
