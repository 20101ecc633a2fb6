// Nominal declarations of a module: records (one Python class each), enums
// and newtypes (kept for construction; they write no class), the method
// identities their `impl` blocks give them, and the Python texts that build
// their values (`qrn_nominal_record`, `qrn_enum`, `qrn_newtype`).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_emit_py/context.h"
#include "quarn_emit_py/text.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

// The module label of identities: the module's name, "__entry__" for the
// entry module (whose name is empty).
std::string module_label(std::string_view module_name);

// The three tables of one module's declarations (`export` looked through; a
// later declaration of a name replaces the earlier one). `module_name` is
// absent for the entry module, whose classes take no module prefix.
// Record classes are "_qnr" + mangle(name) in the entry module and
// "_qnr" + mangle(module) + "__" + mangle(name) elsewhere. Enums keep
// every variant's declaration index but drop the variants named Ok, Err,
// None and Some, which always mean the builtin ones.
TextMap<NominalRecordDef> collect_nominal_record_defs(const syntax::List<syntax::Stmt>& items, const Ctx& ctx,
                                                      const std::optional<std::string>& module_name);
TextMap<EnumDef> collect_enum_defs(const syntax::List<syntax::Stmt>& items, const Ctx& ctx);
TextMap<NewtypeDef> collect_newtype_defs(const syntax::List<syntax::Stmt>& items, const Ctx& ctx);
// The module's type aliases as written (what JSON schemas expand); made
// before the module's context, which holds them.
TextMap<TypeAliasDef> collect_type_alias_defs(const syntax::List<syntax::Stmt>& items, const diag::SourceMap& map);

// Stamps "<label>::<T>" on the record, newtype and enum named T of every
// inherent `impl T` of the module; an `impl` of an unknown name stamps
// nothing.
void stamp_receiver_method_identities(const syntax::List<syntax::Stmt>& items, std::string_view module_name,
                                      Ctx& ctx);

// The frozen dataclass of one nominal record: its record id (the plain
// source name), its method identity when it has one, its field lines.
void write_nominal_record_class(const NominalRecordDef& def, std::string& out);

// ---- construction
// `Name { fields }` / `Name { ...spread, fields }` for a declared record:
// the declared fields with their defaults, the spread thunk, the written
// field thunks; the runtime checks, runs the spread first, then the fields,
// then the defaults of what is still missing.
void emit_nominal_record_construct(const NominalRecordDef& def, const syntax::Expr* spread,
                                   const syntax::List<syntax::FieldInit>& fields, diag::Span span, Ctx& ctx,
                                   PyOut& out);
// The declared-field entries of a construction, "(<py>, <source>,
// <default>), ...": a default that the written fields (or a spread base,
// when `spread`) always replace is `None`. A default the construction
// needs and the target cannot write is declined at `span`, the
// construction's.
void write_nominal_record_decl_fields(const NominalRecordDef& def, bool spread,
                                      const syntax::List<syntax::FieldInit>& fields, diag::Span span, Ctx& ctx,
                                      PyOut& out);
// `E.V(args)`: `qrn_enum(...)` for the declared payload count, otherwise
// the run-time fault "enum variant `E.V` takes N payload(s)" after the
// given payloads ran.
void emit_enum_construct(const EnumDef& def, std::string_view variant, const EnumVariantDef& v,
                         const syntax::List<syntax::CallArg>& args, diag::Span call_span, Ctx& ctx, PyOut& out);
// The same over payload texts already rendered, in order.
std::string render_enum_construct(const EnumDef& def, std::string_view variant, const EnumVariantDef& v,
                                  const std::vector<std::string>& payloads, diag::Span call_span);
// `E.V` as a value, for a payload-free variant of an enum `E` no binding
// hides; false (nothing written) otherwise.
bool emit_payloadless_enum_member(const syntax::Expr& object, std::string_view field, diag::Span span, Ctx& ctx,
                                  PyOut& out);
// `N(value)` for a newtype `N`: `qrn_newtype(...)`; no argument or several
// are unsupported "call argument shape" at the call.
void emit_newtype_construct(const NewtypeDef& def, const syntax::List<syntax::CallArg>& args, diag::Span call_span,
                            Ctx& ctx, PyOut& out);

}  // namespace quarn::emit_py
