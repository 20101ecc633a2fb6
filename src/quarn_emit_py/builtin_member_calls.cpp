// The builtin routes of member calls, asked with what the bindings' metadata
// tells of the receiver's shape, and with the callback writer of function
// values.
#include "quarn_emit_py/builtin_member_calls.h"

#include <vector>

#include "quarn_emit_py/builtin_routes.h"
#include "quarn_emit_py/callables.h"
#include "quarn_emit_py/receiver_shapes.h"
#include "quarn_emit_py/call_args.h"
#include "quarn_emit_py/expr.h"

namespace quarn::emit_py {

// Supplies the two inputs the shared route chain cannot work out itself: receiver shapes, read
// from the metadata in `ctx`, and `emit_callback_expr` as the writer of callback arguments.
bool emit_builtin_member_call(const syntax::Expr& object, std::string_view member,
                              const syntax::List<syntax::CallArg>& args, diag::Span call_span, Ctx& ctx,
                              PyOut& out) {
  return emit_member_builtin_routes(object, member, args, call_span, ctx, shapes_from_metadata(ctx),
                                    emit_callback_expr, out);
}

void emit_positional_member_call(const syntax::Expr& object, std::string_view member, diag::Span member_span,
                                 const syntax::List<syntax::CallArg>& args, diag::Span call_span, Ctx& ctx,
                                 PyOut& out) {
  // Must come before `positional_args`, which refuses the first named argument it meets. Once this
  // route has written the call, nothing more may go to `out`.
  if (emit_receiver_named_mutating_builtin_call(object, member, args, call_span, ctx, shapes_from_metadata(ctx), out))
    return;
  const std::vector<const syntax::Expr*> exprs = positional_args(args);
  std::vector<PyOut> texts(exprs.size());
  // Each argument gets its own buffer, so `out` stays untouched until the form is written;
  // `texts[i]` is the rendering of `exprs[i]`, and both are passed on.
  for (size_t i = 0; i < exprs.size(); ++i) emit_expr(*exprs[i], ctx, texts[i]);
  emit_positional_receiver_form(object, member, exprs, texts, call_span, member_span, ctx,
                                shapes_from_metadata(ctx), emit_callback_expr, out);
}

}  // namespace quarn::emit_py
