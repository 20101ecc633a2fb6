// Enum, newtype and record constructions whose arguments need statements.
#include "quarn_emit_py/call_lowering.h"

#include "quarn_emit_py/error.h"

namespace quarn::emit_py {

void emit_statement_lowered_enum_construct_to_target(const EnumDef&, std::string_view, const EnumVariantDef&,
                                                     const CallArgs&, diag::Span call_span, std::string_view, Ctx&,
                                                     int, PyOut&) {
  not_built_yet("calls whose arguments need statements", call_span);
}

void emit_statement_lowered_newtype_unwrap_to_target(const syntax::Expr&, const CallArgs&, diag::Span call_span,
                                                     std::string_view, Ctx&, int, PyOut&) {
  not_built_yet("calls whose arguments need statements", call_span);
}

}  // namespace quarn::emit_py
