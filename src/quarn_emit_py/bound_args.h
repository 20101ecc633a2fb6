// The arguments of a builtin method call bound to the method's parameters
// and rendered to texts of their own, and the wrapper that joins a receiver
// text and those texts into one call that evaluates the receiver first and
// the arguments in source order. A receiver call renders its arguments
// before its receiver (the texts of a call through `?.` stand twice in the
// output, so they cannot be written in place), which is why these texts are
// pieces apart from the output.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "quarn_emit_py/call_args.h"
#include "quarn_emit_py/call_forms.h"
#include "quarn_emit_py/context.h"
#include "quarn_emit_py/text.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

struct BoundStaticArgs {
  // One text per parameter, in parameter order (a callback's as its writer
  // rendered it).
  std::vector<PyOut> values;
  // The slot of each written argument, in source order; its text is
  // `values[slot]`. Without a replacement the slots are a permutation of
  // the parameters.
  std::vector<size_t> source_order;
  // Per parameter: set for a callback argument that may be cooperative.
  std::vector<uint8_t> flags;
  // The text that stands for the whole call (the call-order fault or the
  // spread fault); `values`, `source_order` and `flags` are empty then.
  std::optional<PyOut> replacement;

  std::vector<Text> texts() const;
};

// Renders the argument bound to a callback parameter as a callable that
// takes `arity` values, and answers whether it may be cooperative.
using CallbackWriter = std::function<bool(const syntax::Expr& arg, size_t arity, Ctx& ctx, PyOut& out)>;
// The callback as an ordinary expression, never cooperative: right for a
// lambda or a callable value. A name of a declared function needs the
// adapter that the callback writer of function values makes.
bool emit_plain_callback_expr(const syntax::Expr& arg, size_t arity, Ctx& ctx, PyOut& out);

// Binds `args` to `params` and renders each argument once, in source order:
// a spread (with the spread policy on) or a positional argument after a
// named one makes the replacement; an argument past the parameters, an
// unknown or repeated name, or a parameter left unbound stops with
// unsupported "call argument shape" after the arguments before it rendered.
BoundStaticArgs bind_static_call_args_with_spread_policy(const syntax::List<syntax::CallArg>& args,
                                                         const StaticParams& params, diag::Span call_span,
                                                         Ctx& ctx,
                                                         const CallbackWriter& callback = emit_plain_callback_expr);

// The call of `renderer` on `receiver` and the bound arguments, in one of
// three forms: "(lambda __qrn_call_recv: REPLACEMENT)(RECV)" with a
// replacement; the renderer's text when the arguments came in parameter
// order (or fewer than two); else
// "(lambda __qrn_call_recv, __qrn_call_arg_0, ...: CALL)(RECV, A0, ...)",
// CALL the renderer on the lambda's names, the arguments in source order.
// In cooperative code a lambda whose body would hold `yield from` would be a
// generator: a replacement holding it is written "(RECV, REPLACEMENT)[1]"
// instead (the fault names no receiver), and the third form, whose CALL then
// holds the renderer's generator call, is driven as "(yield from ...)".
void render_bound_receiver_static_call(PyOut& out, Text receiver, const BoundStaticArgs& bound,
                                       const ReceiverRenderer& renderer, diag::Span call_span);

// The same forms, for a caller that places the text inside a lambda of its
// own and asks about the whole.
void write_bound_receiver_call(PyOut& out, Text receiver, const BoundStaticArgs& bound,
                               const ReceiverRenderer& renderer);

// "(lambda " + params + ": " + body + ")(" + args + ")": a lambda called at
// once, so that `args` run first and the body names them. A body holding
// `yield from` (cooperative code; the lambda's own or a nested lambda's)
// gives "(yield from (lambda " + params + ": ((yield from ()), " + body +
// ")[1])(" + args + "))": the empty `yield from` makes the lambda a
// generator whatever the body holds, and the `yield from` around it drives
// it for the body's value, which a generator lambda would otherwise lose.
void write_lambda_call(PyOut& out, const PyOut& params, const PyOut& body, const PyOut& args);

// "(lambda __qrn_obj: None if __qrn_obj is None else (" + branches +
// "))(" + receiver + ")": the optional receiver's value once, `None` for
// `None`, else the branches on it; driven as write_lambda_call drives it.
void write_optional_receiver_lambda(PyOut& out, const PyOut& branches, const PyOut& receiver);

// Whether `text` holds "yield from" outside single- or double-quoted Python
// string literals (backslash escapes honoured, no triple quotes or prefixes
// of their own, no word boundary needed).
bool contains_yield_from_outside_strings(std::string_view text);

}  // namespace quarn::emit_py
