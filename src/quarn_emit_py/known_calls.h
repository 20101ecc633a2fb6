// Calls of functions the emitter knows statically: a module function, or a
// binding known to hold exactly such a function (a nested function). They
// are written as direct calls of the Python definition, not through the
// generic callable-value helper: arguments bound to parameters at emission
// time, strict left-to-right evaluation, the generator twin under
// `yield from` in cooperative code, and run-time faults for calls that
// break the argument rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_emit_py/context.h"
#include "quarn_emit_py/text.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

// The callable information of the binding visible under `name`: its
// Python name, its twin, its parameters; none for a binding without known
// parameters (`require_flag`: parameters the binding got only from the arms
// of a conditional do not count), or a mutable one whose metadata is not
// usable here.
std::optional<FunctionInfo> binding_callable_info_inner(std::string_view name, bool require_flag, const Ctx& ctx);
// The same for a call `name(...)` at `span`: a nested function called before
// its `def` is read out of its cell.
std::optional<FunctionInfo> binding_callable_info_at(std::string_view name, diag::Span span, const Ctx& ctx);

// The function a call at `span` names in place of `info`, or none when it
// names `info` itself: an extern function as that call makes it
// (`F.at(SPAN)`), and in a unit with an extern module the function value a
// binding holds (`qrn_at(F, SPAN)`), so that a refused extern call stops at
// the call in the program.
std::optional<FunctionInfo> function_called_at(const FunctionInfo& info, diag::Span span, const Ctx& ctx);

// `f(args)` for a known function `info`. `leading` (a pipe stage's piped
// value, already evaluated) is the first argument, ahead of `args`: it
// fills the first parameter and is no part of a call-order fault's values.
void emit_known_function_call(const FunctionInfo& info, const syntax::List<syntax::CallArg>& args,
                              diag::Span call_span, Ctx& ctx, PyOut& out,
                              std::optional<std::string_view> leading = std::nullopt);
// `qrn_nonvariadic_spread_call([POSITIONAL], [TAIL], [NAMED], ARITY, SPAN)`
// for spread arguments into a callee of `arity` fixed parameters, or the
// call-order fault; `leading` opens the positional list.
void emit_nonvariadic_spread_call(const syntax::List<syntax::CallArg>& args, size_t arity,
                                  std::optional<std::string_view> leading, diag::Span call_span, Ctx& ctx,
                                  PyOut& out);
// `<name>(<args>)`, or `(yield from <twin>(<args>))` in cooperative code.
std::string known_function_call_expr(const FunctionInfo& info, const std::vector<std::string>& args,
                                     bool cooperative);
// The call with arguments already rendered, in order (pipe stages).
std::string emit_known_function_positional_values(const FunctionInfo& info, const std::vector<std::string>& values,
                                                  diag::Span span, const Ctx& ctx);
// `<target> = <call>` (or `= yield from <twin>(...)`) as one statement line.
void write_known_function_call_to_target(PyOut& out, int indent, std::string_view target, const FunctionInfo& info,
                                         const std::vector<std::string>& args, const Ctx& ctx);

// Evaluation temporaries of a variadic call: the arguments are evaluated
// once each, in order, by the lambda that wraps the call.
using VariadicEvals = std::vector<std::pair<std::string, std::string>>;
std::string push_variadic_call_eval(VariadicEvals& evals, std::string text);
std::string render_variadic_call_with_evals(const VariadicEvals& evals, const std::string& call);
struct VariadicTailPiece {
  bool spread = false;
  std::string text;
};
std::string render_variadic_tail(const std::vector<VariadicTailPiece>& pieces);

}  // namespace quarn::emit_py
