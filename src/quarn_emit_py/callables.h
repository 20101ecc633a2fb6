// Functions as values in the Python target: module functions wrapped with
// their `host`, callbacks adapted to the arity a runtime helper calls them
// with, calls through function values (`qrn_call`, with named arguments
// bound statically where the callee's parameters are known), and the calls
// of the higher-order runtime helpers with their cooperative twins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quarn_emit_py/context.h"
#include "quarn_emit_py/receiver_tables.h"
#include "quarn_emit_py/text.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

// Writes the call of a higher-order runtime helper: its routine with the
// receiver, the other arguments in its row's order and the span, the
// generator twin under `(yield from ...)` when `cooperative`. `arg(i)`
// writes argument i (0: the receiver). The streaming form of the
// renderers of `callback_methods.def`, for callers that write their
// arguments in place.
void write_hof_call(CallbackRenderer which, bool cooperative, diag::Span span, PyOut& out,
                    const std::function<void(size_t)>& arg);

// `(lambda __qrn_cb_0, ...: <name>(host, __qrn_cb_0, ...))`; without `host`
// when `pass_host` is off.
std::string render_callback_adapter(std::string_view name, bool pass_host, size_t arity);

// Writes an argument a runtime helper calls back with `arity` arguments;
// returns whether calling the written callable gives a generator.
bool emit_callback_expr(const syntax::Expr& e, size_t arity, Ctx& ctx, PyOut& out);
// Writes the value of an expression called as a function (or a function
// name used as a value).
void emit_callable_value_expr(const syntax::Expr& e, Ctx& ctx, PyOut& out);

// Calls through function values. `leading` (a pipe stage's piped value,
// already evaluated) is the first positional argument, ahead of `args`.
void emit_static_callable_value_call_with_callee_py(const std::string& callee,
                                                    const syntax::List<syntax::CallArg>& args, const ParamList& params,
                                                    diag::Span call_span, Ctx& ctx, PyOut& out,
                                                    std::optional<std::string_view> leading = std::nullopt);
// The callee of a call whose arguments a wrapping lambda evaluates first:
// a known function, or the text of a function value with its parameters.
struct VariadicCallee {
  const FunctionInfo* known = nullptr;
  std::string value;
  const ParamList* params = nullptr;
};
// A call of a callee whose last parameter is variadic, with the call-order
// faults written inline: `(lambda __qrn_vararg_0, ...: CALL)(E0, ...)`.
// `leading` fills the first fixed parameter (or opens the tail) without a
// temporary and is no part of a fault's values.
void emit_variadic_call_with_evals(const VariadicCallee& callee, const syntax::List<syntax::CallArg>& args,
                                   std::optional<std::string_view> leading, diag::Span call_span, Ctx& ctx,
                                   PyOut& out);
void emit_positional_callable_value_call(const syntax::Expr& callee, const syntax::List<syntax::CallArg>& args,
                                         diag::Span call_span, Ctx& ctx, PyOut& out);
void emit_composed_binding_call(std::string_view name, const syntax::List<syntax::CallArg>& args,
                                diag::Span call_span, Ctx& ctx, PyOut& out);
// `obj[i](args)`: bound statically when the element's parameters are known.
void emit_index_callable_call(const syntax::Expr& callee, const syntax::List<syntax::CallArg>& args,
                              diag::Span call_span, Ctx& ctx, PyOut& out);

}  // namespace quarn::emit_py
