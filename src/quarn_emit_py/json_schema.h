// Typed JSON: `JSON.decode<T>(value)` and `JSON.parseAs<T>(text)` become
// `qrn_json_decode(VALUE, SCHEMA, SPAN)` and `qrn_json_parse_as(TEXT,
// SCHEMA, SPAN)`, SCHEMA the type T written as a Python literal of strings
// and tuples that the runtime's decoder walks:
//   "json" "int" "string" "bool" "unit" "null"
//   ("literal", VALUE)   a literal type: its one value
//   ("option", S)  ("array", S)  ("map", S)
//   ("struct", ((NAME, PYNAME, S), ...))
//   ("record", ID, ((NAME, PYNAME, S[, DEFAULT]), ...))
//   ("newtype", ID, S)
//   ("enum", ID, ((VARIANT, INDEX, (S, ...)), ...))   variants by name
// Every type the decoder cannot build is unsupported "typed JSON type
// arguments" at the type written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_diag/span.h"
#include "quarn_emit_py/context.h"
#include "quarn_emit_py/text.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

inline constexpr std::string_view kTypedJsonError = "typed JSON type arguments";

// A type parameter's name -> the schema of its argument.
using SchemaBindings = TextMap<PyOut>;

void emit_json_schema(const syntax::Type& type, Ctx& ctx, PyOut& out);
// `stack` holds the instance keys of the user types being expanded,
// innermost last: "Name<" + the argument schemas joined by "|" + ">". A key
// met again (a type containing itself) or a 65th level is an error.
void emit_json_schema_with_bindings(const syntax::Type& type, Ctx& ctx, const SchemaBindings& bindings,
                                    std::vector<std::string>& stack, PyOut& out);
// `bindings` with parameter i bound to schema i, for each i both lists have.
SchemaBindings json_schema_nested_bindings(const SchemaBindings& bindings, const std::vector<std::string>& params,
                                           const std::vector<PyOut>& schemas);

// "decode" or "parseAs" for the callee `JSON.decode` or `JSON.parseAs`
// while no binding is named `JSON`; none otherwise.
std::optional<std::string_view> typed_json_call_method(const syntax::Expr& callee, const Ctx& ctx);
void render_typed_json_runtime_call(PyOut& out, std::string_view method, const PyOut& value, const PyOut& schema,
                                    diag::Span span);

// The typed call as the expression walker meets it: false (nothing written)
// unless the call has type arguments and its callee is a typed JSON method;
// then exactly one type argument, its schema, and the arguments bound to
// `value` (decode) or `text` (parseAs).
bool emit_typed_json_call(const syntax::Expr& callee, const syntax::List<syntax::CallArg>& args,
                          const syntax::List<syntax::Type>& type_args, diag::Span span, Ctx& ctx, PyOut& out);

}  // namespace quarn::emit_py
