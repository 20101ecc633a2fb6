// What the compiled loop (vm.cpp), its slow paths (vm_slow.cpp) and its
// call protocol (vm_calls.cpp) share: the register conventions of a method
// call, the quick tests of outer bindings and parameters, and the few
// out-of-line builders both the loop and its slow paths reach.
#pragma once

#include "quarn_interp/closure.h"
#include "quarn_interp/compiled.h"

namespace quarn::interp {

using namespace syntax;
using value::ValueTag;

// Puts the arguments from `args` on, in source order, into parameter order.
// Out of line: named-argument calls are rare, and the loop keeps its
// registers for the common operations.
[[gnu::noinline]] inline void permute_arguments(const ArgPlan& plan, Value* args) {
  for (const auto& [i, j] : plan.swaps) args[i].swap(args[j]);
}

// What MethodPrep leaves in the first register of a method call.
enum MethodMode : int64_t {
  kWithReceiver = 0,    // call the second register with the receiver (third) as first argument
  kCallValue = 1,       // call the second register
  kBuiltinKind = 2,     // the builtin method (second) of the receiver (third)
  kDispatch = 3,        // the receiver's method by name
  kBuiltinMutator = 4,  // as kBuiltinKind, for a method that changes its receiver
  kLane = 5,            // `map`, `filter` or `reduce` (second) of an array (third), run in the loop
};

// The register an activation's value goes to when the activation is a call
// of a lane's callback: its value goes to the lane (vm_lanes.cpp).
inline constexpr uint32_t kLaneRet = UINT32_MAX;

inline const ExprKind::Member& method_member(const ExprKind::Call& c) { return c.callee->kind.get<ExprKind::Member>(); }

// The scope a cache looks in: `skip` scopes out from `s`, then `far` more,
// none of which may bind `name`; null otherwise.
inline Scope* cached_scope(Scope* s, const CompiledBody::OuterCache& cache, NameId name) {
  for (uint32_t k = cache.skip(); k > 0 && s; --k) s = s->parent.get();
  for (uint32_t far = cache.far(); s && far > 0; --far) {
    if (s->find_own(name)) return nullptr;
    s = s->parent.get();
  }
  return s;
}

// The binding an outer access found at its cache's position, when the scope
// there still holds the name at that position and binds no name twice, and
// no scope nearer than it binds the name.
[[gnu::always_inline]] inline Binding* cached_binding(Scope* s, const CompiledBody::OuterCache& cache, NameId name) {
  if (cache.hops != 0) [[unlikely]] {
    s = cached_scope(s, cache, name);
    if (!s) return nullptr;
  }
  const std::vector<Binding>& vars = s->vars;
  if (cache.index >= vars.size() || s->repeats) return nullptr;
  Binding& b = s->vars[cache.index];
  return b.name == name ? &b : nullptr;
}

// The out-of-line builders of vm.cpp that vm_slow.cpp runs too.
void array_literal_into(Value* L, const VInstr& in);
void end_comprehension(std::vector<Value>& accums, Value& to);
void start_array_walk(Value* L, const VInstr& in);

// Whether `v` passes the quick guard `g` of a compiled body (compiled.h).
[[gnu::always_inline]] inline bool Machine::quick_guard_passes(uint8_t g, const Value& v) {
  if (g == CompiledBody::kNoGuard || g == static_cast<uint8_t>(v.tag())) return true;
  static_assert(value::VALUE_TAG_COUNT <= CompiledBody::kArrayOf);
  return (g & 0xc0) == CompiledBody::kArrayOf && array_of_tag(v, static_cast<ValueTag>(g & ~CompiledBody::kArrayOf));
}

// A new innermost activation: body `cb` of closure `c` over the window from
// register `base`, its value to register `ret`, in the closure's scope
// (the caller's kept to go back to when the two differ).
[[gnu::always_inline]] inline Activation& Machine::push_activation(const CompiledBody* cb, const ClosureData* c,
                                                                  uint32_t base, uint32_t ret) {
  Activation& a = acts_.emplace_back();
  a.body = cb;
  a.closure = c;
  a.base = base;
  a.ret = ret;
  if (env_.get() != c->env.get()) {
    a.saved_env = std::move(env_);
    env_ = c->env;
  }
  return a;
}

}  // namespace quarn::interp
