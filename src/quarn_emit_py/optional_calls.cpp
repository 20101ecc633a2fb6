// The optional-receiver call forms. Both branches are built from the same
// argument texts, so each stands twice in the output: the size of the whole
// is checked before the second branch is built, and the finished call
// against the times the levels around it will copy it (text_budget.h), which
// keeps nested `?.` calls from doubling past the program budget.
#include "quarn_emit_py/optional_calls.h"

#include <algorithm>

#include "quarn_emit_py/bound_methods.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/pipe_calls.h"
#include "quarn_emit_py/scans.h"
#include "quarn_emit_py/text_budget.h"
#include "quarn_syntax/ast_queries.h"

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
  const size_t start = out.size();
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
  check_repeated_text(out.size() - start, ctx);
}

bool holds_placeholder(const syntax::List<syntax::CallArg>& args) {
  return std::any_of(args.begin(), args.end(), [](const syntax::CallArg& a) {
    return !a.is<syntax::CallArg::Spread>() && syntax::contains_placeholder(arg_expr(a));
  });
}

// Whether `_` stands inside an argument rather than as one: the stage
// refuses that in some places only after writing the arguments before.
bool holds_nested_placeholder(const syntax::List<syntax::CallArg>& args) {
  return std::any_of(args.begin(), args.end(), [](const syntax::CallArg& a) {
    const syntax::Expr& value = arg_expr(a);
    return syntax::contains_placeholder(value) && !value.kind.is<syntax::ExprKind::Placeholder>();
  });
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

OptShape optional_call_inner_shape(const syntax::Expr& receiver, std::string_view method, const Ctx& ctx) {
  if (const OptShape inner = optional_receiver_inner_shape(receiver, ctx)) return inner;
  if (!callback_method_rows(method).empty() || ctx.receiver_methods.contains(method) ||
      !only_member_reads_in_unit(method, ctx))
    return std::nullopt;
  const MethodRow* first = nullptr;
  std::string_view routine;
  const auto same_routine = [&](const MethodRow* row) {
    if (!row) return true;
    if (routine.empty()) routine = row->form.routine;
    return row->form.routine == routine;
  };
  for (const MethodRow& row : optional_method_table()) {
    if (row.name != method) continue;
    if (!same_routine(&row)) return std::nullopt;
    if (!first) first = &row;
  }
  if (!first || !same_routine(string_method_row(method)) || !same_routine(array_method_row(method)))
    return std::nullopt;
  return first->shape;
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
  // The stage's binder refuses a positional argument after a named one,
  // having written the arguments before it: only the bindings it completes
  // count.
  const ArgBinding::Form form = optional_call_binding(*plan, args, true, stage_span, ctx);
  BoundStaticArgs bound;
  {
    const RepeatedText twice(ctx, form == ArgBinding::Form::Direct || form == ArgBinding::Form::Reordered);
    bound = bind_fixed_pipe_static_call_args(args, plan->row->params, plan->row->callback, lhs, stage_span, ctx);
  }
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
  BoundStaticArgs bound;
  {
    // Either fault form holds every argument it renders.
    const RepeatedText twice(ctx, optional_call_binding(plan, args, false, span, ctx) != ArgBinding::Form::Refused);
    bound = bind_static_call_args_with_spread_policy(args, params, span, ctx, callback);
  }
  render_optional(receiver, bound, ctx, plan.renderer, plan.unit, out);
}

ArgBinding::Form optional_call_binding(const OptionalCallPlan& plan, const syntax::List<syntax::CallArg>& args,
                                       bool piped, diag::Span span, const Ctx& ctx) {
  const std::vector<std::string_view>& names = plan.row->params;
  std::vector<bool> written(names.size(), false);
  for (const CallHole& h : plan.row->form.holes)
    if (h.kind == CallHole::Kind::Param && h.param < written.size()) written[h.param] = true;
  if (std::find(written.begin(), written.end(), false) != written.end()) return ArgBinding::Form::Refused;
  StaticParams params;
  params.names = names;
  // A call binds a spread into the fault; a stage's spread is left out.
  params.spread_policy = !piped;
  if (piped && holds_nested_placeholder(args)) return ArgBinding::Form::Refused;
  if (piped && !holds_placeholder(args)) {
    // The piped value takes the first parameter.
    if (names.empty()) return ArgBinding::Form::Refused;
    params.names = params.names.subspan(1);
  }
  return bind_static_call_args(args, params, span, ctx).form;
}

}  // namespace quarn::emit_py
