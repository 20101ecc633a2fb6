// The builtins the machine runs itself: those that call a user function
// (`map`, `filter`, `reduce`, `sortedBy`, `sortBy`, `retain`, the map methods
// `update`, `mapValues` and `filter`, `okOrElse` and the `map`/`flatMap` of
// options and results), `open`, and the methods of an open file.
//
// A callback builtin never runs user code from a native call: it takes its
// snapshot once, pushes a continuation frame and schedules the first call
// through `apply_value`; each time a call's result arrives the continuation
// takes it and schedules the next, moving its collected outputs along with
// the frame. A stop drops the continuation: no partial result, nothing
// written back into the receiver.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "quarn_diag/str_cat.h"
#include "quarn_interp/machine.h"
#include "quarn_value/callbacks.h"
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
        start(FrameKind::KSortBy, std::move(*st));
        return {};
      }
      if (!recv->is(ValueTag::Array)) return internal_fail("an in-place callback method on a receiver that is no array");
      auto st = std::make_unique<CallbackState>();
      st->items = value::array_snapshot(*recv);
      st->f = std::move(args[0]);
      st->target = *recv;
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

Step Machine::step_callback(Frame& f) {
  if (!f.extra || !f.extra->callback) return internal_fail("a callback continuation lost its state");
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
  // Schedules the next call above this frame.
  auto call_next = [&](std::vector<Value> call_args) -> Step {
    Value fn = st.f;
    ++f.index;
    const Span span = f.span;
    frames_.push_back(std::move(f));
    return apply_value(std::move(fn), std::move(call_args), nullptr, span);
  };
  switch (f.kind) {
    case FrameKind::KArrayHof:
    case FrameKind::KRetain: {
      if (f.index > 0) {
        if (Step r = take_result(); !r) return r;
        if (f.kind == FrameKind::KArrayHof && f.op == kMapMode) {
          st.out.push_back(std::move(*result));
        } else {
          auto keep = value::filter_keep(*result, f.span);
          if (!keep) return unexpected(std::move(keep).error());
          if (f.kind == FrameKind::KRetain) st.keep.push_back(*keep);
          else if (*keep) st.out.push_back(f.walk ? f.value : st.items[f.index - 1]);
        }
      }
      if (std::optional<Value> x = next_element()) return call_next({std::move(*x)});
      if (f.kind == FrameKind::KRetain) {
        value::array_retain_write_back(st.target, st.items, st.keep);
        values_.push_back(Value::unit());
      } else {
        values_.push_back(Value::array(std::move(st.out)));
      }
      return {};
    }
    case FrameKind::KReduce: {
      if (std::optional<Value> x = next_element()) {
        auto acc = pop(f.kind);
        if (!acc) return unexpected(std::move(acc).error());
        std::vector<Value> call_args;
        call_args.push_back(std::move(*acc));
        call_args.push_back(std::move(*x));
        return call_next(std::move(call_args));
      }
      return {};  // the accumulator on the value stack is the result
    }
    case FrameKind::KSortBy:
    case FrameKind::KSortInPlace: {
      if (f.index > 0) {
        if (Step r = take_result(); !r) return r;
        st.out.push_back(std::move(*result));
      }
      if (f.index < st.items.size()) return call_next({st.items[f.index]});
      if (f.kind == FrameKind::KSortInPlace) {
        auto written = value::array_sort_by_write_back(st.target, st.items, st.out, f.span);
        if (!written) return unexpected(std::move(written).error());
        values_.push_back(Value::unit());
        return {};
      }
      auto sorted = value::array_sorted_by(st.items, st.out, f.span);
      if (!sorted) return unexpected(std::move(sorted).error());
      values_.push_back(std::move(*sorted));
      return {};
    }
    case FrameKind::KMapValues: {
      const bool filtering = f.flag;
      if (f.index > 0) {
        if (Step r = take_result(); !r) return r;
        if (!filtering) {
          st.out.push_back(std::move(*result));
        } else {
          auto keep = value::filter_keep(*result, f.span);
          if (!keep) return unexpected(std::move(keep).error());
          st.keep.push_back(*keep);
        }
      }
      const size_t i = f.index;
      if (i < st.pairs.values.size()) {
        std::vector<Value> call_args;
        if (filtering) call_args.push_back(st.pairs.key_values[i]);
        call_args.push_back(st.pairs.values[i]);
        return call_next(std::move(call_args));
      }
      values_.push_back(filtering ? value::map_keep(st.pairs, st.keep)
                                  : value::map_with_values(st.pairs, std::move(st.out)));
      return {};
    }
    case FrameKind::KMapUpdate: {
      if (Step r = take_result(); !r) return r;
      if (!st.slot) return internal_fail("a map update lost its key");
      value::map_update_finish(st.target, std::move(*st.slot), std::move(*result));
      values_.push_back(Value::unit());
      return {};
    }
    default: break;
  }
  return internal_fail("not a callback continuation");
}

}  // namespace quarn::interp
