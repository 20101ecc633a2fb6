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
#include <iterator>
#include <new>
#include <string>
#include <utility>

#include "quarn_diag/str_cat.h"
#include "quarn_interp/closure.h"
#include "quarn_interp/compiled.h"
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

// Puts the arguments from `args` on, in source order, into parameter order.
inline void permute_arguments(const ArgPlan& plan, Value* args) {
  for (const auto& [i, j] : plan.swaps) args[i].swap(args[j]);
}

// vm_slow reads a branch's operator and whether its right operand is a
// constant from its position among these.
static_assert(static_cast<int>(VOp::BrNeRK) - static_cast<int>(VOp::BrLtRR) == 11);
static_assert(static_cast<int>(VOp::BrGeRF) - static_cast<int>(VOp::BrLtRF) == 3 && VOp::BrLtRF > VOp::BrNeRK);

// What MethodPrep leaves in the first register of a method call.
enum MethodMode : int64_t {
  kWithReceiver = 0,    // call the second register with the receiver (third) as first argument
  kCallValue = 1,       // call the second register
  kBuiltinKind = 2,     // the builtin method (second) of the receiver (third)
  kDispatch = 3,        // the receiver's method by name
  kBuiltinMutator = 4,  // as kBuiltinKind, for a method that changes its receiver
};

const ExprKind::Member& method_member(const ExprKind::Call& c) { return c.callee->kind.get<ExprKind::Member>(); }


RtError unbound_fault(std::string_view name, Span span) {
  return fault(value::codes::GUARD_UNBOUND, str_cat({"`", name, "` is not bound"}), span);
}

// The binding an outer access found at its cache's position, when the scope
// there still holds the name at that position and binds no name twice.
[[gnu::always_inline]] inline Binding* cached_binding(Scope* s, const CompiledBody::OuterCache& cache, NameId name) {
  if (cache.skip != 0) [[unlikely]] {
    for (uint32_t k = cache.skip; k > 0 && s; --k) s = s->parent.get();
    if (!s) return nullptr;
  }
  const std::vector<Binding>& vars = s->vars;
  if (cache.index >= vars.size() || s->repeats) return nullptr;
  Binding& b = s->vars[cache.index];
  return b.name == name ? &b : nullptr;
}

// Remembers where `b`, just found by a lookup, lies, when that is in the
// scope the cache looks at.
void remember(Scope* s, CompiledBody::OuterCache& cache, const Binding* b) {
  for (uint32_t k = cache.skip; k > 0 && s; --k) s = s->parent.get();
  if (s && b >= s->vars.data() && b < s->vars.data() + s->vars.size())
    cache.index = static_cast<uint32_t>(b - s->vars.data());
}

// `to = from` where `from` may lie inside what `to` holds: the new value is
// counted before the old one is let go.
[[gnu::always_inline]] inline void copy_into(Value& to, const Value& from) {
  Value v = from;
  to = std::move(v);
}

// The loop's rarer operations, kept out of line so that they leave the hot
// ones their machine registers.

// Whether two ints, bools or texts are equal; nothing for other kinds, whose
// comparison may fault and is the slow path's.
[[gnu::noinline]] std::optional<bool> quick_equal(const Value& l, const Value& r) {
  if (l.is(ValueTag::Str) && r.is(ValueTag::Str)) return l.as_str() == r.as_str();
  if (l.is(ValueTag::Bool) && r.is(ValueTag::Bool)) return l.as_bool() == r.as_bool();
  return std::nullopt;
}

// R[a] = the set of the c values R[b..], which are let go; false, with the
// registers untouched, when one is not comparable (the slow path faults).
[[gnu::noinline]] bool set_literal_into(Value* L, const VInstr& in) {
  auto set = value::builtin_set_of_values(L + in.b, in.c, Span{});
  if (!set) return false;
  for (Value* p = L + in.b; p != L + in.b + in.c; ++p) *p = Value();
  L[in.a] = std::move(*set);
  return true;
}

// R[a] = the array of the c values R[b..], moved.
[[gnu::noinline]] void array_literal_into(Value* L, const VInstr& in) {
  std::vector<Value> items;
  items.reserve(in.c);
  for (Value* p = L + in.b; p != L + in.b + in.c; ++p) items.push_back(std::move(*p));
  L[in.a] = Value::array(std::move(items));
}

[[gnu::noinline]] void end_comprehension(std::vector<Value>& accums, Value& to) {
  Value built = std::move(accums.back());
  accums.pop_back();
  to = std::move(built);
}

// `s = s + t` into the binding `b` that holds the text `before` read from it:
// with that read let go, the binding may be the text's only holder and grow
// it in place. False, with nothing changed, when the sum could fail or the
// operands are not two such texts.
[[gnu::noinline]] bool append_text(Binding* b, Value& before, const Value& more) {
  if (!b || !b->mutable_ || !before.is(ValueTag::Str) || !more.is(ValueTag::Str) ||
      b->value.payload() != before.payload() ||
      before.as_str().size() + more.as_str().size() > value::MAX_TEXT_BYTES)
    return false;
  before.reset();
  auto sum = value::binary_value(BinaryOp::Add, std::move(b->value), more, Span{});
  b->value = std::move(*sum);
  return true;
}

// The walk of the array R[b] into R[a], R[a + 1]. A temporary register
// that alone holds the array hands it over: nothing else can change it
// while the walk lasts, so the walk is the array itself. Any other array is
// read in place until it is first changed (value::array_walk).
void start_array_walk(Value* L, const VInstr& in) {
  Value& iterable = L[in.b];
  if ((in.sub & 2) && iterable.payload()->refs == 1) L[in.a] = std::move(iterable);
  else L[in.a] = value::array_walk(iterable);
  L[in.a + 1] = Value::from_int(0);
}

// Starts a walk of a range (lazily) or an array in R[a], R[a + 1]; false
// for other iterables.
[[gnu::noinline]] bool start_walk(Value* L, const VInstr& in) {
  const Value& iterable = L[in.b];
  if (iterable.is(ValueTag::Range)) {
    const int64_t lo = iterable.as_range().lo;
    copy_into(L[in.a], iterable);
    L[in.a + 1].set_int(lo);
    return true;
  }
  if (!iterable.is(ValueTag::Array)) return false;
  start_array_walk(L, in);
  return true;
}

RtError immutable_receiver_fault(std::string_view root, Span span) {
  return fault(value::codes::GUARD_IMMUTABLE,
               str_cat({"`", root, "` is not `let mut`; in-place collection mutation requires a mutable binding (§9)"}),
               span);
}

}  // namespace

// The declaration a record or enum construction site (operation `at`)
// checked at the current nominal epoch, when no binding may shadow its name
// `name`; null when the full check must run.
[[gnu::always_inline]] inline const void* Machine::checked_nominal_site(const CompiledBody& body, uint32_t at,
                                                                        NameId name) {
  const CompiledBody::MethodCache& cache = body.method_caches[at];
  if (!cache.filled || cache.epoch != nominal_epoch_ || bound_names_[name]) return nullptr;
  return body.sites[at].node;
}

// Whether `v` passes the quick guard `g` of a compiled body (compiled.h).
[[gnu::always_inline]] inline bool Machine::quick_guard_passes(uint8_t g, const Value& v) {
  if (g == CompiledBody::kNoGuard || g == static_cast<uint8_t>(v.tag())) return true;
  static_assert(value::VALUE_TAG_COUNT <= CompiledBody::kArrayOf);
  return (g & 0xc0) == CompiledBody::kArrayOf && array_of_tag(v, static_cast<ValueTag>(g & ~CompiledBody::kArrayOf));
}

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

// Leaves a scope the compiled loop entered; one no closure holds serves a
// later scope.
void Machine::leave_compiled_scope() {
  ScopeRef up = env_->parent;
  if (env_->refs == 1 && spare_scopes_.size() < kSpareScopes) {
    env_->clear_bindings();
    env_->parent = ScopeRef();
    spare_scopes_.push_back(std::move(env_));
  }
  env_ = std::move(up);
}

// A builtin method of a receiver of the kind the site saw last, when no
// `impl` can claim the name: the method into the call's first registers.
[[gnu::always_inline]] inline bool Machine::method_prep_fast(const VInstr& in, Value* L, const CompiledBody& body, uint32_t at) {
  const Value* recv;
  const Binding* root = nullptr;
  Value* slot = L + in.a;
  if ((in.sub & 3) == 0) {
    // A receiver computed into its place already (`parts[1].trim()`): a
    // method that changes it in place needs its root's binding, found slow.
    recv = &slot[2];
  } else if ((in.sub & 3) == 1) {
    recv = &L[in.b];
  } else if ((in.sub & 3) == 2) {
    root = cached_binding(env_.get(), body.outer_caches[in.x], in.b);
    if (!root) return false;
    recv = &root->value;
  } else {
    // `Math.sqrt(x)`: a member of a builtin namespace whose name no scope
    // has bound, once the site has checked that no declaration claims it.
    const CompiledBody::MethodCache& site = body.method_caches[at];
    if (bound_names_[in.b] || !site.filled || site.epoch != nominal_epoch_) return false;
    slot[0].set_int(kCallValue);
    slot[1] = Value::builtin(static_cast<Builtin>(in.c));
    return true;
  }
  const CompiledBody::MethodCache& site = body.method_caches[at];
  if (site.quick_tag != static_cast<uint8_t>(recv->tag()) || !impl_methods_.empty()) return false;
  if (site.needs_mutable_root) {
    const uint8_t root_kind = in.sub >> 2;
    if ((in.sub & 3) == 0 || root_kind == 2 || (root_kind == 3 && !(root && root->mutable_))) return false;
  }
  if (recv != &slot[2]) slot[2] = *recv;
  slot[0].set_int(site.quick_mode);
  slot[1].set_int(site.quick_builtin);
  return true;
}

// ---------------------------------------------------------------- the loop
//
// The loop keeps only the common cases of the common operations: ints that
// cannot overflow and floats (through the value core's own leaves, arith.h),
// a cached outer binding, a field of a record of the layout
// a site saw last, an array cell in bounds, a call of a compiled closure by
// position and its return. Everything else, and the whole of every other
// operation, is vm_slow's. The loop's own state is four pointers (the next
// operation, the window, the constants, the body), which stay in machine
// registers across the calls it makes; jumps are relative, so the code's
// start need not be kept.
Step Machine::run_vm() {
  const CompiledBody* body;
  const Value* K;
  Value* L;
  const VInstr* ip;  // the next operation
  const VInstr* in;  // the one running

  static void* const kLabels[] = {
#define QUARN_VOP(name, doc) &&op_##name,
#include "quarn_interp/vm_ops.def"
  };

#define QUARN_LOAD()                              \
  do {                                            \
    const Activation& top = acts_.back();         \
    body = top.body;                              \
    K = body->consts.data();                      \
    L = regs_.data() + top.base;                  \
    ip = body->code.data() + top.pc;              \
  } while (0)
#define QUARN_DISPATCH()                                    \
  do {                                                      \
    in = ip++;                                              \
    goto* kLabels[static_cast<uint8_t>(in->op)];            \
  } while (0)
#define QUARN_JUMP(offset) (ip += static_cast<int32_t>(offset))
#define QUARN_SITE_INDEX() (ip - body->code.data() - 1)

  QUARN_LOAD();
  QUARN_DISPATCH();

op_Move:
  L[in->a] = L[in->b];
  QUARN_DISPATCH();
op_LoadK:
  L[in->a] = K[in->b];
  QUARN_DISPATCH();
op_Outer: {
  const Binding* b = cached_binding(env_.get(), body->outer_caches[in->c], in->b);
  if (!b) {
    // A free builtin (`print`, `toFloat`) whose name no scope has bound.
    if (bound_names_[in->b] || !free_builtin_[in->b]) goto slow;
    L[in->a] = Value::builtin(*free_builtin_[in->b]);
    QUARN_DISPATCH();
  }
  L[in->a] = b->value;
  QUARN_DISPATCH();
}
op_OuterCallee: {
  CompiledBody::OuterCache& cache = body->outer_caches[in->c];
  if (cache.callee_serial == env_->serial) {
    L[in->a].set_uncounted(cache.callee);
    QUARN_DISPATCH();
  }
  const Binding* b = cached_binding(env_.get(), cache, in->b);
  if (!b) {
    if (bound_names_[in->b] || !free_builtin_[in->b]) goto slow;
    L[in->a] = Value::builtin(*free_builtin_[in->b]);
    QUARN_DISPATCH();
  }
  if (b->mutable_ || !b->value.is(ValueTag::Closure)) {
    L[in->a] = b->value;
    QUARN_DISPATCH();
  }
  L[in->a].set_uncounted(b->value);
  if (cache.skip == 0) {
    cache.callee_serial = env_->serial;
    cache.callee.set_uncounted(b->value);
  }
  QUARN_DISPATCH();
}
op_OuterBound: {
  const Binding* b = cached_binding(env_.get(), body->outer_caches[in->c], in->b);
  if (!b) goto slow;
  L[in->a] = b->value;
  QUARN_DISPATCH();
}
op_CheckMutable: {
  const Binding* b = cached_binding(env_.get(), body->outer_caches[in->x], in->a);
  if (!b || !b->mutable_) goto slow;
  if (in->sub) L[in->b] = b->value;
  QUARN_DISPATCH();
}

// Two ints that do not overflow or divide by zero, or two floats (for `%`,
// which floats do not take, only ints), by the value core's own leaves. The
// constant of an RK operation is an int and that of an RF one a float, so
// only the register's kind is tested.
#define QUARN_INT_ARITH(OP, R)                                                                      \
  do {                                                                                              \
    int64_t z = 0;                                                                                  \
    if (syntax::int_checked(BinaryOp::OP, l.as_int(), (R).as_int(), z) != syntax::IntFault::None) \
      goto slow;                                                                                    \
    L[in->a].set_int(z);                                                                            \
    QUARN_DISPATCH();                                                                               \
  } while (0)
#define QUARN_FLOAT_ARITH(OP, R)                                                          \
  do {                                                                                    \
    L[in->a].set_float(value::float_arith(BinaryOp::OP, l.as_float(), (R).as_float())); \
    QUARN_DISPATCH();                                                                     \
  } while (0)
#define QUARN_ARITH(OP, FLOATS)                                               \
  op_##OP##RR : {                                                             \
    const Value& l = L[in->b];                                                \
    const Value& r = L[in->c];                                                \
    if (l.is(ValueTag::Int) && r.is(ValueTag::Int)) QUARN_INT_ARITH(OP, r);   \
    if (!(FLOATS) || !l.is(ValueTag::Float) || !r.is(ValueTag::Float)) goto slow; \
    QUARN_FLOAT_ARITH(OP, r);                                                 \
  }                                                                           \
  op_##OP##RK : {                                                             \
    const Value& l = L[in->b];                                                \
    if (!l.is(ValueTag::Int)) goto slow;                                      \
    QUARN_INT_ARITH(OP, K[in->c]);                                            \
  }
#define QUARN_ARITH_RF(OP)                 \
  op_##OP##RF : {                          \
    const Value& l = L[in->b];             \
    if (!l.is(ValueTag::Float)) goto slow; \
    QUARN_FLOAT_ARITH(OP, K[in->c]);       \
  }
  QUARN_ARITH(Add, true)
  QUARN_ARITH(Sub, true)
  QUARN_ARITH(Mul, true)
  QUARN_ARITH(Div, true)
  QUARN_ARITH(Rem, false)
  QUARN_ARITH_RF(Add)
  QUARN_ARITH_RF(Sub)
  QUARN_ARITH_RF(Mul)
  QUARN_ARITH_RF(Div)
#undef QUARN_ARITH_RF
#undef QUARN_ARITH
#undef QUARN_FLOAT_ARITH
#undef QUARN_INT_ARITH

op_Unary: {
  const Value& v = L[in->b];
  if (in->sub == static_cast<uint8_t>(UnaryOp::Not) && v.is(ValueTag::Bool)) {
    L[in->a] = Value::from_bool(!v.as_bool());
    QUARN_DISPATCH();
  }
  if (in->sub != static_cast<uint8_t>(UnaryOp::Minus)) goto slow;
  if (int64_t negated = 0;
      v.is(ValueTag::Int) && syntax::int_neg_checked(v.as_int(), negated) == syntax::IntFault::None) {
    L[in->a].set_int(negated);
    QUARN_DISPATCH();
  }
  if (!v.is(ValueTag::Float)) goto slow;
  L[in->a].set_float(value::float_negate(v.as_float()));
  QUARN_DISPATCH();
}
op_Jump:
  QUARN_JUMP(in->a);
  QUARN_DISPATCH();
op_Loop:
  if (value::cycles_due() || steps_ + 1 >= step_limit_.load(std::memory_order_relaxed)) goto slow;
  ++steps_;
  QUARN_JUMP(in->a);
  QUARN_DISPATCH();

  // Two ints or two floats, ordered by the value core's own leaves; an RK
  // branch's constant is an int and an RF branch's a float.
#define QUARN_BRANCH(OP)                                                    \
  op_Br##OP##RR : {                                                         \
    const Value& l = L[in->a];                                              \
    const Value& r = L[in->b];                                              \
    if (l.is(ValueTag::Int) && r.is(ValueTag::Int)) {                       \
      if (!value::int_cmp(BinaryOp::OP, l.as_int(), r.as_int())) QUARN_JUMP(in->c); \
      QUARN_DISPATCH();                                                     \
    }                                                                       \
    if (!l.is(ValueTag::Float) || !r.is(ValueTag::Float)) goto slow;        \
    if (!value::float_cmp(BinaryOp::OP, l.as_float(), r.as_float())) QUARN_JUMP(in->c); \
    QUARN_DISPATCH();                                                       \
  }                                                                         \
  op_Br##OP##RK : {                                                         \
    const Value& l = L[in->a];                                              \
    if (!l.is(ValueTag::Int)) goto slow;                                    \
    if (!value::int_cmp(BinaryOp::OP, l.as_int(), K[in->b].as_int())) QUARN_JUMP(in->c); \
    QUARN_DISPATCH();                                                       \
  }                                                                         \
  op_Br##OP##RF : {                                                         \
    const Value& l = L[in->a];                                              \
    if (!l.is(ValueTag::Float)) goto slow;                                  \
    if (!value::float_cmp(BinaryOp::OP, l.as_float(), K[in->b].as_float())) QUARN_JUMP(in->c); \
    QUARN_DISPATCH();                                                       \
  }
  QUARN_BRANCH(Lt)
  QUARN_BRANCH(Le)
  QUARN_BRANCH(Gt)
  QUARN_BRANCH(Ge)
#undef QUARN_BRANCH
  // Equality of two ints, two floats, two bools or two texts (bytewise, as
  // the value core compares them); other kinds, whose comparison may fault,
  // go slow.
#define QUARN_BRANCH_EQ(NAME, EQUAL, RHS)                                             \
  op_##NAME : {                                                                       \
    const Value& l = L[in->a];                                                        \
    const Value& r = RHS;                                                             \
    bool same;                                                                        \
    if (l.is(ValueTag::Int) && r.is(ValueTag::Int)) {                                 \
      same = l.as_int() == r.as_int();                                                \
    } else if (l.is(ValueTag::Float) && r.is(ValueTag::Float)) {                      \
      same = value::float_equal(l.as_float(), r.as_float());                          \
    } else {                                                                          \
      const std::optional<bool> eq = quick_equal(l, r);                               \
      if (!eq) goto slow;                                                             \
      same = *eq;                                                                     \
    }                                                                                 \
    if (same != (EQUAL)) QUARN_JUMP(in->c);                                           \
    QUARN_DISPATCH();                                                                 \
  }
  QUARN_BRANCH_EQ(BrEqRR, true, L[in->b])
  QUARN_BRANCH_EQ(BrEqRK, true, K[in->b])
  QUARN_BRANCH_EQ(BrNeRR, false, L[in->b])
  QUARN_BRANCH_EQ(BrNeRK, false, K[in->b])
#undef QUARN_BRANCH_EQ

op_JumpIfFalse: {
  const Value& cond = L[in->a];
  if (!cond.is(ValueTag::Bool)) goto slow;
  if (!cond.as_bool()) QUARN_JUMP(in->b);
  QUARN_DISPATCH();
}
op_Binary: {
  // Any operator on two ints or two floats that cannot fault: the
  // comparisons that give a value rather than decide a branch, mostly.
  const Value& l = (in->b & kConstBit) ? K[in->b & ~kConstBit] : L[in->b];
  const Value& r = (in->c & kConstBit) ? K[in->c & ~kConstBit] : L[in->c];
  {
    // Scoped so the dispatch jump leaves no live object behind.
    Value out;
    if (!value::numeric_binary(static_cast<BinaryOp>(in->sub), l, r, out)) goto slow;
    L[in->a] = out;
  }
  QUARN_DISPATCH();
}
op_ShortCircuit: {
  // `&&` and `||` on a bool: a left operand that decides stays as the
  // result; `??` below.
  Value& lhs = L[in->a];
  const auto op = static_cast<BinaryOp>(in->sub);
  if (op == BinaryOp::Coalesce) {
    // `??`: the right operand runs (and writes the result) only when the
    // left one does not decide.
    const Value* result = value::coalesce_lhs(lhs);
    if (!result) QUARN_DISPATCH();
    if (result != &lhs) copy_into(lhs, *result);
    QUARN_JUMP(in->b);
    QUARN_DISPATCH();
  }
  if (!lhs.is(ValueTag::Bool)) goto slow;
  if (lhs.as_bool() == (op == BinaryOp::Or)) QUARN_JUMP(in->b);
  QUARN_DISPATCH();
}
op_Exit:
  if (in->c != 0 || static_cast<int32_t>(in->b) < 0) goto slow;
  QUARN_JUMP(in->b);
  QUARN_DISPATCH();
op_SetOuter: {
  // A store into a cached `let mut` binding: plain, or `+=` and the like of
  // ints or floats that cannot fault.
  Binding* b = cached_binding(env_.get(), body->outer_caches[in->x], in->a);
  if (!b || !b->mutable_) goto slow;
  Value& target = b->value;
  if (in->sub == static_cast<uint8_t>(AssignOp::Assign)) {
    target = L[in->b];
    QUARN_DISPATCH();
  }
  const std::optional<BinaryOp> binary = compound_op(static_cast<AssignOp>(in->sub));
  if (!binary || !value::numeric_binary(*binary, L[in->c], L[in->b], target)) goto slow;
  QUARN_DISPATCH();
}
op_AppendOuter: {
  // `s = s + t` into a cached `let mut` binding that holds the text read
  // before: with that read let go, the binding may be the text's only holder
  // and grow it in place. The sum cannot fail; anything else goes slow.
  Binding* b = cached_binding(env_.get(), body->outer_caches[in->x], in->a);
  if (!append_text(b, L[in->b], (in->c & kConstBit) ? K[in->c & ~kConstBit] : L[in->c])) goto slow;
  QUARN_DISPATCH();
}
op_Return: {
  // To a compiled caller, with a value no guard or a scalar one admits.
  Value& v = L[in->a];
  if (!quick_guard_passes(body->return_tag, v)) goto slow;
  Activation& act = acts_.back();
  if (act.entry()) {
    // The first activation of a run: its value goes to the frames.
    if (!act.closure) goto slow;
    values_.push_back(std::move(v));
    for (Value *p = L, *end = L + body->window; p < end; ++p)
      if (p->counted()) p->reset();
    if (depth_ > 0) --depth_;
    if (act.saved_env) env_ = std::move(act.saved_env);
    else if (env_.get() != act.closure->env.get()) env_ = act.closure->env;
    code_ = act.saved_code;
    acts_.pop_back();
    return {};
  }
  Value* const R = regs_.data();
  --depth_;
  // The scope goes back first: the callee register still keeps the closure
  // whose scope this may be.
  if (act.saved_env) env_ = std::move(act.saved_env);
  else if (const Scope* home = act.closure->env.get(); env_.get() != home) env_ = act.closure->env;
  Value* const to = R + act.ret;
  to->take(v);
  // The window is left empty; an int or a bool there holds nothing.
  for (Value *p = to + 1, *end = L + body->window; p < end; ++p)
    if (p->counted()) p->reset();
  acts_.pop_plain();
  const Activation& caller = acts_.back();
  body = caller.body;
  K = body->consts.data();
  L = R + caller.base;
  ip = body->code.data() + caller.pc;
  QUARN_DISPATCH();
}
// Enters compiled body `cb` of closure `c` as a new activation whose window
// starts at `args` (register `args_at`), the callee's register receiving
// the result; the call's tests have all passed.
#define QUARN_ENTER_COMPILED()                                          \
  do {                                                                  \
    ++steps_;                                                           \
    ++depth_;                                                           \
    acts_.back().pc = static_cast<uint32_t>(ip - body->code.data());    \
    Activation& next = acts_.emplace_back();                            \
    next.body = cb;                                                     \
    next.closure = c;                                                   \
    next.base = args_at;                                                \
    next.ret = args_at - 1;                                             \
    if (env_.get() != c->env.get()) {                                   \
      next.saved_env = std::move(env_);                                 \
      env_ = c->env;                                                    \
    }                                                                   \
    body = cb;                                                          \
    K = cb->consts.data();                                              \
    L = args;                                                           \
    ip = cb->code.data();                                               \
  } while (0)
op_Call: {
  // A compiled closure called by position: a new activation whose window
  // starts at its first argument.
  Value& callee = L[in->a];
  if (!callee.is(ValueTag::Closure)) {
    // A builtin whose leaf runs at once (`toFloat(n)`, `print(s)`).
    if (!callee.is(ValueTag::Builtin)) goto slow;
    switch (builtin_call_fast(callee, &callee + 1, in->b, callee, *body, static_cast<uint32_t>(QUARN_SITE_INDEX()))) {
      case FastCall::Done: QUARN_DISPATCH();
      case FastCall::Slow: goto slow;
      case FastCall::Stop: break;
    }
    acts_.back().pc = static_cast<uint32_t>(ip - body->code.data());
    goto stop;
  }
  const ClosureData* c = closure_of(callee);
  if (!c) goto slow;
  const CompiledBody* cb = c->sig->compiled;
  if (!cb || cb->quick_arity != in->b || depth_ >= value::CALL_DEPTH_LIMIT ||
      steps_ + 1 >= step_limit_.load(std::memory_order_relaxed))
    goto slow;
  Value* const R = regs_.data();
  Value* const args = &callee + 1;
  const auto args_at = static_cast<uint32_t>(args - R);
  if (regs_cap_ < args_at + cb->window) goto slow;
  for (uint32_t i = 0; i < cb->guard_count; ++i)
    if (!quick_guard_passes(cb->guard_tags[i], args[i])) goto slow;
  QUARN_ENTER_COMPILED();
  QUARN_DISPATCH();
}
op_CallNamed: {
  // A compiled closure of the signature the site's plan was made for, every
  // parameter given: the arguments put in parameter order, then as op_Call.
  // Nothing is moved before every test has passed, so the slow path finds
  // the arguments as they were.
  Value& callee = L[in->a];
  if (!callee.is(ValueTag::Closure)) goto slow;
  const ClosureData* c = closure_of(callee);
  if (!c) goto slow;
  const CompiledBody::NamedCall& named = body->named_calls[in->c];
  const CompiledBody* cb = c->sig->compiled;
  if (named.sig.get() != c->sig.get() || !named.plan.complete || !cb || cb->quick_arity != in->b ||
      depth_ >= value::CALL_DEPTH_LIMIT || steps_ + 1 >= step_limit_.load(std::memory_order_relaxed))
    goto slow;
  Value* const R = regs_.data();
  Value* const args = &callee + 1;
  const auto args_at = static_cast<uint32_t>(args - R);
  if (regs_cap_ < args_at + cb->window) goto slow;
  for (uint32_t i = 0; i < cb->guard_count; ++i)
    if (!quick_guard_passes(cb->guard_tags[i], args[named.plan.from[i]])) goto slow;
  permute_arguments(named.plan, args);
  QUARN_ENTER_COMPILED();
  QUARN_DISPATCH();
}
op_Member: {
  // A field of a record of the layout this site saw last, by position, or
  // an array's length.
  const Value& object = L[in->b];
  const CompiledBody::FieldCache& cache = body->field_caches[in->c];
  if (object.is(ValueTag::NominalRecord)) {
    const value::NominalData& n = object.as_nominal();
    if (cache.layout != n.layout.get()) goto slow;
    copy_into(L[in->a], n.value(cache.index));
    QUARN_DISPATCH();
  }
  if (!cache.length) goto slow;
  size_t length;
  if (object.is(ValueTag::Array)) length = object.array_length();
  else if (object.is(ValueTag::Set)) length = object.set_items().len();
  else if (object.is(ValueTag::Map)) length = object.as_map().len();
  else goto slow;
  L[in->a].set_int(static_cast<int64_t>(length));
  QUARN_DISPATCH();
}
op_Index: {
  const Value& object = L[in->b];
  const Value& index = (in->c & kConstBit) ? K[in->c & ~kConstBit] : L[in->c];
  if (!object.is(ValueTag::Array) || !index.is(ValueTag::Int)) goto slow;
  const int64_t i = index.as_int();
  if (i < 0 || static_cast<uint64_t>(i) >= object.array_length()) goto slow;
  L[in->a] = object.array_at(static_cast<size_t>(i));
  QUARN_DISPATCH();
}
op_CellSlot: {
  // An array cell in bounds; its value too for a compound operator.
  const Value& object = L[in->a];
  const Value& index = L[in->b];
  if (!object.is(ValueTag::Array) || !index.is(ValueTag::Int)) goto slow;
  const int64_t i = index.as_int();
  if (i < 0 || static_cast<uint64_t>(i) >= object.array_length()) goto slow;
  if (in->sub != static_cast<uint8_t>(AssignOp::Assign)) L[in->c] = object.array_at(static_cast<size_t>(i));
  QUARN_DISPATCH();
}
op_CellStore: {
  if (in->sub != static_cast<uint8_t>(AssignOp::Assign)) goto slow;
  const Value& object = L[in->a];
  const Value& index = L[in->b];
  if (!object.is(ValueTag::Array) || !index.is(ValueTag::Int)) goto slow;
  const int64_t i = index.as_int();
  if (i < 0 || static_cast<uint64_t>(i) >= object.array_length()) goto slow;
  const uint64_t before = object.cell_version();
  const ValueTag written = L[in->c].tag();
  if (L[in->c].counted() || !object.array_store_plain(static_cast<size_t>(i), L[in->c]))
    object.as_array()[static_cast<size_t>(i)] = std::move(L[in->c]);
  carry_element_proof(object, before, written);
  QUARN_DISPATCH();
}
op_CellSet: {
  const Value& object = L[in->a];
  const Value& index = L[in->b];
  if (!object.is(ValueTag::Array) || !index.is(ValueTag::Int)) goto slow;
  const int64_t i = index.as_int();
  if (i < 0 || static_cast<uint64_t>(i) >= object.array_length()) goto slow;
  const Value& v = (in->c & kConstBit) ? K[in->c & ~kConstBit] : L[in->c];
  const uint64_t before = object.cell_version();
  if (in->sub == static_cast<uint8_t>(AssignOp::Assign)) {
    if (v.counted() || !object.array_store_plain(static_cast<size_t>(i), v))
      object.as_array()[static_cast<size_t>(i)] = v;
    carry_element_proof(object, before, v.tag());
    QUARN_DISPATCH();
  }
  // The element and the result are held in a scope of their own: the
  // dispatch below may not leave the scope of a value with a destructor.
  ValueTag written;
  {
    const std::optional<BinaryOp> binary = compound_op(static_cast<AssignOp>(in->sub));
    Value r;
    if (!binary || !value::numeric_binary(*binary, object.array_at(static_cast<size_t>(i)), v, r)) goto slow;
    written = r.tag();
    if (!object.array_store_plain(static_cast<size_t>(i), r)) object.as_array()[static_cast<size_t>(i)] = r;
  }
  carry_element_proof(object, before, written);
  QUARN_DISPATCH();
}
op_CaseWrap: {
  // A prelude wrapper is matched by its tag; enums and newtypes may claim
  // the name, so they take the general match.
  const Value& v = L[in->a];
  const ValueTag t = v.tag();
  if (t == ValueTag::Enum || t == ValueTag::Newtype) goto slow;
  if (t != (in->sub == 0 ? ValueTag::Some : in->sub == 1 ? ValueTag::Ok : ValueTag::Err)) {
    QUARN_JUMP(in->c);
    QUARN_DISPATCH();
  }
  if (in->b != kNoRegister) copy_into(L[in->b], v.inner());
  QUARN_DISPATCH();
}
op_ForNext: {
  // The next element of a range, inclusive or stepped, or of an array's
  // snapshot; the last step and a step past the ints end on the slow path.
  Value& walk = L[in->a];
  Value& at = L[in->a + 1];
  if (!at.is(ValueTag::Int)) goto slow;
  const int64_t n = at.as_int();
  if (walk.is(ValueTag::Range)) {
    const value::RangeData& r = walk.as_range();
    const bool more = r.step > 0 ? (r.inclusive ? n <= r.hi : n < r.hi) : (r.inclusive ? n >= r.hi : n > r.hi);
    int64_t next = 0;
    if (!more) goto walk_done;
    if (__builtin_add_overflow(n, r.step, &next)) goto slow;
    L[in->b].set_int(n);
    at.set_int(next);
    QUARN_DISPATCH();
  }
  if (!walk.is(ValueTag::Array)) goto slow;
  const Value& walked = value::walked_array(walk);
  if (static_cast<uint64_t>(n) >= walked.array_length()) goto walk_done;
  L[in->b] = walked.array_at(static_cast<size_t>(n));
  at.set_int(n + 1);
  QUARN_DISPATCH();
}
op_MethodPrep:
  if (!method_prep_fast(*in, L, *body, static_cast<uint32_t>(QUARN_SITE_INDEX()))) goto slow;
  QUARN_DISPATCH();
op_MethodCall:
  // A builtin method run by its leaf: the common collection methods at once.
  if ((L[in->a].is(ValueTag::Int) && (L[in->a].as_int() == kBuiltinKind || L[in->a].as_int() == kBuiltinMutator)) &&
      value::quick_method(static_cast<Builtin>(L[in->a + 1].as_int()), L[in->a + 2], {L + in->a + 3, in->b}, L[in->a])) {
    L[in->a + 2].reset();
    QUARN_DISPATCH();
  }
  switch (method_call_fast(*in, L, static_cast<uint32_t>(QUARN_SITE_INDEX()))) {
    case FastCall::Done: QUARN_DISPATCH();
    case FastCall::Slow: goto slow;
    case FastCall::Stop: break;
  }
  acts_.back().pc = static_cast<uint32_t>(ip - body->code.data());
  goto stop;

op_ScopeEnter:
  env_ = call_scope_of(env_);
  QUARN_DISPATCH();
op_ScopeLeave:
  leave_compiled_scope();
  QUARN_DISPATCH();
op_Bind:
  if (in->sub & 2) goto slow;
  bind_compiled(in->a, (in->sub & 1) != 0, L[in->b]);
  QUARN_DISPATCH();
op_MakeLambda:
  make_lambda_into(L[in->a], *in, *body, static_cast<uint32_t>(QUARN_SITE_INDEX()));
  QUARN_DISPATCH();

op_Enum: {
  // A variant of the enum the site checked at this nominal epoch, whose
  // name no binding shadows.
  const auto* info = static_cast<const EnumInfo*>(
      checked_nominal_site(*body, static_cast<uint32_t>(QUARN_SITE_INDEX()), in->c));
  if (!info) goto slow;
  const EnumVariant& v = info->variants[in->sub];
  if (v.payloads == 0) {
    copy_into(L[in->a], v.unit);
    QUARN_DISPATCH();
  }
  {
    std::vector<Value> payloads(std::make_move_iterator(L + in->b), std::make_move_iterator(L + in->b + v.payloads));
    L[in->a] = Value::enum_value(info->id_text, info->method_id, v.label, v.index, std::move(payloads));
  }
  QUARN_DISPATCH();
}
op_Record: {
  // A record of the type the site checked at this nominal epoch, whose name
  // no binding shadows.
  const auto* info = static_cast<const RecordInfo*>(
      checked_nominal_site(*body, static_cast<uint32_t>(QUARN_SITE_INDEX()), in->c));
  if (!info) goto slow;
  L[in->a] = Value::nominal_record(info->layout, std::span<Value>(L + in->b, info->fields.size()));
  QUARN_DISPATCH();
}
op_SpreadBase: {
  // The base of a spread built over this type's own layout: its fields by
  // position, which are its fields by name when no two share one.
  const auto* info = static_cast<const RecordInfo*>(
      checked_nominal_site(*body, static_cast<uint32_t>(QUARN_SITE_INDEX()), in->c));
  if (!info) goto slow;
  const Value& base = L[in->b];
  const size_t n = info->fields.size();
  if (!base.is(ValueTag::NominalRecord) || base.as_nominal().layout.get() != info->layout.get() ||
      !info->distinct_names || (in->b >= in->a && in->b < in->a + n))
    goto slow;
  const value::NominalData& data = base.as_nominal();
  for (size_t i = 0; i < n; ++i) copy_into(L[in->a + i], data.value(i));
  QUARN_DISPATCH();
}
walk_done:
  // Past the last element: the walk lets go of what it walks.
  L[in->a].reset();
  QUARN_JUMP(in->c);
  QUARN_DISPATCH();
op_ForPrep: {
  // A range walked lazily, or an array walked in place; a comprehension
  // sizing its list, and every other iterable, take the slow path.
  if (((in->sub & 1) && !comp_accums_.empty()) || !start_walk(L, *in)) goto slow;
  QUARN_DISPATCH();
}
op_Interp:
  L[in->a] = join_interpolation(body->templates[in->b], L + in->c);
  QUARN_DISPATCH();
op_Array:
  array_literal_into(L, *in);
  QUARN_DISPATCH();
op_CompBegin:
  comp_accums_.push_back(Value::array({}));
  QUARN_DISPATCH();
op_CompAppend:
  comp_accums_.back().array_push(L[in->a]);
  QUARN_DISPATCH();
op_CompEnd:
  end_comprehension(comp_accums_, L[in->a]);
  QUARN_DISPATCH();
op_SetLit: {
  // A key that cannot be compared leaves the items for the slow path's fault.
  if (!set_literal_into(L, *in)) goto slow;
  QUARN_DISPATCH();
}
op_Case: {
  // A variant pattern against a value of the enum it last named a variant
  // of: the variant decides, by its position in that declaration (a value
  // whose enum identity is that declaration's own text was built from it),
  // and the payloads bind unless one is an enum value, whose variant a name
  // might test instead.
  const Value& v = L[in->a];
  if (!in->x || !v.is(ValueTag::Enum)) goto slow;
  const CompiledBody::VariantCase& q = body->variant_cases[in->x - 1u];
  const value::EnumData& d = v.as_enum();
  if (q.epoch != nominal_epoch_ || q.enum_id != d.enum_id.view().data()) goto slow;
  if (d.variant_index != q.index) {
    QUARN_JUMP(in->c);
    QUARN_DISPATCH();
  }
  if (q.bare) QUARN_DISPATCH();
  const size_t n = q.payload_regs.size();
  if (d.payloads.size() != n) goto slow;
  for (size_t i = 0; i < n; ++i)
    if (q.payload_regs[i] != kNoRegister && d.payloads[i].is(ValueTag::Enum)) goto slow;
  for (size_t i = 0; i < n; ++i)
    if (q.payload_regs[i] != kNoRegister) copy_into(L[q.payload_regs[i]], d.payloads[i]);
  QUARN_DISPATCH();
}
op_Fail:
op_WrapPrep:
op_Wrap:
op_Range:
op_RecordLit:
op_MapLit:
slow:
  acts_.back().pc = static_cast<uint32_t>(ip - body->code.data());
  // A stop asked from outside lowered the step limit, which sent the loop
  // here; the frames end the run at their next step.
  if (value::stop_requested()) {
    push(FrameKind::KCompiled).index = static_cast<uint32_t>(values_.size());
    return {};
  }
  switch (vm_slow(*in)) {
    case VmNext::Go:
      QUARN_LOAD();
      QUARN_DISPATCH();
    case VmNext::Yield: return {};
    case VmNext::Stop: break;
  }
stop: {
  StepError e = std::move(*vm_error_);
  vm_error_.reset();
  return unexpected(std::move(e));
}
#undef QUARN_ENTER_COMPILED
#undef QUARN_DISPATCH
#undef QUARN_LOAD
#undef QUARN_JUMP
#undef QUARN_SITE_INDEX
}

void Machine::bind_compiled(NameId name, bool is_mutable, const Value& v) {
  note_bound(name);
  // A compiled body binds a name once per scope it enters (a second
  // declaration stops before it binds), so the scope never repeats one.
  env_->vars.push_back(Binding{name, is_mutable, v});
}

void Machine::make_lambda_into(Value& to, const VInstr& in, const CompiledBody& body, uint32_t at) {
  code_ = body.module;
  to = make_lambda_with(*static_cast<const ExprKind::Lambda*>(body.sites[at].node), body.lambda_sigs[in.c]);
}

Machine::FastCall Machine::method_call_fast(const VInstr& in, Value* L, uint32_t at) {
  Value* slot = L + in.a;
  const int64_t mode = slot[0].as_int();
  const CompiledBody& body = *acts_.back().body;
  if (mode == kCallValue && slot[1].is(ValueTag::Builtin)) return builtin_call_fast(slot[1], slot + 3, in.b, slot[0], body, at);
  if (mode != kBuiltinKind && mode != kBuiltinMutator) return FastCall::Slow;
  code_ = body.module;
  const VSite& site = body.sites[at];
  const auto& call = *static_cast<const ExprKind::Call*>(site.node);
  const Span field_span = method_member(call).field.span;
  std::vector<Value>& args = method_args_;
  args.clear();
  for (uint32_t i = 0; i < in.b; ++i) args.push_back(std::move(slot[3 + i]));
  // A read-only method keeps the one span its bound value would carry.
  auto r = value::call_method_kind(static_cast<Builtin>(slot[1].as_int()), std::move(slot[2]), text(field_span), args,
                                   mode == kBuiltinMutator ? field_span : site.span, site.span);
  args.clear();
  if (!r) {
    vm_error_.emplace(std::move(r).error());
    return FastCall::Stop;
  }
  slot[0] = std::move(*r);
  return FastCall::Done;
}

Machine::FastCall Machine::builtin_call_fast(const Value& callee, Value* args, uint32_t argc, Value& out,
                                             const CompiledBody& body, uint32_t at) {
  if (callee.builtin_recv() || steps_ + 1 >= step_limit_.load(std::memory_order_relaxed)) return FastCall::Slow;
  const Builtin kind = callee.builtin_kind();
  if (!value::builtin_accepts_count(kind, argc)) return FastCall::Slow;
  Value result;
  std::optional<RtError> stop;
  if (!leaf_builtin(kind, std::span<const Value>(args, argc), body.sites[at].span, result, stop)) return FastCall::Slow;
  ++steps_;
  for (uint32_t i = 0; i < argc; ++i) args[i].reset();
  if (stop) {
    vm_error_.emplace(std::move(*stop));
    return FastCall::Stop;
  }
  out = std::move(result);
  return FastCall::Done;
}

// ---------------------------------------------------------------- out of line

// Whether `info` is still the declaration a compiled construction of the
// record named `name` was compiled against (`decl`, when given), and no
// binding shadows the name; an internal error otherwise. `filled` and
// `epoch` are the site's cache of a positive answer.
bool Machine::compiled_record_holds(const RecordInfo& info, NameId name, bool& filled, uint64_t& epoch,
                                    const void* decl) {
  bool same = !bound_names_[name] || !lookup(name);
  if (same && (!filled || epoch != nominal_epoch_)) {
    same = named_record(name) == &info && (!decl || info.decl == decl);
    filled = same;
    epoch = nominal_epoch_;
  }
  if (!same)
    vm_error_.emplace(StepError::internal_error(
        str_cat({"the declaration of record `", name_text(name), "` changed under compiled code"})));
  return same;
}

Machine::VmNext Machine::vm_slow(const VInstr& in) {
  Activation* act = &acts_.back();
  const CompiledBody& body = *act->body;
  // The loop leaves the module of the running code to be set here.
  code_ = body.module;
  const Value* K = body.consts.data();
  Value* R = regs_.data();
  Value* L = R + act->base;
  const uint32_t pc = act->pc;  // already past `in`
  const VSite& site = body.sites[pc - 1];
  const Span span = site.span;

#define QUARN_STOP(error)         \
  do {                            \
    vm_error_.emplace(error);     \
    return VmNext::Stop;          \
  } while (0)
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
      if (const Binding* b = lookup(in.b)) {
        remember(env_.get(), body.outer_caches[in.c], b);
        L[in.a] = b->value;
      } else if (name_text(in.b) == "None") {
        L[in.a] = Value::none();
      } else if (free_builtin_[in.b]) {
        L[in.a] = Value::builtin(*free_builtin_[in.b]);
      } else {
        QUARN_STOP(unbound_fault(name_text(in.b), span));
      }
      return VmNext::Go;
    }
    case VOp::OuterBound: {
      const Binding* b = lookup(in.b);
      if (!b) QUARN_STOP(unbound_fault(name_text(in.b), span));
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
      Value out;
      if (!(value::numeric_binary(op, l, r, out))) {
        // `s = s + t` on a local: the sum replaces the left operand, so the
        // operator may take it (a string it alone holds then grows in
        // place). A fault ends the activation, which no one sees again.
        const bool take = in.a == in.b && !(in.b & kConstBit) && &l != &r;
        auto v = take ? value::binary_value(op, std::move(L[in.b]), r, span) : value::binary_value(op, l, r, span);
        if (!v) QUARN_STOP(std::move(v).error());
        out = std::move(*v);
      }
      L[in.a] = std::move(out);
      return VmNext::Go;
    }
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
        auto v = value::binary_value(op, l, r, span);
        if (!v) QUARN_STOP(std::move(v).error());
        const CompiledBody::Branch& br = body.branches[in.x];
        auto c = value::condition_bool(*v, br.is_while ? "while" : "if", br.span);
        if (!c) QUARN_STOP(std::move(c).error());
        yes = *c;
      }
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
      for (uint32_t i = 0; i < in.c; ++i) leave_compiled_scope();
      const bool backward = static_cast<int32_t>(in.b) < 0;
      jump(in.b);
      if (backward) QUARN_COUNT_STEP();
      return VmNext::Go;
    }
    case VOp::SetOuter: {
      const auto op = static_cast<AssignOp>(in.sub);
      CompiledBody::OuterCache& cache = body.outer_caches[in.x];
      Binding* b = cached_binding(env_.get(), cache, in.a);
      if (!b) {
        b = lookup_mut(in.a);
        if (b) remember(env_.get(), cache, b);
      }
      if (!b) QUARN_STOP(unbound_fault(name_text(in.a), span));
      Value v = L[in.b];
      if (const std::optional<BinaryOp> binary = compound_op(op)) {
        const Value& current = L[in.c];
        Value r;
        if (!(value::numeric_binary(*binary, current, v, r))) {
          auto full = value::binary_value(*binary, current, v, span);
          if (!full) QUARN_STOP(std::move(full).error());
          r = std::move(*full);
        }
        v = std::move(r);
      }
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
      auto sum = value::binary_value(BinaryOp::Add, before, more, add_span);
      if (!sum) QUARN_STOP(std::move(sum).error());
      if (!b) QUARN_STOP(unbound_fault(name_text(in.a), span));
      if (!b->mutable_) QUARN_STOP(immutable_fault(name_text(in.a), span));
      b->value = std::move(*sum);
      return VmNext::Go;
    }
    case VOp::CheckMutable: {
      const Binding* b = lookup(in.a);
      if (!b || !b->mutable_) QUARN_STOP(immutable_fault(name_text(in.a), span));
      remember(env_.get(), body.outer_caches[in.x], b);
      if (in.sub) L[in.b] = b->value;
      return VmNext::Go;
    }
    case VOp::Return: {
      Value v = std::move(L[in.a]);
      const ClosureData* c = act->closure;
      const uint32_t base = act->base;
      const uint32_t end = base + body.window;
      if (act->entry()) {
        for (uint32_t i = base; i < end; ++i) R[i].reset();
        if (c && depth_ > 0) --depth_;
        // An entry from a native loop keeps no scope when the closure's is
        // the caller's.
        if (act->saved_env || !c) env_ = std::move(act->saved_env);
        else if (env_.get() != c->env.get()) env_ = c->env;
        code_ = act->saved_code;
        Value keep = std::move(act->keep);
        acts_.pop_back();
        if (c && c->sig->return_guarded) QUARN_CHECK(check_return(*c, v));
        values_.push_back(std::move(v));
        return VmNext::Yield;
      }
      const uint32_t to = act->ret;
      if (depth_ > 0) --depth_;
      if (act->saved_env) env_ = std::move(act->saved_env);
      else if (env_.get() != c->env.get()) env_ = c->env;
      acts_.pop_back();
      Activation& caller = acts_.back();
      code_ = caller.body->module;
      // The callee stays alive in the caller's registers until its guard is done.
      if (c->sig->return_guarded && !(c->sig->return_scalar && v.is(*c->sig->return_scalar))) {
        if (Step r = check_return(*c, v); !r) {
          for (uint32_t i = to; i < end; ++i) R[i].reset();
          vm_error_.emplace(std::move(r).error());
          return VmNext::Stop;
        }
      }
      for (uint32_t i = to + 1; i < end; ++i) R[i].reset();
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
            if (spare_args_.capacity() < args.capacity()) spare_args_ = std::move(args);
            if (!r) QUARN_STOP(std::move(r).error());
            R[at] = std::move(*r);
            return VmNext::Go;
          }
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
        const ArgPlan& plan = named_plan(body, in.c, c->sig);
        if (plan.fault) QUARN_STOP(fault(value::codes::GUARD_ARITY, *plan.fault, span));
        const auto n = static_cast<uint32_t>(plan.from.size());
        if (!plan.complete) {
          // The registers after the arguments take the defaults (the callee's
          // window starts at the arguments, so they are free).
          reserve_registers(args_at + n);
          R = regs_.data();
          L = R + act->base;
          for (uint32_t i = count; i < n; ++i) R[args_at + i].reset();
        }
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
          for (uint32_t i = 0; i < n; ++i) {
            Value& slot = R[args_at + i];
            if (plan.from[i] == ArgPlan::kUnfilled) {
              const Expr* def = c->decl && c->decl->params[i].default_ ? &*c->decl->params[i].default_ : nullptr;
              if (!def)
                return stop_binding(fault(value::codes::GUARD_ARITY,
                                          missing_argument_message(name_text(c->sig->params[i])), span));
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
          count = n;
        }
      }
      Value& callee = R[callee_at];
      if (callee.is(ValueTag::Closure)) {
        const ClosureData* c = closure_of(callee);
        const Signature* sig = c ? c->sig.get() : nullptr;
        if (sig && sig->compile_state >= 0 && !sig->variadic && count == sig->params.size()) {
          if (const CompiledBody* cb = sig->compile_state == 1 ? sig->compiled : compiled_body(*c)) {
            if (depth_ >= value::CALL_DEPTH_LIMIT) QUARN_STOP(value::recursion_fault(span));
            // Scalar guards are tested here; any other guard by the full test.
            bool passes = !cb->other_guards;
            for (const auto& [i, tag] : cb->scalar_guards) passes = passes && R[args_at + i].is(tag);
            if (!passes)
              if (std::optional<RtError> e = param_guard_fault(*c, R + args_at)) QUARN_STOP(std::move(*e));
            const uint32_t need = args_at + cb->window;
            reserve_registers(need);
            Activation& next = acts_.emplace_back();
            next.body = cb;
            next.closure = c;
            next.base = args_at;
            next.ret = ret;
            if (env_.get() != c->env.get()) {
              next.saved_env = std::move(env_);
              env_ = c->env;
            }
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
      for (uint32_t i = ret; i < args_at + count; ++i) R[i].reset();
      QUARN_HAND_OFF(ret, apply_value(std::move(fn), std::move(args), nullptr, span));
    }
    case VOp::MethodPrep: {
      const auto& call = *static_cast<const ExprKind::Call*>(site.node);
      const ExprKind::Member& member = method_member(call);
      const std::string_view name = text(member.field.span);
      Value* slot = L + in.a;
      uint8_t source = in.sub & 3;
      const auto root_kind = static_cast<uint8_t>(in.sub >> 2);
      const Binding* root = nullptr;
      if (source == 2 || source == 3) {
        // An outer receiver: where its binding was found last, or a lookup.
        CompiledBody::OuterCache& outer = body.outer_caches[in.x];
        root = cached_binding(env_.get(), outer, in.b);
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
          slot[0] = Value::from_int(kCallValue);
          slot[1] = Value::builtin(static_cast<Builtin>(in.c));
          return VmNext::Go;
        }
        source = 2;
      }
      if (source == 2) {
        if (root) {
          slot[2] = root->value;
        } else if (name_text(in.b) == "None") {
          slot[2] = Value::none();
        } else if (free_builtin_[in.b]) {
          slot[2] = Value::builtin(*free_builtin_[in.b]);
        } else {
          QUARN_STOP(unbound_fault(name_text(in.b), member.object->span));
        }
      } else if (source == 1) {
        slot[2] = L[in.b];
      }
      const Value& recv = slot[2];
      // A method of the receiver's `impl` wins over a field of the same name.
      if (const Value* method = impl_method(recv, name)) {
        slot[0] = Value::from_int(kWithReceiver);
        slot[1] = *method;
        return VmNext::Go;
      }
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
      if (!cache.filled || cache.tag != recv.tag()) {
        cache.plain = value::plain_method(recv, name);
        if (cache.plain && cache.plain->mutates && machine_method(recv.tag(), name)) cache.plain.reset();
        cache.mutator = mutates_in_place(name);
        cache.tag = recv.tag();
        cache.filled = true;
        cache.quick_mode = 0;
        if (cache.plain) cache.quick_mode = static_cast<uint8_t>(cache.plain->mutates ? kBuiltinMutator : kBuiltinKind);
        cache.needs_mutable_root = cache.plain && cache.plain->mutates && cache.mutator;
        cache.quick_tag = cache.quick_mode ? static_cast<uint8_t>(cache.tag) : CompiledBody::MethodCache::kNoQuickTag;
        cache.quick_builtin = cache.plain ? static_cast<uint16_t>(cache.plain->kind) : 0;
      }
      const std::optional<value::PlainMethod> plain = cache.plain;
      const bool mutator = cache.mutator;
      Expected<std::optional<Value>, RtError> found{std::nullopt};
      if (!plain) found = value::member_value(recv, name, call.callee->span);
      if (!found) QUARN_STOP(std::move(found).error());
      if (!*found) {
        if (!plain && !receiver_method(recv.tag(), name))
          QUARN_STOP(value::no_member_fault(recv, name, call.callee->span));
        if ((!plain || plain->mutates) && mutator) {
          // The receiver's root must be bound `let mut`.
          bool allowed = true;
          if (root_kind == 2) {
            allowed = false;
          } else if (root_kind == 3) {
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
        slot[0] = Value::from_int(kDispatch);
      }
      return VmNext::Go;
    }
    case VOp::WrapPrep: {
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
          Value v = n.value(i);
          L[in.a] = std::move(v);
          return VmNext::Go;
        }
      }
      if (in.sub == 1 || in.sub == 2) {
        if (!object.is(ValueTag::Namespace)) {
          auto found = value::member_value(object, field, span);
          if (!found) QUARN_STOP(std::move(found).error());
          if (*found) {
            L[in.a] = std::move(**found);
            return VmNext::Go;
          }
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
          if (n <= value::MAX_WALK_ELEMENTS) comp_accums_.back().array_reserve(n);
        } catch (const std::bad_alloc&) {
          // Left to grow as it goes, as any list.
        }
      }
      if (iterable.is(ValueTag::Range)) {
        // Walked lazily: the next element, or null once past the end.
        L[in.a + 1] = Value::from_int(iterable.as_range().lo);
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
          more = r.step > 0 ? (r.inclusive ? n <= r.hi : n < r.hi) : (r.inclusive ? n >= r.hi : n > r.hi);
          if (more) {
            L[in.b] = Value::from_int(n);
            int64_t next = 0;
            at = __builtin_add_overflow(n, r.step, &next) ? Value::null() : Value::from_int(next);
          }
        }
      } else {
        const Value& walked = value::walked_array(walk);
        const auto pos = static_cast<size_t>(at.as_int());
        if (pos < walked.array_length()) {
          more = true;
          L[in.b] = walked.array_at(pos);
          at = Value::from_int(static_cast<int64_t>(pos + 1));
        }
      }
      if (!more) {
        walk.reset();
        jump(in.c);
      }
      return VmNext::Go;
    }
    case VOp::Interp: {
      Value built = join_interpolation(body.templates[in.b], L + in.c);
      L[in.a] = std::move(built);
      return VmNext::Go;
    }
    case VOp::Array: array_literal_into(L, in); return VmNext::Go;
    case VOp::SetLit: {
      auto set = value::builtin_set_of_values(L + in.b, in.c, span);
      if (!set) QUARN_STOP(std::move(set).error());
      for (Value* p = L + in.b; p != L + in.b + in.c; ++p) *p = Value();
      L[in.a] = std::move(*set);
      return VmNext::Go;
    }
    case VOp::MapLit: {
      std::vector<std::pair<Value, Value>> pairs;
      pairs.reserve(in.c);
      for (Value* p = L + in.b; p != L + in.b + 2 * in.c; p += 2) pairs.emplace_back(std::move(p[0]), std::move(p[1]));
      auto map = value::builtin_map_of(std::move(pairs), span);
      if (!map) QUARN_STOP(std::move(map).error());
      L[in.a] = std::move(*map);
      return VmNext::Go;
    }
    case VOp::SpreadBase: {
      const auto* info = static_cast<const RecordInfo*>(site.node);
      CompiledBody::MethodCache& cache = body.method_caches[pc - 1];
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
      Value built = Value::nominal_record(info->layout, std::span<Value>(L + in.b, info->fields.size()));
      L[in.a] = std::move(built);
      return VmNext::Go;
    }
    case VOp::Enum: {
      const auto* info = static_cast<const EnumInfo*>(site.node);
      CompiledBody::MethodCache& cache = body.method_caches[pc - 1];
      bool same = !bound_names_[in.c] || !lookup(in.c);
      if (same && (!cache.filled || cache.epoch != nominal_epoch_)) {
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
      if (in.op == VOp::Case && in.x && L[in.a].is(ValueTag::Enum)) {
        // Where the loop's quick match may next find this variant.
        const CompiledBody::VariantCase& q = body.variant_cases[in.x - 1u];
        if (const EnumInfo* info = enum_of(L[in.a].as_enum()))
          if (const EnumVariant* named = info->find(q.variant)) {
            q.epoch = nominal_epoch_;
            q.enum_id = info->id_text.view().data();
            q.index = named->index;
          }
      }
      Bindings& found = case_found_;
      found.clear();
      auto matched = match_pattern(*static_cast<const Pattern*>(site.node), L[in.a], found, span);
      if (!matched) QUARN_STOP(std::move(matched).error());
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
    case VOp::CompBegin: comp_accums_.push_back(Value::array({})); return VmNext::Go;
    case VOp::CompAppend: comp_accums_.back().array_push(L[in.a]); return VmNext::Go;
    case VOp::CompEnd: end_comprehension(comp_accums_, L[in.a]); return VmNext::Go;
  }
  vm_error_.emplace(StepError::internal_error("the compiled loop met an unknown operation"));
  return VmNext::Stop;
#undef QUARN_STOP
#undef QUARN_CHECK
#undef QUARN_COUNT_STEP
#undef QUARN_HAND_OFF
}

}  // namespace quarn::interp
