// Deferred actions: `defer` registers an expression and `using` the close of
// the resource it binds; leaving a scope runs them last-registered first,
// whether the scope ends normally or `return`, `break`, `continue` or `?`
// leave it. A stop never leaves a scope this way: it ends the run with the
// actions unrun.
//
// Draining is a KDrain frame that takes one action per resumption. A
// deferred expression runs on the machine's own stacks above a KDeferMark
// landmark: its frames and values sit above the mark, unwinding never passes
// it, and a stop inside it is reported to the host and cut back to it, so an
// action that calls functions with deferred actions of their own nests on
// the heap, never on the native stack. Whatever the action does, the value
// or unwinding in flight below the mark is left as it was.
#include <string>
#include <utility>

#include "quarn_diag/str_cat.h"
#include "quarn_interp/machine.h"
#include "quarn_value/file_methods.h"
#include "quarn_value/render.h"

namespace quarn::interp {

using namespace syntax;
using diag::str_cat;
using value::fault;
using value::unexpected;

Step Machine::exec_defer(const Expr& e) {
  env_->defers.push_back(DeferredAction{&e, Value(), e.span});
  return {};
}

Step Machine::exec_using(const StmtKind::Using& x, Span span) {
  Frame& f = push(FrameKind::KUsing, &x, span);
  f.scope = env_;
  return eval_next(x.value);
}

Step Machine::step_using(Frame& f) {
  auto popped = pop(f.kind);
  if (!popped) return unexpected(std::move(popped).error());
  Value resource = std::move(*popped);
  if (!resource.is(value::ValueTag::Resource))
    return unexpected(
        fault(value::codes::GUARD_TYPE, str_cat({"`using` expects a `File`, found `", resource.kind(), "`"}), f.span));
  const auto& x = *static_cast<const StmtKind::Using*>(f.node);
  // The body runs directly in the `using` scope, whose first action closes
  // the resource: after the body's own deferred actions.
  env_ = ScopeRef::make(f.scope);
  bind(span_name(kNoNode, x.name.span), resource);
  env_->defers.push_back(DeferredAction{nullptr, std::move(resource), f.span});
  push(FrameKind::KDiscard);
  push(FrameKind::KExitScope).scope = std::move(f.scope);
  push(FrameKind::KBlock, x.body.get());
  return {};
}

Step Machine::exit_scope(Frame& f) {
  if (drain_first(f)) return {};
  env_ = std::move(f.scope);
  return {};
}

bool Machine::drain_first(Frame& resume) {
  if (env_->defers.empty()) return false;
  resume.flag = true;  // a continuation, not a step of its own
  frames_.push_back(std::move(resume));
  push(FrameKind::KDrain);
  return true;
}

bool Machine::drain_while_unwinding(Frame& action, Frame& popped) {
  if (env_->defers.empty()) return false;
  frames_.push_back(std::move(popped));  // met again once the scope is drained
  action.flag = true;
  frames_.push_back(std::move(action));
  push(FrameKind::KDrain);
  return true;
}

Step Machine::step_drain() {
  std::vector<DeferredAction>& defers = env_->defers;
  if (defers.empty()) return {};
  DeferredAction action = std::move(defers.back());
  defers.pop_back();
  push(FrameKind::KDrain);
  if (!action.expr) {
    auto closed = value::call_resource_method(*host_, std::move(action.resource), "close", {}, action.span, action.span);
    if (!closed) host_->defer_error(str_cat({closed.error().code.text, ": ", closed.error().message}));
    return {};
  }
  marks_.push_back(
      DeferMark{frames_.size(), values_.size(), comp_accums_.size(), type_params_.size(), acts_.size(), regs_top(),
                depth_, code_, env_});
  push(FrameKind::KDeferMark);
  return eval_next(*action.expr);
}

std::optional<Value> Machine::leave_defer_mark() {
  DeferMark mark = std::move(marks_.back());
  marks_.pop_back();
  std::optional<Value> result;
  if (values_.size() > mark.values) result = std::move(values_.back());
  frames_.resize(mark.frames);  // nothing above the landmark, nor the landmark itself
  values_.resize(mark.values);
  comp_accums_.resize(mark.accums);
  // A call cut short inside the action never popped its type parameters.
  type_params_.resize(mark.type_params);
  // So did the compiled activations it started.
  cut_compiled(mark.activations, mark.registers);
  depth_ = mark.depth;
  code_ = mark.code;
  env_ = std::move(mark.scope);
  return result;
}

Step Machine::step_defer_mark() {
  if (marks_.empty()) return internal_fail("a deferred expression lost its landmark");
  std::optional<Value> result = leave_defer_mark();
  if (result && result->is(value::ValueTag::Err)) host_->defer_error(value::render(result->inner()));
  return {};
}

bool Machine::absorb_defer_stop(const RtError& e) {
  if (marks_.empty()) return false;
  leave_defer_mark();
  host_->defer_error(str_cat({e.code.text, ": ", e.message}));
  return true;
}

}  // namespace quarn::interp
