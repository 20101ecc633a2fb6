// The compiled loop's slow paths: every operation the loop (vm.cpp) does
// not finish itself lands here, whole or from the point where its common
// case gave up: faults with their messages, calls handed to the frames,
// outer names looked up by name, values of kinds the loop does not test
// for. One `switch` over the operations, run once per slow operation.
#include <iterator>
#include <new>
#include <string>
#include <utility>

#include "quarn_diag/str_cat.h"
#include "quarn_interp/closure.h"
#include "quarn_interp/compiled.h"
#include "quarn_interp/vm_support.h"
#include "quarn_syntax/int_ops.h"
#include "quarn_value/arith.h"
#include "quarn_value/constructors.h"
#include "quarn_value/cycles.h"
#include "quarn_value/member.h"
#include "quarn_value/methods.h"
#include "quarn_value/ordered_map.h"
#include "quarn_value/render.h"
#include "quarn_value/update.h"

namespace quarn::interp {

using namespace syntax;
using diag::str_cat;
using value::fault;
using value::unexpected;
using value::ValueTag;

namespace {

// vm_slow reads a branch's operator and whether its right operand is a
// constant from its position among these.
static_assert(static_cast<int>(VOp::BrNeRK) - static_cast<int>(VOp::BrLtRR) == 11);
// The four float-constant branches must stay in the order Lt, Le, Gt, Ge and come after BrNeRK:
// vm_slow tells the families apart with `in.op >= BrLtRF` and turns the distance from BrLtRF into
// an index of its operator table.
static_assert(static_cast<int>(VOp::BrGeRF) - static_cast<int>(VOp::BrLtRF) == 3 && VOp::BrLtRF > VOp::BrNeRK);



// The most scopes a cache looks past for a binding further out.
constexpr uint32_t kFarScopes = 8;

// Remembers where `b`, just found by a lookup, lies, when that is in the
// scope the cache looks at or one a few scopes further out (the lookup found
// no nearer binding of the name, so no scope between binds it).
void remember(Scope* s, CompiledBody::OuterCache& cache, const Binding* b) {
  // The cache already starts `skip()` scopes out, so `far` is measured from there. If the chain
  // ends during these hops, the cache keeps what it held.
  for (uint32_t k = cache.skip(); k > 0 && s; --k) s = s->parent.get();
  // `far` runs from 0 to kFarScopes inclusive, so up to nine scopes are tried. A binding further
  // out is not remembered, and the next miss looks it up by name again.
  for (uint32_t far = 0; s && far <= kFarScopes; ++far, s = s->parent.get()) {
    // The binding's address tells which scope owns it, with no comparison of names; a pointer to
    // the third element of `vars` gives index 2. `b` must therefore come from a lookup made just
    // before, while `vars` still has the same storage.
    if (b >= s->vars.data() && b < s->vars.data() + s->vars.size()) {
      cache.index = static_cast<uint32_t>(b - s->vars.data());
      cache.set_far(far);
      return;
    }
  }
}

// Builds the fault without raising it. `root` is the source text of the receiver's outermost path,
// which the callers take from `path_root`.
RtError immutable_receiver_fault(std::string_view root, Span span) {
  return fault(value::codes::GUARD_IMMUTABLE,
               str_cat({"`", root, "` is not `let mut`; in-place collection mutation requires a mutable binding (§9)"}),
               span);
}

}  // namespace

// Whether `info` is still the declaration a compiled construction of the
// record named `name` was compiled against (`decl`, when given), and no
// binding shadows the name; an internal error otherwise. `filled` and
// `epoch` are the site's cache of a positive answer.
bool Machine::compiled_record_holds(const RecordInfo& info, NameId name, bool& filled, uint64_t& epoch,
                                    const void* decl) {
  // Shadowing is tested on each call and is not part of the cached answer, because the epoch
  // tracks declarations, not bindings. The lookup is skipped when `bound_names_` has no mark for
  // the name.
  bool same = !bound_names_[name] || !lookup(name);
  // A positive answer stands while `nominal_epoch_` equals the stored epoch. A negative one stores
  // `filled` as false, so the declaration is compared again next time even though the epoch was
  // updated.
  if (same && (!filled || epoch != nominal_epoch_)) {
    same = named_record(name) == &info && (!decl || info.decl == decl);
    filled = same;
    epoch = nominal_epoch_;
  }
  // The error is already in `vm_error_` when this returns false, so a caller has just to return
  // VmNext::Stop.
  if (!same)
    vm_error_.emplace(StepError::internal_error(
        str_cat({"the declaration of record `", name_text(name), "` changed under compiled code"})));
  return same;
}

// Runs the one operation `in` for the top activation, whose `pc` must already point past it. Go
// means the loop continues at the activation's `pc`, which a jump or a call may have changed; Stop
// means `vm_error_` holds the reason; Yield hands control to the frames. On Go the top activation
// may be a different one than before, after a call or a return.
Machine::VmNext Machine::vm_slow(const VInstr& in) {
  Activation* act = &acts_.back();
  const CompiledBody& body = *act->body;
  // The loop leaves the module of the running code to be set here.
  code_ = body.module;
  const Value* K = body.consts.data();
  // R is the whole register file and L the window of this activation. Both are raw pointers into
  // `regs_`, so they go stale when the file grows: code after `reserve_registers` must take them
  // again or not use them.
  Value* R = regs_.data();
  Value* L = R + act->base;
  const uint32_t pc = act->pc;  // already past `in`
  // `sites` runs parallel to the operations, and `pc` is one past the current one, hence the `-
  // 1`. The per-site method caches are indexed the same way.
  const VSite& site = body.sites[pc - 1];
  const Span span = site.span;

// Wrapped in `do ... while (0)` so that it is one statement and can follow a bare `if` or `else`.
// It returns from vm_slow, so any register cleanup has to come before it.
#define QUARN_STOP(error)         \
  do {                            \
    vm_error_.emplace(error);     \
    return VmNext::Stop;          \
  } while (0)
// For helpers that report through a Step: a false one carries the error, which moves into
// `vm_error_`. A true one lets the case go on.
#define QUARN_CHECK(step)                             \
  do {                                                \
    if (Step r_ = (step); !r_) {                      \
      vm_error_.emplace(std::move(r_).error());       \
      return VmNext::Stop;                            \
    }                                                 \
  } while (0)
// One step; at the cap the loop yields to the frames, which end the run.
#define QUARN_COUNT_STEP()                                                     \
  do {                                                                         \
    if (limits_.step_cap && ++steps_ >= *limits_.step_cap) {                   \
      push(FrameKind::KCompiled).index = static_cast<uint32_t>(values_.size()); \
      return VmNext::Yield;                                                    \
    }                                                                          \
    if (!limits_.step_cap) ++steps_;                                           \
  } while (0)
  // Hands a call to the frames: `start` pushes its frames or its value,
  // which goes to absolute register `dst`. A value ready at once goes on
  // here; otherwise the KCompiled frame below resumes the loop with it.
#define QUARN_HAND_OFF(dst, start)                                                              \
  do {                                                                                          \
    act->wait = (dst);                                                                          \
    const size_t frames_below = frames_.size();                                                 \
    const size_t acts_below = acts_.size();                                                     \
    const size_t values_below = values_.size();                                                 \
    push(FrameKind::KCompiled).index = static_cast<uint32_t>(values_below);                     \
    QUARN_CHECK(start);                                                                         \
    if (frames_.size() != frames_below + 1 || acts_.size() != acts_below ||                     \
        values_.size() != values_below + 1)                                                     \
      return VmNext::Yield;                                                                     \
    frames_.pop_back();                                                                         \
    regs_[acts_.back().wait] = std::move(values_.back());                                       \
    values_.pop_back();                                                                         \
    return VmNext::Go;                                                                          \
  } while (0)
  // Reads an operand that may be a register or a constant: `kConstBit | 3` gives K[3] and plain 3
  // gives L[3]. The result is a reference, so a write to that register changes what the caller
  // sees.
  auto rk = [&](uint32_t operand) -> const Value& {
    return (operand & kConstBit) ? K[operand & ~kConstBit] : L[operand];
  };
  // Jumps are relative to the operation after `in`.
  auto jump = [&](uint32_t offset) { act->pc = pc + static_cast<int32_t>(offset); };

  switch (in.op) {
    case VOp::Move: L[in.a] = L[in.b]; return VmNext::Go;
    case VOp::LoadK: L[in.a] = K[in.b]; return VmNext::Go;
    case VOp::Outer:
    case VOp::OuterCallee: {
      // A binding wins over the built-in meaning of a name, so a program may rebind `None` or a
      // free builtin. Just the binding case is remembered, since the cache can describe nothing
      // but a place in a scope.
      if (const Binding* b = lookup(in.b)) {
        remember(env_.get(), body.outer_caches[in.c], b);
        L[in.a] = b->value;
      } else if (name_text(in.b) == "None") {
        L[in.a] = Value::none();
      } else if (free_builtin_[in.b]) {
        L[in.a] = Value::builtin(*free_builtin_[in.b]);
      } else {
        QUARN_STOP(unbound_read(in.b, span));
      }
      return VmNext::Go;
    }
    // Unlike Outer, there is no fallback to `None` or to a builtin here: a name without a binding
    // is a fault.
    case VOp::OuterBound: {
      const Binding* b = lookup(in.b);
      if (!b) QUARN_STOP(unbound_read(in.b, span));
      remember(env_.get(), body.outer_caches[in.c], b);
      L[in.a] = b->value;
      return VmNext::Go;
    }
    case VOp::Fail: QUARN_STOP(body.faults[in.a]);
    case VOp::Unary: {
      auto r = value::unary_value(static_cast<UnaryOp>(in.sub), L[in.b], span);
      if (!r) QUARN_STOP(std::move(r).error());
      L[in.a] = std::move(*r);
      return VmNext::Go;
    }
    // The specialised forms come here too, and the inner switch recovers their operator. Their
    // constant forms carry a bare constant index in `in.c`, so the bit is added to let `rk` serve
    // them all: AddRK with c = 2 reads K[2]. Binary itself may already have the bit in either
    // operand.
    case VOp::Binary:
    case VOp::AddRR:
    case VOp::AddRK:
    case VOp::SubRR:
    case VOp::SubRK:
    case VOp::MulRR:
    case VOp::MulRK:
    case VOp::DivRR:
    case VOp::DivRK:
    case VOp::RemRR:
    case VOp::RemRK:
    case VOp::AddRF:
    case VOp::SubRF:
    case VOp::MulRF:
    case VOp::DivRF: {
      BinaryOp op;
      uint32_t rhs = in.c;
      switch (in.op) {
        case VOp::AddRF: op = BinaryOp::Add, rhs |= kConstBit; break;
        case VOp::SubRF: op = BinaryOp::Sub, rhs |= kConstBit; break;
        case VOp::MulRF: op = BinaryOp::Mul, rhs |= kConstBit; break;
        case VOp::DivRF: op = BinaryOp::Div, rhs |= kConstBit; break;
        case VOp::Binary: op = static_cast<BinaryOp>(in.sub); break;
        case VOp::AddRR: op = BinaryOp::Add; break;
        case VOp::AddRK: op = BinaryOp::Add, rhs |= kConstBit; break;
        case VOp::SubRR: op = BinaryOp::Sub; break;
        case VOp::SubRK: op = BinaryOp::Sub, rhs |= kConstBit; break;
        case VOp::MulRR: op = BinaryOp::Mul; break;
        case VOp::MulRK: op = BinaryOp::Mul, rhs |= kConstBit; break;
        case VOp::DivRR: op = BinaryOp::Div; break;
        case VOp::DivRK: op = BinaryOp::Div, rhs |= kConstBit; break;
        case VOp::RemRR: op = BinaryOp::Rem; break;
        default: op = BinaryOp::Rem, rhs |= kConstBit; break;
      }
      const Value& l = rk(in.b);
      const Value& r = rk(rhs);
      // The result is built apart from the registers because `in.a` may also be an operand, which
      // must stay readable until the operator is done.
      Value out;
      if (!(value::numeric_binary(op, l, r, out))) {
        // `s = s + t` on a local: the sum replaces the left operand, so the
        // operator may take it (a string it alone holds then grows in
        // place). A fault ends the activation, which no one sees again.
        const bool take = in.a == in.b && !(in.b & kConstBit) && &l != &r;
        // `&l != &r` keeps `s = s + s` off the moving path, where taking the left operand would
        // also empty the right one. A constant on the left is excluded too, as constants belong to
        // the body and are shared by its runs.
        auto v = take ? value::binary_value(op, std::move(L[in.b]), r, span) : value::binary_value(op, l, r, span);
        if (!v) QUARN_STOP(std::move(v).error());
        out = std::move(*v);
      }
      L[in.a] = std::move(out);
      return VmNext::Go;
    }
    // Two layers come back: an error, or an optional value. With a value the left side settles the
    // result, so it is stored and the right side is jumped over; without one, control falls into
    // the code for the right side.
    case VOp::ShortCircuit: {
      auto decided = value::short_circuit_lhs(L[in.a], static_cast<BinaryOp>(in.sub), span);
      if (!decided) QUARN_STOP(std::move(decided).error());
      if (*decided) {
        L[in.a] = std::move(**decided);
        jump(in.b);
      }
      return VmNext::Go;
    }
    case VOp::Jump: jump(in.a); return VmNext::Go;
    case VOp::Loop:
      // The jump comes before the step is counted, so if the cap makes the macro yield, the
      // activation already stands at the loop's target and not at this operation.
      jump(in.a);
      if (value::cycles_due()) value::collect_cycles();
      QUARN_COUNT_STEP();
      return VmNext::Go;
    case VOp::BrLtRR:
    case VOp::BrLtRK:
    case VOp::BrLeRR:
    case VOp::BrLeRK:
    case VOp::BrGtRR:
    case VOp::BrGtRK:
    case VOp::BrGeRR:
    case VOp::BrGeRK:
    case VOp::BrEqRR:
    case VOp::BrEqRK:
    case VOp::BrNeRR:
    case VOp::BrNeRK:
    case VOp::BrLtRF:
    case VOp::BrLeRF:
    case VOp::BrGtRF:
    case VOp::BrGeRF: {
      // The pairs of register and constant forms from BrLtRR on, then the
      // float-constant forms from BrLtRF on.
      static constexpr BinaryOp kOps[] = {BinaryOp::Lt, BinaryOp::Le, BinaryOp::Gt,
                                          BinaryOp::Ge, BinaryOp::Eq, BinaryOp::Ne};
      // `at / 2` picks the operator and an odd `at` means a constant on the right. BrLeRK lies 3
      // past BrLtRR: 3 / 2 = 1 is Le, and 3 is odd. BrGtRF lies 2 past BrLtRF: 2 * 2 + 1 = 5 gives
      // index 2, Gt, again odd.
      const bool float_constant = in.op >= VOp::BrLtRF;
      const auto at = float_constant ? 2 * (static_cast<uint8_t>(in.op) - static_cast<uint8_t>(VOp::BrLtRF)) + 1
                                     : static_cast<uint8_t>(in.op) - static_cast<uint8_t>(VOp::BrLtRR);
      const BinaryOp op = kOps[at / 2];
      const Value& l = L[in.a];
      const Value& r = (at % 2) ? K[in.b] : L[in.b];
      bool yes;
      if (Value out; value::numeric_binary(op, l, r, out)) {
        yes = out.as_bool();
      } else {
        // Two faults with different places are possible on this path: the comparison itself faults
        // at the operation's span, while a result that cannot serve as a condition faults at the
        // branch's own span and names `if` or `while`.
        auto v = value::binary_value(op, l, r, span);
        if (!v) QUARN_STOP(std::move(v).error());
        const CompiledBody::Branch& br = body.branches[in.x];
        auto c = value::condition_bool(*v, br.is_while ? "while" : "if", br.span);
        if (!c) QUARN_STOP(std::move(c).error());
        yes = *c;
      }
      // A true condition falls through into the body; the jump is taken when it is false.
      if (!yes) jump(in.c);
      return VmNext::Go;
    }
    case VOp::JumpIfFalse: {
      auto c = value::condition_bool(L[in.a], in.sub ? "while" : "if", span);
      if (!c) QUARN_STOP(std::move(c).error());
      if (!*c) jump(in.b);
      return VmNext::Go;
    }
    case VOp::Exit: {
      // Scopes opened between here and the jump's target are left first, since the jump passes
      // over the ScopeLeave operations that would have closed them.
      for (uint32_t i = 0; i < in.c; ++i) leave_compiled_scope();
      // The offset is stored unsigned and read as signed: 0xFFFFFFFB is -5, a jump backward. Such
      // a jump starts another round of a loop, so it costs a step just as Loop does; a forward
      // exit is free.
      const bool backward = static_cast<int32_t>(in.b) < 0;
      jump(in.b);
      if (backward) QUARN_COUNT_STEP();
      return VmNext::Go;
    }
    case VOp::SetOuter: {
      const auto op = static_cast<AssignOp>(in.sub);
      CompiledBody::OuterCache& cache = body.outer_caches[in.x];
      // The remembered place is tried first. On a miss the name is looked up and the place is
      // remembered again, so the next run of this site can skip the lookup.
      Binding* b = cached_binding(env_.get(), cache, in.a);
      if (!b) {
        b = lookup_mut(in.a);
        if (b) remember(env_.get(), cache, b);
      }
      if (!b) QUARN_STOP(unbound_read(in.a, span));
      // Copied, not moved, so the source register still holds its value after the assignment.
      Value v = L[in.b];
      if (const std::optional<BinaryOp> binary = compound_op(op)) {
        // A compound assignment takes its left operand from register `in.c`, read earlier, and not
        // from the binding as it is now. If evaluating the right side reassigned the name, the sum
        // still uses the older value.
        const Value& current = L[in.c];
        Value r;
        if (!(value::numeric_binary(*binary, current, v, r))) {
          auto full = value::binary_value(*binary, current, v, span);
          if (!full) QUARN_STOP(std::move(full).error());
          r = std::move(*full);
        }
        v = std::move(r);
      }
      // Mutability is tested after the arithmetic, so `x += y` on an immutable name reports the
      // operator's fault first if there is one. Moving this test up would change which message a
      // program gets.
      if (!b->mutable_) QUARN_STOP(immutable_fault(name_text(in.a), span));
      b->value = std::move(v);
      return VmNext::Go;
    }
    case VOp::AppendOuter: {
      // The sum first, at the operator's span, then the store, as for
      // Binary and SetOuter.
      const Value& more = rk(in.c);
      const Span add_span = static_cast<const Expr*>(site.node)->span;
      CompiledBody::OuterCache& cache = body.outer_caches[in.x];
      Binding* b = cached_binding(env_.get(), cache, in.a);
      if (!b) {
        b = lookup_mut(in.a);
        if (b) remember(env_.get(), cache, b);
      }
      Value& before = L[in.b];
      // The growing path needs the binding to hold the very string read into `in.b`, which equal
      // payloads show; if the right side gave the name a new value, the general path below is
      // taken. The length test rules out the over-long text that would make the operator fail,
      // which is why the result is used there without a check.
      if (b && b->mutable_ && before.is(ValueTag::Str) && more.is(ValueTag::Str) &&
          b->value.payload() == before.payload() &&
          before.as_str().size() + more.as_str().size() <= value::MAX_TEXT_BYTES) {
        // The binding holds the string read before: with that read let go,
        // it may be the string's only holder, and the sum cannot fail.
        before.reset();
        auto sum = value::binary_value(BinaryOp::Add, std::move(b->value), more, add_span);
        b->value = std::move(*sum);
        return VmNext::Go;
      }
      // General path. The faults come in a fixed order: first the operator's, then an unbound
      // name, then an immutable one. Nothing is stored unless all three tests pass.
      auto sum = value::binary_value(BinaryOp::Add, before, more, add_span);
      if (!sum) QUARN_STOP(std::move(sum).error());
      if (!b) QUARN_STOP(unbound_read(in.a, span));
      if (!b->mutable_) QUARN_STOP(immutable_fault(name_text(in.a), span));
      b->value = std::move(*sum);
      return VmNext::Go;
    }
    case VOp::CheckMutable: {
      const Binding* b = lookup(in.a);
      // An unbound name gets the immutable fault here, not the unbound one that SetOuter gives.
      if (!b || !b->mutable_) QUARN_STOP(immutable_fault(name_text(in.a), span));
      remember(env_.get(), body.outer_caches[in.x], b);
      // With `in.sub` set, the one lookup also serves as the read of the current value.
      if (in.sub) L[in.b] = b->value;
      return VmNext::Go;
    }
    case VOp::Return: {
      // The value is taken out first because the callee's window, where it lies, is cleared below.
      // From here `v` is its owner on each of the three ways out: to a lane, to the frames, or to
      // a compiled caller.
      Value v = std::move(L[in.a]);
      const ClosureData* c = act->closure;
      const uint32_t base = act->base;
      const uint32_t end = base + body.window;
      if (act->ret == kLaneRet) {
        // A callback's value, for its lane once its return guard holds.
        if (c->sig->return_guarded && !(c->sig->return_scalar && v.is(*c->sig->return_scalar)))
          QUARN_CHECK(check_return(*c, v));
        return lane_result(std::move(v));
      }
      if (act->entry()) {
        for (uint32_t i = base; i < end; ++i) R[i].reset();
        // An activation without a closure leaves the depth as it is.
        if (c && depth_ > 0) --depth_;
        // An entry from a native loop keeps no scope when the closure's is
        // the caller's.
        if (act->saved_env || !c) env_ = std::move(act->saved_env);
        else if (env_.get() != c->env.get()) env_ = c->env;
        code_ = act->saved_code;
        // `c` is still needed after the activation is popped. What `act->keep` holds moves to a
        // local, so it lives until this case returns; `act` itself must not be touched after the
        // pop.
        Value keep = std::move(act->keep);
        acts_.pop_back();
        // The guard runs after scope, code and depth are back to the caller's, so a fault leaves
        // none of the callee's state behind.
        if (c && c->sig->return_guarded) QUARN_CHECK(check_return(*c, v));
        values_.push_back(std::move(v));
        return VmNext::Yield;
      }
      // Everything needed from the activation is copied out before `acts_.pop_back()`, after which
      // `act` no longer refers to it.
      const uint32_t to = act->ret;
      if (depth_ > 0) --depth_;
      // No saved scope means the closure's own scope is the one to go back to, so it is put back
      // if the callee left another in place.
      if (act->saved_env) env_ = std::move(act->saved_env);
      else if (env_.get() != c->env.get()) env_ = c->env;
      acts_.pop_back();
      Activation& caller = acts_.back();
      code_ = caller.body->module;
      // The callee stays alive in the caller's registers until its guard is done.
      if (c->sig->return_guarded && !(c->sig->return_scalar && v.is(*c->sig->return_scalar))) {
        if (Step r = check_return(*c, v); !r) {
          // A failed guard clears from the result register through the end of the callee's window,
          // so the callee, its arguments and its locals are all let go.
          for (uint32_t i = to; i < end; ++i) R[i].reset();
          vm_error_.emplace(std::move(r).error());
          return VmNext::Stop;
        }
      }
      // Arguments and locals share one window. With the callee in register 10, its arguments from
      // 11 and a window of 5, `end` is 16 and registers 11 to 15 are cleared.
      for (uint32_t i = to + 1; i < end; ++i) R[i].reset();
      // Written last: in a plain call this register still holds the callee, and overwriting it may
      // free the closure that `c` points to.
      R[to] = std::move(v);
      return VmNext::Go;
    }
    case VOp::Call:
    case VOp::CallNamed:
    case VOp::MethodCall: {
      const uint32_t at = act->base + in.a;
      uint32_t callee_at = at;
      uint32_t args_at = at + 1;
      uint32_t count = in.b;
      const uint32_t ret = at;
      // A plain call has its callee at `at` and its arguments from `at + 1`. MethodPrep lays out
      // four parts: the mode, the callee, the receiver and then the arguments. With `at` 4 and two
      // arguments, kWithReceiver passes registers 6 to 8, so the receiver is the first of three,
      // while kCallValue passes 7 and 8.
      if (in.op == VOp::MethodCall) {
        const int64_t mode = R[at].as_int();
        callee_at = at + 1;
        if (mode == kWithReceiver) {
          args_at = at + 2;
          count = in.b + 1;
        } else if (mode == kCallValue) {
          args_at = at + 3;
        } else {
          // A builtin method of the receiver, run by its leaf or by the machine.
          const auto& call = *static_cast<const ExprKind::Call*>(site.node);
          const Span field_span = method_member(call).field.span;
          const std::string_view name = text(field_span);
          // `spare_args_` lends its storage to avoid an allocation per call. `clear()` is needed
          // because a moved-from vector has no promised content.
          std::vector<Value> args = std::move(spare_args_);
          args.clear();
          for (uint32_t i = at + 3; i < at + 3 + in.b; ++i) args.push_back(std::move(R[i]));
          Value recv = std::move(R[at + 2]);
          Value kind = std::move(R[at + 1]);
          if (mode == kBuiltinKind || mode == kBuiltinMutator) {
            // A read-only method keeps the one span its bound value would carry.
            const Span member_span = mode == kBuiltinMutator ? field_span : span;
            auto r = value::call_method_kind(static_cast<Builtin>(kind.as_int()), std::move(recv), name, args,
                                             member_span, span);
            args.clear();
            // The storage goes back when it is larger than what `spare_args_` has now, as the
            // method may itself have refilled the spare while it ran.
            if (spare_args_.capacity() < args.capacity()) spare_args_ = std::move(args);
            if (!r) QUARN_STOP(std::move(r).error());
            R[at] = std::move(*r);
            return VmNext::Go;
          }
          // Left over is kDispatch. Methods the machine runs itself go through the frames, with
          // the receiver and arguments handed over; any other is called by name and gives its
          // value at once.
          if (std::optional<Builtin> m = machine_method(recv.tag(), name))
            QUARN_HAND_OFF(at, call_machine_builtin(*m, &recv, std::move(args), span));
          auto r = value::call_method(std::move(recv), name, std::move(args), span, span);
          if (!r) QUARN_STOP(std::move(r).error());
          R[at] = std::move(*r);
          return VmNext::Go;
        }
      }
      // A callee read uncounted may be handed on from here: count it.
      R[callee_at].count();
      // Tested before anything moves, so the operation can be run again from the start. With a cap
      // of 100 and 99 steps taken, `steps_` becomes 100, `pc` goes back to the call and the frames
      // take over. Builtin methods have left this case above and count no step here.
      if (limits_.step_cap && steps_ + 1 >= *limits_.step_cap) {
        ++steps_;
        act->pc = pc - 1;  // the call has not happened yet
        push(FrameKind::KCompiled).index = static_cast<uint32_t>(values_.size());
        return VmNext::Yield;
      }
      ++steps_;
      if (in.op == VOp::CallNamed) {
        // Filed by the site's plan into parameter order, the call goes on as
        // one by position; a callee the plan does not cover binds by name.
        const CompiledBody::NamedCall& named = body.named_calls[in.c];
        const ClosureData* c = R[callee_at].is(ValueTag::Closure) ? closure_of(R[callee_at]) : nullptr;
        // Values lie in the order of the call: first the positional ones, then one for each entry
        // of `names`. With one positional value and the names b and c, b is at `args_at + 1` and c
        // at `args_at + 2`. A variadic closure or a callee that is no closure gets them with their
        // names.
        if (!c || c->sig->variadic) {
          std::vector<Value> args = std::move(spare_args_);
          args.clear();
          for (uint32_t i = 0; i < named.positional; ++i) args.push_back(std::move(R[args_at + i]));
          FrameExtra extra;
          for (uint32_t k = 0; k < named.names.size(); ++k)
            extra.named.emplace_back(named.names[k], std::move(R[args_at + named.positional + k]));
          Value fn = std::move(R[callee_at]);
          for (uint32_t i = ret; i < args_at + count; ++i) R[i].reset();
          QUARN_HAND_OFF(ret, apply_value(std::move(fn), std::move(args), &extra, span));
        }
        // The depth limit wins over every arity and binding fault.
        if (depth_ >= value::CALL_DEPTH_LIMIT) QUARN_STOP(value::recursion_fault(span));
        // The plan maps this site's arguments onto this signature, with one entry of `from` per
        // parameter. A call that cannot fit carries its message in `plan.fault` and stops before
        // any argument is moved.
        const ArgPlan& plan = named_plan(body, in.c, c->sig);
        if (plan.fault) QUARN_STOP(fault(value::codes::GUARD_ARITY, *plan.fault, span));
        const auto n = static_cast<uint32_t>(plan.from.size());
        if (!plan.complete) {
          // The registers after the arguments take the defaults (the callee's
          // window starts at the arguments, so they are free).
          reserve_registers(args_at + n);
          // Reserving may move the register file, so both pointers are taken again.
          R = regs_.data();
          L = R + act->base;
          // With two arguments for four parameters, the registers at `args_at + 2` and `args_at +
          // 3` are emptied, so no leftover value can be taken for an argument.
          for (uint32_t i = count; i < n; ++i) R[args_at + i].reset();
        }
        // Reorders the values in place. For parameters a, b, c and a call that gives a by position
        // and then c and b by name, the values arrive as a, c, b and leave as a, b, c.
        permute_arguments(plan, R + args_at);
        if (!plan.complete) {
          // Each parameter in order: its default when no argument gives it,
          // run in the defining scope with the callee's source text, then its
          // guard, as binding by name does. A stop leaves the registers empty.
          auto stop_binding = [&](RtError e) {
            for (uint32_t i = 0; i < n; ++i) R[args_at + i].reset();
            vm_error_.emplace(std::move(e));
            return VmNext::Stop;
          };
          // Default and guard are handled together for one parameter before the next is looked at.
          // A guard fault on the first parameter is thus reported ahead of a missing second one.
          for (uint32_t i = 0; i < n; ++i) {
            Value& slot = R[args_at + i];
            if (plan.from[i] == ArgPlan::kUnfilled) {
              const Expr* def = c->decl && c->decl->params[i].default_ ? &*c->decl->params[i].default_ : nullptr;
              if (!def)
                return stop_binding(fault(value::codes::GUARD_ARITY,
                                          missing_argument_message(name_text(c->sig->params[i])), span));
              // The caller's scope and source text are put back before the result is examined, so
              // a default that faults does not leave the machine in the callee's scope.
              ScopeRef caller_env = std::move(env_);
              env_ = c->env;
              code_ = c->code;
              auto v = const_eval(*def);
              env_ = std::move(caller_env);
              code_ = body.module;
              if (!v) return stop_binding(std::move(v).error());
              slot = std::move(*v);
            }
            if (c->decl && c->sig->guarded[i] && !param_passes(*c, i, slot))
              return stop_binding(fault(value::codes::GUARD_TYPE, "argument does not match parameter type (§6)",
                                        c->decl->params[i].ty.span));
          }
          // All parameters now have a value, so the code below sees an ordinary call by position
          // with a full count.
          count = n;
        }
      }
      Value& callee = R[callee_at];
      if (callee.is(ValueTag::Closure)) {
        const ClosureData* c = closure_of(callee);
        const Signature* sig = c ? c->sig.get() : nullptr;
        // To run in the loop, a closure needs a fixed number of parameters and exactly that many
        // values. State 1 means the compiled body is ready; otherwise, unless the state is
        // negative, `compiled_body` is asked and may answer null. Whatever fails these tests goes
        // on to the frames.
        if (sig && sig->compile_state >= 0 && !sig->variadic && count == sig->params.size()) {
          if (const CompiledBody* cb = sig->compile_state == 1 ? sig->compiled : compiled_body(*c)) {
            // The depth limit is tested before the guards, so at the limit the recursion fault is
            // reported even if an argument has the wrong type.
            if (depth_ >= value::CALL_DEPTH_LIMIT) QUARN_STOP(value::recursion_fault(span));
            // Scalar guards are tested here; any other guard by the full test.
            bool passes = !cb->other_guards;
            for (const auto& [i, tag] : cb->scalar_guards) passes = passes && R[args_at + i].is(tag);
            if (!passes)
              if (std::optional<RtError> e = param_guard_fault(*c, R + args_at)) QUARN_STOP(std::move(*e));
            // The callee's window starts at its arguments, so they become its first registers
            // without being copied: arguments from 11 and a window of 5 need registers up to 16.
            // `R`, `L` and `callee` may be stale after the reserve and are not used again on this
            // path.
            const uint32_t need = args_at + cb->window;
            reserve_registers(need);
            push_activation(cb, c, args_at, ret);
            ++depth_;
            code_ = c->code;
            return VmNext::Go;
          }
        }
      }
      // Any other callee runs on the frames.
      std::vector<Value> args = std::move(spare_args_);
      args.clear();
      for (uint32_t i = args_at; i < args_at + count; ++i) args.push_back(std::move(R[i]));
      Value fn = std::move(callee);
      // Empties the whole stretch, including what was not moved: for a method found as a plain
      // value, that is the mode and the receiver, which is not passed on.
      for (uint32_t i = ret; i < args_at + count; ++i) R[i].reset();
      QUARN_HAND_OFF(ret, apply_value(std::move(fn), std::move(args), nullptr, span));
    }
    // Decides how the matching MethodCall will run and leaves the answer in three registers:
    // slot[0] the mode, slot[1] the callee or the builtin's kind, slot[2] the receiver. The
    // arguments follow from slot[3]. The two operations must agree on this layout.
    case VOp::MethodPrep: {
      const auto& call = *static_cast<const ExprKind::Call*>(site.node);
      const ExprKind::Member& member = method_member(call);
      const std::string_view name = text(member.field.span);
      Value* slot = L + in.a;
      // The low two bits tell where the receiver is: 0 already in slot[2], 1 in register `in.b`, 2
      // an outer name, 3 an outer name that may be a static namespace. The rest describes the root
      // for the mutability test. A `sub` of 14 is source 2 with root kind 3.
      uint8_t source = in.sub & 3;
      const auto root_kind = static_cast<uint8_t>(in.sub >> 2);
      const Binding* root = nullptr;
      if (source == 2 || source == 3) {
        // An outer receiver: where its binding was found last, or a lookup.
        CompiledBody::OuterCache& outer = body.outer_caches[in.x];
        root = cached_binding(env_.get(), outer, in.b);
        // For a possible namespace the lookup is made just when the name is marked as bound
        // somewhere; otherwise `root` stays null and the static path follows.
        if (!root && (source == 2 || bound_names_[in.b])) {
          root = lookup(in.b);
          if (root) remember(env_.get(), outer, root);
        }
      }
      if (source == 3) {
        // A static namespace when its name is unbound: the member is a builtin.
        if (!root) {
          CompiledBody::MethodCache& cache = body.method_caches[pc - 1];
          if (!cache.filled || cache.epoch != nominal_epoch_) {
            // A declaration registered since the body compiled may claim the name.
            const std::string_view ns = name_text(in.b);
            if (named_nominal(in.b) || protocols_.contains(ns)) {
              vm_error_.emplace(StepError::internal_error(
                  str_cat({"`", ns, "` came to name a declaration under compiled code"})));
              return VmNext::Stop;
            }
            cache.filled = true;
            cache.epoch = nominal_epoch_;
          }
          // The builtin was fixed when the body was compiled and goes out as a plain callee, so
          // slot[2] is not read as a receiver.
          slot[0] = Value::from_int(kCallValue);
          slot[1] = Value::builtin(static_cast<Builtin>(in.c));
          return VmNext::Go;
        }
        // The name has a binding after all, which hides the namespace: from here it is treated as
        // any outer receiver.
        source = 2;
      }
      if (source == 2) {
        // Same order of meanings as for Outer: binding, `None`, free builtin, then a fault, here
        // placed at the object and not at the whole call.
        if (root) {
          slot[2] = root->value;
        } else if (name_text(in.b) == "None") {
          slot[2] = Value::none();
        } else if (free_builtin_[in.b]) {
          slot[2] = Value::builtin(*free_builtin_[in.b]);
        } else {
          QUARN_STOP(unbound_read(in.b, member.object->span));
        }
      } else if (source == 1) {
        slot[2] = L[in.b];
      }
      // `recv` refers to slot[2] itself, so until the end of this case slot[0] and slot[1] may be
      // written but slot[2] must stay as it is.
      const Value& recv = slot[2];
      // A method of the receiver's `impl` wins over a field of the same name.
      if (const Value* method = impl_method(recv, name)) {
        slot[0] = Value::from_int(kWithReceiver);
        slot[1] = *method;
        return VmNext::Go;
      }
      // A namespace's member is called as a plain value: kCallValue drops the namespace instead of
      // passing it as the first argument.
      if (recv.is(ValueTag::Namespace)) {
        auto callee = member_access(recv, name, call.callee->span, nullptr);
        if (!callee) {
          vm_error_.emplace(std::move(callee).error());
          return VmNext::Stop;
        }
        slot[0] = Value::from_int(kCallValue);
        slot[1] = std::move(*callee);
        return VmNext::Go;
      }
      // Which builtin method a receiver kind has under this name depends on
      // the kind and the name alone, so each call site remembers its answer
      // for the kind it saw last.
      CompiledBody::MethodCache& cache = body.method_caches[pc - 1];
      // The name is fixed per site, so the kind alone is the key. A site that sees arrays and
      // strings in turn fills the cache anew each time the kind changes.
      if (!cache.filled || cache.tag != recv.tag()) {
        cache.plain = value::plain_method(recv, name);
        // A mutating method that the machine also implements must not run as a plain builtin.
        // Dropping the answer sends the call to kDispatch, where MethodCall asks `machine_method`
        // again.
        if (cache.plain && cache.plain->mutates && machine_method(recv.tag(), name)) cache.plain.reset();
        cache.mutator = mutates_in_place(name);
        cache.tag = recv.tag();
        cache.filled = true;
        cache.quick_mode = 0;
        if (cache.plain) cache.quick_mode = static_cast<uint8_t>(cache.plain->mutates ? kBuiltinMutator : kBuiltinKind);
        cache.needs_mutable_root = cache.plain && cache.plain->mutates && cache.mutator;
        cache.quick_builtin = cache.plain ? static_cast<uint16_t>(cache.plain->kind) : 0;
        if (!cache.plain && recv.is(ValueTag::Array)) {
          // `map`, `filter` and `reduce` of an array may run as a lane.
          const std::optional<Builtin> lane = machine_method(ValueTag::Array, name);
          if (lane && (*lane == Builtin::MapFn || *lane == Builtin::FilterFn || *lane == Builtin::ReduceFn)) {
            cache.quick_mode = kLane;
            cache.quick_builtin = static_cast<uint16_t>(*lane);
          }
        }
        // `quick_tag` holds the kind just when a quick mode exists; kNoQuickTag otherwise marks
        // the site as having no shortcut.
        cache.quick_tag = cache.quick_mode ? static_cast<uint8_t>(cache.tag) : CompiledBody::MethodCache::kNoQuickTag;
      }
      const std::optional<value::PlainMethod> plain = cache.plain;
      const bool mutator = cache.mutator;
      // Starts as a success without a value. When a plain method is known, the member lookup is
      // skipped and the code below takes the same branch as for a member that was not found.
      Expected<std::optional<Value>, RtError> found{std::nullopt};
      if (!plain) found = value::member_value(recv, name, call.callee->span);
      if (!found) QUARN_STOP(std::move(found).error());
      if (!*found) {
        if (!plain && !receiver_method(recv.tag(), name))
          QUARN_STOP(value::no_member_fault(recv, name, call.callee->span));
        // Applies to methods that change the receiver; a member found as a value has skipped this
        // test. A known builtin that does not mutate passes even if its name is also that of a
        // mutator.
        if ((!plain || plain->mutates) && mutator) {
          // The receiver's root must be bound `let mut`.
          bool allowed = true;
          // Kind 2 is refused outright, kind 3 needs a binding that exists and is mutable, and
          // other kinds pass.
          if (root_kind == 2) {
            allowed = false;
          } else if (root_kind == 3) {
            // With source 0 the receiver was computed earlier and `root` was not set, so the
            // root's name comes from `in.c`; with the others it is in `in.b`.
            if (source == 0 || !root) root = lookup(source == 0 ? in.c : in.b);
            allowed = root && root->mutable_;
          }
          if (!allowed) QUARN_STOP(immutable_receiver_fault(text(path_root(*member.object).span), call.callee->span));
        }
      }
      if (plain) {
        slot[0] = Value::from_int(plain->mutates ? kBuiltinMutator : kBuiltinKind);
        slot[1].set_int(static_cast<int64_t>(plain->kind));
      } else if (*found) {
        slot[0] = Value::from_int(kCallValue);
        slot[1] = std::move(**found);
      } else {
        // Neither a known builtin nor a value: MethodCall finds the method by name when the
        // arguments are ready. slot[1] has no meaning in this mode.
        slot[0] = Value::from_int(kDispatch);
      }
      return VmNext::Go;
    }
    case VOp::WrapPrep: {
      // Wrap goes by the flag stored in the next register and does not look the name up again, so
      // the decision is made once, here. The callee is written when the flag is true and left
      // alone otherwise.
      const Binding* b = bound_names_[in.c] ? lookup(in.c) : nullptr;
      L[in.a + 1] = Value::from_bool(b != nullptr);
      if (b) L[in.a] = b->value;
      return VmNext::Go;
    }
    case VOp::Wrap: {
      const uint32_t at = act->base + in.a;
      if (R[at + 1].as_bool()) {
        // The name is bound: an ordinary call of its value.
        std::vector<Value> args = std::move(spare_args_);
        args.clear();
        args.push_back(std::move(R[at + 2]));
        Value fn = std::move(R[at]);
        R[at + 1].reset();
        QUARN_HAND_OFF(at, apply_value(std::move(fn), std::move(args), nullptr, span));
      }
      Value inner = std::move(R[at + 2]);
      // `in.sub` chooses the wrapper: 0 some, 1 ok, anything else err.
      R[at] = in.sub == 0   ? Value::some(std::move(inner))
              : in.sub == 1 ? Value::ok(std::move(inner))
                            : Value::err(std::move(inner));
      return VmNext::Go;
    }
    case VOp::Member: {
      const Value& object = L[in.b];
      const auto& e = *static_cast<const Expr*>(site.node);
      const auto& x = e.kind.get<ExprKind::Member>();
      const std::string_view field = text(x.field.span);
      if (object.is(ValueTag::NominalRecord)) {
        // Remember where the field lies in records of this layout.
        const value::NominalData& n = object.as_nominal();
        const uint32_t i = n.layout->index_of(field);
        if (i != value::NominalLayout::NO_FIELD) {
          CompiledBody::FieldCache& cache = body.field_caches[in.c];
          cache.layout = n.layout.get();
          cache.index = i;
          // The field is copied to a local first. `in.a` and `in.b` may be the same register, and
          // assigning over it could free the record while its field is still being read.
          Value v = n.value(i);
          L[in.a] = std::move(v);
          return VmNext::Go;
        }
      }
      // Forms 1 and 2 try the member as an ordinary value first. Namespaces skip this and go to
      // `member_access`, as do members that were not found.
      if (in.sub == 1 || in.sub == 2) {
        if (!object.is(ValueTag::Namespace)) {
          auto found = value::member_value(object, field, span);
          if (!found) QUARN_STOP(std::move(found).error());
          if (*found) {
            L[in.a] = std::move(**found);
            return VmNext::Go;
          }
          // Form 2 with a mutator's name reports the immutable receiver in place of the general
          // fault. The test stands after the lookup, so a real field with such a name is still
          // readable.
          if (in.sub == 2 && mutates_in_place(field))
            QUARN_STOP(immutable_receiver_fault(text(path_root(*x.object).span), span));
        }
      }
      auto v = member_access(object, field, span, in.sub == 1 || in.sub == 2 ? nullptr : x.object.get());
      if (!v) {
        vm_error_.emplace(std::move(v).error());
        return VmNext::Stop;
      }
      L[in.a] = std::move(*v);
      return VmNext::Go;
    }
    case VOp::Index: {
      auto r = value::index_value(L[in.b], rk(in.c), span);
      if (!r) QUARN_STOP(std::move(r).error());
      L[in.a] = std::move(*r);
      return VmNext::Go;
    }
    case VOp::CellSlot: {
      // The cell is checked before the right side is evaluated, so a bad index faults first. For a
      // compound assignment the old element is saved in `in.c`; CellStore looks for it in the
      // register just below the right side's value.
      auto slot = value::index_slot(L[in.a], L[in.b], span);
      if (!slot) QUARN_STOP(std::move(slot).error());
      if (compound_op(static_cast<AssignOp>(in.sub))) {
        Value current = slot->cell->items[slot->position];
        L[in.c] = std::move(current);
      }
      return VmNext::Go;
    }
    case VOp::CellStore: {
      Value v = std::move(L[in.c]);
      // The operator uses the element saved by CellSlot, not the one in the array now, and it runs
      // before the cell is checked again. An operator fault is therefore reported ahead of an
      // index that has gone bad meanwhile.
      if (const std::optional<BinaryOp> op = compound_op(static_cast<AssignOp>(in.sub))) {
        Value& current = L[in.c - 1];
        Value r;
        if (value::numeric_binary(*op, current, v, r)) {
          v = r;
        } else {
          auto full = value::binary_value(*op, std::move(current), std::move(v), span);
          if (!full) QUARN_STOP(std::move(full).error());
          v = std::move(*full);
        }
      }
      // The right side may have changed the array: the cell is checked again.
      auto slot = value::index_slot(L[in.a], L[in.b], span);
      if (!slot) QUARN_STOP(std::move(slot).error());
      slot->cell->items[slot->position] = std::move(v);
      return VmNext::Go;
    }
    case VOp::CellSet: {
      // The right side already lies in a register or is a constant, so one check of the cell
      // serves both the read and the store, where CellSlot and CellStore need one each.
      auto slot = value::index_slot(L[in.a], L[in.b], span);
      if (!slot) QUARN_STOP(std::move(slot).error());
      Value v = rk(in.c);
      if (const std::optional<BinaryOp> op = compound_op(static_cast<AssignOp>(in.sub))) {
        const Value& current = slot->cell->items[slot->position];
        Value r;
        if (!(value::numeric_binary(*op, current, v, r))) {
          auto full = value::binary_value(*op, current, v, span);
          if (!full) QUARN_STOP(std::move(full).error());
          r = std::move(*full);
        }
        v = std::move(r);
      }
      slot->cell->items[slot->position] = std::move(v);
      return VmNext::Go;
    }
    case VOp::Range: {
      std::optional<Value> step;
      // `in.c` tells whether the program wrote a step. Without it `step` stays empty, and the
      // register at `in.b + 2` is not read.
      if (in.c) step = L[in.b + 2];
      auto r = value::make_range(L[in.b], L[in.b + 1], in.sub != 0, step, span);
      if (!r) QUARN_STOP(std::move(r).error());
      L[in.a] = std::move(*r);
      return VmNext::Go;
    }
    case VOp::ForPrep: {
      const Value& iterable = L[in.b];
      if ((in.sub & 1) && !comp_accums_.empty()) {
        // Each element gives one value: the list is sized once, not grown
        // by doubling (which holds the old and the new storage at once).
        const uint64_t n = iterable.is(ValueTag::Range)   ? value::range_length(iterable.as_range())
                           : iterable.is(ValueTag::Array) ? iterable.array_length()
                           : iterable.is(ValueTag::Set)   ? iterable.set_items().len()
                                                          : 0;
        try {
          // The bound keeps a huge range from asking for its whole length at once. Kinds not
          // listed above give n = 0 and reserve nothing.
          if (n <= value::MAX_WALK_ELEMENTS) comp_accums_.back().array_reserve(n);
        } catch (const std::bad_alloc&) {
          // Left to grow as it goes, as any list.
        }
      }
      if (iterable.is(ValueTag::Range)) {
        // Walked lazily: the next element, or null once past the end.
        L[in.a + 1] = Value::from_int(iterable.as_range().lo);
        // Copied to a local first, so the range survives if `in.a` and `in.b` are the same
        // register.
        Value walk = iterable;
        L[in.a] = std::move(walk);
        return VmNext::Go;
      }
      if (iterable.is(ValueTag::Array)) {
        start_array_walk(L, in);
        return VmNext::Go;
      }
      auto items = value::for_items(iterable, span);
      if (!items) QUARN_STOP(std::move(items).error());
      // Other kinds are first turned into an array of their items, walked from position 0. ForNext
      // therefore has three shapes to handle: a range, a count of registers, and an array.
      L[in.a] = Value::array(std::move(*items));
      L[in.a + 1] = Value::from_int(0);
      return VmNext::Go;
    }
    case VOp::ForNext: {
      Value& walk = L[in.a];
      Value& at = L[in.a + 1];
      bool more = false;
      if (walk.is(ValueTag::Range)) {
        if (at.is(ValueTag::Int)) {
          const value::RangeData& r = walk.as_range();
          const int64_t n = at.as_int();
          // The sign of the step decides the direction of the test. From 1 with hi 7 and step 3,
          // an inclusive range gives 1, 4, 7 and stops at 10; an exclusive one gives 1 and 4 and
          // stops at 7.
          more = r.step > 0 ? (r.inclusive ? n <= r.hi : n < r.hi) : (r.inclusive ? n >= r.hi : n > r.hi);
          if (more) {
            L[in.b] = Value::from_int(n);
            int64_t next = 0;
            // The last element may lie so near the end of the 64-bit range that the next one does
            // not exist, such as the largest integer with step 1. Null then stands for the
            // position, fails the Int test on the next turn and ends the loop, where a wrapped
            // number would start it over.
            at = __builtin_add_overflow(n, r.step, &next) ? Value::null() : Value::from_int(next);
          }
        }
      } else if (walk.is(ValueTag::Int)) {
        // Here `walk` is a count and the elements lie in the registers after the position: a count
        // of 3 reads `in.a + 2` to `in.a + 4`. The element is copied, so its register keeps it.
        const int64_t pos = at.as_int();
        if (pos < walk.as_int()) {
          more = true;
          L[in.b] = L[in.a + 2 + pos];
          at = Value::from_int(pos + 1);
        }
      } else {
        const Value& walked = value::walked_array(walk);
        const auto pos = static_cast<size_t>(at.as_int());
        // The length is read on each turn, not kept from the start, so a position past the array's
        // present end stops the walk.
        if (pos < walked.array_length()) {
          more = true;
          L[in.b] = walked.array_at(pos);
          at = Value::from_int(static_cast<int64_t>(pos + 1));
        }
      }
      if (!more) {
        // The range or array is let go as soon as the walk ends, not when the activation does.
        // Leaving the loop early does not pass here.
        walk.reset();
        jump(in.c);
      }
      return VmNext::Go;
    }
    case VOp::Interp: {
      // Joined into a local before it is stored, as the target register may be one of those the
      // template reads.
      Value built = join_interpolation(body.templates[in.b], L + in.c);
      L[in.a] = std::move(built);
      return VmNext::Go;
    }
    case VOp::Render: settle_hole(L[in.a]); return VmNext::Go;
    case VOp::Array: array_literal_into(L, in); return VmNext::Go;
    case VOp::SetLit: {
      auto set = value::builtin_set_of_values(L + in.b, in.c, span);
      if (!set) QUARN_STOP(std::move(set).error());
      // The set was built from the registers without emptying them, so they are cleared here. The
      // result goes in afterwards because `in.a` may be one of them.
      for (Value* p = L + in.b; p != L + in.b + in.c; ++p) *p = Value();
      L[in.a] = std::move(*set);
      return VmNext::Go;
    }
    case VOp::MapLit: {
      std::vector<std::pair<Value, Value>> pairs;
      pairs.reserve(in.c);
      // Keys and values alternate over `2 * in.c` registers: with b = 5 and two entries the pairs
      // are (5, 6) and (7, 8).
      for (Value* p = L + in.b; p != L + in.b + 2 * in.c; p += 2) pairs.emplace_back(std::move(p[0]), std::move(p[1]));
      auto map = value::builtin_map_of(std::move(pairs), span);
      if (!map) QUARN_STOP(std::move(map).error());
      L[in.a] = std::move(*map);
      return VmNext::Go;
    }
    case VOp::SpreadBase: {
      const auto* info = static_cast<const RecordInfo*>(site.node);
      CompiledBody::MethodCache& cache = body.method_caches[pc - 1];
      // No declaration is passed for comparison here, so the test covers the record's identity and
      // shadowing. Record makes the stricter test when it builds the value.
      if (!compiled_record_holds(*info, in.c, cache.filled, cache.epoch, nullptr)) return VmNext::Stop;
      auto fields = value::nominal_spread_base(L[in.b], info->id.view(), span);
      if (!fields) QUARN_STOP(std::move(fields).error());
      // The base's fields by name, in this declaration's order: two modules
      // may declare records of the same name with different fields.
      const std::vector<uint8_t>& given = body.spread_given[in.x];
      for (size_t i = 0; i < info->fields.size(); ++i) {
        bool found = false;
        for (value::Field& field : *fields)
          if (field.name.view() == info->fields[i].name.view()) {
            L[in.a + i] = std::move(field.value);
            found = true;
            break;
          }
        // A field the base lacks is an error unless the construction gives that field itself,
        // which `given` records by position.
        if (!found && !given[i])
          QUARN_STOP(fault(value::codes::GUARD_ARITY,
                           str_cat({"record `", info->id.view(), "` is missing field `", info->fields[i].name.view(), "`"}),
                           span));
      }
      return VmNext::Go;
    }
    case VOp::Record: {
      const auto* info = static_cast<const RecordInfo*>(site.node);
      CompiledBody::MethodCache& cache = body.method_caches[pc - 1];
      if (!compiled_record_holds(*info, in.c, cache.filled, cache.epoch, body.record_decls[in.x])) return VmNext::Stop;
      // Takes the values from the registers in the order of the declaration's fields, one per
      // field. Built in a local first, since `in.a` may lie within that stretch.
      Value built = Value::nominal_record(info->layout, std::span<Value>(L + in.b, info->fields.size()));
      L[in.a] = std::move(built);
      return VmNext::Go;
    }
    case VOp::Enum: {
      const auto* info = static_cast<const EnumInfo*>(site.node);
      CompiledBody::MethodCache& cache = body.method_caches[pc - 1];
      bool same = !bound_names_[in.c] || !lookup(in.c);
      if (same && (!cache.filled || cache.epoch != nominal_epoch_)) {
        // The same idea as `compiled_record_holds`, with one more condition: the variant's index
        // must be in range. As the answer is cached with the epoch, the indexing below relies on
        // it at later runs too.
        same = named_enum(in.c) == info && info->decl == body.record_decls[in.x] &&
               in.sub < info->variants.size();
        cache.filled = same;
        cache.epoch = nominal_epoch_;
      }
      if (!same) {
        vm_error_.emplace(StepError::internal_error(
            str_cat({"the declaration of enum `", name_text(in.c), "` changed under compiled code"})));
        return VmNext::Stop;
      }
      const EnumVariant& v = info->variants[in.sub];
      // A variant without payloads has one prebuilt value, which is handed out instead of making a
      // new one.
      if (v.payloads == 0) {
        L[in.a] = v.unit;
        return VmNext::Go;
      }
      std::vector<Value> payloads;
      payloads.reserve(v.payloads);
      for (uint32_t i = 0; i < v.payloads; ++i) payloads.push_back(std::move(L[in.b + i]));
      L[in.a] = Value::enum_value(info->id_text, info->method_id, v.label, v.index, std::move(payloads));
      return VmNext::Go;
    }
    case VOp::RecordLit: {
      const std::vector<value::Text>& names = body.record_names[in.c];
      std::vector<value::Field> fields;
      fields.reserve(names.size());
      for (size_t i = 0; i < names.size(); ++i) fields.push_back(value::Field{names[i], std::move(L[in.b + i])});
      L[in.a] = Value::record(std::move(fields));
      return VmNext::Go;
    }
    case VOp::ScopeEnter: env_ = call_scope_of(env_); return VmNext::Go;
    case VOp::ScopeLeave: leave_compiled_scope(); return VmNext::Go;
    case VOp::Bind: {
      Value v = L[in.b];
      // Bit 1 sends the binding through `bind_checked`, which can fail and stop the run. Bit 0 is
      // passed on as a flag in both forms, so a `sub` of 3 means both.
      if (in.sub & 2) {
        QUARN_CHECK(bind_checked(in.a, std::move(v), (in.sub & 1) != 0, span));
        return VmNext::Go;
      }
      bind_compiled(in.a, (in.sub & 1) != 0, v);
      return VmNext::Go;
    }
    case VOp::MakeLambda: make_lambda_into(L[in.a], in, body, pc - 1); return VmNext::Go;
    case VOp::Case:
    case VOp::CaseWrap: {
      // `in.x` counts from 1 here, with 0 for a pattern that has no such entry. In CaseWrap the
      // same field selects the list of names, so this block must not run for it.
      if (in.op == VOp::Case && in.x && L[in.a].is(ValueTag::Enum)) {
        // Where the loop's quick match may next find this variant.
        const CompiledBody::VariantCase& q = body.variant_cases[in.x - 1u];
        if (const EnumInfo* info = enum_of(L[in.a].as_enum()))
          if (const EnumVariant* named = info->find(q.variant)) {
            // What is stored describes the pattern's variant, not the value's, so it is kept
            // whether or not this value matches. The enum is identified by the address of its id
            // text, and the epoch tells when the entry is out of date.
            q.epoch = nominal_epoch_;
            q.enum_id = info->id_text.view().data();
            q.index = named->index;
          }
      }
      Bindings& found = case_found_;
      // The list is reused between runs, and an early stop below can leave entries in it, so it is
      // emptied before use.
      found.clear();
      auto matched = match_pattern(*static_cast<const Pattern*>(site.node), L[in.a], found, span);
      if (!matched) QUARN_STOP(std::move(matched).error());
      // No register has been written yet, so a failed pattern leaves the arm's names untouched and
      // control goes to the target in `in.c`.
      if (!*matched) {
        jump(in.c);
        return VmNext::Go;
      }
      const auto& names = body.case_names[in.op == VOp::Case ? in.b : in.x];
      // A name that may be a bare variant tested the variant instead of
      // binding: its register is left alone, and the arm never reads it.
      if (found.size() > names.size()) {
        vm_error_.emplace(StepError::internal_error("the names a compiled `case` binds changed under compiled code"));
        return VmNext::Stop;
      }
      // Bindings are matched to registers by name, not by position, because `found` may hold fewer
      // names than the compiled list. A name missing from the list means the compiled code no
      // longer fits, which is an internal error.
      for (auto& [name, v] : found) {
        size_t i = 0;
        while (i < names.size() && names[i].first != name) ++i;
        if (i == names.size()) {
          vm_error_.emplace(StepError::internal_error(
              str_cat({"a compiled `case` bound `", name_text(name), "`, which it did not expect"})));
          return VmNext::Stop;
        }
        L[names[i].second] = std::move(v);
      }
      found.clear();
      return VmNext::Go;
    }
    // Comprehensions may nest, so their lists form a stack: CompAppend and the sizing in ForPrep
    // work on the innermost one, and each CompBegin needs its CompEnd.
    case VOp::CompBegin: comp_accums_.push_back(Value::array({})); return VmNext::Go;
    case VOp::CompAppend: comp_accums_.back().array_push(L[in.a]); return VmNext::Go;
    case VOp::CompEnd: end_comprehension(comp_accums_, L[in.a]); return VmNext::Go;
  }
  // Each case returns by itself, so this point is reached just for an operation without a case.
  vm_error_.emplace(StepError::internal_error("the compiled loop met an unknown operation"));
  return VmNext::Stop;
#undef QUARN_STOP
#undef QUARN_CHECK
#undef QUARN_COUNT_STEP
#undef QUARN_HAND_OFF
}

}  // namespace quarn::interp
