// Free, namespace and receiver builtin calls whose arguments need statements.
#include "quarn_emit_py/call_lowering.h"

#include "quarn_emit_py/error.h"

namespace quarn::emit_py {

bool emit_statement_lowered_free_builtin_call_to_target(std::string_view, const CallArgs&, diag::Span,
                                                        std::string_view, Ctx&, int, PyOut&) {
  return false;
}

bool emit_statement_lowered_namespace_builtin_call_to_target(std::string_view, std::string_view, const CallArgs&,
                                                             diag::Span, std::string_view, Ctx&, int, PyOut&) {
  return false;
}

}  // namespace quarn::emit_py
