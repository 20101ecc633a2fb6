// `map`, `filter` and `reduce` of an array whose callback is a compiled
// closure, run in the compiled loop (vm.cpp): the method call's own
// registers hold the walk and what it has gathered, and the callback's calls
// run one after the other in one activation above them. Each call's value is
// taken at the callback's return, which then starts the call for the next
// element, so no element leaves the loop. The walk reads the array in place
// until the array is changed (value::array_walk), as a snapshot would.
// Whatever a lane does not take (a callback still on frames or not compiled
// yet, another argument count, a step cap to honour) goes the frames' way
// (callbacks.cpp), which gives the same values, faults and steps.
#include <optional>
#include <utility>

#include "quarn_interp/closure.h"
#include "quarn_interp/compiled.h"
#include "quarn_interp/vm_support.h"
#include "quarn_value/cycles.h"
#include "quarn_value/iteration.h"

namespace quarn::interp {

namespace {

// The registers of a method call (vm_support.h) while its lane runs, from
// the call's first on: what the walk has gathered (the mapped or kept
// elements, or a reduce's accumulator), the builtin, the walk, the call's
// arguments (a reduce's initial value, moved to the first register, then
// the callback), the position of the element being called with; the
// callback's window follows.
constexpr uint32_t kGathered = 0;
constexpr uint32_t kKind = 1;
constexpr uint32_t kWalk = 2;

uint32_t lane_argc(Builtin kind) { return kind == Builtin::ReduceFn ? 2 : 1; }

// The register after a lane's arguments: the position of its element.
uint32_t position_register(uint32_t argc) { return 3 + argc; }

}  // namespace

std::optional<Machine::VmNext> Machine::start_lane(const VInstr& in) {
  Value* const slot = regs_.data() + acts_.back().base + in.a;
  const auto kind = static_cast<Builtin>(slot[kKind].as_int());
  const uint32_t argc = lane_argc(kind);
  // A wrong count is the frames' fault; under a step cap every step counts
  // as the frames count it.
  if (in.b != argc || limits_.step_cap) return std::nullopt;
  const Value& fn = slot[2 + argc];
  if (!fn.is(ValueTag::Closure)) return std::nullopt;
  const ClosureData* c = closure_of(fn);
  if (!c || c->sig->variadic) return std::nullopt;
  const CompiledBody* cb = c->sig->compiled;
  const uint32_t base = acts_.back().base + in.a + position_register(argc) + 1;
  if (!cb || cb->quick_arity != argc || depth_ >= value::CALL_DEPTH_LIMIT ||
      steps_ + 1 >= step_limit_.load(std::memory_order_relaxed) || regs_cap_ < base + cb->window)
    return std::nullopt;
  // A register that alone holds the array (a temporary) is walked as it
  // is: nothing else can change the array while the lane runs.
  if (slot[kWalk].payload()->refs != 1) {
    Value walk = value::array_walk(slot[kWalk]);
    slot[kWalk] = std::move(walk);
  }
  const size_t n = value::walked_array(slot[kWalk]).array_length();
  if (kind == Builtin::ReduceFn) {
    slot[kGathered] = std::move(slot[3]);
  } else {
    Value gathered = Value::array({});
    if (kind == Builtin::MapFn) gathered.array_reserve(n);
    slot[kGathered] = std::move(gathered);
  }
  slot[position_register(argc)].set_int(0);
  if (n == 0) {
    for (uint32_t i = kKind; i <= position_register(argc); ++i) slot[i].reset();
    return VmNext::Go;
  }
  ++depth_;
  push_activation(cb, c, base, kLaneRet).saved_code = code_;
  return lane_call(slot, argc, 0);
}

Machine::VmNext Machine::lane_call(Value* slot, uint32_t argc, size_t i) {
  Activation& callee = acts_.back();
  const ClosureData& c = *callee.closure;
  const CompiledBody& cb = *callee.body;
  Value* const args = regs_.data() + callee.base;
  const Value& items = value::walked_array(slot[kWalk]);
  if (argc == 2) args[0] = std::move(slot[kGathered]);
  args[argc - 1] = items.array_at(i);
  slot[position_register(argc)].set_int(static_cast<int64_t>(i));
  // An argument the quick guards do not admit gets the full test and its
  // fault, as a call from the frames would.
  for (uint32_t k = 0; k < cb.guard_count; ++k)
    if (!quick_guard_passes(cb.guard_tags[k], args[k])) {
      if (std::optional<RtError> e = param_guard_fault(c, args)) {
        vm_error_.emplace(std::move(*e));
        return VmNext::Stop;
      }
      break;
    }
  if (env_.get() != c.env.get()) env_ = c.env;
  callee.pc = 0;
  ++steps_;
  // A stop asked from outside: the frames end the run at their next step.
  if (steps_ >= step_limit_.load(std::memory_order_relaxed)) {
    push(FrameKind::KCompiled).index = static_cast<uint32_t>(values_.size());
    return VmNext::Yield;
  }
  return VmNext::Go;
}

Machine::VmNext Machine::lane_result(Value v) {
  Activation& callee = acts_.back();
  const Activation& caller = acts_.below();
  const VInstr& call = caller.body->code[caller.pc - 1];
  Value* const R = regs_.data();
  Value* const slot = R + caller.base + call.a;
  const auto kind = static_cast<Builtin>(slot[kKind].as_int());
  const uint32_t argc = lane_argc(kind);
  const auto i = static_cast<size_t>(slot[position_register(argc)].as_int());
  const Value& items = value::walked_array(slot[kWalk]);
  switch (kind) {
    case Builtin::MapFn: slot[kGathered].array_push(std::move(v)); break;
    case Builtin::FilterFn: {
      bool keep;
      if (v.is(ValueTag::Bool)) {
        keep = v.as_bool();
      } else {
        auto checked = value::filter_keep(v, caller.body->sites[caller.pc - 1].span);
        if (!checked) {
          vm_error_.emplace(std::move(checked).error());
          return VmNext::Stop;
        }
        keep = *checked;
      }
      if (keep) slot[kGathered].array_push(items.array_at(i));
      break;
    }
    default: slot[kGathered] = std::move(v); break;
  }
  // The window is left empty, as a return leaves it.
  for (Value *p = R + callee.base, *end = p + callee.body->window; p < end; ++p)
    if (p->counted()) p->reset();
  if (i + 1 < items.array_length()) {
    if (value::cycles_due()) value::collect_cycles();
    return lane_call(slot, argc, i + 1);
  }
  // The last element's: the activation ends as a return ends it, the
  // gathered value is the call's, and its other registers are let go.
  const ClosureData* c = callee.closure;
  if (callee.saved_env) env_ = std::move(callee.saved_env);
  else if (env_.get() != c->env.get()) env_ = c->env;
  --depth_;
  acts_.pop_back();
  for (uint32_t k = kKind; k <= position_register(argc); ++k) slot[k].reset();
  return VmNext::Go;
}

}  // namespace quarn::interp
