// Cleanup and loop control: `defer` registers an action on the innermost
// open defer stack, `using` closes its file through a stack of its own,
// `while` and `loop` give the scheduler a checkpoint every iteration, and
// `break` and `continue` drain the stacks opened inside the loop they leave.
// Deferred actions run at every exit that is not a fault.
#include <charconv>
#include <cstring>

#include "quarn_emit/emitter.h"
#include "quarn_emit/rust_text.h"

namespace quarn::emit {

using syntax::Expr;
using syntax::ExprKind;
using syntax::Stmt;
using syntax::StmtKind;

namespace {

// Gives a refusal without a span the span `span`, then passes it on.
template <class F>
Rope spanned(diag::Span span, F&& f) {
  try {
    return f();
  } catch (Stop& stop) {
    // A span set nearer the cause is kept, so nested calls report the innermost one. The catch is
    // by reference and the bare `throw` passes on the same object, so the span filled in here
    // travels with it.
    if (auto* err = std::get_if<EmitError>(&stop.failure); err && !err->span) err->span = span;
    throw;
  }
}

// Pops the loop frame (or the defer stack) pushed for a body, also when the
// body's emission fails.
struct LoopScope {
  FlowCtx& flow;
  LoopScope(FlowCtx& f, LoopFrame frame) : flow(f) {
    // The depth is the number of defer stacks open on entry, so the stacks from that index on are
    // those opened inside the loop. Both vectors grow and shrink together, because the index
    // `loop_frame` returns is used in both.
    flow.loop_depths.push_back(flow.defer_stacks.size());
    flow.loop_frames.push_back(std::move(frame));
  }
  ~LoopScope() {
    flow.loop_depths.pop_back();
    flow.loop_frames.pop_back();
  }
};

// While this lives, `name` is the innermost stack: `defer_stmt` takes it from `back()`, and a jump
// that drains past it includes it.
struct OpenStack {
  FlowCtx& flow;
  OpenStack(FlowCtx& f, std::string name) : flow(f) { flow.defer_stacks.push_back(std::move(name)); }
  ~OpenStack() { flow.defer_stacks.pop_back(); }
};

// The pointers refer into `b`, which must outlive the list.
std::vector<const Stmt*> stmt_list(const syntax::Block& b) {
  std::vector<const Stmt*> out;
  out.reserve(b.stmts.size());
  for (const Stmt& s : b.stmts) out.push_back(&s);
  return out;
}

}  // namespace

Rope Emitter::defer_stmt(const Stmt& s, const Expr& x, Scope& scope) {
  if (flow_.defer_stacks.empty()) internal_error("a `defer` outside any open defer stack");
  // A copy, because the name is used again after the action is emitted, and a push onto
  // `defer_stacks` in between could invalidate a reference.
  const std::string stack = flow_.defer_stacks.back();
  // The action's text goes into a closure, where a `return` or `?` would leave the closure and not
  // the function around the `defer`.
  if (expr_has_bare_return(x)) refuse("defer with an escaping return or `?`", s.span);
  std::vector<std::string_view> captures = lambda_captures(x, {}, scope);
  const BodyScope taken(*this);
  Scope& own = *taken;
  push_capture_locals(captures, scope, own);
  Nest n1(*this, s.span), n2(*this, s.span), n3(*this, s.span), n4(*this, s.span), n5(*this, s.span),
      n6(*this, s.span), n7(*this, s.span), n8(*this, s.span);
  Rope body;
  {
    IsolatedFlow isolated(flow_);
    // `in_loop` is false, so an unlabelled `break` in the action is refused even when the `defer`
    // stands in a loop.
    body = spanned(x.span, [&] { return expr_inner(x, own, false); });
  }
  ClosureParts parts;
  parts.captures = std::move(captures);
  parts.body = body;
  return arena_.cat("    defer_push(&", stack, ", ", closure_value(parts), ");\n");
}

Rope Emitter::using_stmt(const Stmt& s, const StmtKind::Using& u, Scope& scope, bool in_loop) {
  Arena& o = arena_;
  // The stack's and the result's names, spelt in place: a `using` is a
  // handful of fixed texts around two numbered names.
  char digits[24];
  // One number serves both names: with the counter at 4, they become `__defers_using5` and
  // `__using_ret5`. `to_chars` writes no terminator, so the length comes from the pointer it
  // returns.
  const std::string_view n(digits,
                           static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, ++flow_.next_stack_id).ptr - digits));
  constexpr std::string_view kStack = "__defers_using", kRet = "__using_ret";
  // Each buffer has room for its prefix and the whole digit buffer, so the copies below fit
  // whatever the number is.
  char stack_text[kStack.size() + sizeof digits], ret_text[kRet.size() + sizeof digits];
  std::memcpy(stack_text, kStack.data(), kStack.size());
  std::memcpy(stack_text + kStack.size(), n.data(), n.size());
  std::memcpy(ret_text, kRet.data(), kRet.size());
  std::memcpy(ret_text + kRet.size(), n.data(), n.size());
  const std::string_view stack(stack_text, kStack.size() + n.size()), ret(ret_text, kRet.size() + n.size());
  const std::string_view name = text(u.name.span);
  const Mangled m{name};
  const SpanText p(s.span);
  Nest outer(*this, s.span);
  // Emitted before the stack is opened and the name pushed: the value cannot see the new name, and
  // a jump inside it does not drain a stack that is not there yet.
  Rope v = spanned(u.value.span, [&] { return expr_inner(u.value, scope, in_loop); });
  // The type test comes before the close is registered, so a value that is not a `File` returns
  // the fault without `close` being called on it.
  Rope out = o.cat("    {\n    let ", stack, " = defer_stack();\n    let ", m, " = ", v, ";\n    if ", m,
                   ".kind() != \"File\" { return Err(fault(codes::GUARD_TYPE, format!(\"`using` expects a `File`, "
                   "found `{}`\", ",
                   m, ".kind()), ", p.view(), ")); }\n");
  Rope body;
  {
    // Open for the body only. A jump out of the body drains this stack by its own text; the normal
    // way out is drained by the `run_defers` written below.
    OpenStack open(flow_, std::string(stack));
    ClosureParts close;
    close.captures.emplace_back(name);
    close.body = o.cat("call_resource_method(&*cx.host(), ", m, ".clone(), \"close\", vec![], ", p.view(), ", ",
                       p.view(), ")?");
    // Registered ahead of the body's text, so that any exit from the body which drains the stack
    // finds the close on it.
    o.append(out, o.cat("    defer_push(&", stack, ", ", closure_value(close), ");\n"));
    Scope::Level level(scope);
    scope.push(name, Bind::Plain);
    body = block(*u.body, scope, in_loop);
  }
  // The body's value is held in `ret` so that the body has finished before the stack runs; it is
  // then discarded.
  return o.cat(out, "    let ", ret, " = ", body, ";\n    run_defers(&", stack, ", &cx).await?;\n    let _ = ", ret,
               ";\n    }\n");
}

Rope Emitter::while_stmt(const Stmt& s, const StmtKind::While& w, Scope& scope) {
  Arena& o = arena_;
  Nest loop(*this, s.span), body_block(*this, s.span);
  // Emitted before the loop's frame and scope level exist, and with `in_loop` false: the condition
  // sees none of the body's names, and an unlabelled `break` in it is refused even inside another
  // loop.
  Rope c = spanned(w.cond.span, [&] { return expr_inner(w.cond, scope, false); });
  Scope::Level level(scope);
  SeqText seq;
  {
    LoopScope frame(flow_, LoopFrame{});
    seq = stmt_seq(stmt_list(*w.body), w.body->tail ? &**w.body->tail : nullptr, scope, level.start(), true, false);
  }
  // The tail still has to run on each iteration for its effects, though its value is dropped.
  Rope discard = w.body->tail ? o.cat("let _ = ", seq.tail, "; ") : Rope{};
  return o.cat("    while condition_bool(&(", c, "), \"while\", ", SpanText(s.span).view(), ")? { checkpoint().await; ",
               seq.stmts, discard, " }\n");
}

Rope Emitter::loop_expr(const Expr& e, const ExprKind::Loop& l, Scope& scope) {
  Arena& o = arena_;
  std::optional<std::string> label;
  if (l.label) label = std::string(text(l.label->span));
  // The Rust label comes from a counter and not from the source, so nested loops with the same
  // source label stay distinct: a counter at 3 gives `'l3`.
  const std::string rust_label = "'l" + std::to_string(flow_.next_label++);
  Nest loop(*this, e.span);
  Scope::Level level(scope);
  SeqText seq;
  {
    // The flag is set even without a source label, since `break` must name the Rust label to hand
    // a value out of this expression.
    LoopScope frame(flow_, LoopFrame{true, rust_label, label});
    seq = stmt_seq(stmt_list(*l.body), l.body->tail ? &**l.body->tail : nullptr, scope, level.start(), true, false);
  }
  Rope discard = l.body->tail ? o.cat("let _ = ", seq.tail, "; ") : Rope{};
  return o.cat(rust_label, ": loop { checkpoint().await; ", seq.stmts, discard, " }");
}

namespace {

// The frame a `break` or `continue` leaves, or its refusal.
size_t loop_frame(const FlowCtx& flow, const std::optional<std::string_view>& label, bool in_loop,
                  std::string_view outside, std::string_view not_in_scope, diag::Span span) {
  if (label) {
    // Searched from the innermost frame outwards, so an inner label hides an equal outer one.
    // Frames of other loops are passed over: with `loop` a, `while`, `loop` b open, label a gives
    // index 0.
    for (size_t i = flow.loop_frames.size(); i > 0; --i) {
      const LoopFrame& f = flow.loop_frames[i - 1];
      if (f.labelled_loop && f.label && *f.label == *label) return i - 1;
    }
    refuse(not_in_scope, span);
  }
  // Both tests matter, as `in_loop` can be false while frames are open, for example in the
  // condition of a nested `while`.
  if (!in_loop || flow.loop_frames.empty()) refuse(outside, span);
  return flow.loop_frames.size() - 1;
}

}  // namespace

Rope Emitter::break_stmt(const Stmt& s, const StmtKind::Break& b, Scope& scope, bool in_loop) {
  Arena& o = arena_;
  std::optional<std::string_view> label;
  if (b.label) label = text(b.label->span);
  const size_t at = loop_frame(flow_, label, in_loop, "break outside loop", "break to a loop label not in scope", s.span);
  const LoopFrame& frame = flow_.loop_frames[at];
  // If the loop was entered with two stacks open and two more were opened inside it, this drains
  // the stacks at indices 2 and 3 and leaves 0 and 1 to the code around the loop.
  const std::string drain = flow_.drain_from(flow_.loop_depths[at]);
  // Such a frame is found only for a jump without a label, so it is the innermost one and a plain
  // Rust `break` leaves the right loop.
  if (!frame.labelled_loop) {
    Rope out;
    if (b.value) o.append(out, o.cat("    let _ = ", expr(*b.value, scope, in_loop), ";\n"));
    return o.cat(out, "    ", drain, "break;\n");
  }
  // Copied before the value is emitted: a loop inside the value pushes a frame, which can
  // reallocate `loop_frames` and leave `frame` dangling.
  const std::string rust_label = frame.rust_label;
  Nest brk(*this, s.span);
  Rope v = b.value ? expr(*b.value, scope, in_loop) : o.text("Value::Unit");
  // The value is computed before the drain, so it can still use what the deferred actions are
  // about to close.
  return o.cat("    { let __brk = (", v, "); ", drain, "break ", rust_label, " (__brk); }\n");
}

Rope Emitter::continue_stmt(const Stmt& s, const StmtKind::Continue& c, bool in_loop) {
  std::optional<std::string_view> label;
  if (c.label) label = text(c.label->span);
  const size_t at =
      loop_frame(flow_, label, in_loop, "continue outside loop", "continue to a loop label not in scope", s.span);
  const LoopFrame& frame = flow_.loop_frames[at];
  const std::string drain = flow_.drain_from(flow_.loop_depths[at]);
  if (!frame.labelled_loop) return arena_.text("    " + drain + "continue;\n");
  return arena_.text("    " + drain + "continue " + frame.rust_label + ";\n");
}

}  // namespace quarn::emit
