// Release of reference cycles. Counting frees every payload except those that
// reach themselves: an array that holds itself, a call scope that binds a
// function closing over that scope. Each such cycle passes through a mutable
// cell (array, map) or a callable, and those payloads carry a `CycleLink`
// that lists them while they live. `collect_cycles` starts from that list,
// subtracts the references the payloads hold among themselves (trial
// deletion), and frees what nothing outside them holds. Every reference
// held elsewhere (the machine's stacks and frames, a host, a native's local)
// is one the subtraction never sees, so whatever it reaches stays.
//
// The list and its counters are plain globals: the toolchain is
// single-threaded, and a run and its values live on one thread at a time.
#pragma once

#include <cstddef>
#include <vector>

#include "quarn_value/cycle_link.h"
#include "quarn_value/rc.h"
#include "quarn_value/value.h"

namespace quarn::value {

// Payloads that may hold counted references to other values. The rest
// (texts, bytes, ranges, trees, keys, sets of keys) can never be part of a
// cycle, so the collector never looks at them.
constexpr bool may_hold_values(PayloadType t) noexcept {
  switch (t) {
    case PayloadType::Box:
    case PayloadType::Pair:
    case PayloadType::Array:
    case PayloadType::Map:
    case PayloadType::Record:
    case PayloadType::Enum:
    case PayloadType::Nominal:
    case PayloadType::Newtype:
    case PayloadType::Object:
      return true;
    default:
      return false;
  }
}

// Where a payload reports its counted references to the collector.
class RefSink {
 public:
  explicit RefSink(std::vector<RcBase*>& out) noexcept : out_(out) {}
  void add(const RcBase* p) {
    if (p && may_hold_values(p->type)) out_.push_back(const_cast<RcBase*>(p));
  }
  void add(const Value& v) { add(v.payload()); }

 private:
  std::vector<RcBase*>& out_;
};

struct CycleCollection {
  size_t examined = 0;  // payloads the collection looked at
  size_t freed = 0;     // of them, those only cycles kept
};

// Frees every payload that only cycles keep alive. Call it only where every
// live value is held by a counted reference (between two steps of a run, or
// after a run): a payload reached only through a raw pointer would look
// unreachable.
CycleCollection collect_cycles();

}  // namespace quarn::value
