// The builtins the machine runs itself: those that call a user function
// (`map`, `filter`, `reduce`, `sortedBy`, `sortBy`, `retain`, the map methods
// `update`, `mapValues` and `filter`, `okOrElse` and the `map`/`flatMap` of
// options and results), `open`, and the methods of an open file.
//
// A callback builtin takes its snapshot once and pushes a continuation
// frame. A callback that is a compiled closure runs from the continuation's
// own loop, each call straight into the compiled loop with its arguments in
// registers; any other callback, and any call that needs the frames, is
// scheduled through `apply_value`, the continuation taking its result when
// it arrives and going on from there. Outside `concurrent` arms only: inside
// them every call is scheduled, a step of its own. A stop drops the
// continuation: no partial result, nothing written back into the receiver.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "quarn_diag/str_cat.h"
#include "quarn_interp/machine.h"
#include "quarn_value/callbacks.h"
#include "quarn_value/cycles.h"
#include "quarn_value/compare.h"
#include "quarn_value/file_methods.h"
#include "quarn_value/member.h"

namespace quarn::interp {

using diag::str_cat;
using value::fault;
using value::unexpected;
using value::ValueTag;

// What a callback builtin's continuation carries from one call to the next.
struct CallbackState {
  std::vector<Value> items;  // the snapshot walked
  Value f;
  std::vector<Value> out;  // mapped values, kept items or sort keys
  std::vector<bool> keep;
  Value target;  // the receiver written back into
  value::MapSnapshot pairs;
  std::optional<value::MapUpdateSlot> slot;
};

namespace {

enum HofMode : uint8_t { kMapMode = 0, kFilterMode = 1 };

Step count_check(size_t expected, size_t found, Span span) {
  if (expected == found) return {};
  return unexpected(value::arity_fault(std::to_string(expected), found, span));
}

}  // namespace

bool Machine::machine_run(Builtin kind) {
  return kind == Builtin::Open || value::builtin_calls_user_function(kind) ||
         (value::builtin_info(kind).form == value::BuiltinForm::Method && value::builtin_acts_through_host(kind));
}

namespace {

using MethodList = std::vector<std::pair<std::string_view, Builtin>>;
using MethodTable = std::array<MethodList, value::VALUE_TAG_COUNT>;

// Per receiver kind, the builtin methods it has that `keep` admits: those
// its kind owns, and `map`, `filter` and `reduce`, free functions bound on
// arrays too.
template <class Keep>
MethodTable method_table(Keep keep) {
  MethodTable t;
  for (size_t tag = 0; tag < value::VALUE_TAG_COUNT; ++tag) {
    const auto recv = static_cast<ValueTag>(tag);
    for (size_t i = 0; i < value::BUILTIN_COUNT; ++i) {
      auto kind = static_cast<Builtin>(i);
      const auto& info = value::builtin_info(kind);
      if (!keep(kind)) continue;
      const bool bound_free = info.form == value::BuiltinForm::Free && recv == ValueTag::Array &&
                              info.markers.find('x') != std::string_view::npos;
      if ((info.form == value::BuiltinForm::Method && info.owner == value::kind_name(recv)) || bound_free)
        t[tag].emplace_back(info.spelling, kind);
    }
  }
  return t;
}

std::optional<Builtin> find_method(const MethodTable& table, ValueTag receiver, std::string_view name) {
  for (const auto& [spelling, kind] : table[static_cast<size_t>(receiver)])
    if (spelling == name) return kind;
  return std::nullopt;
}

}  // namespace

std::optional<Builtin> Machine::machine_method(ValueTag receiver, std::string_view name) {
  static const MethodTable table = method_table(machine_run);
  return find_method(table, receiver, name);
}

std::optional<Builtin> Machine::receiver_method(ValueTag receiver, std::string_view name) {
  static const MethodTable table = method_table([](Builtin) { return true; });
  return find_method(table, receiver, name);
}

Step Machine::call_machine_builtin(Builtin kind, const Value* recv, std::vector<Value> args, Span span) {
  auto needs_receiver = [&]() -> Step {
    if (recv) return {};
    return internal_fail(str_cat({"`", value::builtin_name(kind), "` was called without its receiver"}));
  };
  auto start = [&](FrameKind k, std::unique_ptr<CallbackState> st) -> Frame& {
    Frame& f = push(k, nullptr, span);
    f.extra = std::make_unique<FrameExtra>();
    f.extra->callback = std::move(st);
    return f;
  };
  // A range is walked lazily, one element per call, so a huge range costs
  // memory only for what the callback keeps.
  std::unique_ptr<value::RangeWalk> walk;
  auto snapshot = [&](const Value& xs) -> Expected<std::unique_ptr<CallbackState>, RtError> {
    auto st = std::make_unique<CallbackState>();
    if (xs.is(ValueTag::Range)) {
      walk = std::make_unique<value::RangeWalk>(xs.as_range());
    } else {
      auto items = value::iterable_items(xs, span);
      if (!items) return unexpected(std::move(items).error());
      st->items = std::move(*items);
    }
    st->f = std::move(args.back());
    return st;
  };
  switch (kind) {
    case Builtin::MapFn:
    case Builtin::FilterFn: {
      if (Step r = count_check(recv ? 1 : 2, args.size(), span); !r) return r;
      auto st = snapshot(recv ? *recv : args[0]);
      if (!st) return unexpected(std::move(st).error());
      // A map gives one value per element: its output is sized once.
      if (kind == Builtin::MapFn) (*st)->out.reserve((*st)->items.size());
      Frame& f = start(FrameKind::KArrayHof, std::move(*st));
      f.op = kind == Builtin::MapFn ? kMapMode : kFilterMode;
      f.walk = std::move(walk);
      return {};
    }
    case Builtin::ReduceFn: {
      if (Step r = count_check(recv ? 2 : 3, args.size(), span); !r) return r;
      Value initial = std::move(args[args.size() - 2]);
      auto st = snapshot(recv ? *recv : args[0]);
      if (!st) return unexpected(std::move(st).error());
      values_.push_back(std::move(initial));  // the accumulator waits here
      start(FrameKind::KReduce, std::move(*st)).walk = std::move(walk);
      return {};
    }
    case Builtin::ArrSortedBy:
    case Builtin::ArrSortBy:
    case Builtin::ArrRetain: {
      if (Step r = count_check(1, args.size(), span); !r) return r;
      if (Step r = needs_receiver(); !r) return r;
      if (kind == Builtin::ArrSortedBy) {
        auto st = snapshot(*recv);
        if (!st) return unexpected(std::move(st).error());
        (*st)->out.reserve((*st)->items.size());
        start(FrameKind::KSortBy, std::move(*st));
        return {};
      }
      if (!recv->is(ValueTag::Array)) return internal_fail("an in-place callback method on a receiver that is no array");
      auto st = std::make_unique<CallbackState>();
      st->items = value::array_snapshot(*recv);
      st->f = std::move(args[0]);
      st->target = *recv;
      if (kind == Builtin::ArrSortBy) st->out.reserve(st->items.size());
      else st->keep.reserve(st->items.size());
      start(kind == Builtin::ArrSortBy ? FrameKind::KSortInPlace : FrameKind::KRetain, std::move(st));
      return {};
    }
    case Builtin::MapMapValues:
    case Builtin::MapFilter: {
      if (Step r = count_check(1, args.size(), span); !r) return r;
      if (Step r = needs_receiver(); !r) return r;
      if (!recv->is(ValueTag::Map)) return internal_fail("a map callback method on a receiver that is no map");
      auto st = std::make_unique<CallbackState>();
      st->pairs = value::map_snapshot(*recv);
      st->f = std::move(args[0]);
      if (kind == Builtin::MapFilter) st->keep.reserve(st->pairs.values.size());
      else st->out.reserve(st->pairs.values.size());
      start(FrameKind::KMapValues, std::move(st)).flag = kind == Builtin::MapFilter;
      return {};
    }
    case Builtin::MapUpdate: {
      if (Step r = count_check(3, args.size(), span); !r) return r;
      if (Step r = needs_receiver(); !r) return r;
      if (!recv->is(ValueTag::Map)) return internal_fail("`update` on a receiver that is no map");
      auto slot = value::map_update_begin(*recv, args[0], span);
      if (!slot) return unexpected(std::move(slot).error());
      if (!slot->existing) {
        value::map_update_finish(*recv, std::move(*slot), std::move(args[1]));  // `f` is not called
        values_.push_back(Value::unit());
        return {};
      }
      Value existing = std::move(*slot->existing);
      auto st = std::make_unique<CallbackState>();
      st->target = *recv;
      st->slot = std::move(*slot);
      start(FrameKind::KMapUpdate, std::move(st));
      std::vector<Value> call_args;
      call_args.push_back(std::move(existing));
      return apply_value(std::move(args[2]), std::move(call_args), nullptr, span);
    }
    case Builtin::OkOrElse: {
      if (Step r = count_check(1, args.size(), span); !r) return r;
      if (Step r = needs_receiver(); !r) return r;
      if (recv->is(ValueTag::Some)) {
        values_.push_back(Value::ok(recv->inner()));
        return {};
      }
      if (!recv->is(ValueTag::None)) return unexpected(value::no_member_fault(*recv, "okOrElse", span));
      push(FrameKind::KOkOrElse, nullptr, span);
      return apply_value(std::move(args[0]), {}, nullptr, span);
    }
    case Builtin::OptionMap:
    case Builtin::OptionFlatMap:
    case Builtin::ResultMap:
    case Builtin::ResultFlatMap: {
      if (Step r = count_check(1, args.size(), span); !r) return r;
      if (Step r = needs_receiver(); !r) return r;
      const bool option = kind == Builtin::OptionMap || kind == Builtin::OptionFlatMap;
      const bool flat = kind == Builtin::OptionFlatMap || kind == Builtin::ResultFlatMap;
      const ValueTag present = option ? ValueTag::Some : ValueTag::Ok;
      const ValueTag absent = option ? ValueTag::None : ValueTag::Err;
      if (recv->is(absent)) {
        values_.push_back(*recv);
        return {};
      }
      if (!recv->is(present)) return unexpected(value::no_member_fault(*recv, flat ? "flatMap" : "map", span));
      if (!flat) push(option ? FrameKind::KOptionMap : FrameKind::KResultMap, nullptr, span);
      std::vector<Value> call_args;
      call_args.push_back(recv->inner());
      return apply_value(std::move(args[0]), std::move(call_args), nullptr, span);
    }
    case Builtin::Open: {
      if (Step r = count_check(1, args.size(), span); !r) return r;
      if (!args[0].is(ValueTag::Str))
        return unexpected(
            fault(value::codes::GUARD_TYPE, str_cat({"`open` takes a `string`, found `", args[0].kind(), "`"}), span));
      auto handle = host_->open(args[0].as_str());
      values_.push_back(handle ? Value::ok(Value::resource(*handle)) : Value::err(Value::str(handle.error())));
      return {};
    }
    case Builtin::FileRead:
    case Builtin::FileWrite:
    case Builtin::FileClose: {
      if (Step r = needs_receiver(); !r) return r;
      auto result = value::call_resource_method(*host_, *recv, value::builtin_info(kind).spelling, std::move(args),
                                                span, span);
      if (!result) return unexpected(std::move(result).error());
      values_.push_back(std::move(*result));
      return {};
    }
    default: break;
  }
  return internal_fail(str_cat({"`", value::builtin_name(kind), "` is not run by the machine"}));
}

namespace {

// Whether the continuation at `f` walks a snapshot with one call of one
// argument per element, or two for a reduce: the calls the lane runs.
bool lane_kind(const Frame& f) {
  switch (f.kind) {
    case FrameKind::KArrayHof:
    case FrameKind::KReduce: return !f.walk;
    case FrameKind::KRetain:
    case FrameKind::KSortBy:
    case FrameKind::KSortInPlace: return true;
    default: return false;
  }
}

// What a call's value does for the element it was called with (the one
// before `f.index`): a mapped value or sort key kept, an item kept or
// dropped. Not for a reduce, whose value is the next accumulator.
// False, with `fault` set, when a predicate's value is no bool.
[[gnu::always_inline]] inline bool take_element_result(Frame& f, CallbackState& st, Value& result,
                                                       std::optional<RtError>& fault) {
  if ((f.kind == FrameKind::KArrayHof && f.op == kMapMode) || f.kind == FrameKind::KSortBy ||
      f.kind == FrameKind::KSortInPlace) {
    st.out.push_back(std::move(result));
    return true;
  }
  bool keep;
  if (result.is(ValueTag::Bool)) {
    keep = result.as_bool();
  } else {
    auto checked = value::filter_keep(result, f.span);
    if (!checked) {
      fault = std::move(checked).error();
      return false;
    }
    keep = *checked;
  }
  if (f.kind == FrameKind::KRetain) st.keep.push_back(keep);
  else if (keep) st.out.push_back(f.walk ? f.value : st.items[f.index - 1]);
  return true;
}

// The value of a walk every element of which has had its call (not a
// reduce's): the mapped or kept items, the sorted array, or unit once the
// receiver is written back.
Expected<Value, RtError> finish_walk(const Frame& f, CallbackState& st) {
  switch (f.kind) {
    case FrameKind::KArrayHof: return Value::array(std::move(st.out));
    case FrameKind::KRetain: value::array_retain_write_back(st.target, st.items, st.keep); return Value::unit();
    case FrameKind::KSortInPlace: {
      auto written = value::array_sort_by_write_back(st.target, st.items, st.out, f.span);
      if (!written) return unexpected(std::move(written).error());
      return Value::unit();
    }
    default: return value::array_sorted_by(st.items, st.out, f.span);
  }
}

}  // namespace

// The calls of a compiled callback `c` over the snapshot of the
// continuation at `at`, one after the other from here while each finishes at
// once: the element (and a reduce's accumulator) go straight into the
// callee's registers and its value comes straight off the value stack, with
// none of the general loop's bookkeeping between calls. A call that does not
// finish at once ends the lane as in the general loop: a declined one is
// scheduled on the frames, a suspended one left to them, and the value
// arrives at the continuation's next resumption.
Step Machine::callback_lane(size_t at, const ClosureData& c) {
  CallbackState& st = *frames_[at].extra->callback;
  const bool reduce = frames_[at].kind == FrameKind::KReduce;
  const uint32_t argc = reduce ? 2 : 1;
  const size_t n = st.items.size();
  auto take_value = [&]() -> Value {
    Value v = std::move(values_.back());
    values_.pop_back();
    return v;
  };
  // A value arrived from a call that went on in the frames: a reduce's next
  // accumulator, else the result for the element before `index`.
  if (values_.empty() && (reduce || frames_[at].index > 0)) return internal_fail("a callback's value went missing");
  Value acc;
  std::optional<RtError> fault;
  auto fail = [&]() -> Step {
    frames_.pop_back();
    return unexpected(std::move(*fault));
  };
  if (reduce) {
    acc = take_value();
  } else if (frames_[at].index > 0) {
    Value v = take_value();
    if (!take_element_result(frames_[at], st, v, fault)) return fail();
  }
  std::array<Value, 2> args;
  for (size_t i = frames_[at].index; i < n; i = frames_[at].index) {
    if (value::cycles_due()) value::collect_cycles();
    if (reduce) {
      args[0] = std::move(acc);
      args[1] = st.items[i];
    } else {
      args[0] = st.items[i];
    }
    NativeCall how = NativeCall::Declined;
    if (Step r = call_compiled_now(c, args.data(), argc, how); !r) return r;
    Frame& f = frames_[at];  // the call may have moved the frames
    f.index = i + 1;
    if (how == NativeCall::Suspended) return {};
    if (how == NativeCall::Declined) {
      std::vector<Value> call_args(std::make_move_iterator(args.begin()), std::make_move_iterator(args.begin() + argc));
      return apply_value(st.f, std::move(call_args), nullptr, f.span);
    }
    if (reduce) {
      acc = take_value();
    } else {
      Value v = take_value();
      if (!take_element_result(f, st, v, fault)) return fail();
    }
  }
  if (reduce) {
    frames_.pop_back();
    values_.push_back(std::move(acc));  // the reduce's value
    return {};
  }
  auto done = finish_walk(frames_[at], st);
  frames_.pop_back();
  if (!done) return unexpected(std::move(done).error());
  values_.push_back(std::move(*done));
  return {};
}

// One resumption of a continuation: it takes the result of the call it
// scheduled, if any, and schedules the next. While the callback is a
// compiled closure whose calls finish at once, the calls run one after the
// other from here, each in the same window of registers; the continuation
// waits on the frame stack meanwhile, so that a call that hands work to the
// frames leaves it below that work, and resumes it when the value arrives,
// as a call scheduled on the frames would.
Step Machine::step_callback(Frame& popped) {
  if (!popped.extra || !popped.extra->callback) return internal_fail("a callback continuation lost its state");
  frames_.push_back(std::move(popped));
  const size_t at = frames_.size() - 1;
  // A fault of the builtin itself takes the continuation away.
  auto fail = [&](RtError e) -> Step {
    frames_.pop_back();
    return unexpected(std::move(e));
  };
  // The builtin's value replaces the continuation.
  auto finish = [&](Value v) -> Step {
    frames_.pop_back();
    values_.push_back(std::move(v));
    return {};
  };
  std::array<Value, 2> args;
  // The callback, when it runs from here: looked up at the first call.
  const ClosureData* native = nullptr;
  bool looked = false;
  if (lane_kind(frames_[at])) {
    native = native_callee(frames_[at].extra->callback->f, frames_[at].kind == FrameKind::KReduce ? 2 : 1);
    if (native) return callback_lane(at, *native);
    looked = true;
  }
  for (;;) {
    if (value::cycles_due()) value::collect_cycles();
    Frame& f = frames_[at];
    CallbackState& st = *f.extra->callback;
    // The callback's result, when one has run.
    std::optional<Value> result;
    auto take_result = [&]() -> Step {
      auto v = pop(f.kind);
      if (!v) return unexpected(std::move(v).error());
      result = std::move(*v);
      return {};
    };
    // The element handed to the next call: the snapshot's, or the range's
    // next, which the frame keeps for a filter to take.
    auto next_element = [&]() -> std::optional<Value> {
      if (f.walk) {
        std::optional<int64_t> n = f.walk->next();
        if (!n) return std::nullopt;
        f.value = Value::from_int(*n);
        return f.value;
      }
      if (f.index < st.items.size()) return st.items[f.index];
      return std::nullopt;
    };
    uint32_t argc = 1;
    switch (f.kind) {
      case FrameKind::KArrayHof:
      case FrameKind::KRetain: {
        if (f.index > 0) {
          if (Step r = take_result(); !r) return r;
          std::optional<RtError> fault;
          if (!take_element_result(f, st, *result, fault)) return fail(std::move(*fault));
        }
        std::optional<Value> x = next_element();
        if (!x) {
          auto done = finish_walk(f, st);
          if (!done) return fail(std::move(done).error());
          return finish(std::move(*done));
        }
        args[0] = std::move(*x);
        break;
      }
      case FrameKind::KReduce: {
        std::optional<Value> x = next_element();
        if (!x) {
          frames_.pop_back();
          return {};  // the accumulator on the value stack is the result
        }
        auto acc = pop(f.kind);
        if (!acc) return unexpected(std::move(acc).error());
        args[0] = std::move(*acc);
        args[1] = std::move(*x);
        argc = 2;
        break;
      }
      case FrameKind::KSortBy:
      case FrameKind::KSortInPlace: {
        if (f.index > 0) {
          if (Step r = take_result(); !r) return r;
          st.out.push_back(std::move(*result));
        }
        if (f.index < st.items.size()) {
          args[0] = st.items[f.index];
          break;
        }
        auto done = finish_walk(f, st);
        if (!done) return fail(std::move(done).error());
        return finish(std::move(*done));
      }
      case FrameKind::KMapValues: {
        const bool filtering = f.flag;
        if (f.index > 0) {
          if (Step r = take_result(); !r) return r;
          if (!filtering) {
            st.out.push_back(std::move(*result));
          } else {
            auto keep = value::filter_keep(*result, f.span);
            if (!keep) return fail(std::move(keep).error());
            st.keep.push_back(*keep);
          }
        }
        const size_t i = f.index;
        if (i >= st.pairs.values.size())
          return finish(filtering ? value::map_keep(st.pairs, st.keep)
                                  : value::map_with_values(st.pairs, std::move(st.out)));
        if (filtering) args[0] = st.pairs.key_values[i], argc = 2;
        args[argc - 1] = st.pairs.values[i];
        break;
      }
      case FrameKind::KMapUpdate: {
        if (Step r = take_result(); !r) return r;
        if (!st.slot) return internal_fail("a map update lost its key");
        value::map_update_finish(st.target, std::move(*st.slot), std::move(*result));
        return finish(Value::unit());
      }
      default: return internal_fail("not a callback continuation");
    }
    // The next call: `f` may move once it starts.
    ++f.index;
    const Span span = f.span;
    if (!looked) {
      native = native_callee(st.f, argc);
      looked = true;
    }
    NativeCall how = NativeCall::Declined;
    if (native)
      if (Step r = call_compiled_now(*native, args.data(), argc, how); !r) return r;
    if (how == NativeCall::Suspended) return {};
    if (how == NativeCall::Declined) {
      Value fn = st.f;
      std::vector<Value> call_args;
      call_args.reserve(argc);
      for (uint32_t i = 0; i < argc; ++i) call_args.push_back(std::move(args[i]));
      return apply_value(std::move(fn), std::move(call_args), nullptr, span);
    }
  }
}

}  // namespace quarn::interp
