// The compiled loop: runs the operations of compiled bodies (compiled.h) on
// the machine's register stack. A call of a compiled closure with every
// argument by position runs here as a new activation, with no scope and no
// frame; any other call (a builtin the machine runs, a closure on frames, a
// method) is handed to the frames, with a KCompiled frame below it that
// resumes the loop once the value is on the value stack. Nothing here
// recurses natively: a run entered from the frames starts from its own
// KCompiled frame.
//
// Steps are not observable here (the loop never runs while a `concurrent`
// arm does), but a step cap still ends a run: every backward jump and every
// call counts one step, and the loop yields to the frames once the cap is
// reached.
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

// What MethodPrep leaves below a method's arguments, besides two values.
enum MethodMode : int64_t {
  kWithReceiver = 0,  // call the first value with the receiver (second) as first argument
  kCallValue = 1,     // call the first value
  kBuiltinKind = 2,   // the builtin method (first) of the receiver (second)
  kDispatch = 3,      // the receiver's method by name
  kBuiltinMutator = 4,  // as kBuiltinKind, for a method that changes its receiver
};

const ExprKind::Member& method_member(const ExprKind::Call& c) { return c.callee->kind.get<ExprKind::Member>(); }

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

namespace {

void reserve_registers(std::vector<Value>& regs, size_t need) {
  if (regs.size() >= need) return;
  regs.resize(std::max(need, std::max<size_t>(regs.size() * 2, 1024)));
}

}  // namespace

Activation& Machine::begin_entry(const CompiledBody& body, const ClosureData* closure, Span span) {
  Activation& a = acts_.emplace_back();
  a.body = &body;
  a.closure = closure;
  a.entry = true;
  a.base = regs_top_;
  a.sp = a.base + body.locals;
  a.span = span;
  a.saved_env = env_;
  a.saved_code = code_;
  reserve_registers(regs_, a.base + body.window());
  regs_top_ = a.base + body.window();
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
      regs_[a.sp] = std::move(values_.back());
      values_.pop_back();
      ++a.sp;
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
  Value* R = regs_.data();
  Value* L = R + act->base;
  Value* sp = R + act->sp;
  uint32_t pc = act->pc;

#define QUARN_SAVE()                              \
  do {                                            \
    act->pc = pc;                                 \
    act->sp = static_cast<uint32_t>(sp - R);      \
  } while (0)
#define QUARN_LOAD()                              \
  do {                                            \
    act = &acts_.back();                          \
    body = act->body;                             \
    code = body->code.data();                     \
    R = regs_.data();                             \
    L = R + act->base;                            \
    sp = R + act->sp;                             \
    pc = act->pc;                                 \
  } while (0)
#define QUARN_FAIL(error)                         \
  do {                                            \
    QUARN_SAVE();                                 \
    return unexpected(error);                     \
  } while (0)
// One step; at the cap the loop yields to the frames, which end the run.
#define QUARN_COUNT_STEP()                                                   \
  do {                                                                       \
    ++steps_;                                                                \
    if (limits_.step_cap && steps_ >= *limits_.step_cap) {                   \
      QUARN_SAVE();                                                          \
      push(FrameKind::KCompiled).index = static_cast<uint32_t>(values_.size()); \
      return {};                                                             \
    }                                                                        \
  } while (0)

  // Hands a call to the frames: `start` pushes its frames or its value. A
  // value ready at once goes on here; otherwise the KCompiled frame below
  // resumes the loop with it.
#define QUARN_HAND_OFF(ret_reg, start)                                                          \
  do {                                                                                          \
    act->pc = pc;                                                                               \
    act->sp = (ret_reg);                                                                        \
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
    *sp++ = std::move(values_.back());                                                          \
    values_.pop_back();                                                                         \
  } while (0)

  for (;;) {
    const VInstr& in = code[pc++];
    switch (in.op) {
      case VOp::Const: *sp++ = body->consts[in.a]; break;
      case VOp::Local: *sp++ = L[in.a]; break;
      case VOp::Outer: {
        CompiledBody::OuterCache& cache = body->outer_caches[in.b];
        const Scope* s = env_.get();
        if (s->serial == cache.serial && cache.index < s->vars.size() && s->vars[cache.index].name == in.a) {
          *sp++ = s->vars[cache.index].value;
          break;
        }
        if (const Binding* b = lookup(in.a)) {
          if (b >= s->vars.data() && b < s->vars.data() + s->vars.size()) {
            cache.serial = s->serial;
            cache.index = static_cast<uint32_t>(b - s->vars.data());
          }
          *sp++ = b->value;
        } else if (name_text(in.a) == "None") {
          *sp++ = Value::none();
        } else if (free_builtin_[in.a]) {
          *sp++ = Value::builtin(*free_builtin_[in.a]);
        } else {
          QUARN_FAIL(fault(value::codes::GUARD_UNBOUND, str_cat({"`", name_text(in.a), "` is not bound"}), in.span));
        }
        break;
      }
      case VOp::Fail: QUARN_FAIL(body->faults[in.a]);
      case VOp::Pop: *--sp = Value(); break;
      case VOp::Store: L[in.a] = std::move(*--sp); break;
      case VOp::Unary: {
        auto r = value::unary_value(static_cast<UnaryOp>(in.sub), std::move(sp[-1]), in.span);
        if (!r) QUARN_FAIL(std::move(r).error());
        sp[-1] = std::move(*r);
        break;
      }
      case VOp::Binary: {
        Value& l = sp[-2];
        Value& r = sp[-1];
        const auto op = static_cast<BinaryOp>(in.sub);
        if (l.is(ValueTag::Int) && r.is(ValueTag::Int) && small_int_binary(op, l.as_int(), r.as_int(), l)) {
          --sp;
          break;
        }
        auto v = value::binary_value(op, std::move(l), std::move(r), in.span);
        if (!v) QUARN_FAIL(std::move(v).error());
        --sp;
        sp[-1] = std::move(*v);
        break;
      }
      case VOp::BinaryRK:
      case VOp::BinaryRR: {
        const Value& l = L[in.a];
        const Value& r = in.op == VOp::BinaryRK ? body->consts[in.b] : L[in.b];
        const auto op = static_cast<BinaryOp>(in.sub);
        if (l.is(ValueTag::Int) && r.is(ValueTag::Int) && small_int_binary(op, l.as_int(), r.as_int(), *sp)) {
          ++sp;
          break;
        }
        auto v = value::binary_value(op, l, r, in.span);
        if (!v) QUARN_FAIL(std::move(v).error());
        *sp++ = std::move(*v);
        break;
      }
      case VOp::ShortCircuit: {
        auto decided = value::short_circuit_lhs(std::move(sp[-1]), static_cast<BinaryOp>(in.sub), in.span);
        if (!decided) QUARN_FAIL(std::move(decided).error());
        if (*decided) {
          sp[-1] = std::move(**decided);
          pc = in.a;
        } else {
          --sp;
        }
        break;
      }
      case VOp::Jump: pc = in.a; break;
      case VOp::Loop:
        pc = in.a;
        if (value::cycles_due()) {
          QUARN_SAVE();
          value::collect_cycles();
        }
        QUARN_COUNT_STEP();
        break;
      case VOp::BranchRK:
      case VOp::BranchRR: {
        const CompiledBody::Branch& br = body->branches[in.b];
        const Value& l = L[in.a];
        const Value& r = in.op == VOp::BranchRK ? body->consts[br.rhs] : L[br.rhs];
        const auto op = static_cast<BinaryOp>(in.sub);
        bool yes;
        if (l.is(ValueTag::Int) && r.is(ValueTag::Int)) {
          const int64_t x = l.as_int();
          const int64_t y = r.as_int();
          switch (op) {
            case BinaryOp::Lt: yes = x < y; break;
            case BinaryOp::Le: yes = x <= y; break;
            case BinaryOp::Gt: yes = x > y; break;
            case BinaryOp::Ge: yes = x >= y; break;
            case BinaryOp::Eq: yes = x == y; break;
            default: yes = x != y; break;
          }
        } else {
          auto v = value::binary_value(op, l, r, in.span);
          if (!v) QUARN_FAIL(std::move(v).error());
          auto c = value::condition_bool(*v, br.is_while ? "while" : "if", br.span);
          if (!c) QUARN_FAIL(std::move(c).error());
          yes = *c;
        }
        if (!yes) pc = in.c;
        break;
      }
      case VOp::JumpIfFalse: {
        bool yes;
        if (sp[-1].is(ValueTag::Bool)) {
          yes = sp[-1].as_bool();
        } else {
          auto c = value::condition_bool(sp[-1], in.sub ? "while" : "if", in.span);
          if (!c) QUARN_FAIL(std::move(c).error());
          yes = *c;
        }
        *--sp = Value();
        if (!yes) pc = in.a;
        break;
      }
      case VOp::Cut: {
        Value* to = L + body->locals + in.a;
        Value kept;
        if (in.sub) kept = std::move(sp[-1]);
        while (sp > to) *--sp = Value();
        if (in.sub) *sp++ = std::move(kept);
        for (uint32_t i = 0; i < in.c; ++i) leave_compiled_scope();
        const bool backward = in.b < pc;
        pc = in.b;
        if (backward) QUARN_COUNT_STEP();
        break;
      }
      case VOp::OuterCurrent: {
        const Binding* b = lookup(in.a);
        if (!b) QUARN_FAIL(fault(value::codes::GUARD_UNBOUND, str_cat({"`", name_text(in.a), "` is not bound"}), in.span));
        *sp++ = b->value;
        break;
      }
      case VOp::AssignOuter: {
        const auto op = static_cast<AssignOp>(in.sub);
        Value v = std::move(*--sp);
        Value current;
        if (compound_op(op)) current = std::move(*--sp);
        QUARN_SAVE();
        if (Step r = store_assign(in.a, op, std::move(current), std::move(v), in.span); !r) return r;
        break;
      }
      case VOp::CheckMutable: {
        const Binding* b = lookup(in.a);
        if (!b || !b->mutable_) QUARN_FAIL(immutable_fault(name_text(in.a), in.span));
        break;
      }
      case VOp::Return: {
        Value v = std::move(sp[-1]);
        const uint32_t top = static_cast<uint32_t>(sp - R);
        const ClosureData* c = act->closure;
        if (act->entry) {
          for (uint32_t i = act->base; i < top; ++i) R[i] = Value();
          if (c && depth_ > 0) --depth_;
          env_ = std::move(act->saved_env);
          code_ = act->saved_code;
          Value keep = std::move(act->keep);
          regs_top_ = act->base;
          acts_.pop_back();
          if (c && c->sig->return_guarded)
            if (Step r = check_return(*c, v); !r) return r;
          values_.push_back(std::move(v));
          return {};
        }
        const uint32_t ret = act->ret;
        if (depth_ > 0) --depth_;
        acts_.pop_back();
        Activation& caller = acts_.back();
        env_ = std::move(caller.env);
        code_ = caller.body->module;
        regs_top_ = caller.base + caller.body->window();
        // The callee stays alive in the caller's registers until its guard is done.
        if (c->sig->return_guarded && !(c->sig->return_scalar && v.is(*c->sig->return_scalar))) {
          if (Step r = check_return(*c, v); !r) {
            for (uint32_t i = ret; i < top; ++i) R[i] = Value();
            caller.sp = ret;
            return r;
          }
        }
        for (uint32_t i = ret + 1; i < top; ++i) R[i] = Value();
        R[ret] = std::move(v);
        caller.sp = ret + 1;
        QUARN_LOAD();
        break;
      }
      case VOp::Call:
      case VOp::MethodCall: {
        const uint32_t argc = in.a;
        const uint32_t top = static_cast<uint32_t>(sp - R);
        uint32_t callee_at = top - argc - 1;
        uint32_t args_at = top - argc;
        uint32_t count = argc;
        uint32_t ret = callee_at;
        const auto& call = *static_cast<const ExprKind::Call*>(in.node);
        if (in.op == VOp::MethodCall) {
          ret = top - argc - 3;
          const int64_t mode = R[ret].as_int();
          callee_at = ret + 1;
          if (mode == kWithReceiver) {
            args_at = ret + 2;
            count = argc + 1;
          } else if (mode != kCallValue) {
            // A builtin method of the receiver, run by its leaf or by the machine.
            const Span field_span = method_member(call).field.span;
            const std::string_view name = text(field_span);
            std::vector<Value> args = std::move(spare_args_);
            args.clear();
            for (uint32_t i = top - argc; i < top; ++i) args.push_back(std::move(R[i]));
            Value recv = std::move(R[ret + 2]);
            Value kind = std::move(R[ret + 1]);
            for (uint32_t i = ret; i < top; ++i) R[i] = Value();
            sp = R + ret;
            if (mode == kBuiltinKind || mode == kBuiltinMutator) {
              // A read-only method keeps the one span its bound value would carry.
              const Span member_span = mode == kBuiltinMutator ? field_span : in.span;
              auto r = value::call_method_kind(kind.builtin_kind(), std::move(recv), name, args, member_span, in.span);
              args.clear();
              if (spare_args_.capacity() < args.capacity()) spare_args_ = std::move(args);
              if (!r) QUARN_FAIL(std::move(r).error());
              *sp++ = std::move(*r);
              break;
            }
            if (std::optional<Builtin> m = machine_method(recv.tag(), name)) {
              QUARN_HAND_OFF(ret, call_machine_builtin(*m, &recv, std::move(args), in.span));
              break;
            }
            auto r = value::call_method(std::move(recv), name, std::move(args), in.span, in.span);
            if (!r) QUARN_FAIL(std::move(r).error());
            *sp++ = std::move(*r);
            break;
          }
        }
        ++steps_;
        if (limits_.step_cap && steps_ >= *limits_.step_cap) {
          --pc;  // the call has not happened yet
          QUARN_SAVE();
          push(FrameKind::KCompiled).index = static_cast<uint32_t>(values_.size());
          return {};
        }
        Value& callee = R[callee_at];
        if (callee.is(ValueTag::Closure)) {
          const ClosureData* c = closure_of(callee);
          const Signature* sig = c ? c->sig.get() : nullptr;
          if (sig && sig->compile_state >= 0 && !sig->variadic && count == sig->params.size()) {
            if (const CompiledBody* cb = sig->compile_state == 1 ? sig->compiled : compiled_body(*c)) {
              if (depth_ >= value::CALL_DEPTH_LIMIT) QUARN_FAIL(value::recursion_fault(in.span));
              // Scalar guards are tested here; any other guard by the full test.
              bool passes = true;
              for (size_t i = 0; i < sig->guarded.size() && passes; ++i)
                if (sig->guarded[i]) passes = sig->scalar[i] && R[args_at + i].is(*sig->scalar[i]);
              if (!passes)
                if (std::optional<RtError> e = param_guard_fault(*c, R + args_at)) QUARN_FAIL(std::move(*e));
              act->pc = pc;
              act->sp = ret;
              Activation next;
              next.body = cb;
              next.closure = c;
              next.base = args_at;
              next.sp = args_at + cb->locals;
              next.ret = ret;
              next.span = in.span;
              if (regs_.size() < args_at + cb->window()) reserve_registers(regs_, args_at + cb->window());
              regs_top_ = args_at + cb->window();
              act->env = std::move(env_);
              acts_.push_back(std::move(next));
              ++depth_;
              env_ = c->env;
              code_ = c->code;
              QUARN_LOAD();
              break;
            }
          }
        }
        // Any other callee runs on the frames.
        std::vector<Value> args = std::move(spare_args_);
        args.clear();
        for (uint32_t i = args_at; i < args_at + count; ++i) args.push_back(std::move(R[i]));
        Value fn = std::move(callee);
        for (uint32_t i = ret; i < top; ++i) R[i] = Value();
        sp = R + ret;
        QUARN_HAND_OFF(ret, apply_value(std::move(fn), std::move(args), nullptr, in.span));
        break;
      }
      case VOp::MethodPrep: {
        const auto& call = *static_cast<const ExprKind::Call*>(in.node);
        const ExprKind::Member& member = method_member(call);
        const std::string_view name = text(member.field.span);
        Value recv;
        const Binding* root = nullptr;
        if (in.sub == 3) {
          root = lookup(in.a);
          if (root) {
            recv = root->value;
          } else if (name_text(in.a) == "None") {
            recv = Value::none();
          } else if (free_builtin_[in.a]) {
            recv = Value::builtin(*free_builtin_[in.a]);
          } else {
            QUARN_FAIL(fault(value::codes::GUARD_UNBOUND, str_cat({"`", name_text(in.a), "` is not bound"}),
                             member.object->span));
          }
          ++sp;
        } else {
          recv = std::move(sp[-1]);
        }
        Value* slot = sp - 1;
        sp += 2;
        // A method of the receiver's `impl` wins over a field of the same name.
        if (const Value* method = impl_method(recv, name)) {
          slot[0] = Value::from_int(kWithReceiver);
          slot[1] = *method;
          slot[2] = std::move(recv);
          break;
        }
        if (recv.is(ValueTag::Namespace)) {
          auto callee = member_access(recv, name, call.callee->span, nullptr);
          if (!callee) {
            QUARN_SAVE();
            return unexpected(std::move(callee).error());
          }
          slot[0] = Value::from_int(kCallValue);
          slot[1] = std::move(*callee);
          break;
        }
        // Which builtin method a receiver kind has under this name depends on
        // the kind and the name alone, so each call site remembers its answer
        // for the kind it saw last.
        if (body->method_caches.size() < body->code.size()) body->method_caches.resize(body->code.size());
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
        if (!plain) found = value::member_value(recv, name, in.span);
        if (!found) QUARN_FAIL(std::move(found).error());
        if (!*found) {
          if (!plain && !receiver_method(recv.tag(), name)) QUARN_FAIL(value::no_member_fault(recv, name, in.span));
          if ((!plain || plain->mutates) && mutator) {
            // The receiver must be bound `let mut`.
            if (in.sub == 2 || (in.sub == 3 && !(root && root->mutable_)))
              QUARN_FAIL(fault(value::codes::GUARD_IMMUTABLE,
                               str_cat({"`", text(member.object->span),
                                        "` is not `let mut`; in-place collection mutation requires a mutable binding (§9)"}),
                               call.callee->span));
          }
        }
        if (plain) {
          slot[0] = Value::from_int(plain->mutates ? kBuiltinMutator : kBuiltinKind);
          slot[1] = Value::builtin(plain->kind);
          slot[2] = std::move(recv);
        } else if (*found) {
          slot[0] = Value::from_int(kCallValue);
          slot[1] = std::move(**found);
        } else {
          slot[0] = Value::from_int(kDispatch);
          slot[2] = std::move(recv);
        }
        break;
      }
      case VOp::Member: {
        const auto& e = *static_cast<const Expr*>(in.node);
        const auto& x = e.kind.get<ExprKind::Member>();
        const std::string_view field = text(x.field.span);
        Value& object = sp[-1];
        if (in.sub == 1 || in.sub == 2) {
          if (!object.is(ValueTag::Namespace)) {
            auto found = value::member_value(object, field, in.span);
            if (!found) QUARN_FAIL(std::move(found).error());
            if (*found) {
              object = std::move(**found);
              break;
            }
            if (in.sub == 2 && mutates_in_place(field))
              QUARN_FAIL(fault(value::codes::GUARD_IMMUTABLE,
                               str_cat({"`", text(path_root(*x.object).span),
                                        "` is not `let mut`; in-place collection mutation requires a mutable binding (§9)"}),
                               in.span));
          }
        }
        QUARN_SAVE();
        auto v = member_access(object, field, in.span, in.sub == 1 || in.sub == 2 ? nullptr : x.object.get());
        if (!v) return unexpected(std::move(v).error());
        object = std::move(*v);
        break;
      }
      case VOp::Index: {
        auto r = value::index_value(std::move(sp[-2]), std::move(sp[-1]), in.span);
        if (!r) QUARN_FAIL(std::move(r).error());
        --sp;
        sp[-1] = std::move(*r);
        break;
      }
      case VOp::CellSlot: {
        auto slot = value::index_slot(sp[-2], sp[-1], in.span);
        if (!slot) QUARN_FAIL(std::move(slot).error());
        if (compound_op(static_cast<AssignOp>(in.sub))) *sp++ = slot->cell->items[slot->position];
        break;
      }
      case VOp::CellStore: {
        const std::optional<BinaryOp> op = compound_op(static_cast<AssignOp>(in.sub));
        Value v = std::move(*--sp);
        if (op) {
          Value current = std::move(*--sp);
          Value r;
          if (current.is(ValueTag::Int) && v.is(ValueTag::Int) && small_int_binary(*op, current.as_int(), v.as_int(), r)) {
            v = r;
          } else {
            auto full = value::binary_value(*op, std::move(current), std::move(v), in.span);
            if (!full) QUARN_FAIL(std::move(full).error());
            v = std::move(*full);
          }
        }
        // The right side may have changed the array: the cell is checked again.
        auto slot = value::index_slot(sp[-2], sp[-1], in.span);
        if (!slot) QUARN_FAIL(std::move(slot).error());
        slot->cell->items[slot->position] = std::move(v);
        *--sp = Value();
        *--sp = Value();
        break;
      }
      case VOp::Range: {
        std::optional<Value> step;
        if (in.a) step = std::move(*--sp);
        auto r = value::make_range(sp[-2], sp[-1], in.sub != 0, step, in.span);
        if (!r) QUARN_FAIL(std::move(r).error());
        *--sp = Value();
        sp[-1] = std::move(*r);
        break;
      }
      case VOp::ForPrep: {
        Value iterable = std::move(*--sp);
        if (iterable.is(ValueTag::Range)) {
          // Walked lazily: the next element, or null once past the end.
          L[in.a + 1] = Value::from_int(iterable.as_range().lo);
          L[in.a] = std::move(iterable);
          break;
        }
        auto items = value::for_items(iterable, in.span);
        if (!items) QUARN_FAIL(std::move(items).error());
        L[in.a] = Value::array(std::move(*items));
        L[in.a + 1] = Value::from_int(0);
        break;
      }
      case VOp::ForNext: {
        Value& walk = L[in.a];
        Value& at = L[in.a + 1];
        bool more = false;
        if (walk.is(ValueTag::Range)) {
          if (at.is(ValueTag::Int)) {
            const value::RangeData& r = walk.as_range();
            const int64_t n = at.as_int();
            more = r.step > 0 ? (r.inclusive ? n <= r.hi : n < r.hi) : (r.inclusive ? n >= r.hi : n > r.hi);
            if (more) {
              L[in.b] = Value::from_int(n);
              int64_t next = 0;
              at = __builtin_add_overflow(n, r.step, &next) ? Value::null() : Value::from_int(next);
            }
          }
        } else {
          const std::vector<Value>& items = walk.as_array();
          const auto pos = static_cast<size_t>(at.as_int());
          if (pos < items.size()) {
            more = true;
            L[in.b] = items[pos];
            at = Value::from_int(static_cast<int64_t>(pos + 1));
          }
        }
        if (!more) {
          walk = Value();
          pc = in.c;
        }
        break;
      }
      case VOp::Interp: {
        const std::vector<std::string>& texts = body->templates[in.a];
        Value* first = sp - (texts.size() - 1);
        Value built = join_interpolation(texts, first);
        sp = first;
        *sp++ = std::move(built);
        break;
      }
      case VOp::Array: {
        std::vector<Value> items;
        items.reserve(in.a);
        Value* first = sp - in.a;
        for (Value* p = first; p != sp; ++p) items.push_back(std::move(*p));
        sp = first;
        *sp++ = Value::array(std::move(items));
        break;
      }
      case VOp::ScopeEnter: env_ = call_scope_of(env_); break;
      case VOp::ScopeLeave: leave_compiled_scope(); break;
      case VOp::Bind: {
        Value v = std::move(*--sp);
        if (in.sub & 2) {
          QUARN_SAVE();
          if (Step r = bind_checked(in.a, std::move(v), (in.sub & 1) != 0, in.span); !r) return r;
          break;
        }
        env_->vars.push_back(Binding{in.a, (in.sub & 1) != 0, std::move(v)});
        break;
      }
      case VOp::MakeLambda: *sp++ = make_lambda(*static_cast<const ExprKind::Lambda*>(in.node)); break;
      case VOp::Case: {
        Bindings found;
        auto matched = match_pattern(*static_cast<const Pattern*>(in.node), L[in.a], found, in.span);
        if (!matched) QUARN_FAIL(std::move(matched).error());
        if (!*matched) {
          pc = in.c;
          break;
        }
        const auto& names = body->case_names[in.b];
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
        break;
      }
      case VOp::CompBegin: comp_accums_.emplace_back(); break;
      case VOp::CompAppend: comp_accums_.back().push_back(std::move(*--sp)); break;
      case VOp::CompEnd:
        *sp++ = Value::array(std::move(comp_accums_.back()));
        comp_accums_.pop_back();
        break;
      case VOp::Record: {
        const auto* info = static_cast<const RecordInfo*>(in.node);
        auto it = records_.find(name_text(in.c));
        if (it == records_.end() || &it->second != info || lookup(in.c)) {
          QUARN_SAVE();
          return internal_fail(str_cat({"the declaration of record `", name_text(in.c), "` changed under compiled code"}));
        }
        const std::vector<uint32_t>& order = body->record_orders[in.b];
        std::vector<value::Field> fields(info->fields.size());
        for (size_t i = 0; i < info->fields.size(); ++i) fields[i].name = info->fields[i].name;
        Value* first = sp - in.a;
        for (size_t i = 0; i < order.size(); ++i) fields[order[i]].value = std::move(first[i]);
        while (sp != first) *--sp = Value();
        *sp++ = Value::nominal_record_with_method_identity(info->id, info->method_id, std::move(fields));
        break;
      }
    }
  }
#undef QUARN_SAVE
#undef QUARN_LOAD
#undef QUARN_FAIL
#undef QUARN_COUNT_STEP
#undef QUARN_HAND_OFF
}

}  // namespace quarn::interp
