// Builtin methods called through an optional receiver, `recv?.m(args)`, when
// the receiver or an argument needs statements, or (in cooperative code) the
// call drives a generator. The method's plan is that of the one-expression
// form (optional_calls.h); one writer writes every plan as an if/else block:
//
//   <receiver temporary> = <receiver>
//   if <receiver temporary> is None:
//       <target> = None
//   else:
//       if isinstance(<receiver temporary>, Some):
//           <arguments' statements>
//           <target> = qrn_wrap_optional(<call on .value>)
//       else:
//           <arguments' statements, again, with temporaries of their own>
//           <target> = <call on the value>
//
// The arguments run in the branch taken only, never for `None`. A pipe stage
// `x |> recv?.m(args)` is the same block, each branch binding the piped
// value and the arguments into `pipe_arg` temporaries of its own.
#include <algorithm>

#include "quarn_emit_py/call_args.h"
#include "quarn_emit_py/call_lowering.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/lowering.h"
#include "quarn_emit_py/optional_calls.h"
#include "quarn_emit_py/scans.h"
#include "quarn_emit_py/statements.h"
#include "quarn_emit_py/text_budget.h"

namespace quarn::emit_py {

namespace {

constexpr std::string_view kYieldFromHead = "(yield from ";
constexpr std::string_view kExpressionShape = "statement-lowered expression shape";

// Whether `inner` closes every bracket it opens, never closing one it did
// not open, with brackets inside quoted literals (backslash escapes
// honoured) not counted and no literal left open.
bool balanced_call_text(std::string_view inner) {
  int depth = 0;
  char quote = 0;
  for (size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (quote) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth < 0) {
      return false;
    }
  }
  return depth == 0 && !quote;
}

std::string_view trim_blanks(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The bound texts of one branch, as the renderer reads them.
void render_branch_call(const ReceiverRenderer& renderer, std::string_view receiver,
                        const StatementBoundArgs& bound, PyOut& call) {
  const BoundTexts texts(bound);
  PyOut recv;
  recv.code(receiver);
  renderer(call, recv, texts.texts);
}

bool has_spread(const CallArgs& args) {
  return std::any_of(args.begin(), args.end(), [](const syntax::CallArg& a) { return a.get_if<syntax::CallArg::Spread>() != nullptr; });
}

// The plan's renderer with the cooperative switch as it stands now, at the
// call; both spans are the call's (`qrn_json_at` takes two).
RowRenderer fixed_renderer(const OptionalCallPlan& plan, diag::Span call_span) {
  RowRenderer renderer = plan.renderer;
  renderer.cooperative = renderer.is_cooperative();
  renderer.live = nullptr;
  renderer.member_span = call_span;
  return renderer;
}

// The receiver once into an `optional_receiver` temporary (taken after the
// receiver's own statements), `None` to the target, and the head of the
// `Some` branch; the temporary's name.
std::string open_optional_frame(const syntax::Expr& receiver, std::string_view target, Ctx& ctx, int indent,
                                PyOut& out) {
  const std::string recv = emit_statement_lowered_expr_value(receiver, ctx, indent, out);
  std::string temp = ctx.fresh_temp("optional_receiver");
  write_line(indent, temp + " = " + recv, out);
  write_line(indent, "if " + temp + " is None:", out);
  out.indent(indent + 4);
  out.plain(target);
  out.plain(" = None\n");
  write_line(indent, "else:", out);
  write_line(indent + 4, "if isinstance(" + temp + ", Some):", out);
  return temp;
}

// The second branch repeats the first, with ".value" dropped: were both
// past the program's budget, nested optional calls in arguments would
// double the text per level long before the whole is checked.
void check_second_branch_budget(size_t some_start, const PyOut& out) {
  if (out.size() + (out.size() - some_start) > kGeneratedPythonBytes) over_budget();
}

// Whether each branch writes every argument once: they bind as written,
// each to a parameter the call writes.
bool binds_as_written(ArgBinding::Form form) {
  return form == ArgBinding::Form::Direct || form == ArgBinding::Form::Reordered;
}

}  // namespace

void emit_statement_lowered_optional_wrapped_assignment(std::string_view target, bool unit, const PyOut& call,
                                                        Ctx& ctx, int indent, PyOut& out) {
  const std::string_view wrap = unit ? "qrn_wrap_optional_unit(" : "qrn_wrap_optional(";
  const std::string_view text = trim_blanks(call.text());
  if (text.starts_with(kYieldFromHead)) {
    // One cooperative call: its `yield from` becomes a statement of its own
    // and the wrapping receives the plain value.
    if (text.size() <= kYieldFromHead.size() || !text.ends_with(')')) unsupported(kExpressionShape);
    const std::string_view inner = text.substr(kYieldFromHead.size(), text.size() - kYieldFromHead.size() - 1);
    if (!balanced_call_text(inner)) unsupported(kExpressionShape);
    const std::string temp = ctx.fresh_temp("optional_value");
    out.indent(indent);
    out.plain(temp);
    out.plain(" = yield from ");
    out.code(inner);
    out.plain("\n");
    out.indent(indent);
    out.plain(target);
    out.plain(" = ");
    out.code(wrap);
    out.plain(temp);
    out.code(")\n");
    return;
  }
  // `yield from` anywhere else would stand inside the wrapping call.
  if (contains_yield_from_outside_strings(text)) unsupported(kExpressionShape);
  out.indent(indent);
  out.plain(target);
  out.plain(" = ");
  out.code(wrap);
  out.append(call);
  out.code(")\n");
}

bool emit_statement_lowered_optional_receiver_builtin_call_to_target(const syntax::Expr& receiver,
                                                                     std::string_view method, const CallArgs& args,
                                                                     diag::Span call_span, std::string_view target,
                                                                     Ctx& ctx, int indent, PyOut& out) {
  const OptShape inner = optional_call_inner_shape(receiver, method, ctx);
  if (!inner) return false;
  const std::optional<OptionalCallPlan> plan = optional_receiver_builtin(*inner, method, call_span, ctx);
  if (!plan) return false;
  emit_statement_lowered_optional_receiver_static_call_to_target_with_bound(
      receiver, args, call_span, target, ctx, indent, out,
      ReceiverCallInstance{plan->row->params, plan->row->callback, fixed_renderer(*plan, call_span)}, plan->unit,
      binds_as_written(optional_call_binding(*plan, args, false, call_span, ctx)));
  return true;
}

void emit_statement_lowered_optional_receiver_static_call_to_target_with_bound(
    const syntax::Expr& receiver, const CallArgs& args, diag::Span call_span, std::string_view target, Ctx& ctx,
    int indent, PyOut& out, const ReceiverCallInstance& instance, bool unit, bool repeated) {
  const int branch = nested_indent(indent, 8, call_span);
  const size_t start = out.size();
  const std::string temp = open_optional_frame(receiver, target, ctx, indent, out);
  const size_t some_start = out.size();
  const auto check_budget = [&] { check_second_branch_budget(some_start, out); };
  if (has_spread(args)) {
    // The method's parameters take no spread: each branch faults over the
    // arguments, which it runs first; the receiver takes no part.
    emit_statement_lowered_nonvariadic_static_spread_fault_to_target(args, call_span, target, ctx, branch, out);
    check_budget();
    write_line(indent + 4, "else:", out);
    emit_statement_lowered_nonvariadic_static_spread_fault_to_target(args, call_span, target, ctx, branch, out);
    check_repeated_text(out.size() - start, ctx);
    return;
  }
  {
    const StatementBoundArgs bound = [&] {
      const RepeatedText twice(ctx, repeated);
      return bind_statement_lowered_static_call_args(args, instance.params, instance.callback, call_span, ctx,
                                                     branch, out);
    }();
    PyOut call;
    render_branch_call(instance.renderer, temp + ".value", bound, call);
    const std::string_view text = trim_blanks(call.text());
    if (!text.starts_with(kYieldFromHead) && contains_yield_from_outside_strings(text)) {
      // An argument drives a generator: the call, a statement of its own
      // here, takes the `yield from` where it stands, and the wrapping
      // receives the plain value.
      const std::string value = ctx.fresh_temp("optional_value");
      out.indent(branch);
      out.plain(value);
      out.plain(" = ");
      out.append(call);
      out.plain("\n");
      call = PyOut{};
      call.plain(value);
    }
    emit_statement_lowered_optional_wrapped_assignment(target, unit, call, ctx, branch, out);
  }
  check_budget();
  write_line(indent + 4, "else:", out);
  const StatementBoundArgs bound = bind_statement_lowered_static_call_args(args, instance.params, instance.callback,
                                                                           call_span, ctx, branch, out);
  out.indent(branch);
  out.plain(target);
  out.plain(" = ");
  render_branch_call(instance.renderer, temp, bound, out);
  out.plain("\n");
  check_repeated_text(out.size() - start, ctx);
}

bool emit_statement_lowered_pipe_optional_receiver_callback_builtin_call_to_target(
    const syntax::Expr& lhs, std::string_view piped, const syntax::Expr& receiver, std::string_view method,
    const CallArgs& args, diag::Span stage_span, std::string_view target, Ctx& ctx, int indent, PyOut& out) {
  const OptShape inner = optional_receiver_inner_shape(receiver, ctx);
  // A String's methods have no stage of this form, nor the read-only
  // methods of maps, bytes and JSON values (the stage site leaves those out).
  if (!inner || *inner == ReceiverShape::String) return false;
  const std::optional<OptionalCallPlan> plan =
      optional_receiver_builtin(*inner, method, stage_span, ctx, OptionalCallSite::Stage);
  if (!plan) return false;
  emit_statement_lowered_pipe_optional_receiver_static_call_to_target_with_bound(
      lhs, piped, receiver, args, stage_span, target, ctx, indent, out,
      ReceiverCallInstance{plan->row->params, plan->row->callback, fixed_renderer(*plan, stage_span)}, plan->unit,
      binds_as_written(optional_call_binding(*plan, args, true, stage_span, ctx)));
  return true;
}

void emit_statement_lowered_pipe_optional_receiver_static_call_to_target_with_bound(
    const syntax::Expr& lhs, std::string_view piped, const syntax::Expr& receiver, const CallArgs& args,
    diag::Span stage_span, std::string_view target, Ctx& ctx, int indent, PyOut& out,
    const ReceiverCallInstance& instance, bool unit, bool repeated) {
  const bool spread = has_spread(args);
  const int branch = nested_indent(indent, 8, stage_span);
  const size_t start = out.size();
  const std::string temp = open_optional_frame(receiver, target, ctx, indent, out);
  const size_t some_start = out.size();
  // One branch's call on `recv`: the spread fault, which evaluates the
  // arguments and raises, or the builtin's call over the bound arguments.
  const auto branch_call = [&](std::string_view recv, PyOut& call) {
    if (spread)
      return call.code(bind_statement_lowered_pipe_static_spread_fault_expr(args, lhs, piped, instance.callback,
                                                                            stage_span, ctx, branch, out));
    const StatementBoundArgs bound = bind_statement_lowered_pipe_static_call_args(
        args, instance.params, instance.callback, lhs, piped, stage_span, ctx, branch, out);
    render_branch_call(instance.renderer, recv, bound, call);
  };
  {
    PyOut call;
    {
      const RepeatedText twice(ctx, repeated);
      branch_call(temp + ".value", call);
    }
    emit_statement_lowered_optional_wrapped_assignment(target, unit, call, ctx, branch, out);
  }
  check_second_branch_budget(some_start, out);
  write_line(indent + 4, "else:", out);
  PyOut call;
  branch_call(temp, call);
  out.indent(branch);
  out.plain(target);
  out.plain(" = ");
  out.append(call);
  out.plain("\n");
  check_repeated_text(out.size() - start, ctx);
}

bool optional_call_needs_statements_in_cooperative_code(const syntax::ExprKind::Call& call, const Ctx& ctx) {
  if (!ctx.cooperative_yields) return false;
  const auto* o = strip_parens(*call.callee).kind.get_if<syntax::ExprKind::OptionalAccess>();
  if (!o) return false;
  const OptShape inner = optional_call_inner_shape(*o->object, ctx.text(o->field.span), ctx);
  if (!inner || !optional_receiver_builtin(*inner, ctx.text(o->field.span), o->field.span, ctx)) return false;
  // A cooperative call among the arguments is a `yield from`, which the
  // one expression would put inside its lambda.
  return callee_is_cooperative_optional_receiver_hof(*call.callee, ctx) ||
         std::any_of(call.args.begin(), call.args.end(),
                     [&](const syntax::CallArg& a) { return expr_contains_cooperative_known_call(arg_expr(a), ctx); });
}

}  // namespace quarn::emit_py
