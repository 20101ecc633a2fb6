// The builtin routes a member call and an optional call go through, in the
// dispatcher's order.
#include "quarn_emit_py/builtin_routes.h"

#include "quarn_emit_py/call_args.h"
#include "quarn_emit_py/namespace_calls.h"
#include "quarn_emit_py/optional_calls.h"
#include "quarn_emit_py/receiver_tables.h"

namespace quarn::emit_py {

bool emit_member_builtin_routes(const syntax::Expr& object, std::string_view method,
                                const syntax::List<syntax::CallArg>& args, diag::Span span, Ctx& ctx,
                                const ShapeQuery& shapes, const CallbackWriter& callback, PyOut& out) {
  // Namespaces are recognised by the written name alone, whatever it is
  // bound to.
  if (object.kind.is<syntax::ExprKind::Ident>() &&
      emit_namespace_builtin_call(ctx.text(object.span), method, args, span, ctx, out))
    return true;
  return emit_receiver_readonly_builtin_call(object, method, args, span, ctx, shapes, out) ||
         emit_receiver_callback_builtin_call(object, method, args, span, ctx, shapes, callback, out) ||
         emit_receiver_mutating_spread_builtin_call(object, method, args, span, ctx, out);
}

bool emit_optional_receiver_builtin_routes(const syntax::Expr& object, std::string_view method,
                                           const syntax::List<syntax::CallArg>& args, diag::Span span,
                                           std::optional<ReceiverShape> inner, Ctx& ctx,
                                           const CallbackWriter& callback, PyOut& out) {
  if (!inner) return false;
  // The read-only methods the plan also knows belong to the read-only route.
  const bool higher_order = !callback_method_rows(method).empty() ||
                            (*inner == ReceiverShape::Array && (method == "sort" || method == "sorted"));
  if (!higher_order) return false;
  const std::optional<OptionalCallPlan> plan = optional_receiver_builtin(*inner, method, span, ctx);
  if (!plan) return false;
  StaticParams params;
  params.names = plan->row->params;
  params.callback_slot = plan->row->callback;
  params.spread_policy = true;
  const BoundStaticArgs bound = bind_static_call_args_with_spread_policy(args, params, span, ctx, callback);
  if (plan->unit)
    render_optional_receiver_unit_call(object, bound, ctx, plan->renderer, out);
  else
    render_optional_receiver_static_call(object, bound, ctx, plan->renderer, out);
  return true;
}

}  // namespace quarn::emit_py
