// How the frames enter and leave the compiled loop (vm.cpp): compiling a
// body on its first call, the guards of its parameters, opening an
// activation for a call or a top-level loop, resuming the loop once a call
// handed to the frames has its value, and cutting activations away when a
// run unwinds past them.
#include <memory>
#include <utility>

#include "quarn_interp/closure.h"
#include "quarn_interp/compiled.h"
#include "quarn_interp/vm_support.h"
#include "quarn_value/ordered_map.h"

namespace quarn::interp {

using namespace syntax;
using value::fault;
using value::ValueTag;

bool Machine::param_passes(const ClosureData& c, size_t i, const Value& v) {
  const Signature& sig = *c.sig;
  if (sig.scalar[i]) return v.is(*sig.scalar[i]);
  if (sig.element_tag[i]) return array_of_tag(v, *sig.element_tag[i]);
  if (sig.memoable[i] && (v.is(ValueTag::Array) || v.is(ValueTag::Set))) {
    // An array or set that passed and has not changed since passes again.
    Signature::GuardMemo& memo = sig.memo[i];
    if (memo.cell == v.payload() && memo.version == v.cell_version()) return true;
    if (!value_has_type(c.decl->params[i].ty, c.code->src, v)) return false;
    memo.cell = v.payload();
    memo.version = v.cell_version();
    return true;
  }
  return value_has_type(c.decl->params[i].ty, c.code->src, v);
}

std::optional<RtError> Machine::param_guard_fault(const ClosureData& c, const Value* args) {
  if (!c.decl) return std::nullopt;
  const Signature& sig = *c.sig;
  for (size_t i = 0; i < sig.guarded.size(); ++i) {
    if (!sig.guarded[i] || param_passes(c, i, args[i])) continue;
    return fault(value::codes::GUARD_TYPE, "argument does not match parameter type (§6)", c.decl->params[i].ty.span);
  }
  return std::nullopt;
}

const CompiledBody* Machine::compiled_body(const ClosureData& c) {
  const Signature& sig = *c.sig;
  if (sig.compile_state == 0) {
    std::unique_ptr<CompiledBody> body = compile_function(c);
    sig.compile_state = body ? 1 : -1;
    if (body) {
      sig.compiled = body.get();
      compiled_[c.decl ? static_cast<const void*>(c.decl) : static_cast<const void*>(c.lambda)] = std::move(body);
    }
  }
  return sig.compile_state == 1 ? sig.compiled : nullptr;
}

Activation& Machine::begin_entry(const CompiledBody& body, const ClosureData* closure) {
  // Above every register the activations below it use.
  const uint32_t base = regs_top();
  Activation& a = acts_.emplace_back();
  a.body = &body;
  a.closure = closure;
  a.base = base;
  a.ret = a.wait = 0;
  a.saved_env = env_;
  a.saved_code = code_;
  assert(code_ != nullptr);
  reserve_registers(a.base + body.window);
  push(FrameKind::KCompiled).flag = true;
  return a;
}

const ArgPlan& Machine::named_plan(const CompiledBody& body, uint32_t site, const value::Rc<Signature>& sig) {
  const CompiledBody::NamedCall& named = body.named_calls[site];
  if (named.sig.get() != sig.get()) {
    named.plan = plan_arguments(*sig, named.positional, named.names);
    // Held, so that no other signature can come to have its address.
    named.sig = sig;
  }
  return named.plan;
}

Step Machine::enter_compiled(const Value& callee, const ClosureData& c, std::vector<Value>& args, Span) {
  Activation& a = begin_entry(*c.sig->compiled, &c);
  a.keep = callee;
  for (size_t i = 0; i < args.size(); ++i) regs_[a.base + i] = std::move(args[i]);
  args.clear();
  ++depth_;
  env_ = c.env;
  code_ = c.code;
  return {};
}

uint32_t Machine::compiled_window(const CompiledBody& body) { return body.window; }

const ClosureData* Machine::native_callee(const Value& fn, uint32_t argc) {
  if (exact() || !fn.is(ValueTag::Closure)) return nullptr;
  const ClosureData* c = closure_of(fn);
  if (!c || c->sig->variadic || c->sig->compile_state < 0) return nullptr;
  const CompiledBody* cb = compiled_body(*c);
  return cb && cb->quick_arity == argc ? c : nullptr;
}

Step Machine::call_compiled_now(const ClosureData& c, Value* args, uint32_t argc, NativeCall& how) {
  how = NativeCall::Declined;
  const CompiledBody* cb = c.sig->compiled;
  // The conditions of the loop's own quick call: anything else (a limit
  // reached, a guard to read the type for) takes the frames.
  if (depth_ >= value::CALL_DEPTH_LIMIT || steps_ + 1 >= step_limit_.load(std::memory_order_relaxed)) return {};
  for (uint32_t i = 0; i < cb->guard_count; ++i)
    if (!quick_guard_passes(cb->guard_tags[i], args[i])) return {};
  const size_t frames_below = frames_.size();
  const size_t acts_below = acts_.size();
  const size_t values_below = values_.size();
  const uint32_t base = regs_top();
  if (regs_cap_ < base + cb->window) reserve_registers(base + cb->window);
  Activation& a = acts_.emplace_back();
  a.body = cb;
  a.closure = &c;
  a.base = base;
  a.ret = a.wait = 0;
  a.saved_code = code_;
  for (uint32_t i = 0; i < argc; ++i) regs_[base + i] = std::move(args[i]);
  ++steps_;
  ++depth_;
  if (env_.get() != c.env.get()) {
    a.saved_env = std::move(env_);
    env_ = c.env;
  }
  code_ = c.code;
  if (Step r = run_vm(); !r) return r;
  // The entry's return leaves its value and nothing else; a call it handed
  // to the frames, or a yield at the step cap, leaves their frames above.
  how = frames_.size() == frames_below && acts_.size() == acts_below && values_.size() == values_below + 1
            ? NativeCall::Done
            : NativeCall::Suspended;
  return {};
}

bool Machine::run_compiled_loop(const Stmt& s) {
  if (exact()) return false;
  auto [it, fresh] = compiled_.try_emplace(&s);
  if (fresh) it->second = compile_loop(s);
  const CompiledBody* body = it->second.get();
  if (!body) return false;
  begin_entry(*body, nullptr);
  return true;
}

void Machine::cut_compiled(size_t activations, size_t registers) {
  if (acts_.size() > activations) acts_.resize(activations);
  const uint32_t top = regs_top();
  for (size_t i = registers; i < top && i < regs_.size(); ++i) regs_[i] = Value();
}

Step Machine::resume_compiled(Frame& f) {
  if (acts_.empty()) return internal_fail("the compiled loop lost its activation");
  if (!f.flag) {
    Activation& a = acts_.back();
    if (values_.size() == f.index + 1) {
      regs_[a.wait] = std::move(values_.back());
      values_.pop_back();
    } else if (values_.size() != f.index) {
      return internal_fail("a call handed to the frames left the value stack uneven");
    }
  }
  return run_vm();
}

}  // namespace quarn::interp
