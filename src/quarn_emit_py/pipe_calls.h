// Pipe stages `lhs |> stage` in one Python expression. The pipe writes
// `(lambda __qrn_piped: STAGE)(LHS)`: the left side is evaluated once, and
// the stage is an expression over `__qrn_piped`. `emit_pipe_stage` decides
// what kind of stage the right side is, in a fixed order (typed JSON, the
// builtin namespaces, receiver builtins, an optional receiver, a function
// held in a record field or an array element, then module functions,
// callable bindings and lambdas by the shape of the arguments) and writes
// it through the call writers of its kind, the piped value put first
// unless an argument holds the placeholder `_`, which then stands for it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "quarn_diag/span.h"
#include "quarn_emit_py/bound_args.h"
#include "quarn_emit_py/context.h"
#include "quarn_emit_py/text.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

// The name of the piped value inside a stage, and what `_` renders as there.
inline constexpr std::string_view kPiped = "__qrn_piped";

// The stage `rhs` of the pipe `span` whose left side is `lhs`, as an
// expression over `__qrn_piped` (`lhs` decides only whether a piped function
// name becomes a callback; its text is not written here). A stage without
// an argument list is called at the pipe's span, a call stage at its own.
void emit_pipe_stage(const syntax::Expr& lhs, const syntax::Expr& rhs, diag::Span span, Ctx& ctx, PyOut& out);

// One argument of a stage with `_` standing for the piped value.
void emit_pipe_arg_expr(const syntax::Expr& arg, Ctx& ctx, PyOut& out);

// A builtin parameter that takes a callback: its slot and the callback's
// arity.
using CallbackSlot = std::optional<std::pair<size_t, size_t>>;

// A stage's arguments and the piped value bound to a builtin's parameters:
// the piped value takes the first slot unless a positional argument or a
// named value holds `_`. A spread is "pipe stage argument"; a positional
// argument after a named one, a missing, surplus, unknown or repeated
// argument is "call argument shape". An argument in the callback slot is
// written as a callback, `_` there as the piped function name's adapter.
BoundStaticArgs bind_pipe_static_call_args(const syntax::List<syntax::CallArg>& args,
                                           std::span<const std::string_view> params, CallbackSlot callback,
                                           const syntax::Expr& lhs, diag::Span stage_span, Ctx& ctx);
// The same, except that arguments holding a spread bind to the run-time
// spread fault (`replacement`), the piped value first in its leading list
// unless a positional argument is exactly `_`.
BoundStaticArgs bind_fixed_pipe_static_call_args(const syntax::List<syntax::CallArg>& args,
                                                 std::span<const std::string_view> params, CallbackSlot callback,
                                                 const syntax::Expr& lhs, diag::Span stage_span, Ctx& ctx);

// `(lambda __qrn_cb_0, ...: F(host, __qrn_cb_0, ...))` when `lhs` names a
// module function no binding shadows, else `__qrn_piped`.
std::string emit_pipe_leading_callback(const syntax::Expr& lhs, size_t arity, const Ctx& ctx);

// What a stage calling `callee` by name calls: a module function no binding
// shadows, or the callable information of the binding; else unsupported
// "pipe stage call target" at the callee.
FunctionInfo pipe_known_callable_info(const syntax::Expr& callee, const Ctx& ctx);

// A stage `recv.method(args)` into a String or Array method or a
// higher-order builtin: written and true, or false (nothing written) when
// the method and the receiver's shape name none of them.
bool emit_pipe_receiver_callback_builtin_call(const syntax::Expr& lhs, const syntax::Expr& recv,
                                              std::string_view method, const syntax::List<syntax::CallArg>& args,
                                              diag::Span stage_span, Ctx& ctx, PyOut& out);

// A stage `recv?.method(args)` (written in optional_calls.cpp): by the
// shape of the value inside the option, a String or Array method or a
// higher-order builtin or `okOr`, bound with the pipe binder and written
// in the optional form; false, with nothing rendered, for an unknown shape
// or a method without a row (the read-only rows of maps, bytes and JSON
// values have no stage form).
bool emit_pipe_optional_receiver_callback_builtin_call(const syntax::Expr& lhs, const syntax::Expr& recv,
                                                       std::string_view method,
                                                       const syntax::List<syntax::CallArg>& args,
                                                       diag::Span stage_span, Ctx& ctx, PyOut& out);

// The parameters known for a function a stage calls from a record field
// or an array element; none for any other callee.
std::optional<ParamList> pipe_static_callable_value_params(const syntax::Expr& callee, const Ctx& ctx);

}  // namespace quarn::emit_py
