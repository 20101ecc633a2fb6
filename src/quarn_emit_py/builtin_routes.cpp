// The builtin routes a member call and an optional call go through, in the
// dispatcher's order.
#include "quarn_emit_py/builtin_routes.h"

#include "quarn_emit_py/call_args.h"
#include "quarn_emit_py/namespace_calls.h"
#include "quarn_emit_py/optional_calls.h"
#include "quarn_emit_py/receiver_tables.h"

namespace quarn::emit_py {

// Namespace members are tried before receiver methods, so an identifier object that spells a
// namespace is taken as one even if a local binding has the same name.
bool emit_member_builtin_routes(const syntax::Expr& object, std::string_view method,
                                const syntax::List<syntax::CallArg>& args, diag::Span span, Ctx& ctx,
                                const ShapeQuery& shapes, const CallbackWriter& callback, PyOut& out) {
  // Namespaces are recognised by the written name alone, whatever it is
  // bound to.
  if (object.kind.is<syntax::ExprKind::Ident>() &&
      emit_namespace_builtin_call(ctx.text(object.span), method, args, span, ctx, out))
    return true;
  // The `||` chain stops at the first route that answers true. Each route must leave `out`
  // untouched when it answers false, or the next one would append to a half-written call.
  return emit_receiver_readonly_builtin_call(object, method, args, span, ctx, shapes, out) ||
         emit_receiver_callback_builtin_call(object, method, args, span, ctx, shapes, callback, out) ||
         emit_receiver_mutating_spread_builtin_call(object, method, args, span, ctx, out);
}

bool emit_optional_receiver_builtin_routes(const syntax::Expr& object, std::string_view method,
                                           const syntax::List<syntax::CallArg>& args, diag::Span span,
                                           std::optional<ReceiverShape> inner, Ctx& ctx,
                                           const CallbackWriter& callback, PyOut& out) {
  // With no known inner shape there is nothing to choose a method by, so the call is declined.
  if (!inner) return false;
  // The plan is settled before anything is rendered, which is what lets a declined call leave
  // `out` empty.
  const std::optional<OptionalCallPlan> plan = optional_receiver_builtin(*inner, method, span, ctx);
  if (!plan) return false;
  emit_optional_receiver_planned_call(object, *plan, args, span, ctx, callback, out);
  return true;
}

}  // namespace quarn::emit_py
