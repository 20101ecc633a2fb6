// Calls of callable values and of variadic functions in statement form.
#include "quarn_emit_py/call_lowering.h"

#include "quarn_emit_py/error.h"

namespace quarn::emit_py {

void emit_statement_lowered_static_callable_value_call_to_target(const syntax::Expr&, const CallArgs&,
                                                                 const ParamList&, diag::Span call_span,
                                                                 std::string_view, Ctx&, int, PyOut&) {
  not_built_yet("calls whose arguments need statements", call_span);
}

void emit_statement_lowered_positional_callable_value_call_to_target(const syntax::Expr&, const CallArgs&,
                                                                     diag::Span call_span, std::string_view, Ctx&,
                                                                     int, PyOut&) {
  not_built_yet("calls whose arguments need statements", call_span);
}

void emit_statement_lowered_variadic_known_function_call_to_target(const FunctionInfo&, const CallArgs&,
                                                                   diag::Span call_span, std::string_view, Ctx&,
                                                                   int, PyOut&) {
  not_built_yet("calls whose arguments need statements", call_span);
}

}  // namespace quarn::emit_py
