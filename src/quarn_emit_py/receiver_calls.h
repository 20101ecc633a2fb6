// The builtin methods called on a receiver, `recv.m(args)`: the read-only
// methods, the higher-order methods with their callbacks, the positional
// forms a member call falls back on, and the spread calls of methods that
// change their receiver. Each writes one Python expression into `out`, or
// declines (answers false, `out` untouched) so that the member call router
// tries its next route, or stops with a `PyEmitError`.
//
// What they need to know about the receiver comes from `ShapeQuery`, the
// static shape predicates: asked (receiver, shape), true when the receiver
// statically has that shape. The callback arguments are written by a
// `CallbackWriter` (bound_args.h).
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "quarn_diag/span.h"
#include "quarn_emit_py/bound_args.h"
#include "quarn_emit_py/context.h"
#include "quarn_emit_py/text.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

struct MethodRow;

using ShapeQuery = std::function<bool(const syntax::Expr& receiver, ReceiverShape shape)>;
// What is known without the bindings' recorded shapes: a template literal
// or a name recorded as a template is a Template; nothing else has a shape.
ShapeQuery shapes_without_metadata(const Ctx& ctx);

// The first of `rows` whose receiver condition holds; among the rows
// without a condition, one whose parameters the named arguments name first:
// owners of one method name may name its parameters differently (`Set`'s
// `contains(x)`, `string`'s `contains(sub)`), and the runtime routine of
// such a row serves every owner's receiver.
const MethodRow* first_fitting_row(std::span<const MethodRow> rows, const syntax::Expr& receiver,
                                   const syntax::List<syntax::CallArg>& args, const ShapeQuery& shapes,
                                   const Ctx& ctx);

// A method without a callback. A template receiver is refused ("member
// call") whatever the method; a String or Array receiver takes the method
// of its table when there is one; every other name takes its first row
// whose receiver condition holds, and is declined without one.
bool emit_receiver_readonly_builtin_call(const syntax::Expr& receiver, std::string_view method,
                                         const syntax::List<syntax::CallArg>& args, diag::Span span, Ctx& ctx,
                                         const ShapeQuery& shapes, PyOut& out);

// A higher-order method (or `okOr`) by the receiver's shape; in cooperative
// code the routine's generator twin. `map` and `flatMap` render their
// arguments and receiver before testing the shapes, so they can decline
// after rendering (what that numbered in the context stays).
bool emit_receiver_callback_builtin_call(const syntax::Expr& receiver, std::string_view method,
                                         const syntax::List<syntax::CallArg>& args, diag::Span span, Ctx& ctx,
                                         const ShapeQuery& shapes, const CallbackWriter& callback, PyOut& out);

// The last route of a member call: the positional form of (method, number of
// arguments) whose receiver test holds, else unsupported "member call" at
// the member name. `arg_texts` are the arguments as the router rendered
// them; a callback row renders its callback again from `arg_exprs`.
void emit_positional_receiver_form(const syntax::Expr& receiver, std::string_view method,
                                   std::span<const syntax::Expr* const> arg_exprs, std::span<const PyOut> arg_texts,
                                   diag::Span span, diag::Span member_span, Ctx& ctx, const ShapeQuery& shapes,
                                   const CallbackWriter& callback, PyOut& out);

// A method that changes a receiver outside the String and Array tables
// (`insert`, `add`, `remove`, `clear`) called with named arguments and no
// spread: the row whose receiver condition holds and whose parameters the
// names name, its arguments bound in parameter order. Declined otherwise.
bool emit_receiver_named_mutating_builtin_call(const syntax::Expr& receiver, std::string_view method,
                                               const syntax::List<syntax::CallArg>& args, diag::Span span,
                                               Ctx& ctx, const ShapeQuery& shapes, PyOut& out);

// `push`, `add`, `insert`, `remove` or `clear` with a spread argument: the
// run-time fault after the receiver and the arguments, as
// "(lambda __qrn_call_recv: FAULT)(RECV)". Declined without a spread, for
// other names, and on an identifier that names nothing.
bool emit_receiver_mutating_spread_builtin_call(const syntax::Expr& receiver, std::string_view method,
                                                const syntax::List<syntax::CallArg>& args, diag::Span span,
                                                Ctx& ctx, PyOut& out);

}  // namespace quarn::emit_py
