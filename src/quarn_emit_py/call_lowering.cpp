// The call router: which statement writer owns a call that needs statements.
#include "quarn_emit_py/call_lowering.h"

#include "quarn_emit_py/error.h"

namespace quarn::emit_py {

void emit_statement_lowered_call_to_target(const syntax::Expr&, const CallArgs&, diag::Span call_span,
                                           std::string_view, Ctx&, int, PyOut&) {
  not_built_yet("calls whose arguments need statements", call_span);
}

void write_known_function_call_to_target(const FunctionInfo&, const std::vector<std::string>&, std::string_view,
                                         Ctx&, int, PyOut&) {
  not_built_yet("calls whose arguments need statements");
}

}  // namespace quarn::emit_py
