// The step loop and the expression and statement frames: what resuming each
// frame kind does. Sub-expressions are never evaluated by a native call: a
// construct pushes its continuation and then the frames of its parts, which
// run in the reverse of their push order, so push order is evaluation order.
#include <algorithm>
#include <string>
#include <utility>

#include "quarn_diag/str_cat.h"
#include "quarn_interp/compiled.h"
#include "quarn_interp/machine.h"
#include "quarn_syntax/ast_queries.h"
#include "quarn_value/arith.h"
#include "quarn_value/constructors.h"
#include "quarn_value/cycles.h"
#include "quarn_value/member.h"
#include "quarn_value/render.h"
#include "quarn_value/update.h"

namespace quarn::interp {

using namespace syntax;
using diag::str_cat;
using value::codes::GUARD_TYPE;
using value::codes::GUARD_UNBOUND;
using value::codes::GUARD_REDECLARE;
using value::fault;
using value::unexpected;

// Expands only the second column of each QUARN_FRAME row into a static table and indexes it with
// the enumerator's number, so the enumerators must follow the row order of the .def file. A row
// out of step would give every later kind the wrong name.
std::string_view operand_name(FrameKind kind) {
  static constexpr std::string_view names[] = {
#define QUARN_FRAME(kind, operand, built) operand,
#include "quarn_interp/frame_kinds.def"
  };
  return names[static_cast<size_t>(kind)];
}

// Only builds the fault. The caller has to wrap it in `unexpected` and return it for the run to
// stop.
RtError not_supported(std::string_view what, Span span) {
  return fault(value::codes::GUARD_UNIMPLEMENTED, str_cat({what, " lands in a later slice of the interpreter"}), span);
}

// A root scope holds the functions declared in it and each of them holds
// its defining scope, so neither count reaches zero by itself: the root
// scopes give up their bindings when the run is over.
Machine::~Machine() {
  // The bindings move to a local first, so their values are destroyed when the lambda returns,
  // after `vars` has already been emptied. Destroying a function can drop a reference to this same
  // scope, and that must not happen while its vector is halfway through being cleared.
  auto release = [](const ScopeRef& scope) {
    if (!scope) return;
    std::vector<Binding> bindings = std::move(scope->vars);
    scope->vars.clear();
  };
  for (const auto& entry : module_scopes) release(entry.second);
  release(env_);
}

// A machine starts with one root scope whose parent is null, which is where the walk in `lookup`
// ends. Counting every step turns on exact mode, in which most shortcuts that finish several
// evaluations within one step are left out.
Machine::Machine(std::shared_ptr<value::Host> host, RunLimits limits) : host_(std::move(host)), limits_(limits) {
  env_ = ScopeRef::make(ScopeRef());
  exact_steps_ = limits.count_every_step;
  if (limits.step_cap) step_limit_.store(*limits.step_cap);
  // A stop requested before the machine existed sets the limit to 0. The first test in
  // `run_frames` is then already true, so no frame is ever resumed.
  if (value::stop_requested()) step_limit_.store(0);
}

// Gives each distinct text a small dense number: the first new text gets 0, the third gets 2, and
// a text seen before gets its old number back. Names can then be compared and used as indexes
// without touching their characters.
NameId Machine::intern(std::string_view text) {
  auto [it, fresh] = names_.try_emplace(std::string(text), static_cast<NameId>(name_text_.size()));
  if (fresh) {
    // `name_text_`, `free_builtin_` and `bound_names_` are parallel arrays indexed by NameId. A
    // fresh name must add exactly one entry to each, or every later id would read its neighbour's
    // data.
    name_text_.emplace_back(text);
    // Free builtin names are bound once here, so an unbound identifier
    // never searches the registry at run time.
    std::optional<Builtin> kind;
    if (text == "assert") {
      kind = Builtin::TestAssert;
    } else {
      // The scan does not stop at a match, so if two free builtins shared a spelling the later one
      // would be kept. It runs once for each new name, which keeps its cost out of evaluation.
      for (size_t i = 0; i < value::BUILTIN_COUNT; ++i) {
        const auto& info = value::builtin_info(static_cast<Builtin>(i));
        if (info.form == value::BuiltinForm::Free && info.spelling == text) kind = static_cast<Builtin>(i);
      }
    }
    // A name that is no builtin still pushes an empty optional, so that the index stays aligned
    // and `ident_value` can test the slot directly.
    free_builtin_.push_back(kind);
    bound_names_.push_back(0);
  }
  return it->second;
}

// ---------------------------------------------------------------- side tables

NameId Machine::span_name(uint32_t node, Span span) {
  // The slot belongs to the node id, and once filled it answers without looking at `span` again. A
  // node must therefore always be asked about with the same span. Nodes without an id have no slot
  // and are interned afresh on each call.
  std::vector<NameId>& names = code_->names;
  if (node == kNoNode) return intern(text(span));
  if (node >= names.size()) names.resize(node + 1, kNoName);
  if (names[node] == kNoName) names[node] = intern(text(span));
  return names[node];
}

// The key is the id of the argument's value, since the argument itself has none here. That id can
// also key a name in `code_->names`: in `f(x: y)` the node of `y` may hold `y` there, while `x`
// belongs here. Sharing one table would mix the two up.
NameId Machine::arg_name(const CallArg::Named& arg) {
  const uint32_t node = arg.value.id;
  if (node == kNoNode) return intern(text(arg.name.span));
  std::vector<NameId>& names = code_->arg_names;
  if (node >= names.size()) names.resize(node + 1, kNoName);
  if (names[node] == kNoName) names[node] = intern(text(arg.name.span));
  return names[node];
}

// Builds a literal on first use and finds it by node id afterwards; a slot of -1 means not built
// yet. A literal that could not be built is kept as well, with its fault inside, so callers must
// test `fault` before using `value`. An expression without an id is built and appended again on
// each call.
const ModuleCode::Literal& Machine::literal(const Expr& e) {
  std::vector<int32_t>& slots = code_->literals;
  if (e.id != kNoNode) {
    if (e.id >= slots.size()) slots.resize(e.id + 1, -1);
    if (slots[e.id] >= 0) return code_->lits[slots[e.id]];
    // The slot takes the index that the push below is about to fill, so `build_literal` must not
    // add to `lits` itself.
    slots[e.id] = static_cast<int32_t>(code_->lits.size());
  }
  code_->lits.push_back(build_literal(e));
  return code_->lits.back();
}

// Looks for a binding first, then `None`, then a free builtin, so a program's own binding shadows
// both. On false `out` is untouched and no fault has been made: `eval_expr` raises one, while
// `try_pure` merely refuses. `run_pure` resolves names in the same order, and the two must stay in
// step.
bool Machine::ident_value(const Expr& e, Value& out) {
  NameId name = ident_name(e);
  if (const Binding* b = lookup(name)) {
    out = b->value;
    return true;
  }
  if (name_text(name) == "None") {
    out = Value::none();
    return true;
  }
  if (free_builtin_[name]) {
    out = Value::builtin(*free_builtin_[name]);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- scopes

void Machine::enter_child_scope() { env_ = ScopeRef::make(env_); }

// Walks from the current scope outwards, so the nearest binding wins. The pointer leads into a
// scope's vector and can dangle once something is bound in that scope, so copy the value out
// before binding.
const Binding* Machine::lookup(NameId name) const {
  for (const Scope* s = env_.get(); s; s = s->parent.get())
    if (const Binding* b = s->find_own(name)) return b;
  return nullptr;
}

// Only the current scope is searched, so shadowing an outer name is allowed while declaring a name
// twice in one scope is a fault. On that fault nothing is added and the first binding keeps its
// value.
Step Machine::bind_checked(NameId name, Value v, bool mutable_, Span span) {
  if (env_->find_own(name))
    return unexpected(
        fault(GUARD_REDECLARE, str_cat({"`", name_text(name), "` is already declared in this scope (§4)"}), span));
  note_bound(name);
  env_->vars.push_back(Binding{name, mutable_, std::move(v)});
  return {};
}

// Adds an immutable binding without the redeclaration test of `bind_checked`. The uses below all
// follow `enter_child_scope`, where the scope starts out empty.
void Machine::bind(NameId name, Value v) {
  note_bound(name);
  env_->add(name, false, std::move(v));
}

// ---------------------------------------------------------------- step loop

Expected<Value, StepError> Machine::pop(FrameKind k) {
  // An empty stack means that a frame ran without its operand having been pushed, which is an
  // error of the interpreter and not of the program. It is reported as an internal error that
  // names the operand; `k` serves only that message.
  if (values_.empty())
    return unexpected(StepError::internal_error(str_cat({"the value stack is empty at `", operand_name(k), "`"})));
  Value v = std::move(values_.back());
  values_.pop_back();
  return v;
}

// Resumes the top frame until none is left. A finished run leaves its result on `values_`. Running
// out of frames while a pass is open ends only that arm, and `settle` decides what happens next.
Step Machine::run_frames() {
  for (;;) {
    if (frames_.empty()) {
      if (passes_.empty()) return {};
      settle();  // a `concurrent` arm has finished
      continue;
    }
    // The step cap, or a stop asked from outside: the run ends here and
    // nothing it deferred runs.
    if (steps_ >= step_limit_.load(std::memory_order_relaxed)) {
      // Exactly one of the two flags is set here, which lets the caller tell an outside stop from
      // a used-up step allowance.
      interrupted_ = value::stop_requested() != 0;
      cut_short_ = !interrupted_;
      frames_.clear();
      marks_.clear();
      passes_.clear();
      cut_compiled(0, 0);
      return unexpected(StepError::internal_error(interrupted_ ? "stopped from outside" : "step cap reached"));
    }
    // Between two steps every live value is held by a counted reference.
    if (value::cycles_due()) value::collect_cycles();
    ++steps_;
    // The frame is moved out and popped before it is resumed. `step` pushes onto `frames_`, which
    // can reallocate it, so a reference into the vector would not survive; the local `f` does, and
    // handlers may freely move its parts into the next frame.
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    const size_t level = passes_.size();
    const bool counted = level > 0 && counts_as_step(f);
    // Taken after the increment above, so the difference later holds only the extra steps that the
    // frame counted for itself, as `KMatchArm` does.
    const uint64_t before = steps_;
    Step r = step(f);
    if (r) {
      // `settle` also has to run after the step that opened the first pass, when `level` was 0,
      // and after the one that closed the last, when `passes_` is empty again. Testing only one of
      // the two would miss a case.
      if (level > 0 || !passes_.empty()) {
        // The pass is charged one for the resumption plus whatever the frame added: a counted step
        // that raised `steps_` by 3 adds 4 to `used`. A step that opened or closed a pass is not
        // charged, because `passes_.back()` would then be a different pass from the one it ran in.
        if (counted && passes_.size() == level) passes_.back().used += 1 + (steps_ - before);
        settle();
      }
      continue;
    }
    // A stop inside a deferred expression or a `concurrent` arm may be taken
    // in there; anything else ends the run.
    if (r.error().stop && recover_stop(*r.error().stop)) continue;
    // The stacks refer to one another by position, so they are emptied together. A value or
    // accumulator left behind would be taken by the next frame that pops one.
    frames_.clear();
    values_.clear();
    comp_accums_.clear();
    marks_.clear();
    passes_.clear();
    type_params_.clear();
    cut_compiled(0, 0);
    default_depth_ = 0;
    return r;
  }
}

// Evaluates `e` as far as it can within the current step. On success the value is either on
// `values_` already or will be put there by frames now on `frames_`, and the caller can't tell
// which. Its continuation must therefore be pushed before this call, and no reference into
// `frames_` may be used after it.
Step Machine::eval_next(const Expr& e) {
  // Inside a `concurrent` arm every evaluation is a step of its own, so that
  // the arms interleave at the same points whatever the shortcut saves.
  if (!passes_.empty()) {
    push_eval(e);
    return {};
  }
  switch (e.kind.tag()) {
    case ExprKind::Tag::Int:
    case ExprKind::Tag::Float:
    case ExprKind::Tag::Bool:
    case ExprKind::Tag::Null:
    case ExprKind::Tag::Unit:
    case ExprKind::Tag::Ident: return eval_expr(e);
    default: break;
  }
  if (!exact()) {
    // A refusal is not an error here. Control falls through to the ordinary evaluation, which
    // meets the same problem again and reports it with its proper fault and span.
    if (is_pure(e)) {
      Value v;
      if (try_pure(e, v)) {
        values_.push_back(std::move(v));
        return {};
      }
    }
    // `eval_expr` can come back here for a nested expression, which uses the native stack. The
    // counter bounds that recursion; past `kInlineDepth` the expression gets a frame instead, and
    // deep nesting then grows `frames_` only.
    if (inline_depth_ < kInlineDepth) {
      ++inline_depth_;
      Step r = eval_expr(e);
      --inline_depth_;
      return r;
    }
  }
  push_eval(e);
  return {};
}

// Evaluates `first` and then resumes a frame of kind `k` with its value. The frame is made as a
// local only when `first` is pure, because it may then be stepped directly and never reach
// `frames_`.
Step Machine::then_eval(FrameKind k, const void* node, Span span, const Expr& first) {
  if (!exact() && inline_depth_ < kInlineDepth && is_pure(first))
    return then_eval(Frame{k, false, 0, 0, node, span, {}, {}, {}, {}, {}}, first);
  push(k, node, span);  // built in place: `first` has frames of its own
  return eval_next(first);
}

// When `first` can be computed at once, its value is pushed and `f` is stepped from here, without
// a trip through `run_frames` and without counting a step. In the other cases `f` goes onto the
// stack first, so that it lies below any frames `first` needs.
Step Machine::then_eval(Frame f, const Expr& first) {
  if (!exact() && inline_depth_ < kInlineDepth && is_pure(first)) {
    // `first` is ready at once, so `f` resumes within this step.
    Value v;
    // A refusal leaves `values_` and `f` as they were, so the ordinary path below can still use
    // both.
    if (try_pure(first, v)) {
      values_.push_back(std::move(v));
      ++inline_depth_;
      Step r = step(f);
      --inline_depth_;
      return r;
    }
  }
  frames_.push_back(std::move(f));
  return eval_next(first);
}

// Runs statements from `from` until one leaves work pending. `done` is true only when the last has
// finished and the caller may go on to the tail. False with a successful result means that frames
// are pending and a `KBlock` frame will resume the block; on a failure it stays false too.
Step Machine::run_statements(const Block& b, uint32_t from, bool& done) {
  done = false;
  // Statements that finish within the step let the next one start.
  for (uint32_t i = from; i < b.stmts.size(); ++i) {
    // True means that the statement is dealt with, either finished or failed, and `r` tells which.
    // Such a statement needs no continuation.
    if (Step r; exec_at_once(b.stmts[i], r)) {
      if (!r) return r;
      continue;
    }
    // The continuation goes in before the statement runs, because whatever the statement pushes
    // must lie above it. It names statement i + 1, so resuming it never repeats the current one.
    const size_t below = frames_.size();
    push(FrameKind::KBlock, &b).index = i + 1;
    if (Step r = exec_stmt(b.stmts[i]); !r) return r;
    // The continuation may be taken back only if it is still the top frame and nothing lies above
    // it. A `let x = 1` can end that way. An expression statement leaves its `KDiscard` on top, so
    // the loop returns and the block resumes at i + 1 later. Size alone is not enough, since a
    // statement could remove frames and push others.
    const Frame& top = frames_.back();
    if (frames_.size() != below + 1 || top.kind != FrameKind::KBlock || top.node != &b || top.index != i + 1)
      return {};
    frames_.pop_back();  // the continuation just pushed: nothing else is pending
  }
  done = true;
  return {};
}

// Shared by the `KIf` frame and the shortcut for conditions known at once, so both pick a branch
// by the same rules. A condition that `condition_bool` rejects is a fault. A false condition
// without an `else` yields unit, so an `if` always leaves one value.
Step Machine::take_branch(const ExprKind::If& x, const Value& c, Span span) {
  auto yes = value::condition_bool(c, "if", span);
  if (!yes) return unexpected(std::move(yes).error());
  if (*yes) return push_block(*x.then_block);
  // Exact mode gives the `else` branch a frame of its own, so that it counts as a separate step.
  if (x.else_branch && !exact()) return eval_next(**x.else_branch);
  if (x.else_branch)
    push_eval(**x.else_branch);
  else
    values_.push_back(Value::unit());
  return {};
}

// Runs the chosen clause inside the scope its caller has already entered. For a `return` body the
// `KReturn` frame goes in first and picks up the value once it is ready; a bare `return` supplies
// unit, because that frame pops one value in either case.
Step Machine::push_case_body(const CaseClause& clause) {
  if (const auto* body = clause.body.get_if<CaseArmBody::Expr>()) {
    return eval_next(body->value);
  }
  const auto& ret = clause.body.get<CaseArmBody::Return>();
  push(FrameKind::KReturn, nullptr, ret.span);
  if (ret.value) return eval_next(*ret.value);
  values_.push_back(Value::unit());
  return {};
}

// Schedules a block that leaves exactly one value: its tail's, or unit when it has none. A block
// that declares nothing skips the scope, and if it has no statements either, its tail is evaluated
// directly.
Step Machine::push_block(const Block& b) {
  if (!exact() && declares_nothing(b)) {
    // Nothing can be bound in the block's own scope: run it in this one.
    if (!b.stmts.empty()) {
      push(FrameKind::KBlock, &b);
      return {};
    }
    if (b.tail) return eval_next(**b.tail);
    values_.push_back(Value::unit());
    return {};
  }
  // The frame saves the outer scope before `enter_child_scope` replaces `env_`, and it lies under
  // the `KBlock` frame, so it runs only after the tail has produced its value. The reference
  // `exit` must not be used after the next push.
  Frame& exit = push(FrameKind::KExitScope);
  exit.scope = env_;
  enter_child_scope();
  collect_block_aliases(b);
  push(FrameKind::KBlock, &b);
  return {};
}

// Declares `var` in the surrounding block and returns from the enclosing function if the pop
// fails. It is several statements, so it can't be the body of an `if` without braces. Operands
// come off in reverse: what was evaluated last has to be popped first.
#define QUARN_POP(var, kind)      \
  auto var##_r = pop(kind);       \
  if (!var##_r) return unexpected(std::move(var##_r).error()); \
  Value var = std::move(*var##_r)

// Both paths return from the enclosing function, so nothing after a use of this macro runs. That
// is why the cases ending in it have neither `break` nor `return`.
#define QUARN_PUSH_RESULT(expr)                          \
  do {                                                   \
    auto r_ = (expr);                                    \
    if (!r_) return unexpected(std::move(r_).error());   \
    values_.push_back(std::move(*r_));                   \
    return {};                                           \
  } while (0)

// Starts one expression. Each case pushes its value, pushes frames that will produce it, or
// returns a fault. Where several frames are needed, the one that combines the results goes in
// first and so runs last.
Step Machine::eval_expr(const Expr& e) {
  const ExprKind& k = e.kind;
  switch (k.tag()) {
    case ExprKind::Tag::Int:
    case ExprKind::Tag::Float: {
      const ModuleCode::Literal& lit = literal(e);
      if (lit.fault) return unexpected(*lit.fault);
      values_.push_back(lit.value);
      return {};
    }
    case ExprKind::Tag::Duration:
      return unexpected(
          fault(GUARD_TYPE, "duration literals exist only in the `concurrent` timeout clause (§15)", e.span));
    case ExprKind::Tag::Bool: values_.push_back(Value::from_bool(k.get<ExprKind::Bool>().value)); return {};
    case ExprKind::Tag::Null: values_.push_back(Value::null()); return {};
    case ExprKind::Tag::Unit: values_.push_back(Value::unit()); return {};
    case ExprKind::Tag::String: {
      const StringLit& lit = k.get<ExprKind::String>().value;
      if (lit.tag) {
        // The template's state travels in this frame from hole to hole: each time `KTemplate`
        // resumes, it adds the finished hole's value to `items` and hands the whole frame back to
        // `continue_template`.
        Frame state{FrameKind::KTemplate, false, 0, 0, &lit, e.span, {}, {}, {}, {}, {}};
        state.value = Value::array({});
        return continue_template(lit, 0, std::move(state));
      }
      bool plain = std::none_of(lit.parts.begin(), lit.parts.end(),
                                [](const StringPart& p) { return p.is<StringPart::Interpolation>(); });
      if (plain) {
        const ModuleCode::Literal& l = literal(e);
        if (l.fault) return unexpected(*l.fault);
        values_.push_back(l.value);
        return {};
      }
      return continue_interp(lit, 0, std::string());
    }
    case ExprKind::Tag::Ident: {
      Value v;
      if (ident_value(e, v)) {
        values_.push_back(std::move(v));
        return {};
      }
      return unexpected(unbound_read(ident_name(e), e.span));
    }
    case ExprKind::Tag::Placeholder: {
      // `_` is an ordinary binding, made by `KPipe` in a child scope around the stage. Nested
      // pipelines therefore see their own value first, and outside any stage the lookup finds
      // nothing.
      if (const Binding* b = lookup(intern("_"))) {
        values_.push_back(b->value);
        return {};
      }
      return unexpected(fault(GUARD_TYPE, "`_` is only valid inside a pipeline stage (§11)", e.span));
    }
    case ExprKind::Tag::Paren: return eval_next(*k.get<ExprKind::Paren>().value);
    case ExprKind::Tag::Block: return push_block(*k.get<ExprKind::Block>().value);
    case ExprKind::Tag::If: {
      const auto& x = k.get<ExprKind::If>();
      // A condition ready at once chooses the branch without a frame.
      if (Value c; !exact() && is_pure(*x.cond) && try_pure(*x.cond, c)) return take_branch(x, c, e.span);
      return then_eval(FrameKind::KIf, &x, e.span, *x.cond);
    }
    case ExprKind::Tag::Match: {
      const auto& x = k.get<ExprKind::Match>();
      return then_eval(FrameKind::KMatch, &x, e.span, *x.scrutinee);
    }
    case ExprKind::Tag::Call: return schedule_call(e);
    case ExprKind::Tag::Member: {
      const auto& x = k.get<ExprKind::Member>();
      // A bound name is settled before enums and static members are considered, so a variable
      // shadows a type of the same name. A bound value that is no record, or a record for which
      // `member_value` finds nothing, goes on to `member_access` through the `KMember` frame.
      if (x.object->kind.is<ExprKind::Ident>()) {
        if (const Binding* b = lookup(ident_name(*x.object))) {
          // A field of a record held by a name is read at once: no frame,
          // no copy of the record.
          if (b->value.is(value::ValueTag::Record) || b->value.is(value::ValueTag::NominalRecord)) {
            auto found = value::member_value(b->value, text(x.field.span), e.span);
            if (!found) return unexpected(std::move(found).error());
            if (*found) {
              values_.push_back(std::move(**found));
              return {};
            }
          }
          return then_eval(FrameKind::KMember, &e, e.span, *x.object);
        }
      }
      const EnumInfo* owner = nullptr;
      // Only a variant without payloads is a complete value by itself. One that takes payloads is
      // not built here and falls through to the lookups below.
      if (const EnumVariant* v = enum_variant(*x.object, x.field, &owner); v && v->payloads == 0) {
        values_.push_back(Value::enum_value(owner->id_text, owner->method_id, v->label, v->index, {}));
        return {};
      }
      if (std::optional<Value> v = static_member(*x.object, x.field)) {
        values_.push_back(std::move(*v));
        return {};
      }
      return then_eval(FrameKind::KMember, &e, e.span, *x.object);
    }
    case ExprKind::Tag::OptionalAccess: {
      const auto& x = k.get<ExprKind::OptionalAccess>();
      return then_eval(FrameKind::KOptionalMember, &e, e.span, *x.object);
    }
    case ExprKind::Tag::Index: {
      const auto& x = k.get<ExprKind::Index>();
      return then_eval(FrameKind::KIndex, &x, e.span, *x.object);
    }
    case ExprKind::Tag::Unary: {
      const auto& x = k.get<ExprKind::Unary>();
      // `KUnary` gets no node, so the operator is stored in the frame, which is all it has when
      // the operand is ready.
      push(FrameKind::KUnary, nullptr, e.span).op = static_cast<uint8_t>(x.op);
      return eval_next(*x.operand);
    }
    case ExprKind::Tag::Binary: {
      const auto& x = k.get<ExprKind::Binary>();
      return then_eval(FrameKind::KBinaryRhs, &x, e.span, *x.lhs);
    }
    case ExprKind::Tag::Range: {
      const auto& x = k.get<ExprKind::Range>();
      // `lo` runs first although it is scheduled last, because the top of the stack runs first.
      // For `1..10` the values end up as 1, 10, and `KRange` pops `hi` before `lo`. Swapping the
      // last two lines would swap the bounds.
      push(FrameKind::KRange, &x, e.span);
      push_eval(*x.hi);
      return eval_next(*x.lo);
    }
    case ExprKind::Tag::RecordLiteral:
      // The node is the field list and not the expression, so that a literal and a record update
      // can share the `KRecord` frame. A literal leaves `flag` false and starts at field 0.
      push(FrameKind::KRecord, &k.get<ExprKind::RecordLiteral>().fields, e.span);
      return {};
    case ExprKind::Tag::RecordUpdate: {
      const auto& x = k.get<ExprKind::RecordUpdate>();
      // A base that names a declared record builds a new instance, but only when no variable has
      // that name; otherwise the variable is the base of an update. The test for an empty
      // `nominals` merely avoids the lookup in modules that declare no record.
      if (x.base->kind.is<ExprKind::Ident>() && !code_->nominals.empty()) {
        NameId name = ident_name(*x.base);
        if (const RecordInfo* info = named_record(name); info && !lookup(name)) return start_nominal_record(e, *info);
      }
      if (x.spread)
        return unexpected(fault(
            GUARD_TYPE, str_cat({"record spread `...` needs a declared record; `", text(x.base->span), "` is not one"}),
            e.span));
      return then_eval(FrameKind::KRecordUpdateBase, &x.fields, e.span, *x.base);
    }
    case ExprKind::Tag::Array: push(FrameKind::KArray, &k.get<ExprKind::Array>().value, e.span); return {};
    case ExprKind::Tag::SetLiteral: push(FrameKind::KSet, &k.get<ExprKind::SetLiteral>().value, e.span); return {};
    case ExprKind::Tag::MapLiteral:
      push(FrameKind::KMapValue, &k.get<ExprKind::MapLiteral>().value, e.span);
      return {};
    case ExprKind::Tag::Comprehension: {
      const auto& x = k.get<ExprKind::Comprehension>();
      // Accumulators form a stack of their own, so a comprehension nested in another's body
      // collects into its own array. `KCompFinish` lies below all the clause frames and takes the
      // accumulator off once they are used up.
      comp_accums_.push_back(Value::array({}));
      push(FrameKind::KCompFinish, &x, e.span);
      push(FrameKind::KCompClause, &x, e.span);
      return {};
    }
    case ExprKind::Tag::For: {
      const auto& x = k.get<ExprKind::For>();
      return then_eval(FrameKind::KForStart, &x, e.span, *x.iter);
    }
    case ExprKind::Tag::Loop: return enter_loop_body(k.get<ExprKind::Loop>(), e.span);
    case ExprKind::Tag::Concurrent: return enter_concurrent(k.get<ExprKind::Concurrent>(), e.span);
    case ExprKind::Tag::Try: return then_eval(FrameKind::KTry, nullptr, e.span, *k.get<ExprKind::Try>().value);
    case ExprKind::Tag::Compose: {
      const auto& x = k.get<ExprKind::Compose>();
      push(FrameKind::KCompose, nullptr, e.span);
      push_eval(*x.rhs);
      return eval_next(*x.lhs);
    }
    case ExprKind::Tag::Pipe: {
      const auto& x = k.get<ExprKind::Pipe>();
      return then_eval(FrameKind::KPipe, &x, e.span, *x.lhs);
    }
    case ExprKind::Tag::Lambda: values_.push_back(make_lambda(k.get<ExprKind::Lambda>())); return {};
  }
  return internal_fail("unknown expression kind");
}

// Starts one statement. Unlike an expression, a statement must leave nothing on `values_`, or the
// next frame to pop would take its leftover. An expression statement therefore puts `KDiscard`
// underneath to drop the result.
Step Machine::exec_stmt(const Stmt& s) {
  const StmtKind& k = s.kind;
  switch (k.tag()) {
    case StmtKind::Tag::Expr: {
      push(FrameKind::KDiscard);
      const Expr& e = k.get<StmtKind::Expr>().value;
      if (const auto* x = e.kind.get_if<ExprKind::For>()) {
        // A `for` statement: its value is dropped, so `break` may target it.
        push(FrameKind::KForStart, x, e.span).flag = true;
        return eval_next(*x->iter);
      }
      return eval_next(e);
    }
    case StmtKind::Tag::Let: {
      const auto& x = k.get<StmtKind::Let>();
      // The value is evaluated before the name is bound, so in an inner scope `let x = x + 1`
      // reads the outer `x`. The frame's `flag` carries the mutability on to `KLetPattern`.
      return then_eval(Frame{FrameKind::KLetPattern, x.mutable_, 0, 0, &x, s.span, {}, {}, {}, {}, {}}, x.value);
    }
    case StmtKind::Tag::Const: {
      const auto& x = k.get<StmtKind::Const>();
      NameId name = span_name(kNoNode, x.name.span);
      // Only the module's own constants pass binds ahead; any other binding
      // of the name in this scope is a redeclaration.
      if (const Binding* b = env_->find_own(name); b && b->hoisted) return {};
      // A constant is computed here in one go and not through frames, so its value is known before
      // the next line binds it.
      auto v = const_eval(x.value);
      if (!v) return unexpected(std::move(v).error());
      return bind_checked(name, std::move(*v), false, x.name.span);
    }
    case StmtKind::Tag::Import: return exec_import(k.get<StmtKind::Import>().value, s.span);
    case StmtKind::Tag::Export: {
      const Stmt& inner = *k.get<StmtKind::Export>().value;
      if (!code_->name.empty()) {
        // The name is recorded before the inner statement runs, so it counts as exported even if
        // that statement later stops. Code without a module name records nothing.
        auto& exports = module_exports[code_->name];
        if (const auto* let = inner.kind.get_if<StmtKind::Let>()) {
          if (const auto* b = let->pattern.kind.get_if<PatternKind::Binding>()) exports.emplace(text(b->value.span));
          else if (const auto* t = let->pattern.kind.get_if<PatternKind::Typed>()) exports.emplace(text(t->name.span));
        } else if (const auto* c = inner.kind.get_if<StmtKind::Const>()) {
          exports.emplace(text(c->name.span));
        }
      }
      return exec_stmt(inner);
    }
    case StmtKind::Tag::TypeAlias: return {};  // types have no run-time effect here
    case StmtKind::Tag::Function: {
      const FunctionDecl& decl = k.get<StmtKind::Function>().value;
      return bind_checked(span_name(kNoNode, decl.name.span),
                          code_->is_extern ? make_extern_function(decl) : make_function(decl), false, decl.name.span);
    }
    case StmtKind::Tag::Enum:
    case StmtKind::Tag::Newtype: return {};  // registered when the module starts
    case StmtKind::Tag::Record:
    case StmtKind::Tag::Impl:
    case StmtKind::Tag::Protocol: return {};  // registered when the module starts
    case StmtKind::Tag::Assign: return exec_assign(k.get<StmtKind::Assign>(), s.span);
    case StmtKind::Tag::Return: {
      const auto& value = k.get<StmtKind::Return>().value;
      // The frame waits under the value and turns it into a `KUnwind`. A bare `return` pushes unit
      // for it, so that its pop always finds something.
      push(FrameKind::KReturn, nullptr, s.span);
      if (value) return eval_next(*value);
      values_.push_back(Value::unit());
      return {};
    }
    case StmtKind::Tag::Defer: return exec_defer(k.get<StmtKind::Defer>().value);
    case StmtKind::Tag::Using: return exec_using(k.get<StmtKind::Using>(), s.span);
    case StmtKind::Tag::While: return start_while(k.get<StmtKind::While>(), s.span);
    case StmtKind::Tag::Break: {
      const auto& x = k.get<StmtKind::Break>();
      // The label is identified by its address in the tree and travels as the frame's node; null
      // means that the statement named none.
      const void* label = x.label ? &*x.label : nullptr;
      if (x.value) return then_eval(FrameKind::KBreak, label, s.span, *x.value);
      // In a `KUnwind` frame `op` says what is being left: 0 for `return`, 1 for `break`, 2 for
      // `continue`. A `break` without a value can unwind right away with unit, while one with a
      // value goes through `KBreak` first.
      Frame& u = push(FrameKind::KUnwind, label, s.span);
      u.op = 1;
      u.value = Value::unit();
      return {};
    }
    case StmtKind::Tag::Continue: {
      const auto& x = k.get<StmtKind::Continue>();
      push(FrameKind::KUnwind, x.label ? &*x.label : nullptr, s.span).op = 2;
      return {};
    }
  }
  return internal_fail("unknown statement kind");
}

// Resumes one frame that is already off the stack. A handler that is not finished must push a
// successor, usually the same kind with a higher `index` and the collected parts moved over;
// pushing nothing lets the frame below run. `f` may also be a frame that was never on the stack,
// when `then_eval` calls this directly.
Step Machine::step(Frame& f) {
  switch (f.kind) {
    case FrameKind::KEval: {
      const Expr& e = *static_cast<const Expr*>(f.node);
      return exact() ? eval_expr(e) : eval_next(e);
    }
    case FrameKind::KExec: return exec_stmt(*static_cast<const Stmt*>(f.node));
    case FrameKind::KExitScope: return exit_scope(f);
    case FrameKind::KDiscard:
      if (!values_.empty()) values_.pop_back();
      return {};
    case FrameKind::KBlock: {
      const Block& b = *static_cast<const Block*>(f.node);
      const bool exact_here = exact();
      // Outside exact mode as many statements as possible run in this step. If all of them finish,
      // control falls through to the tail below; otherwise a new `KBlock` frame is already waiting
      // and this one must return.
      if (f.index < b.stmts.size() && !exact_here) {
        bool done = false;
        if (Step r = run_statements(b, f.index, done); !r || !done) return r;
      }
      if (f.index < b.stmts.size() && exact_here) {
        // Exact mode runs one statement per step. The continuation is pushed before the statement
        // and so resumes after it.
        push(FrameKind::KBlock, &b).index = f.index + 1;
        push(FrameKind::KExec, &b.stmts[f.index]);
      } else if (b.tail) {
        if (!exact_here) return eval_next(**b.tail);
        push_eval(**b.tail);
      } else {
        values_.push_back(Value::unit());
      }
      return {};
    }
    case FrameKind::KLetPattern: {
      QUARN_POP(v, f.kind);
      const auto& let = *static_cast<const StmtKind::Let*>(f.node);
      if (const auto* b = let.pattern.kind.get_if<PatternKind::Binding>())
        return bind_checked(span_name(let.pattern.id, b->value.span), std::move(v), f.flag, f.span);
      // A destructuring pattern is matched in full before any name is bound, so a mismatch leaves
      // the scope unchanged.
      Bindings out;
      auto m = match_pattern(let.pattern, v, out, f.span);
      if (!m) return unexpected(std::move(m).error());
      if (!*m) return unexpected(fault(GUARD_TYPE, "`let` pattern did not match the value (§4)", f.span));
      for (auto& [name, value] : out)
        if (Step r = bind_checked(name, std::move(value), f.flag, f.span); !r) return r;
      return {};
    }
    case FrameKind::KIf: {
      QUARN_POP(c, f.kind);
      return take_branch(*static_cast<const ExprKind::If*>(f.node), c, f.span);
    }
    case FrameKind::KMatch: {
      QUARN_POP(v, f.kind);
      // The matched value moves from `values_` into the frame, where it stays available while
      // clause after clause is tried.
      Frame& arm = push(FrameKind::KMatchArm, f.node, f.span);
      arm.value = std::move(v);
      return {};
    }
    case FrameKind::KMatchArm: {
      const auto& x = *static_cast<const ExprKind::Match*>(f.node);
      // Starts at `f.index`, so that a false guard can continue after its own clause. With three
      // clauses and a match on the second, `steps_` grows by 2; if none matches it grows by 4,
      // since the miss itself counts too.
      for (uint32_t i = f.index;; ++i) {
        ++steps_;  // every clause tried is one resumption of its own
        if (i == x.cases.size())
          return unexpected(
              fault(value::codes::FAULT_MATCH_MISS, "no `case` matched and no catch-all exists (§5)", f.span));
        const CaseClause& clause = x.cases[i];
        Bindings out;
        auto m = match_pattern(clause.pattern, f.value, out, f.span);
        if (!m) return unexpected(std::move(m).error());
        if (!*m) continue;
        push(FrameKind::KExitScope).scope = env_;
        enter_child_scope();
        for (auto& [name, value] : out) bind(name, std::move(value));
        if (clause.guard) {
          Frame& g = push(FrameKind::KMatchGuard, f.node, f.span);
          // The guard may turn out false, so the frame keeps the clause number and the matched
          // value needed to go on. The guard runs inside the clause's scope and can read the names
          // its pattern has just bound.
          g.index = i;
          g.value = std::move(f.value);
          return eval_next(*clause.guard);
        }
        return push_case_body(clause);
      }
    }
    case FrameKind::KMatchGuard: {
      QUARN_POP(g, f.kind);
      auto yes = value::case_guard_bool(g, f.span);
      if (!yes) return unexpected(std::move(yes).error());
      const auto& x = *static_cast<const ExprKind::Match*>(f.node);
      const CaseClause& clause = x.cases[f.index];
      if (*yes) return push_case_body(clause);
      // A false guard leaves the clause scope without draining it.
      if (frames_.empty() || frames_.back().kind != FrameKind::KExitScope)
        return internal_fail("a `case` guard lost its clause scope");
      // Once the guard's own frames are gone, the top frame must be the `KExitScope` pushed with
      // this clause. Its saved scope is restored by hand and the frame dropped, so the next clause
      // starts from the outer scope without the bindings of the one that failed.
      env_ = std::move(frames_.back().scope);
      frames_.pop_back();
      Frame& next = push(FrameKind::KMatchArm, f.node, f.span);
      next.index = f.index + 1;
      next.value = std::move(f.value);
      return {};
    }
    case FrameKind::KUnary: {
      QUARN_POP(v, f.kind);
      QUARN_PUSH_RESULT(value::unary_value(static_cast<UnaryOp>(f.op), std::move(v), f.span));
    }
    case FrameKind::KBinaryRhs: {
      QUARN_POP(lhs, f.kind);
      const auto& x = *static_cast<const ExprKind::Binary*>(f.node);
      if (x.op == BinaryOp::And || x.op == BinaryOp::Or || x.op == BinaryOp::Coalesce) {
        auto decided = value::short_circuit_lhs(std::move(lhs), x.op, f.span);
        if (!decided) return unexpected(std::move(decided).error());
        // The left side did not settle the result, so it is dropped and the right side's value
        // becomes the value of the whole expression; no frame is needed to combine them. For
        // `false && f()` the left side decides and `f` is never called.
        if (!*decided) return eval_next(*x.rhs);
        values_.push_back(std::move(**decided));
        return {};
      }
      // A right operand ready at once is applied here, without a frame.
      if (Value rhs; !exact() && is_pure(*x.rhs) && try_pure(*x.rhs, rhs)) {
        // A false return means only that the fast path does not cover these operands.
        // `binary_value` then gets the untouched pair and either computes the result or gives the
        // fault.
        if (Value r; value::numeric_binary(x.op, lhs, rhs, r)) {
          values_.push_back(r);
          return {};
        }
        QUARN_PUSH_RESULT(value::binary_value(x.op, std::move(lhs), std::move(rhs), f.span));
      }
      // The left operand waits on `values_` while the right one runs. `KBinaryApply` therefore
      // finds the right operand on top and pops it first.
      values_.push_back(std::move(lhs));
      push(FrameKind::KBinaryApply, nullptr, f.span).op = static_cast<uint8_t>(x.op);
      return eval_next(*x.rhs);
    }
    case FrameKind::KBinaryApply: {
      QUARN_POP(rhs, f.kind);
      QUARN_POP(lhs, f.kind);
      if (Value r; value::numeric_binary(static_cast<BinaryOp>(f.op), lhs, rhs, r)) {
        values_.push_back(std::move(r));
        return {};
      }
      QUARN_PUSH_RESULT(value::binary_value(static_cast<BinaryOp>(f.op), std::move(lhs), std::move(rhs), f.span));
    }
    case FrameKind::KRange:
    case FrameKind::KRangeStep: {
      const auto& x = *static_cast<const ExprKind::Range*>(f.node);
      std::optional<Value> step_value;
      // With a step expression the first visit pops nothing: `lo` and `hi` stay on `values_` and
      // the step is evaluated above them. The second visit, as `KRangeStep`, pops the step, then
      // `hi`, then `lo`.
      if (f.kind == FrameKind::KRange && x.step) {
        return then_eval(FrameKind::KRangeStep, f.node, f.span, **x.step);
      }
      if (f.kind == FrameKind::KRangeStep) {
        QUARN_POP(s, f.kind);
        step_value = std::move(s);
      }
      QUARN_POP(hi, f.kind);
      QUARN_POP(lo, f.kind);
      QUARN_PUSH_RESULT(value::make_range(lo, hi, x.inclusive, step_value, f.span));
    }
    case FrameKind::KMember: {
      QUARN_POP(object, f.kind);
      const auto& x = static_cast<const Expr*>(f.node)->kind.get<ExprKind::Member>();
      QUARN_PUSH_RESULT(member_access(object, text(x.field.span), f.span, x.object.get()));
    }
    case FrameKind::KOptionalMember: {
      QUARN_POP(object, f.kind);
      const auto& x = static_cast<const Expr*>(f.node)->kind.get<ExprKind::OptionalAccess>();
      // Absent stays absent; a `Some` is opened and its member wrapped again.
      if (object.is(value::ValueTag::Null) || object.is(value::ValueTag::None)) {
        values_.push_back(std::move(object));
        return {};
      }
      const bool some = object.is(value::ValueTag::Some);
      auto v = member_access(some ? object.inner() : object, text(x.field.span), f.span, x.object.get());
      if (!v) return unexpected(std::move(v).error());
      values_.push_back(some ? value::wrap_optional(std::move(*v)) : std::move(*v));
      return {};
    }
    case FrameKind::KIndex: {
      const auto& x = *static_cast<const ExprKind::Index*>(f.node);
      // The object is deliberately not popped. It stays below the index, and `KIndexApply` takes
      // both.
      return then_eval(FrameKind::KIndexApply, nullptr, f.span, *x.index);
    }
    case FrameKind::KIndexApply: {
      QUARN_POP(index, f.kind);
      QUARN_POP(object, f.kind);
      QUARN_PUSH_RESULT(value::index_value(std::move(object), std::move(index), f.span));
    }
    case FrameKind::KArray: {
      const auto& elems = *static_cast<const List<ArrayElement>*>(f.node);
      // `index` counts the elements already started, so the value on top belongs to element index
      // - 1. For `[a, ...b]` visit 0 starts `a`, visit 1 stores it and starts `b`, and visit 2
      // spreads `b` into `items` and builds the array. An empty literal finishes on visit 0
      // without popping.
      if (f.index > 0) {
        QUARN_POP(v, f.kind);
        const ArrayElement& prev = elems[f.index - 1];
        if (const auto* spread = prev.get_if<ArrayElement::Spread>()) {
          auto r = value::array_spread_extend(f.items, v, spread->value.span);
          if (!r) return unexpected(std::move(r).error());
        } else {
          f.items.push_back(std::move(v));
        }
      }
      if (f.index == elems.size()) {
        values_.push_back(Value::array(std::move(f.items)));
        return {};
      }
      const ArrayElement& el = elems[f.index];
      const Expr& expr = el.is<ArrayElement::Expr>() ? el.get<ArrayElement::Expr>().value : el.get<ArrayElement::Spread>().value;
      Frame& next = push(FrameKind::KArray, f.node, f.span);
      next.index = f.index + 1;
      next.items = std::move(f.items);
      return eval_next(expr);
    }
    case FrameKind::KSet: {
      const auto& elems = *static_cast<const List<Expr>*>(f.node);
      if (f.index > 0) {
        QUARN_POP(v, f.kind);
        f.items.push_back(std::move(v));
      }
      // The elements are handed over in source order, duplicates included; making them a set is
      // left to `builtin_set_of`.
      if (f.index == elems.size()) QUARN_PUSH_RESULT(value::builtin_set_of(f.items, f.span));
      Frame& next = push(FrameKind::KSet, f.node, f.span);
      next.index = f.index + 1;
      next.items = std::move(f.items);
      return eval_next(elems[f.index]);
    }
    case FrameKind::KMapValue: {
      const auto& entries = *static_cast<const List<MapEntry>*>(f.node);
      // Map literals alternate between two frame kinds: `KMapKey` receives a key, then `KMapValue`
      // with `flag` set receives its value. `items` holds them flat as key, value, key, value, and
      // `index` advances only when a pair is complete. The very first visit has no flag and so
      // pops nothing.
      if (f.flag) {  // a key is pending: its value has just been evaluated
        QUARN_POP(v, f.kind);
        f.items.push_back(std::move(f.value));
        f.items.push_back(std::move(v));
        ++f.index;
      }
      if (f.index == entries.size()) {
        std::vector<std::pair<Value, Value>> pairs;
        pairs.reserve(f.items.size() / 2);
        // Items are taken two at a time: i = 0 pairs items 0 and 1, i = 2 pairs items 2 and 3.
        for (size_t i = 0; i + 1 < f.items.size(); i += 2)
          pairs.emplace_back(std::move(f.items[i]), std::move(f.items[i + 1]));
        QUARN_PUSH_RESULT(value::builtin_map_of(std::move(pairs), f.span));
      }
      Frame& next = push(FrameKind::KMapKey, f.node, f.span);
      next.index = f.index;
      next.items = std::move(f.items);
      return eval_next(entries[f.index].key);
    }
    case FrameKind::KMapKey: {
      QUARN_POP(key, f.kind);
      const auto& entries = *static_cast<const List<MapEntry>*>(f.node);
      Frame& next = push(FrameKind::KMapValue, f.node, f.span);
      next.index = f.index;
      next.flag = true;
      next.value = std::move(key);
      next.items = std::move(f.items);
      return eval_next(entries[f.index].value);
    }
    case FrameKind::KRecordUpdateBase: {
      QUARN_POP(base, f.kind);
      // The base is checked before any field is evaluated, so an unsuitable one stops the run
      // before the fields can have an effect.
      auto checked = value::record_update_base(base, f.span);
      if (!checked) return unexpected(std::move(checked).error());
      Frame& next = push(FrameKind::KRecord, f.node, f.span);
      next.flag = true;
      next.value = std::move(base);
      return {};
    }
    case FrameKind::KRecord: {
      const auto& inits = *static_cast<const List<FieldInit>*>(f.node);
      if (f.index > 0) {
        QUARN_POP(v, f.kind);
        f.items.push_back(std::move(v));
      }
      // By now `items[i]` is the value for `inits[i]`, so names and values are joined by position.
      // `flag` separates an update, which merges the fields into the base held in `f.value`, from
      // a plain literal.
      if (f.index == inits.size()) {
        if (f.flag) {
          std::vector<std::pair<value::Text, Value>> fields;
          for (size_t i = 0; i < inits.size(); ++i)
            fields.emplace_back(value::Text(text(inits[i].name.span)), std::move(f.items[i]));
          QUARN_PUSH_RESULT(value::record_update_merge(value::RecordBase(std::move(f.value)), std::move(fields), f.span));
        }
        std::vector<value::Field> fields;
        for (size_t i = 0; i < inits.size(); ++i)
          fields.push_back(value::Field{value::Text(text(inits[i].name.span)), std::move(f.items[i])});
        values_.push_back(Value::record(std::move(fields)));
        return {};
      }
      Frame& next = push(FrameKind::KRecord, f.node, f.span);
      next.index = f.index + 1;
      next.flag = f.flag;
      next.value = std::move(f.value);
      next.items = std::move(f.items);
      return eval_next(inits[f.index].value);
    }
    case FrameKind::KInterp: {
      QUARN_POP(v, f.kind);
      // The text built so far travels in the frame as a string value. The hole's rendering is
      // appended to it, and `continue_interp` goes on from part `index`.
      std::string so_far(f.value.as_str());
      value::render_append(so_far, v);
      return continue_interp(*static_cast<const StringLit*>(f.node), f.index, std::move(so_far));
    }
    case FrameKind::KTemplate: {
      QUARN_POP(v, f.kind);
      f.items.push_back(std::move(v));
      return continue_template(*static_cast<const StringLit*>(f.node), f.index, std::move(f));
    }
    case FrameKind::KCompClause: {
      const auto& x = *static_cast<const ExprKind::Comprehension*>(f.node);
      // When every clause has been passed, the body runs for the current bindings. For `x * 2`
      // over `x in xs` with `if x > 1`, index 0 starts the loop, index 1 tests the condition and
      // index 2 is the body.
      if (f.index == x.clauses.size()) {
        if (const auto* elem = x.body.get_if<CompBody::Elem>()) {
          push(FrameKind::KCompBody);
          push_eval(*elem->value);
        } else {
          const auto& entry = x.body.get<CompBody::Entry>();
          push(FrameKind::KCompKey, entry.value.get());
          push_eval(*entry.key);
        }
        return {};
      }
      const CompClause& clause = x.clauses[f.index];
      if (const auto* c = clause.get_if<CompClause::For>()) {
        push(FrameKind::KCompForIter, f.node, f.span).index = f.index;
        push_eval(*c->iter);
      } else {
        push(FrameKind::KCompIf, f.node, f.span).index = f.index;
        push_eval(*clause.get<CompClause::If>().value);
      }
      return {};
    }
    case FrameKind::KCompForIter: {
      QUARN_POP(iterable, f.kind);
      // `index` keeps the number of the `for` clause and not the position in the loop, because
      // each element has to continue with the clause after this one.
      Frame next{FrameKind::KCompForNext, false, 0, f.index, f.node, f.span, {}, {}, {}, {}, {}};
      if (iterable.is(value::ValueTag::Range)) {
        // Ranges are walked lazily: the same elements in constant memory.
        next.walk = std::make_unique<value::RangeWalk>(iterable.as_range());
      } else {
        // Anything but a range is listed in full before the first element is visited, and the
        // frame owns that list.
        auto items = value::for_items(iterable, f.span);
        if (!items) return unexpected(std::move(items).error());
        next.items = std::move(*items);
      }
      frames_.push_back(std::move(next));
      return {};
    }
    case FrameKind::KCompForNext: {
      const auto& x = *static_cast<const ExprKind::Comprehension*>(f.node);
      Value element;
      if (f.walk) {
        std::optional<int64_t> n = f.walk->next();
        // Returning without pushing ends this loop. What lies below then resumes: the scope exit
        // of an enclosing clause's element, or `KCompFinish`.
        if (!n) return {};
        element = Value::from_int(*n);
      } else {
        // `op` counts nothing here; the position lives in the value slot.
        size_t pos = f.value.is(value::ValueTag::Int) ? static_cast<size_t>(f.value.as_int()) : 0;
        if (pos >= f.items.size()) return {};
        element = f.items[pos];
        f.value = Value::from_int(static_cast<int64_t>(pos + 1));
      }
      const auto& clause = x.clauses[f.index].get<CompClause::For>();
      Bindings out;
      if (const auto* b = clause.pattern.kind.get_if<PatternKind::Binding>()) {
        out.emplace_back(span_name(clause.pattern.id, b->value.span), std::move(element));
      } else {
        auto m = match_pattern(clause.pattern, element, out, f.span);
        if (!m) return unexpected(std::move(m).error());
        if (!*m) return unexpected(fault(GUARD_TYPE, "`for` pattern did not match an element", f.span));
      }
      // These are copied first because `f` is moved onto the stack just below.
      uint32_t clause_index = f.index;
      const void* node = f.node;
      Span span = f.span;
      // The loop frame goes back first, then the scope exit, then the next clause. They run in
      // reverse: the rest of the comprehension for this element, the return to the outer scope,
      // and only then the next element.
      frames_.push_back(std::move(f));
      push(FrameKind::KExitScope).scope = env_;
      enter_child_scope();
      for (auto& [name, value] : out) bind(name, std::move(value));
      push(FrameKind::KCompClause, node, span).index = clause_index + 1;
      return {};
    }
    case FrameKind::KCompIf: {
      QUARN_POP(c, f.kind);
      auto yes = value::condition_bool(c, "if", f.span);
      if (!yes) return unexpected(std::move(yes).error());
      // On a false condition nothing is pushed, so the element adds nothing and the frame below
      // carries on.
      if (*yes) push(FrameKind::KCompClause, f.node, f.span).index = f.index + 1;
      return {};
    }
    case FrameKind::KCompKey: {
      QUARN_POP(key, f.kind);
      // In a map comprehension the key is evaluated before the value and waits in this frame
      // meanwhile. `flag` tells `KCompBody` that there is a key to store as well.
      Frame& body = push(FrameKind::KCompBody);
      body.flag = true;
      body.value = std::move(key);
      return eval_next(*static_cast<const Expr*>(f.node));
    }
    case FrameKind::KCompBody: {
      QUARN_POP(v, f.kind);
      if (comp_accums_.empty()) return internal_fail("no comprehension accumulator for `comprehension body value`");
      // The key goes in just before its value, giving the flat key, value order that `KCompFinish`
      // splits into pairs.
      if (f.flag) comp_accums_.back().array_push(std::move(f.value));
      comp_accums_.back().array_push(std::move(v));
      return {};
    }
    case FrameKind::KCompFinish: {
      if (comp_accums_.empty()) return internal_fail("no comprehension accumulator at the end of a comprehension");
      Value built = std::move(comp_accums_.back());
      comp_accums_.pop_back();
      const CompKind kind = static_cast<const ExprKind::Comprehension*>(f.node)->kind;
      // The accumulator is already an array, so this kind needs no conversion; the others rebuild
      // it below.
      if (kind == CompKind::Array) {
        values_.push_back(std::move(built));
        return {};
      }
      std::vector<Value> acc = std::move(built.as_array());
      switch (kind) {
        case CompKind::Array: break;
        case CompKind::Set: QUARN_PUSH_RESULT(value::builtin_set_of(acc, f.span));
        case CompKind::Map: {
          std::vector<std::pair<Value, Value>> pairs;
          for (size_t i = 0; i + 1 < acc.size(); i += 2) pairs.emplace_back(std::move(acc[i]), std::move(acc[i + 1]));
          QUARN_PUSH_RESULT(value::builtin_map_of(std::move(pairs), f.span));
        }
      }
      return internal_fail("unknown comprehension kind");
    }
    case FrameKind::KCallArgs:
    case FrameKind::KMethodCall:
    case FrameKind::KEnumCtor:
    case FrameKind::KNewtypeCtor:
    case FrameKind::KCtor: return finish_call(f);
    case FrameKind::KCallReturn:
      if (drain_first(f)) return {};
      return finish_call_return(f);
    case FrameKind::KUsing: return step_using(f);
    case FrameKind::KDrain: return step_drain();
    case FrameKind::KDeferMark: return step_defer_mark();
    case FrameKind::KCompiled: return resume_compiled(f);
    case FrameKind::KConcurrent: return begin_pass(f);
    case FrameKind::KArrayHof:
    case FrameKind::KReduce:
    case FrameKind::KSortBy:
    case FrameKind::KSortInPlace:
    case FrameKind::KRetain:
    case FrameKind::KMapValues:
    case FrameKind::KMapUpdate: return step_callback(f);
    case FrameKind::KOkOrElse:
    case FrameKind::KOptionMap:
    case FrameKind::KResultMap: {
      QUARN_POP(v, f.kind);
      values_.push_back(f.kind == FrameKind::KOkOrElse    ? Value::err(std::move(v))
                        : f.kind == FrameKind::KOptionMap ? Value::some(std::move(v))
                                                          : Value::ok(std::move(v)));
      return {};
    }
    case FrameKind::KReturn:
    case FrameKind::KBreak: {
      QUARN_POP(v, f.kind);
      Frame& u = push(FrameKind::KUnwind, f.node, f.span);
      // The value moves off `values_` into the unwinding frame, so it no longer depends on what
      // else is dropped from that stack on the way out. For a `break` the node carries the label
      // along.
      u.op = f.kind == FrameKind::KReturn ? 0 : 1;
      u.value = std::move(v);
      return {};
    }
    case FrameKind::KUnwind: return step_unwind(f);
    case FrameKind::KPipe: {
      QUARN_POP(lhs, f.kind);
      const auto& x = *static_cast<const ExprKind::Pipe*>(f.node);
      if (const auto* field = x.rhs.get_if<PipeRhs::Field>())
        QUARN_PUSH_RESULT(member_access(lhs, text(field->value.span), f.span, nullptr));
      const Expr& stage = *x.rhs.get<PipeRhs::Expr>().value;
      const auto* call = stage.kind.get_if<ExprKind::Call>();
      if (!call) {
        // A stage that is not a call must evaluate to something callable. The left value waits in
        // the frame and becomes its single argument in `KPipeApply`.
        push(FrameKind::KPipeApply, nullptr, f.span).value = std::move(lhs);
        return eval_next(stage);
      }
      // `_` anywhere in the arguments (not inside a nested pipe's stage)
      // stands for the left value; in the callee it has no meaning.
      if (contains_placeholder(*call->callee))
        return unexpected(fault(GUARD_TYPE, "a placeholder `_` is valid only in a pipeline stage's argument list (§11)",
                                call->callee->span));
      if (call_args_contain_placeholder(std::span<const CallArg>(call->args.data(), call->args.size()))) {
        // The scope exit is pushed before the call is scheduled, so `_` stays bound while the
        // arguments are evaluated and the outer scope returns afterwards.
        push(FrameKind::KExitScope).scope = env_;
        enter_child_scope();
        bind(intern("_"), std::move(lhs));
        return schedule_call(stage);
      }
      // Without a placeholder the left value is not bound to any name but handed to the call
      // itself as an extra argument.
      return schedule_call(stage, std::move(lhs));
    }
    case FrameKind::KPipeApply: {
      QUARN_POP(callee, f.kind);
      std::vector<Value> args;
      args.push_back(std::move(f.value));
      return apply_value(std::move(callee), std::move(args), nullptr, f.span);
    }
    case FrameKind::KTry: {
      QUARN_POP(v, f.kind);
      auto d = value::try_value(std::move(v), f.span);
      if (!d) return unexpected(std::move(d).error());
      if (d->kind == value::TryDecision::Kind::Continue) {
        values_.push_back(std::move(d->value));
        return {};
      }
      // Any decision other than to continue leaves the function exactly as a `return` would, with
      // unwind code 0 and the decided value as the result.
      Frame& u = push(FrameKind::KUnwind, nullptr, f.span);
      u.op = 0;
      u.value = std::move(d->value);
      return {};
    }
    case FrameKind::KCompose: {
      // The right-hand function was evaluated last and is on top, so it is popped first; reversing
      // the two pops would reverse the composition.
      QUARN_POP(g, f.kind);
      QUARN_POP(fn, f.kind);
      values_.push_back(Value::composed(std::move(fn), std::move(g)));
      return {};
    }
    case FrameKind::KComposeAfter: {
      // The first function of a composition has returned `mid`. The frame has kept the second one
      // in `value` and now calls it with that result.
      QUARN_POP(mid, f.kind);
      std::vector<Value> args;
      args.push_back(std::move(mid));
      return apply_value(std::move(f.value), std::move(args), nullptr, f.span);
    }
    case FrameKind::KAssign: return step_assign(f);
    case FrameKind::KRecordPathAssign: return step_record_path_assign(f);
    case FrameKind::KCellPathIndex: return step_cell_path_index(f);
    case FrameKind::KCellAssign: return step_cell_assign(f);
    case FrameKind::KNominalRecord: return step_nominal_record(f);
    case FrameKind::KNominalSpread: return step_nominal_spread(f);
    case FrameKind::KDefaultExit:
      // The depth can already be 0, since a run that fails resets it, and it must not go below
      // that.
      if (default_depth_ > 0) --default_depth_;
      return {};
    // Side tables such as `names` and `literals` are reached through `code_` and indexed by node
    // ids of that module. The caller's module must be back in place before its own nodes are
    // evaluated again. The cast is needed because a frame's node is a const pointer.
    case FrameKind::KRestoreSource: code_ = static_cast<ModuleCode*>(const_cast<void*>(f.node)); return {};
    case FrameKind::KRestoreEnv: env_ = std::move(f.scope); return {};
    case FrameKind::KJsonTypedDecode: return finish_typed_json(f);
    case FrameKind::KOptionalCall: return step_optional_call(f);
    case FrameKind::KProtocolCall: return step_protocol_call(f);
    case FrameKind::KOptionalCallResult: {
      QUARN_POP(v, f.kind);
      values_.push_back(value::wrap_optional(std::move(v)));
      return {};
    }
    case FrameKind::KWhileCond: return step_while_cond(f);
    case FrameKind::KWhileNext: {
      const auto& x = *static_cast<const StmtKind::While*>(f.node);
      // The condition is evaluated afresh before each round, and its value goes to `KWhileCond`,
      // which decides whether there is another.
      return then_eval(FrameKind::KWhileCond, f.node, f.span, x.cond);
    }
    case FrameKind::KLoop: return enter_loop_body(*static_cast<const ExprKind::Loop*>(f.node), f.span);
    case FrameKind::KForStart: return step_for_start(f);
    case FrameKind::KForNext: return step_for_next(f);
    case FrameKind::KForBody: return step_for_body(f);
    default: break;
  }
  // Reached only by a kind that has no case above. It ends the run as an internal error that gives
  // the kind's number, since skipping the frame would leave the value stack out of step with the
  // frames below.
  return internal_fail(str_cat({"frame kind ", std::to_string(static_cast<int>(f.kind)), " was pushed but is not built"}));
}

}  // namespace quarn::interp
