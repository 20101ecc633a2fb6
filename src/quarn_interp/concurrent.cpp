// `concurrent` blocks: the arms interleave inside the one machine, each on
// its own frame and value stacks, with its own call depth, over the scope the
// block was entered in. A pass gives every unfinished arm, in textual order,
// a quantum of at most 50 steps; with `timeout:` the clock is read once after
// each quantum, and once the deadline has passed with an arm unfinished the
// arms are abandoned and the `else` block decides the value.
//
// An arm's quantum runs in the machine's own step loop: starting it swaps the
// arm's stacks in, and `settle` swaps them out when the arm finishes or has
// used its steps. A deferred run, a whole unwinding and a nested pass are one
// step of the arm, and a quantum never ends inside them.
#include <limits>
#include <string>
#include <utility>

#include "quarn_diag/str_cat.h"
#include "quarn_interp/machine.h"

namespace quarn::interp {

using namespace syntax;
using diag::str_cat;
using value::fault;
using value::unexpected;

namespace {

constexpr uint64_t kQuantum = 50;

}  // namespace

struct ArmRun {
  ArmRun() = default;
  ArmRun(ArmRun&&) = default;
  ArmRun(const ArmRun&) = delete;
  std::string name;
  std::vector<Frame> frames;
  std::vector<Value> values;
  ScopeRef env;
  ModuleCode* code = nullptr;
  uint32_t depth = 0;
  std::vector<DeferMark> marks;
  std::vector<Value> accums;
  std::optional<Value> result;
};

struct ConcurrentState {
  bool timeout = false;
  uint64_t deadline = 0;
  std::vector<ArmRun> arms;
  const Block* else_block = nullptr;

  bool all_done() const {
    for (const ArmRun& a : arms)
      if (!a.result) return false;
    return true;
  }
  // The first arm after `from` (or the first of all) without a result.
  std::optional<size_t> next_unfinished(std::optional<size_t> from) const {
    for (size_t i = from ? *from + 1 : 0; i < arms.size(); ++i)
      if (!arms[i].result) return i;
    return std::nullopt;
  }
};

Step Machine::enter_concurrent(const ExprKind::Concurrent& x, Span span) {
  auto state = std::make_shared<ConcurrentState>();
  if (x.timeout) {
    const Expr& t = **x.timeout;
    const auto* unit = t.kind.get_if<ExprKind::Duration>();
    if (!unit)
      return unexpected(fault(value::codes::GUARD_TYPE, "`concurrent` timeout takes a duration literal (§15)", t.span));
    std::string_view digits = text(t.span);
    uint64_t amount = 0;
    size_t n = 0;
    for (; n < digits.size() && digits[n] >= '0' && digits[n] <= '9'; ++n) {
      uint64_t d = static_cast<uint64_t>(digits[n] - '0');
      if (amount > (std::numeric_limits<uint64_t>::max() - d) / 10)
        return unexpected(fault(value::codes::GUARD_TYPE, "malformed duration literal", t.span));
      amount = amount * 10 + d;
    }
    if (n == 0) return unexpected(fault(value::codes::GUARD_TYPE, "malformed duration literal", t.span));
    const uint64_t scale = unit->value == DurationUnit::Ms ? 1 : unit->value == DurationUnit::S ? 1000 : 60000;
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    const uint64_t ms = amount > max / scale ? max : amount * scale;
    const uint64_t now = host_->now_millis();
    state->timeout = true;
    state->deadline = now > max - ms ? max : now + ms;
    state->else_block = x.else_block ? &**x.else_block : nullptr;
  }
  state->arms.reserve(x.arms.size());
  for (const ConcurrentArm& arm : x.arms) {
    ArmRun run;
    run.name = std::string(text(arm.name.span));
    run.frames.push_back(Frame{FrameKind::KEval, false, 0, 0, &arm.value, {}, {}, {}, {}, {}, {}});
    run.env = env_;
    run.code = code_;
    run.depth = depth_;
    state->arms.push_back(std::move(run));
  }
  Frame& f = push(FrameKind::KConcurrent, &x, span);
  f.extra = std::make_unique<FrameExtra>();
  f.extra->concurrent = std::move(state);
  return {};
}

void Machine::swap_arm(ArmRun& arm) {
  std::swap(frames_, arm.frames);
  std::swap(values_, arm.values);
  std::swap(env_, arm.env);
  std::swap(code_, arm.code);
  std::swap(depth_, arm.depth);
  std::swap(marks_, arm.marks);
  std::swap(comp_accums_, arm.accums);
}

Step Machine::begin_pass(Frame& f) {
  if (!f.extra || !f.extra->concurrent) return internal_fail("a `concurrent` frame lost its arms");
  std::shared_ptr<ConcurrentState> state = std::move(f.extra->concurrent);
  std::optional<size_t> first = state->next_unfinished(std::nullopt);
  passes_.push_back(ActivePass{std::move(state), first.value_or(0), 0});
  if (!first) {
    end_pass();  // no arms at all: the empty record
    return {};
  }
  swap_arm(passes_.back().state->arms[*first]);
  return {};
}

bool Machine::counts_as_step(const Frame& f) const {
  if (passes_.empty() || !marks_.empty()) return false;
  switch (f.kind) {
    case FrameKind::KDrain:
    case FrameKind::KDeferMark: return false;
    case FrameKind::KExitScope:
    case FrameKind::KCallReturn:
    case FrameKind::KUnwind: return !f.flag;
    default: return true;
  }
}

void Machine::end_pass() {
  std::shared_ptr<ConcurrentState> state = std::move(passes_.back().state);
  passes_.pop_back();
  if (!state->all_done()) {
    Frame& again = push(FrameKind::KConcurrent);
    again.extra = std::make_unique<FrameExtra>();
    again.extra->concurrent = std::move(state);
  } else {
    std::vector<value::Field> fields;
    fields.reserve(state->arms.size());
    for (ArmRun& a : state->arms) fields.push_back(value::Field{value::Text(a.name), std::move(*a.result)});
    values_.push_back(Value::record(std::move(fields)));
  }
  // The whole pass was one step of the arm it ran in.
  if (!passes_.empty()) ++passes_.back().used;
}

void Machine::settle() {
  while (!passes_.empty()) {
    ActivePass& p = passes_.back();
    const bool finished = frames_.empty();
    // A quantum never ends inside a deferred run or an unwinding, nor
    // between the step that starts one and the run itself.
    if (!finished && (p.used < kQuantum || !marks_.empty() || !counts_as_step(frames_.back()))) return;
    ConcurrentState& st = *p.state;
    ArmRun& arm = st.arms[p.arm];
    std::optional<Value> result;
    if (finished) result = values_.empty() ? Value::unit() : std::move(values_.back());
    swap_arm(arm);
    if (finished) {
      arm.result = std::move(result);
      arm.frames.clear();
      arm.values.clear();
      arm.env = ScopeRef();
    }
    if (st.timeout && host_->now_millis() >= st.deadline && !st.all_done()) {
      // The deadline passed with an arm unfinished: the `else` block decides.
      const Block* else_block = st.else_block;
      passes_.pop_back();
      if (else_block) (void)push_block(*else_block);
      else values_.push_back(Value::unit());
      if (!passes_.empty()) ++passes_.back().used;
      continue;
    }
    if (std::optional<size_t> next = st.next_unfinished(p.arm)) {
      p.arm = *next;
      p.used = 0;
      swap_arm(st.arms[*next]);
      return;
    }
    end_pass();
  }
}

std::optional<RtError> Machine::arm_stopped(RtError e) {
  ActivePass& p = passes_.back();
  ConcurrentState& st = *p.state;
  swap_arm(st.arms[p.arm]);
  if (!st.timeout || host_->now_millis() < st.deadline) {
    passes_.pop_back();  // every arm is abandoned
    return e;
  }
  // Past the deadline the stop is dropped; the arm stays unfinished, so the
  // `else` block decides.
  const Block* else_block = st.else_block;
  passes_.pop_back();
  if (else_block) (void)push_block(*else_block);
  else values_.push_back(Value::unit());
  if (!passes_.empty()) ++passes_.back().used;
  return std::nullopt;
}

bool Machine::recover_stop(RtError e) {
  for (;;) {
    if (absorb_defer_stop(e)) break;
    if (passes_.empty()) return false;
    std::optional<RtError> outwards = arm_stopped(std::move(e));
    if (!outwards) break;
    e = std::move(*outwards);
  }
  settle();
  return true;
}

}  // namespace quarn::interp
