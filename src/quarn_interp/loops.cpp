// Statements that repeat, assign or leave early: `while`, `for` (ranges
// walked lazily, other iterables snapshotted), labelled `loop`, assignment to
// a name, and the unwinding that `return`, `break` and `continue` start.
// Every iteration runs in a fresh scope; the loop frames stay below the
// iteration and are the landmarks unwinding stops at. Unwinding happens in
// one step and never crosses a call with `break` or `continue`.
#include <string>
#include <string_view>
#include <utility>

#include "quarn_diag/str_cat.h"
#include "quarn_interp/machine.h"
#include "quarn_value/arith.h"

namespace quarn::interp {

using namespace syntax;
using diag::str_cat;
using value::codes::GUARD_IMMUTABLE;
using value::codes::GUARD_TYPE;
using value::codes::GUARD_UNBOUND;
using value::fault;
using value::unexpected;

RtError immutable_fault(std::string_view name, Span span) {
  return fault(GUARD_IMMUTABLE, str_cat({"`", name, "` is not `let mut` and cannot be assigned"}), span);
}

namespace {

enum UnwindKind : uint8_t { kReturn = 0, kBreak = 1, kContinue = 2 };


}  // namespace

Binding* Machine::lookup_mut(NameId name) {
  for (Scope* s = env_.get(); s; s = s->parent.get())
    for (Binding& b : s->vars)
      if (b.name == name) return &b;
  return nullptr;
}

// ---------------------------------------------------------------- assignment

Step Machine::exec_assign(const StmtKind::Assign& x, Span span) {
  if (!x.target.kind.is<ExprKind::Ident>()) return schedule_path_assign(x, span);
  NameId name = ident_name(x.target);
  Value current;
  if (x.op != AssignOp::Assign) {
    const Binding* b = lookup(name);
    if (!b) return unexpected(unbound_read(name, span));
    if (x.op == AssignOp::Coalesce) {
      if (!b->mutable_) return unexpected(immutable_fault(name_text(name), span));
      if (!b->value.is(value::ValueTag::Null) && !b->value.is(value::ValueTag::None)) return {};
    } else {
      // The left operand is the value before the right side runs.
      current = b->value;
    }
  }
  // A value with no effect is stored at once, without a frame.
  if (Value v; !exact() && is_pure(x.value) && try_pure(x.value, v))
    return store_assign(name, x.op, std::move(current), std::move(v), span);
  return then_eval(Frame{FrameKind::KAssign, false, 0, name, &x, span, std::move(current), {}, {}, {}, {}}, x.value);
}

bool Machine::exec_at_once(const Stmt& s, Step& r) {
  if (const auto* x = s.kind.get_if<StmtKind::Assign>()) {
    if (!x->target.kind.is<ExprKind::Ident>() || x->op == AssignOp::Coalesce) return false;
    NameId name = ident_name(x->target);
    Value current;
    if (x->op != AssignOp::Assign) {
      const Binding* b = lookup(name);
      if (!b) return false;  // the frames report it
      current = b->value;
    }
    Value v;
    if (!is_pure(x->value) || !try_pure(x->value, v)) return false;
    r = store_assign(name, x->op, std::move(current), std::move(v), s.span);
    return true;
  }
  if (const auto* x = s.kind.get_if<StmtKind::Let>()) {
    const auto* b = x->pattern.kind.get_if<PatternKind::Binding>();
    Value v;
    if (!b || !is_pure(x->value) || !try_pure(x->value, v)) return false;
    r = bind_checked(span_name(x->pattern.id, b->value.span), std::move(v), x->mutable_, s.span);
    return true;
  }
  return false;
}

Step Machine::step_assign(Frame& f) {
  auto popped = pop(f.kind);
  if (!popped) return unexpected(std::move(popped).error());
  const auto& x = *static_cast<const StmtKind::Assign*>(f.node);
  return store_assign(f.index, x.op, std::move(f.value), std::move(*popped), f.span);
}

Step Machine::store_assign(NameId name, AssignOp op, Value current, Value v, Span span) {
  Binding* b = lookup_mut(name);
  if (!b) return unexpected(unbound_read(name, span));
  if (std::optional<BinaryOp> binary = compound_op(op)) {
    Value r;
    if (value::numeric_binary(*binary, current, v, r)) {
      v = r;
    } else {
      auto full = value::binary_value(*binary, std::move(current), std::move(v), span);
      if (!full) return unexpected(std::move(full).error());
      v = std::move(*full);
    }
  }
  if (!b->mutable_) return unexpected(immutable_fault(name_text(name), span));
  b->value = std::move(v);
  return {};
}

// ---------------------------------------------------------------- loops

void Machine::enter_iteration_scope(const Block& body) {
  // A body that binds nothing could not tell its scope from the enclosing one.
  if (!exact() && declares_nothing(body)) return;
  push(FrameKind::KExitScope).scope = env_;
  enter_child_scope();
}

Step Machine::start_while(const StmtKind::While& x, Span span) { return then_eval(FrameKind::KWhileCond, &x, span, x.cond); }

Step Machine::step_while_cond(Frame& f) {
  auto c = pop(f.kind);
  if (!c) return unexpected(std::move(c).error());
  auto yes = value::condition_bool(*c, "while", f.span);
  if (!yes) return unexpected(std::move(yes).error());
  if (!*yes) return {};
  const auto& x = *static_cast<const StmtKind::While*>(f.node);
  if (!exact() && !x.body->tail && declares_nothing(*x.body)) return run_while_inline(x, f.span);
  push(FrameKind::KWhileNext, f.node, f.span).index = static_cast<uint32_t>(values_.size());
  enter_iteration_scope(*x.body);
  push(FrameKind::KDiscard);
  push(FrameKind::KBlock, x.body.get());
  return {};
}

// A body that binds nothing and has no value runs in the enclosing scope,
// so while each of its statements finishes within the step and the
// condition is ready at once, the iterations follow one another here with
// no frame resumed. The frames an iteration would have are pushed all the
// same and dropped once it finishes, so a statement that leaves work
// pending (a call, an unwinding `break`) finds them as usual and the loop
// goes on through them. Each iteration counts as a step, so a step cap
// still ends a loop that never stops.
Step Machine::run_while_inline(const StmtKind::While& x, Span span) {
  const Block& body = *x.body;
  for (;;) {
    push(FrameKind::KWhileNext, &x, span).index = static_cast<uint32_t>(values_.size());
    const size_t iteration = frames_.size();
    push(FrameKind::KDiscard);
    bool done = false;
    if (Step r = run_statements(body, 0, done); !r || !done) return r;
    if (frames_.size() != iteration + 1) return internal_fail("a `while` iteration lost its frames");
    frames_.pop_back();  // the KDiscard of the unit value the body would have left
    ++steps_;
    if (limits_.step_cap && steps_ >= *limits_.step_cap) return {};  // KWhileNext goes on
    Value c;
    if (!is_pure(x.cond) || !try_pure(x.cond, c)) return {};
    frames_.pop_back();  // this KWhileNext: the condition is ready
    auto yes = value::condition_bool(c, "while", span);
    if (!yes) return unexpected(std::move(yes).error());
    if (!*yes) return {};
  }
}

Step Machine::enter_loop_body(const ExprKind::Loop& x, Span span) {
  push(FrameKind::KLoop, &x, span).index = static_cast<uint32_t>(values_.size());
  enter_iteration_scope(*x.body);
  push(FrameKind::KDiscard);
  push(FrameKind::KBlock, x.body.get());
  return {};
}

Step Machine::step_for_start(Frame& f) {
  auto iterable = pop(f.kind);
  if (!iterable) return unexpected(std::move(iterable).error());
  Frame next{FrameKind::KForNext, f.flag, 0, 0, f.node, f.span, Value::from_int(0), {}, {}, {}, {}};
  if (iterable->is(value::ValueTag::Range)) {
    // A range is walked lazily: a huge range that breaks early costs nothing.
    next.walk = std::make_unique<value::RangeWalk>(iterable->as_range());
  } else {
    auto items = value::for_items(*iterable, f.span);
    if (!items) return unexpected(std::move(items).error());
    next.items = std::move(*items);
  }
  // A `for` statement's value is dropped at once, so it collects nothing,
  // unless it is the program's last word (`op` set).
  if (!f.flag || f.op) next.extra = std::make_unique<FrameExtra>();
  frames_.push_back(std::move(next));
  return {};
}

// Outside `concurrent` arms, an iteration whose body finishes within the
// step is followed by the next one here: its frames are pushed as usual,
// the body runs at once, and the frames are taken back once it is done. A
// body that leaves work pending (a call, `break`, a deferred action) goes on
// through the frames. Each iteration counts as a step, so a step cap still
// ends a loop over a huge range.
Step Machine::step_for_next(Frame& f) {
  const auto& x = *static_cast<const ExprKind::For*>(f.node);
  // The scope of a finished iteration that nothing else holds (no closure
  // captured it, no action is pending in it) serves the next one, emptied.
  ScopeRef spare;
  for (;;) {
    Value element;
    bool more = true;
    if (f.walk) {
      std::optional<int64_t> n = f.walk->next();
      if (n) element = Value::from_int(*n);
      else more = false;
    } else {
      size_t pos = static_cast<size_t>(f.value.as_int());
      if (pos < f.items.size()) {
        element = f.items[pos];
        f.value = Value::from_int(static_cast<int64_t>(pos + 1));
      } else {
        more = false;
      }
    }
    if (!more) {
      values_.push_back(f.extra ? Value::array(std::move(f.extra->collected)) : Value::unit());
      return {};
    }
    Bindings out;
    const auto* binding = x.pattern.kind.get_if<PatternKind::Binding>();
    if (!binding) {
      auto m = match_pattern(x.pattern, element, out, f.span);
      if (!m) return unexpected(std::move(m).error());
      if (!*m) return unexpected(fault(GUARD_TYPE, "`for` pattern did not match an element", f.span));
    }
    f.kind = FrameKind::KForBody;
    f.index = static_cast<uint32_t>(values_.size());
    frames_.push_back(std::move(f));
    push(FrameKind::KExitScope).scope = env_;
    if (spare) {
      env_ = std::move(spare);
      env_->repeats = false;
    } else {
      enter_child_scope();
    }
    if (binding) bind(span_name(x.pattern.id, binding->value.span), std::move(element));
    for (auto& [name, value] : out) bind(name, std::move(value));
    if (exact()) {
      push(FrameKind::KBlock, x.body.get());
      return {};
    }
    const size_t landmark = frames_.size();
    Frame block{FrameKind::KBlock, false, 0, 0, x.body.get(), {}, {}, {}, {}, {}, {}};
    if (Step r = step(block); !r) return r;
    if (frames_.size() != landmark) return {};
    // The body is done: leave its scope, then take its value as KForBody would.
    Frame exit = std::move(frames_.back());
    frames_.pop_back();
    if (drain_first(exit)) return {};
    if (env_->refs == 1 && !env_->aliases && env_->defers.empty()) {
      spare = std::move(env_);
      spare->clear_bindings();
    }
    env_ = std::move(exit.scope);
    if (frames_.empty() || frames_.back().kind != FrameKind::KForBody || values_.empty())
      return internal_fail("a `for` iteration lost its frames");
    f = std::move(frames_.back());
    frames_.pop_back();
    if (f.extra) f.extra->collected.push_back(std::move(values_.back()));
    values_.pop_back();
    f.kind = FrameKind::KForNext;
    ++steps_;
    if (limits_.step_cap && steps_ >= *limits_.step_cap) {
      frames_.push_back(std::move(f));
      return {};
    }
  }
}

Step Machine::step_for_body(Frame& f) {
  auto v = pop(f.kind);
  if (!v) return unexpected(std::move(v).error());
  if (f.extra) f.extra->collected.push_back(std::move(*v));
  f.kind = FrameKind::KForNext;
  if (!exact()) return step_for_next(f);  // the next element, within this step
  frames_.push_back(std::move(f));
  return {};
}

// ---------------------------------------------------------------- unwinding

Step Machine::step_unwind(Frame& action) {
  const auto* label_ident = static_cast<const Ident*>(action.node);
  auto label_of = [&](const Ident& id) {
    std::string_view t = text(id.span);
    if (!t.empty() && t.front() == '\'') t.remove_prefix(1);
    return t;
  };
  std::string_view label = label_ident ? label_of(*label_ident) : std::string_view();
  const bool labelled = label_ident != nullptr;
  const auto kind = static_cast<UnwindKind>(action.op);
  while (!frames_.empty()) {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    switch (f.kind) {
      case FrameKind::KExitScope:
        if (drain_while_unwinding(action, f)) return {};
        env_ = std::move(f.scope);
        break;
      case FrameKind::KRestoreEnv: env_ = std::move(f.scope); break;
      case FrameKind::KRestoreSource: code_ = static_cast<ModuleCode*>(const_cast<void*>(f.node)); break;
      case FrameKind::KDefaultExit:
        if (default_depth_ > 0) --default_depth_;
        break;
      case FrameKind::KDeferMark:
        // A deferred expression's own frames end here: nothing below is a
        // target.
        frames_.push_back(std::move(f));
        goto no_target;
      case FrameKind::KCompFinish:
        if (!comp_accums_.empty()) comp_accums_.pop_back();
        break;
      case FrameKind::KWhileNext:
        if (kind == kReturn || labelled) break;
        values_.resize(f.index);
        if (kind == kContinue)
          return then_eval(FrameKind::KWhileCond, f.node, f.span, static_cast<const StmtKind::While*>(f.node)->cond);
        return {};
      case FrameKind::KLoop: {
        if (kind == kReturn) break;
        const auto& x = *static_cast<const ExprKind::Loop*>(f.node);
        if (labelled && (!x.label || label_of(*x.label) != label)) break;
        values_.resize(f.index);
        if (kind == kContinue) return enter_loop_body(x, f.span);
        values_.push_back(std::move(action.value));
        return {};
      }
      case FrameKind::KForBody:
        if (kind == kReturn || labelled) break;
        if (!f.flag)
          return unexpected(
              fault(GUARD_TYPE, "`break`/`continue` cannot target a value-collecting `for` (§5)", action.span));
        values_.resize(f.index);
        if (kind == kBreak) {
          values_.push_back(f.extra ? Value::array(std::move(f.extra->collected)) : Value::unit());
          return {};
        }
        f.kind = FrameKind::KForNext;
        frames_.push_back(std::move(f));
        return {};
      case FrameKind::KCallReturn:
        if (drain_while_unwinding(action, f)) return {};
        if (kind != kReturn)
          return unexpected(fault(GUARD_TYPE, "`break`/`continue` cannot cross a function boundary", action.span));
        values_.resize(f.index);
        values_.push_back(std::move(action.value));
        return finish_call_return(f);
      default: break;
    }
  }
no_target:
  if (kind == kReturn) return unexpected(fault(GUARD_TYPE, "`return` outside a function", action.span));
  if (labelled)
    return unexpected(fault(GUARD_TYPE, str_cat({"no loop labeled `'", label, "` in scope"}), action.span));
  return unexpected(fault(GUARD_TYPE, kind == kBreak ? "`break` outside a loop" : "`continue` outside a loop",
                          action.span));
}

}  // namespace quarn::interp
