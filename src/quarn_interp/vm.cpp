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
// indirect jump per operation. What the loop does not finish itself is
// vm_slow.cpp's; how the frames enter and leave it is vm_calls.cpp's.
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

// `l + r` of two texts into `to`, which may be `l`: a text `to` alone holds
// (`s = s + t` on a local) then grows in place. False, with nothing changed,
// when the sum would pass the bound on texts, whose fault is the slow path's.
[[gnu::noinline]] bool add_texts(const Value& l, const Value& r, Value& to) {
  if (l.as_str().size() + r.as_str().size() > value::MAX_TEXT_BYTES) return false;
  if (&to == &l && &to != &r) {
    to = Value::str_append(std::move(to), r.as_str());
    return true;
  }
  Value sum = Value::str_concat(l.as_str(), r.as_str());
  to = std::move(sum);
  return true;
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

}  // namespace

// Out of line, and shared with vm_slow.cpp (vm_support.h).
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

// The declaration a record or enum construction site (operation `at`)
// checked at the current nominal epoch, when no binding may shadow its name
// `name`; null when the full check must run.
[[gnu::always_inline]] inline const void* Machine::checked_nominal_site(const CompiledBody& body, uint32_t at,
                                                                        NameId name) {
  const CompiledBody::MethodCache& cache = body.method_caches[at];
  if (!cache.filled || cache.epoch != nominal_epoch_ || bound_names_[name]) return nullptr;
  return body.sites[at].node;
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
// The loop dispatches at the end of every operation; merging those tails
// into one shared jump costs a jump and the predictor's history.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-crossjumping")))
#endif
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
  if (cache.hops == 0) {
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
#define QUARN_ARITH(OP, FLOATS, TEXTS)                                        \
  op_##OP##RR : {                                                             \
    const Value& l = L[in->b];                                                \
    const Value& r = L[in->c];                                                \
    if (l.is(ValueTag::Int) && r.is(ValueTag::Int)) QUARN_INT_ARITH(OP, r);   \
    if ((TEXTS) && l.is(ValueTag::Str) && r.is(ValueTag::Str)) {             \
      if (!add_texts(l, r, L[in->a])) goto slow;                              \
      QUARN_DISPATCH();                                                       \
    }                                                                         \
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
  QUARN_ARITH(Add, true, true)
  QUARN_ARITH(Sub, true, false)
  QUARN_ARITH(Mul, true, false)
  QUARN_ARITH(Div, true, false)
  QUARN_ARITH(Rem, false, false)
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
  // Any operator on two ints or two floats that cannot fault (the
  // comparisons that give a value rather than decide a branch, mostly), and
  // `+` of two texts.
  const Value& l = (in->b & kConstBit) ? K[in->b & ~kConstBit] : L[in->b];
  const Value& r = (in->c & kConstBit) ? K[in->c & ~kConstBit] : L[in->c];
  {
    // Scoped so the dispatch jump leaves no live object behind.
    Value out;
    if (!value::numeric_binary(static_cast<BinaryOp>(in->sub), l, r, out)) goto binary_texts;
    L[in->a] = out;
  }
  QUARN_DISPATCH();
binary_texts:
  // `+` of two texts, one of them a constant (`s + "!"`).
  if (in->sub != static_cast<uint8_t>(BinaryOp::Add) || !l.is(ValueTag::Str) || !r.is(ValueTag::Str) ||
      !add_texts(l, r, L[in->a]))
    goto slow;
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
    if (!value::coalesce_lhs(lhs)) QUARN_DISPATCH();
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
  // `x = x + y` into a cached `let mut` binding: of two ints that do not
  // overflow or two floats, stored at once; of two texts, when the binding
  // holds the text read before, with that read let go, the binding may be
  // the text's only holder and grow it in place. Anything else, and a sum
  // that faults, goes slow.
  Binding* b = cached_binding(env_.get(), body->outer_caches[in->x], in->a);
  const Value& more = (in->c & kConstBit) ? K[in->c & ~kConstBit] : L[in->c];
  if (b && b->mutable_ && value::numeric_binary(BinaryOp::Add, L[in->b], more, b->value)) QUARN_DISPATCH();
  if (!append_text(b, L[in->b], more)) goto slow;
  QUARN_DISPATCH();
}
op_Return: {
  // To a compiled caller, with a value no guard or a scalar one admits.
  Value& v = L[in->a];
  if (!quick_guard_passes(body->return_tag, v)) goto slow;
  Activation& act = acts_.back();
  if (act.entry()) [[unlikely]] {
    if (act.ret == kLaneRet) goto lane_return;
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
  // inner() is a copy already: the register takes it as it is.
  if (in->b != kNoRegister) L[in->b] = v.inner();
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
  if (!walk.is(ValueTag::Array)) {
    if (!walk.is(ValueTag::Int)) goto slow;
    // The elements of an array literal, in the registers after the walk's.
    if (n >= walk.as_int()) goto walk_done;
    L[in->b] = L[in->a + 2 + n];
    at.set_int(n + 1);
    QUARN_DISPATCH();
  }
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
  if (L[in->a].is(ValueTag::Int) && L[in->a].as_int() == kLane) {
    // `map`, `filter` or `reduce` with its callback called from here.
    acts_.back().pc = static_cast<uint32_t>(ip - body->code.data());
    const std::optional<VmNext> lane = start_lane(*in);
    if (!lane) goto slow;
    if (*lane == VmNext::Stop) goto stop;
    QUARN_LOAD();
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
lane_return:
  // A callback's value, which its lane takes (vm_lanes.cpp).
  switch (lane_result(std::move(L[in->a]))) {
    case VmNext::Go:
      QUARN_LOAD();
      QUARN_DISPATCH();
    case VmNext::Yield: return {};
    case VmNext::Stop: break;
  }
  goto stop;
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
op_Render:
  settle_hole(L[in->a]);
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
  // A compiled body's type parameters are its closure's, not on the frames' stack.
  const ClosureData* in_fn = acts_.back().closure;
  const List<Ident>* outer = in_fn ? (in_fn->decl ? &in_fn->decl->type_params : in_fn->outer_type_params) : nullptr;
  to = make_lambda_with(*static_cast<const ExprKind::Lambda*>(body.sites[at].node), body.lambda_sigs[in.c], outer);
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

}  // namespace quarn::interp
