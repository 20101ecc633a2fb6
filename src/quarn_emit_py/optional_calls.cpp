// The optional-receiver call forms. Both branches are built from the same
// argument texts, so each stands twice in the output: the size of the whole
// is checked before the second branch is built, which keeps nested `?.`
// calls from doubling past the program budget.
#include "quarn_emit_py/optional_calls.h"

#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/pipe_calls.h"
#include "quarn_emit_py/scans.h"

namespace quarn::emit_py {

namespace {

// The sizes of the wrapper around the branches, as
// write_optional_receiver_lambda writes it.
constexpr std::string_view kHead = "(lambda __qrn_obj: None if __qrn_obj is None else (";
constexpr std::string_view kWrapValue = "qrn_wrap_optional(";
constexpr std::string_view kWrapUnit = "qrn_wrap_optional_unit(";
constexpr std::string_view kMiddle = ") if isinstance(__qrn_obj, Some) else ";
constexpr std::string_view kTail = "))(";

void render_optional(const syntax::Expr& receiver, const BoundStaticArgs& bound, Ctx& ctx,
                     const ReceiverRenderer& renderer, bool unit, PyOut& out) {
  PyOut recv;
  emit_expr(receiver, ctx, recv);
  PyOut some;
  write_bound_receiver_call(some, "__qrn_obj.value", bound, renderer);
  // The plain branch is the `Some` branch without ".value" after each use
  // of the payload, so no longer.
  const size_t fixed = kHead.size() + kWrapUnit.size() + kMiddle.size() + kTail.size() + 1;
  if (recv.size() + 2 * some.size() + fixed > kGeneratedPythonBytes) over_budget();
  PyOut plain;
  write_bound_receiver_call(plain, "__qrn_obj", bound, renderer);
  PyOut branches;
  branches.code(unit ? kWrapUnit : kWrapValue);
  branches.append(some);
  branches.code(kMiddle);
  branches.append(plain);
  write_optional_receiver_lambda(out, branches, recv);
}

}  // namespace

void render_optional_receiver_static_call(const syntax::Expr& receiver, const BoundStaticArgs& bound, Ctx& ctx,
                                          const ReceiverRenderer& renderer, PyOut& out) {
  render_optional(receiver, bound, ctx, renderer, false, out);
}

void render_optional_receiver_unit_call(const syntax::Expr& receiver, const BoundStaticArgs& bound, Ctx& ctx,
                                        const ReceiverRenderer& renderer, PyOut& out) {
  render_optional(receiver, bound, ctx, renderer, true, out);
}

std::optional<OptionalCallPlan> optional_receiver_builtin(ReceiverShape inner, std::string_view method,
                                                          diag::Span span, const Ctx& ctx, OptionalCallSite site) {
  OptionalCallPlan plan;
  // The String and Array tables first: their methods are the same through
  // `?.` as on a plain receiver.
  const MethodRow* row = inner == ReceiverShape::String  ? string_method_row(method)
                         : inner == ReceiverShape::Array ? array_method_row(method)
                                                         : nullptr;
  if (!row && site == OptionalCallSite::Call) row = optional_method_row(inner, method);
  if (row) {
    plan.row = row;
    plan.renderer = RowRenderer{&row->form, span};
    plan.unit = row->returns_unit;
    return plan;
  }
  for (const MethodRow& row : callback_method_rows(method))
    if (row.shape == inner) {
      plan.row = &row;
      plan.renderer = RowRenderer{&row.form, span, {}, false, &ctx};
      plan.unit = row.returns_unit;
      return plan;
    }
  return std::nullopt;
}

bool emit_pipe_optional_receiver_callback_builtin_call(const syntax::Expr& lhs, const syntax::Expr& recv,
                                                       std::string_view method,
                                                       const syntax::List<syntax::CallArg>& args,
                                                       diag::Span stage_span, Ctx& ctx, PyOut& out) {
  const OptShape inner = optional_receiver_inner_shape(recv, ctx);
  if (!inner) return false;
  const std::optional<OptionalCallPlan> plan =
      optional_receiver_builtin(*inner, method, stage_span, ctx, OptionalCallSite::Stage);
  if (!plan) return false;
  const BoundStaticArgs bound =
      bind_fixed_pipe_static_call_args(args, plan->row->params, plan->row->callback, lhs, stage_span, ctx);
  render_optional(recv, bound, ctx, plan->renderer, plan->unit, out);
  return true;
}

void emit_optional_receiver_planned_call(const syntax::Expr& receiver, const OptionalCallPlan& plan,
                                         const syntax::List<syntax::CallArg>& args, diag::Span span, Ctx& ctx,
                                         const CallbackWriter& callback, PyOut& out) {
  StaticParams params;
  params.names = plan.row->params;
  params.callback_slot = plan.row->callback;
  params.spread_policy = true;
  const BoundStaticArgs bound = bind_static_call_args_with_spread_policy(args, params, span, ctx, callback);
  render_optional(receiver, bound, ctx, plan.renderer, plan.unit, out);
}

}  // namespace quarn::emit_py
