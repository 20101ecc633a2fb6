// The compiled loop: runs the operations of compiled bodies (compiled.h) on
// the machine's register stack. A call of a compiled closure with every
// argument by position runs here as a new activation whose window starts at
// its first argument, with no scope and no frame; any other call (a builtin
// the machine runs, a closure on frames, a method) is handed to the frames,
// with a KCompiled frame below it that resumes the loop once the value is on
// the value stack. Nothing here recurses natively: a run entered from the
// frames starts from its own KCompiled frame.
//
// Steps are not observable here (the loop never runs while a `concurrent`
// arm does), but a step cap still ends a run: every backward jump and every
// call counts one step, and the loop yields to the frames once the cap is
// reached.
//
// Operations are dispatched through a table of label addresses, one
// indirect jump per operation.
#include <string>
#include <utility>

#include "quarn_diag/str_cat.h"
#include "quarn_interp/closure.h"
#include "quarn_interp/compiled.h"
#include "quarn_value/arith.h"
#include "quarn_value/constructors.h"
#include "quarn_value/cycles.h"
#include "quarn_value/member.h"
#include "quarn_value/methods.h"
#include "quarn_value/render.h"

namespace quarn::interp {

using namespace syntax;
using diag::str_cat;
using value::fault;
using value::unexpected;
using value::ValueTag;

namespace {

// What MethodPrep leaves in the first register of a method call.
enum MethodMode : int64_t {
  kWithReceiver = 0,    // call the second register with the receiver (third) as first argument
  kCallValue = 1,       // call the second register
  kBuiltinKind = 2,     // the builtin method (second) of the receiver (third)
  kDispatch = 3,        // the receiver's method by name
  kBuiltinMutator = 4,  // as kBuiltinKind, for a method that changes its receiver
};

const ExprKind::Member& method_member(const ExprKind::Call& c) { return c.callee->kind.get<ExprKind::Member>(); }

void reserve_registers(std::vector<Value>& regs, size_t need) {
  if (regs.size() >= need) return;
  regs.resize(std::max(need, std::max<size_t>(regs.size() * 2, 1024)));
}

RtError unbound_fault(std::string_view name, Span span) {
  return fault(value::codes::GUARD_UNBOUND, str_cat({"`", name, "` is not bound"}), span);
}

RtError immutable_receiver_fault(std::string_view root, Span span) {
  return fault(value::codes::GUARD_IMMUTABLE,
               str_cat({"`", root, "` is not `let mut`; in-place collection mutation requires a mutable binding (§9)"}),
               span);
}

}  // namespace

std::optional<RtError> Machine::param_guard_fault(const ClosureData& c, const Value* args) {
  if (!c.decl) return std::nullopt;
  const Signature& sig = *c.sig;
  for (size_t i = 0; i < sig.guarded.size(); ++i) {
    if (!sig.guarded[i]) continue;
    if (sig.scalar[i] ? args[i].is(*sig.scalar[i]) : value_has_type(c.decl->params[i].ty, c.code->src, args[i])) continue;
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

Activation& Machine::begin_entry(const CompiledBody& body, const ClosureData* closure, Span span) {
  Activation& a = acts_.emplace_back();
  a.body = &body;
  a.closure = closure;
  a.entry = true;
  a.base = regs_top_;
  a.span = span;
  a.saved_env = env_;
  a.saved_code = code_;
  reserve_registers(regs_, a.base + body.window);
  regs_top_ = a.base + body.window;
  push(FrameKind::KCompiled).flag = true;
  return a;
}

Step Machine::enter_compiled(const Value& callee, const ClosureData& c, std::vector<Value>& args, Span span) {
  Activation& a = begin_entry(*c.sig->compiled, &c, span);
  a.keep = callee;
  for (size_t i = 0; i < args.size(); ++i) regs_[a.base + i] = std::move(args[i]);
  args.clear();
  ++depth_;
  env_ = c.env;
  code_ = c.code;
  return {};
}

bool Machine::run_compiled_loop(const Stmt& s) {
  if (exact()) return false;
  auto [it, fresh] = compiled_.try_emplace(&s);
  if (fresh) it->second = compile_loop(s);
  const CompiledBody* body = it->second.get();
  if (!body) return false;
  begin_entry(*body, nullptr, s.span);
  return true;
}

void Machine::cut_compiled(size_t activations, size_t registers) {
  if (acts_.size() > activations) acts_.resize(activations);
  for (size_t i = registers; i < regs_top_ && i < regs_.size(); ++i) regs_[i] = Value();
  if (regs_top_ > registers) regs_top_ = static_cast<uint32_t>(registers);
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

// Leaves a scope the compiled loop entered; one no closure holds serves a
// later scope.
void Machine::leave_compiled_scope() {
  ScopeRef up = env_->parent;
  if (env_->refs == 1 && spare_scopes_.size() < kSpareScopes) {
    env_->vars.clear();
    env_->parent = ScopeRef();
    spare_scopes_.push_back(std::move(env_));
  }
  env_ = std::move(up);
}

Step Machine::run_vm() {
  Activation* act = &acts_.back();
  const CompiledBody* body = act->body;
  const VInstr* code = body->code.data();
  const Value* K = body->consts.data();
  Value* R = regs_.data();
  Value* L = R + act->base;
  uint32_t pc = act->pc;
  const VInstr* in = nullptr;
  const uint64_t step_cap = limits_.step_cap ? *limits_.step_cap : UINT64_MAX;

  static void* const kLabels[] = {
#define QUARN_VOP(name, doc) &&op_##name,
#include "quarn_interp/vm_ops.def"
  };

#define QUARN_DISPATCH()                                    \
  do {                                                      \
    in = &code[pc++];                                       \
    goto* kLabels[static_cast<uint8_t>(in->op)];            \
  } while (0)
#define QUARN_SITE() (body->sites[pc - 1])
#define QUARN_SAVE() (act->pc = pc)
#define QUARN_LOAD()                              \
  do {                                            \
    act = &acts_.back();                          \
    body = act->body;                             \
    code = body->code.data();                     \
    K = body->consts.data();                      \
    R = regs_.data();                             \
    L = R + act->base;                            \
    pc = act->pc;                                 \
  } while (0)
#define QUARN_FAIL(error)                         \
  do {                                            \
    QUARN_SAVE();                                 \
    return unexpected(error);                     \
  } while (0)
// One step; at the cap the loop yields to the frames, which end the run.
#define QUARN_COUNT_STEP()                                                     \
  do {                                                                         \
    if (++steps_ >= step_cap) {                                                \
      QUARN_SAVE();                                                            \
      push(FrameKind::KCompiled).index = static_cast<uint32_t>(values_.size()); \
      return {};                                                               \
    }                                                                          \
  } while (0)

  // Hands a call to the frames: `start` pushes its frames or its value,
  // which goes to absolute register `dst`. A value ready at once goes on
  // here; otherwise the KCompiled frame below resumes the loop with it.
#define QUARN_HAND_OFF(dst, start)                                                              \
  do {                                                                                          \
    act->pc = pc;                                                                               \
    act->wait = (dst);                                                                          \
    const size_t frames_below = frames_.size();                                                 \
    const size_t acts_below = acts_.size();                                                     \
    const size_t values_below = values_.size();                                                 \
    push(FrameKind::KCompiled).index = static_cast<uint32_t>(values_below);                     \
    Step handed = (start);                                                                      \
    if (!handed) return handed;                                                                 \
    if (frames_.size() != frames_below + 1 || acts_.size() != acts_below ||                     \
        values_.size() != values_below + 1)                                                     \
      return {};                                                                                \
    frames_.pop_back();                                                                         \
    QUARN_LOAD();                                                                               \
    R[act->wait] = std::move(values_.back());                                                   \
    values_.pop_back();                                                                         \
  } while (0)

  // Call state shared by Call and MethodCall: absolute registers.
  uint32_t callee_at = 0;
  uint32_t args_at = 0;
  uint32_t count = 0;
  uint32_t ret = 0;

  QUARN_DISPATCH();

op_Move:
  L[in->a] = L[in->b];
  QUARN_DISPATCH();
op_LoadK:
  L[in->a] = K[in->b];
  QUARN_DISPATCH();
op_Outer: {
  CompiledBody::OuterCache& cache = body->outer_caches[in->c];
  const Scope* s = env_.get();
  if (s->serial == cache.serial && cache.index < s->vars.size() && s->vars[cache.index].name == in->b) {
    L[in->a] = s->vars[cache.index].value;
    QUARN_DISPATCH();
  }
  if (const Binding* b = lookup(in->b)) {
    if (b >= s->vars.data() && b < s->vars.data() + s->vars.size()) {
      cache.serial = s->serial;
      cache.index = static_cast<uint32_t>(b - s->vars.data());
    }
    L[in->a] = b->value;
  } else if (name_text(in->b) == "None") {
    L[in->a] = Value::none();
  } else if (free_builtin_[in->b]) {
    L[in->a] = Value::builtin(*free_builtin_[in->b]);
  } else {
    QUARN_FAIL(unbound_fault(name_text(in->b), QUARN_SITE().span));
  }
  QUARN_DISPATCH();
}
op_OuterBound: {
  const Binding* b = lookup(in->b);
  if (!b) QUARN_FAIL(unbound_fault(name_text(in->b), QUARN_SITE().span));
  L[in->a] = b->value;
  QUARN_DISPATCH();
}
op_Fail:
  QUARN_FAIL(body->faults[in->a]);
op_Unary: {
  auto r = value::unary_value(static_cast<UnaryOp>(in->sub), L[in->b], QUARN_SITE().span);
  if (!r) QUARN_FAIL(std::move(r).error());
  L[in->a] = std::move(*r);
  QUARN_DISPATCH();
}
op_Binary: {
  const Value& l = (in->b & kConstBit) ? K[in->b & ~kConstBit] : L[in->b];
  const Value& r = (in->c & kConstBit) ? K[in->c & ~kConstBit] : L[in->c];
  const auto op = static_cast<BinaryOp>(in->sub);
  Value out;
  if (!(l.is(ValueTag::Int) && r.is(ValueTag::Int) && small_int_binary(op, l.as_int(), r.as_int(), out))) {
    auto v = value::binary_value(op, l, r, QUARN_SITE().span);
    if (!v) QUARN_FAIL(std::move(v).error());
    out = std::move(*v);
  }
  L[in->a] = std::move(out);
  QUARN_DISPATCH();
}

  // The arithmetic operators on a register and a register or constant: ints
  // that cannot stop are done here, anything else by the value core.
#define QUARN_ARITH(NAME, OP, RHS, FAST)                                   \
  op_##NAME : {                                                            \
    const Value& l = L[in->b];                                             \
    const Value& r = RHS;                                                  \
    if (l.is(ValueTag::Int) && r.is(ValueTag::Int)) {                      \
      const int64_t x = l.as_int();                                        \
      const int64_t y = r.as_int();                                        \
      int64_t z;                                                           \
      if (FAST) {                                                          \
        L[in->a] = Value::from_int(z);                                     \
        QUARN_DISPATCH();                                                  \
      }                                                                    \
    }                                                                      \
    auto v = value::binary_value(BinaryOp::OP, l, r, QUARN_SITE().span);   \
    if (!v) QUARN_FAIL(std::move(v).error());                              \
    L[in->a] = std::move(*v);                                              \
    QUARN_DISPATCH();                                                      \
  }
#define QUARN_DIVIDES (y != 0 && !(x == INT64_MIN && y == -1))
  QUARN_ARITH(AddRR, Add, L[in->c], !__builtin_add_overflow(x, y, &z))
  QUARN_ARITH(AddRK, Add, K[in->c], !__builtin_add_overflow(x, y, &z))
  QUARN_ARITH(SubRR, Sub, L[in->c], !__builtin_sub_overflow(x, y, &z))
  QUARN_ARITH(SubRK, Sub, K[in->c], !__builtin_sub_overflow(x, y, &z))
  QUARN_ARITH(MulRR, Mul, L[in->c], !__builtin_mul_overflow(x, y, &z))
  QUARN_ARITH(MulRK, Mul, K[in->c], !__builtin_mul_overflow(x, y, &z))
  QUARN_ARITH(DivRR, Div, L[in->c], QUARN_DIVIDES && ((z = x / y), true))
  QUARN_ARITH(DivRK, Div, K[in->c], QUARN_DIVIDES && ((z = x / y), true))
  QUARN_ARITH(RemRR, Rem, L[in->c], QUARN_DIVIDES && ((z = x % y), true))
  QUARN_ARITH(RemRK, Rem, K[in->c], QUARN_DIVIDES && ((z = x % y), true))
#undef QUARN_DIVIDES
#undef QUARN_ARITH

op_ShortCircuit: {
  auto decided = value::short_circuit_lhs(L[in->a], static_cast<BinaryOp>(in->sub), QUARN_SITE().span);
  if (!decided) QUARN_FAIL(std::move(decided).error());
  if (*decided) {
    L[in->a] = std::move(**decided);
    pc = in->b;
  }
  QUARN_DISPATCH();
}
op_Jump:
  pc = in->a;
  QUARN_DISPATCH();
op_Loop:
  pc = in->a;
  if (value::cycles_due()) {
    QUARN_SAVE();
    value::collect_cycles();
  }
  QUARN_COUNT_STEP();
  QUARN_DISPATCH();

  // A comparison that decides a branch; a condition that is not a bool
  // (from an operator the value core answers otherwise) faults as `if` or
  // `while` does.
#define QUARN_BRANCH(NAME, OP, CMP, RHS)                                               \
  op_##NAME : {                                                                        \
    const Value& l = L[in->a];                                                         \
    const Value& r = RHS;                                                              \
    if (l.is(ValueTag::Int) && r.is(ValueTag::Int)) {                                  \
      if (!(l.as_int() CMP r.as_int())) pc = in->c;                                    \
      QUARN_DISPATCH();                                                                \
    }                                                                                  \
    auto v = value::binary_value(BinaryOp::OP, l, r, QUARN_SITE().span);               \
    if (!v) QUARN_FAIL(std::move(v).error());                                          \
    const CompiledBody::Branch& br = body->branches[in->x];                            \
    auto c = value::condition_bool(*v, br.is_while ? "while" : "if", br.span);         \
    if (!c) QUARN_FAIL(std::move(c).error());                                          \
    if (!*c) pc = in->c;                                                               \
    QUARN_DISPATCH();                                                                  \
  }
  QUARN_BRANCH(BrLtRR, Lt, <, L[in->b])
  QUARN_BRANCH(BrLtRK, Lt, <, K[in->b])
  QUARN_BRANCH(BrLeRR, Le, <=, L[in->b])
  QUARN_BRANCH(BrLeRK, Le, <=, K[in->b])
  QUARN_BRANCH(BrGtRR, Gt, >, L[in->b])
  QUARN_BRANCH(BrGtRK, Gt, >, K[in->b])
  QUARN_BRANCH(BrGeRR, Ge, >=, L[in->b])
  QUARN_BRANCH(BrGeRK, Ge, >=, K[in->b])
  QUARN_BRANCH(BrEqRR, Eq, ==, L[in->b])
  QUARN_BRANCH(BrEqRK, Eq, ==, K[in->b])
  QUARN_BRANCH(BrNeRR, Ne, !=, L[in->b])
  QUARN_BRANCH(BrNeRK, Ne, !=, K[in->b])
#undef QUARN_BRANCH

op_JumpIfFalse: {
  const Value& cond = L[in->a];
  bool yes;
  if (cond.is(ValueTag::Bool)) {
    yes = cond.as_bool();
  } else {
    auto c = value::condition_bool(cond, in->sub ? "while" : "if", QUARN_SITE().span);
    if (!c) QUARN_FAIL(std::move(c).error());
    yes = *c;
  }
  if (!yes) pc = in->b;
  QUARN_DISPATCH();
}
op_Exit: {
  for (uint32_t i = 0; i < in->c; ++i) leave_compiled_scope();
  const bool backward = in->b < pc;
  pc = in->b;
  if (backward) QUARN_COUNT_STEP();
  QUARN_DISPATCH();
}
op_SetOuter: {
  const auto op = static_cast<AssignOp>(in->sub);
  const std::optional<BinaryOp> binary = compound_op(op);
  CompiledBody::OuterCache& cache = body->outer_caches[in->x];
  Scope* s = env_.get();
  Binding* b = nullptr;
  if (s->serial == cache.serial && cache.index < s->vars.size() && s->vars[cache.index].name == in->a) {
    b = &s->vars[cache.index];
  } else {
    b = lookup_mut(in->a);
    if (b && b >= s->vars.data() && b < s->vars.data() + s->vars.size()) {
      cache.serial = s->serial;
      cache.index = static_cast<uint32_t>(b - s->vars.data());
    }
  }
  const Span span = QUARN_SITE().span;
  if (!b) QUARN_FAIL(unbound_fault(name_text(in->a), span));
  if (binary) {
    const Value& current = L[in->c];
    const Value& v = L[in->b];
    Value r;
    if (!(current.is(ValueTag::Int) && v.is(ValueTag::Int) && small_int_binary(*binary, current.as_int(), v.as_int(), r))) {
      auto full = value::binary_value(*binary, current, v, span);
      if (!full) QUARN_FAIL(std::move(full).error());
      r = std::move(*full);
    }
    if (!b->mutable_) QUARN_FAIL(immutable_fault(name_text(in->a), span));
    b->value = std::move(r);
  } else {
    if (!b->mutable_) QUARN_FAIL(immutable_fault(name_text(in->a), span));
    b->value = L[in->b];
  }
  QUARN_DISPATCH();
}
op_CheckMutable: {
  const Binding* b = lookup(in->a);
  if (!b || !b->mutable_) QUARN_FAIL(immutable_fault(name_text(in->a), QUARN_SITE().span));
  QUARN_DISPATCH();
}
op_Return: {
  Value v = std::move(L[in->a]);
  const ClosureData* c = act->closure;
  const uint32_t base = act->base;
  const uint32_t end = base + body->window;
  if (act->entry) {
    for (uint32_t i = base; i < end; ++i) R[i] = Value();
    if (c && depth_ > 0) --depth_;
    env_ = std::move(act->saved_env);
    code_ = act->saved_code;
    Value keep = std::move(act->keep);
    regs_top_ = base;
    acts_.pop_back();
    if (c && c->sig->return_guarded)
      if (Step r = check_return(*c, v); !r) return r;
    values_.push_back(std::move(v));
    return {};
  }
  const uint32_t to = act->ret;
  if (depth_ > 0) --depth_;
  if (act->saved_env) env_ = std::move(act->saved_env);
  else if (env_.get() != c->env.get()) env_ = c->env;
  acts_.pop_back();
  Activation& caller = acts_.back();
  code_ = caller.body->module;
  regs_top_ = caller.base + caller.body->window;
  // The callee stays alive in the caller's registers until its guard is done.
  if (c->sig->return_guarded && !(c->sig->return_scalar && v.is(*c->sig->return_scalar))) {
    if (Step r = check_return(*c, v); !r) {
      for (uint32_t i = to; i < end; ++i) R[i] = Value();
      return r;
    }
  }
  for (uint32_t i = to + 1; i < end; ++i) R[i] = Value();
  R[to] = std::move(v);
  QUARN_LOAD();
  QUARN_DISPATCH();
}
op_Call:
  callee_at = act->base + in->a;
  args_at = callee_at + 1;
  count = in->b;
  ret = callee_at;
  goto call_value;
op_MethodCall: {
  const uint32_t at = act->base + in->a;
  const int64_t mode = R[at].as_int();
  ret = at;
  callee_at = at + 1;
  if (mode == kWithReceiver) {
    args_at = at + 2;
    count = in->b + 1;
    goto call_value;
  }
  if (mode == kCallValue) {
    args_at = at + 3;
    count = in->b;
    goto call_value;
  }
  // A builtin method of the receiver, run by its leaf or by the machine.
  const auto& call = *static_cast<const ExprKind::Call*>(QUARN_SITE().node);
  const Span span = QUARN_SITE().span;
  const Span field_span = method_member(call).field.span;
  const std::string_view name = text(field_span);
  std::vector<Value> args = std::move(spare_args_);
  args.clear();
  for (uint32_t i = at + 3; i < at + 3 + in->b; ++i) args.push_back(std::move(R[i]));
  Value recv = std::move(R[at + 2]);
  Value kind = std::move(R[at + 1]);
  if (mode == kBuiltinKind || mode == kBuiltinMutator) {
    // A read-only method keeps the one span its bound value would carry.
    const Span member_span = mode == kBuiltinMutator ? field_span : span;
    auto r = value::call_method_kind(kind.builtin_kind(), std::move(recv), name, args, member_span, span);
    args.clear();
    if (spare_args_.capacity() < args.capacity()) spare_args_ = std::move(args);
    if (!r) QUARN_FAIL(std::move(r).error());
    R[at] = std::move(*r);
    QUARN_DISPATCH();
  }
  if (std::optional<Builtin> m = machine_method(recv.tag(), name)) {
    QUARN_HAND_OFF(at, call_machine_builtin(*m, &recv, std::move(args), span));
    QUARN_DISPATCH();
  }
  auto r = value::call_method(std::move(recv), name, std::move(args), span, span);
  if (!r) QUARN_FAIL(std::move(r).error());
  R[at] = std::move(*r);
  QUARN_DISPATCH();
}

call_value: {
  if (++steps_ >= step_cap) {
    --pc;  // the call has not happened yet
    QUARN_SAVE();
    push(FrameKind::KCompiled).index = static_cast<uint32_t>(values_.size());
    return {};
  }
  const Span span = QUARN_SITE().span;
  Value& callee = R[callee_at];
  if (callee.is(ValueTag::Closure)) {
    const ClosureData* c = closure_of(callee);
    const Signature* sig = c ? c->sig.get() : nullptr;
    if (sig && sig->compile_state >= 0 && !sig->variadic && count == sig->params.size()) {
      if (const CompiledBody* cb = sig->compile_state == 1 ? sig->compiled : compiled_body(*c)) {
        if (depth_ >= value::CALL_DEPTH_LIMIT) QUARN_FAIL(value::recursion_fault(span));
        // Scalar guards are tested here; any other guard by the full test.
        bool passes = !cb->other_guards;
        for (const auto& [i, tag] : cb->scalar_guards) passes = passes && R[args_at + i].is(tag);
        if (!passes)
          if (std::optional<RtError> e = param_guard_fault(*c, R + args_at)) QUARN_FAIL(std::move(*e));
        QUARN_SAVE();
        const uint32_t need = args_at + cb->window;
        if (regs_.size() < need) reserve_registers(regs_, need);
        regs_top_ = need;
        Activation& next = acts_.emplace_back();
        next.body = cb;
        next.closure = c;
        next.base = args_at;
        next.ret = ret;
        next.span = span;
        if (env_.get() != c->env.get()) {
          next.saved_env = std::move(env_);
          env_ = c->env;
        }
        ++depth_;
        code_ = c->code;
        QUARN_LOAD();
        QUARN_DISPATCH();
      }
    }
  }
  // Any other callee runs on the frames.
  std::vector<Value> args = std::move(spare_args_);
  args.clear();
  for (uint32_t i = args_at; i < args_at + count; ++i) args.push_back(std::move(R[i]));
  Value fn = std::move(callee);
  for (uint32_t i = ret; i < args_at + count; ++i) R[i] = Value();
  QUARN_HAND_OFF(ret, apply_value(std::move(fn), std::move(args), nullptr, span));
  QUARN_DISPATCH();
}

op_MethodPrep: {
  const auto& call = *static_cast<const ExprKind::Call*>(QUARN_SITE().node);
  const Span span = QUARN_SITE().span;
  const ExprKind::Member& member = method_member(call);
  const std::string_view name = text(member.field.span);
  Value* slot = L + in->a;
  uint8_t source = in->sub;
  uint8_t root_kind = static_cast<uint8_t>(in->x);
  const Binding* root = nullptr;
  if (source == 3) {
    // A static namespace when its name is unbound: the member is a builtin.
    root = bound_names_[in->b] ? lookup(in->b) : nullptr;
    if (!root) {
      CompiledBody::MethodCache& site = body->method_caches[pc - 1];
      if (!site.filled || site.epoch != nominal_epoch_) {
        // A declaration registered since the body compiled may claim the name.
        const std::string_view ns = name_text(in->b);
        if (enums_.contains(ns) || newtypes_.contains(ns) || records_.contains(ns) || protocols_.contains(ns)) {
          QUARN_SAVE();
          return internal_fail(str_cat({"`", ns, "` came to name a declaration under compiled code"}));
        }
        site.filled = true;
        site.epoch = nominal_epoch_;
      }
      slot[0] = Value::from_int(kCallValue);
      slot[1] = Value::builtin(static_cast<Builtin>(in->c));
      QUARN_DISPATCH();
    }
    source = 2;
  }
  if (source == 2) {
    if (!root) root = lookup(in->b);
    if (root) {
      slot[2] = root->value;
    } else if (name_text(in->b) == "None") {
      slot[2] = Value::none();
    } else if (free_builtin_[in->b]) {
      slot[2] = Value::builtin(*free_builtin_[in->b]);
    } else {
      QUARN_FAIL(unbound_fault(name_text(in->b), member.object->span));
    }
  } else if (source == 1) {
    slot[2] = L[in->b];
  }
  const Value& recv = slot[2];
  // A method of the receiver's `impl` wins over a field of the same name.
  if (const Value* method = impl_method(recv, name)) {
    slot[0] = Value::from_int(kWithReceiver);
    slot[1] = *method;
    QUARN_DISPATCH();
  }
  if (recv.is(ValueTag::Namespace)) {
    auto callee = member_access(recv, name, call.callee->span, nullptr);
    if (!callee) {
      QUARN_SAVE();
      return unexpected(std::move(callee).error());
    }
    slot[0] = Value::from_int(kCallValue);
    slot[1] = std::move(*callee);
    QUARN_DISPATCH();
  }
  // Which builtin method a receiver kind has under this name depends on
  // the kind and the name alone, so each call site remembers its answer
  // for the kind it saw last.
  CompiledBody::MethodCache& site = body->method_caches[pc - 1];
  if (!site.filled || site.tag != recv.tag()) {
    site.plain = value::plain_method(recv, name);
    if (site.plain && site.plain->mutates && machine_method(recv.tag(), name)) site.plain.reset();
    site.mutator = mutates_in_place(name);
    site.tag = recv.tag();
    site.filled = true;
  }
  const std::optional<value::PlainMethod> plain = site.plain;
  const bool mutator = site.mutator;
  Expected<std::optional<Value>, RtError> found{std::nullopt};
  if (!plain) found = value::member_value(recv, name, span);
  if (!found) QUARN_FAIL(std::move(found).error());
  if (!*found) {
    if (!plain && !receiver_method(recv.tag(), name)) QUARN_FAIL(value::no_member_fault(recv, name, span));
    if ((!plain || plain->mutates) && mutator) {
      // The receiver's root must be bound `let mut`.
      bool allowed = true;
      if (root_kind == 2) {
        allowed = false;
      } else if (root_kind == 3) {
        const NameId root_name = source == 0 ? in->c : in->b;
        if (source == 0 || !root) root = lookup(root_name);
        allowed = root && root->mutable_;
      }
      if (!allowed) QUARN_FAIL(immutable_receiver_fault(text(path_root(*member.object).span), call.callee->span));
    }
  }
  if (plain) {
    slot[0] = Value::from_int(plain->mutates ? kBuiltinMutator : kBuiltinKind);
    slot[1] = Value::builtin(plain->kind);
  } else if (*found) {
    slot[0] = Value::from_int(kCallValue);
    slot[1] = std::move(**found);
  } else {
    slot[0] = Value::from_int(kDispatch);
  }
  QUARN_DISPATCH();
}
op_WrapPrep: {
  const Binding* b = bound_names_[in->c] ? lookup(in->c) : nullptr;
  L[in->a + 1] = Value::from_bool(b != nullptr);
  if (b) L[in->a] = b->value;
  QUARN_DISPATCH();
}
op_Wrap: {
  const uint32_t at = act->base + in->a;
  if (R[at + 1].as_bool()) {
    // The name is bound: an ordinary call of its value.
    std::vector<Value> args = std::move(spare_args_);
    args.clear();
    args.push_back(std::move(R[at + 2]));
    Value fn = std::move(R[at]);
    R[at + 1] = Value();
    QUARN_HAND_OFF(at, apply_value(std::move(fn), std::move(args), nullptr, QUARN_SITE().span));
    QUARN_DISPATCH();
  }
  Value inner = std::move(R[at + 2]);
  R[at] = in->sub == 0 ? Value::some(std::move(inner)) : in->sub == 1 ? Value::ok(std::move(inner)) : Value::err(std::move(inner));
  QUARN_DISPATCH();
}
op_Member: {
  const Value& object = L[in->b];
  if (object.is(ValueTag::NominalRecord)) {
    // A field of a record of the layout this site saw last is read by position.
    const value::NominalData& n = object.as_nominal();
    CompiledBody::FieldCache& cache = body->field_caches[in->c];
    if (cache.layout != n.layout.get()) {
      const auto& x = static_cast<const Expr*>(QUARN_SITE().node)->kind.get<ExprKind::Member>();
      const uint32_t i = n.layout->index_of(text(x.field.span));
      if (i != value::NominalLayout::NO_FIELD) {
        cache.layout = n.layout.get();
        cache.index = i;
      }
    }
    if (cache.layout == n.layout.get()) {
      Value v = n.value(cache.index);
      L[in->a] = std::move(v);
      QUARN_DISPATCH();
    }
  }
  const auto& e = *static_cast<const Expr*>(QUARN_SITE().node);
  const auto& x = e.kind.get<ExprKind::Member>();
  const std::string_view field = text(x.field.span);
  const Span span = e.span;
  if (in->sub == 1 || in->sub == 2) {
    if (!object.is(ValueTag::Namespace)) {
      auto found = value::member_value(object, field, span);
      if (!found) QUARN_FAIL(std::move(found).error());
      if (*found) {
        L[in->a] = std::move(**found);
        QUARN_DISPATCH();
      }
      if (in->sub == 2 && mutates_in_place(field))
        QUARN_FAIL(fault(value::codes::GUARD_IMMUTABLE,
                         str_cat({"`", text(path_root(*x.object).span),
                                  "` is not `let mut`; in-place collection mutation requires a mutable binding (§9)"}),
                         span));
    }
  }
  QUARN_SAVE();
  auto v = member_access(object, field, span, in->sub == 1 || in->sub == 2 ? nullptr : x.object.get());
  if (!v) return unexpected(std::move(v).error());
  L[in->a] = std::move(*v);
  QUARN_DISPATCH();
}
op_Index: {
  const Value& object = L[in->b];
  const Value& index = (in->c & kConstBit) ? K[in->c & ~kConstBit] : L[in->c];
  if (object.is(ValueTag::Array) && index.is(ValueTag::Int)) {
    const std::vector<Value>& items = object.as_array();
    const int64_t i = index.as_int();
    if (i >= 0 && static_cast<uint64_t>(i) < items.size()) {
      Value v = items[static_cast<size_t>(i)];
      L[in->a] = std::move(v);
      QUARN_DISPATCH();
    }
  }
  auto r = value::index_value(object, index, QUARN_SITE().span);
  if (!r) QUARN_FAIL(std::move(r).error());
  L[in->a] = std::move(*r);
  QUARN_DISPATCH();
}
op_CellSlot: {
  const Value& object = L[in->a];
  const Value& index = L[in->b];
  size_t position;
  if (object.is(ValueTag::Array) && index.is(ValueTag::Int) && index.as_int() >= 0 &&
      static_cast<uint64_t>(index.as_int()) < object.as_array().size()) {
    position = static_cast<size_t>(index.as_int());
  } else {
    auto slot = value::index_slot(object, index, QUARN_SITE().span);
    if (!slot) QUARN_FAIL(std::move(slot).error());
    position = slot->position;
  }
  if (compound_op(static_cast<AssignOp>(in->sub))) {
    Value current = object.as_array()[position];
    L[in->c] = std::move(current);
  }
  QUARN_DISPATCH();
}
op_CellStore: {
  const std::optional<BinaryOp> op = compound_op(static_cast<AssignOp>(in->sub));
  const Span span = QUARN_SITE().span;
  Value v = std::move(L[in->c]);
  if (op) {
    Value& current = L[in->c - 1];
    Value r;
    if (current.is(ValueTag::Int) && v.is(ValueTag::Int) && small_int_binary(*op, current.as_int(), v.as_int(), r)) {
      v = r;
    } else {
      auto full = value::binary_value(*op, std::move(current), std::move(v), span);
      if (!full) QUARN_FAIL(std::move(full).error());
      v = std::move(*full);
    }
  }
  // The right side may have changed the array: the cell is checked again.
  const Value& object = L[in->a];
  const Value& index = L[in->b];
  if (object.is(ValueTag::Array) && index.is(ValueTag::Int) && index.as_int() >= 0 &&
      static_cast<uint64_t>(index.as_int()) < object.as_array().size()) {
    object.as_array()[static_cast<size_t>(index.as_int())] = std::move(v);
    QUARN_DISPATCH();
  }
  auto slot = value::index_slot(object, index, span);
  if (!slot) QUARN_FAIL(std::move(slot).error());
  slot->cell->items[slot->position] = std::move(v);
  QUARN_DISPATCH();
}
op_Range: {
  std::optional<Value> step;
  if (in->c) step = L[in->b + 2];
  auto r = value::make_range(L[in->b], L[in->b + 1], in->sub != 0, step, QUARN_SITE().span);
  if (!r) QUARN_FAIL(std::move(r).error());
  L[in->a] = std::move(*r);
  QUARN_DISPATCH();
}
op_ForPrep: {
  const Value& iterable = L[in->b];
  if (iterable.is(ValueTag::Range)) {
    // Walked lazily: the next element, or null once past the end.
    L[in->a + 1] = Value::from_int(iterable.as_range().lo);
    L[in->a] = iterable;
    QUARN_DISPATCH();
  }
  auto items = value::for_items(iterable, QUARN_SITE().span);
  if (!items) QUARN_FAIL(std::move(items).error());
  L[in->a] = Value::array(std::move(*items));
  L[in->a + 1] = Value::from_int(0);
  QUARN_DISPATCH();
}
op_ForNext: {
  Value& walk = L[in->a];
  Value& at = L[in->a + 1];
  bool more = false;
  if (walk.is(ValueTag::Range)) {
    if (at.is(ValueTag::Int)) {
      const value::RangeData& r = walk.as_range();
      const int64_t n = at.as_int();
      more = r.step > 0 ? (r.inclusive ? n <= r.hi : n < r.hi) : (r.inclusive ? n >= r.hi : n > r.hi);
      if (more) {
        L[in->b] = Value::from_int(n);
        int64_t next = 0;
        at = __builtin_add_overflow(n, r.step, &next) ? Value::null() : Value::from_int(next);
      }
    }
  } else {
    const std::vector<Value>& items = walk.as_array();
    const auto pos = static_cast<size_t>(at.as_int());
    if (pos < items.size()) {
      more = true;
      L[in->b] = items[pos];
      at = Value::from_int(static_cast<int64_t>(pos + 1));
    }
  }
  if (!more) {
    walk = Value();
    pc = in->c;
  }
  QUARN_DISPATCH();
}
op_Interp: {
  const std::vector<std::string>& texts = body->templates[in->b];
  Value built = join_interpolation(texts, L + in->c);
  L[in->a] = std::move(built);
  QUARN_DISPATCH();
}
op_Array: {
  std::vector<Value> items;
  items.reserve(in->c);
  for (Value* p = L + in->b; p != L + in->b + in->c; ++p) items.push_back(std::move(*p));
  L[in->a] = Value::array(std::move(items));
  QUARN_DISPATCH();
}
op_Record: {
  const auto* info = static_cast<const RecordInfo*>(QUARN_SITE().node);
  CompiledBody::MethodCache& site = body->method_caches[pc - 1];
  if (!site.filled || site.epoch != nominal_epoch_) {
    auto it = records_.find(name_text(in->c));
    if (it == records_.end() || &it->second != info || info->decl != body->record_decls[in->x]) {
      QUARN_SAVE();
      return internal_fail(str_cat({"the declaration of record `", name_text(in->c), "` changed under compiled code"}));
    }
    site.filled = true;
    site.epoch = nominal_epoch_;
  }
  if (bound_names_[in->c] && lookup(in->c)) {
    QUARN_SAVE();
    return internal_fail(str_cat({"the declaration of record `", name_text(in->c), "` changed under compiled code"}));
  }
  Value built = Value::nominal_record(info->layout, std::span<Value>(L + in->b, info->fields.size()));
  L[in->a] = std::move(built);
  QUARN_DISPATCH();
}
op_RecordLit: {
  const std::vector<value::Text>& names = body->record_names[in->c];
  std::vector<value::Field> fields;
  fields.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) fields.push_back(value::Field{names[i], std::move(L[in->b + i])});
  L[in->a] = Value::record(std::move(fields));
  QUARN_DISPATCH();
}
op_ScopeEnter:
  env_ = call_scope_of(env_);
  QUARN_DISPATCH();
op_ScopeLeave:
  leave_compiled_scope();
  QUARN_DISPATCH();
op_Bind: {
  Value v = L[in->b];
  if (in->sub & 2) {
    QUARN_SAVE();
    if (Step r = bind_checked(in->a, std::move(v), (in->sub & 1) != 0, QUARN_SITE().span); !r) return r;
    QUARN_DISPATCH();
  }
  note_bound(in->a);
  env_->vars.push_back(Binding{in->a, (in->sub & 1) != 0, std::move(v)});
  QUARN_DISPATCH();
}
op_MakeLambda:
  L[in->a] = make_lambda(*static_cast<const ExprKind::Lambda*>(QUARN_SITE().node));
  QUARN_DISPATCH();
op_Case: {
  Bindings& found = case_found_;
  found.clear();
  auto matched = match_pattern(*static_cast<const Pattern*>(QUARN_SITE().node), L[in->a], found, QUARN_SITE().span);
  if (!matched) QUARN_FAIL(std::move(matched).error());
  if (!*matched) {
    pc = in->c;
    QUARN_DISPATCH();
  }
  const auto& names = body->case_names[in->b];
  if (found.size() != names.size()) {
    // A name read as a binding when compiled now names a variant.
    QUARN_SAVE();
    return internal_fail("the names a compiled `case` binds changed under compiled code");
  }
  for (auto& [name, v] : found) {
    size_t i = 0;
    while (i < names.size() && names[i].first != name) ++i;
    if (i == names.size()) {
      QUARN_SAVE();
      return internal_fail(str_cat({"a compiled `case` bound `", name_text(name), "`, which it did not expect"}));
    }
    L[names[i].second] = std::move(v);
  }
  found.clear();
  QUARN_DISPATCH();
}
op_CompBegin:
  comp_accums_.emplace_back();
  QUARN_DISPATCH();
op_CompAppend:
  comp_accums_.back().push_back(L[in->a]);
  QUARN_DISPATCH();
op_CompEnd: {
  Value built = Value::array(std::move(comp_accums_.back()));
  comp_accums_.pop_back();
  L[in->a] = std::move(built);
  QUARN_DISPATCH();
}

#undef QUARN_DISPATCH
#undef QUARN_SITE
#undef QUARN_SAVE
#undef QUARN_LOAD
#undef QUARN_FAIL
#undef QUARN_COUNT_STEP
#undef QUARN_HAND_OFF
}

}  // namespace quarn::interp
