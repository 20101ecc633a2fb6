// Argument binders and call faults shared by the statement-form call writers.
#include "quarn_emit_py/call_lowering.h"

#include "quarn_emit_py/error.h"

namespace quarn::emit_py {

StatementBoundArgs bind_statement_lowered_static_call_args(const CallArgs&, const std::vector<std::string_view>&,
                                                           std::optional<std::pair<size_t, size_t>>,
                                                           diag::Span call_span, Ctx&, int, PyOut&) {
  not_built_yet("calls whose arguments need statements", call_span);
}

std::string bind_statement_lowered_call_arg_expr(const syntax::Expr& e, Ctx&, int, PyOut&) {
  not_built_yet("calls whose arguments need statements", e.span);
}

SpreadFaultParts bind_statement_lowered_spread_fault_parts(const CallArgs&, diag::Span call_span, Ctx&, int,
                                                           PyOut&) {
  not_built_yet("calls whose arguments need statements", call_span);
}

void emit_statement_lowered_nonvariadic_static_spread_fault_to_target(const CallArgs&, diag::Span call_span,
                                                                      std::string_view, Ctx&, int, PyOut&) {
  not_built_yet("calls whose arguments need statements", call_span);
}

void emit_statement_lowered_call_order_fault_to_target(const CallArgs&, diag::Span call_span, std::string_view,
                                                       Ctx&, int, PyOut&) {
  not_built_yet("calls whose arguments need statements", call_span);
}

}  // namespace quarn::emit_py
