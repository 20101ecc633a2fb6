// Runtime type specifications: a declared type as the Python literal of
// strings and nested tuples that the runtime's `qrn_type_matches` reads, for
// typed patterns (`n: T`) and typed `let`s. Syntax-tree types and the
// checker's types of aliases are written; a generic enum or newtype that
// contains itself refers back to its expansion by its instance key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quarn_check/type.h"
#include "quarn_emit_py/context.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

// Every writer takes the specs of the type parameters in force (`bindings`)
// and the instance keys whose expansion is in progress, innermost last
// (`stack`); function types are written only where `functions_allowed`.
// Failures stop with unsupported "typed pattern type".
std::string emit_type_spec_with_bindings(const syntax::Type& type, const Ctx& ctx, const TextMap<std::string>& bindings,
                                         std::vector<std::string>& stack, bool functions_allowed);
std::string emit_type_spec_for_checked_type(check::Type type, diag::Span span, const Ctx& ctx,
                                            std::vector<std::string>& stack, bool functions_allowed,
                                            const std::vector<std::string>& argument_specs);
std::string emit_enum_type_spec(const EnumDef& def, const syntax::List<syntax::Type>& args, diag::Span span,
                                const Ctx& ctx, const TextMap<std::string>& bindings, std::vector<std::string>& stack);
std::string emit_newtype_type_spec(const NewtypeDef& def, const syntax::List<syntax::Type>& args, diag::Span span,
                                   const Ctx& ctx, const TextMap<std::string>& bindings,
                                   std::vector<std::string>& stack);
std::string emit_nominal_record_type_spec(const NominalRecordDef& def, const syntax::List<syntax::Type>& args,
                                          diag::Span span, const Ctx& ctx, const TextMap<std::string>& bindings,
                                          std::vector<std::string>& stack);

// The run-time type description of a typed `let`'s type (function types allowed at its top).
std::string emit_type_spec_for_typed_let(const syntax::Type& type, const Ctx& ctx);
// The run-time type description of a typed pattern's type (no function types).
std::string emit_type_spec_for_pattern(const syntax::Type& type, const Ctx& ctx);

}  // namespace quarn::emit_py
