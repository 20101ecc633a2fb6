// Imported modules: each module of the unit but the entry, in the unit's
// order (a module after every module it imports), becomes top-level Python
// definitions (its functions and methods under "_qrn_mod_<m>__" names, its
// namespace class `_qrn_ns_<m>`) and an initialising function
// `_qrn_init_<m>(host)` that `run` calls once, in that order, before the
// entry module's code. An extern module's exported functions are answered
// by `qrn_extern_function` values. And the `import` statement itself: the
// lines binding an importer's names, and what its context learns of them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quarn_emit_py/context.h"
#include "quarn_emit_py/emit_py.h"
#include "quarn_emit_py/impl_methods.h"
#include "quarn_emit_py/text.h"
#include "quarn_resolve/output.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

// Module name to that module's runtime exports.
using ExportTable = TextMap<SharedExportMap>;

struct ImportedModules {
  ExportTable exports;
  std::vector<std::string> init_functions;  // in the order `run` calls them
  std::vector<NominalRecordDef> records;    // every imported module's record classes
  std::string text;                         // the modules' definitions
};

// What the unit as a whole decides for the text of each of its modules.
struct UnitFacts {
  bool has_concurrent = true;   // `Ctx::unit_has_concurrent`
  std::vector<LazyFunctionText>* lazy_functions = nullptr;  // `Ctx::lazy_functions`
  std::vector<PyEmitError>* declines = nullptr;              // `Ctx::declines`
};

ImportedModules emit_imported_modules(const resolve::ResolveOutput& unit, const CheckedAliases* aliases,
                                      const UnitFacts& facts);

// One `import`: its lines at indent 8 of the importer's initialising code,
// and the names it binds made known to `ctx`. A module not emitted yet is
// unsupported "import target"; a selected name without a runtime export
// (a type alias, a protocol) is skipped.
// `renames` are the importing module's (see syntax::ImportRenames).
void emit_import_binding(const syntax::ImportItem& item, const ExportTable& exports, Ctx& ctx, PyOut& body,
                         const syntax::ImportRenames& renames = {});

// `ns.name` for an import namespace `ns` and a value or function it
// exports: the global that holds the value, the function as a callable
// value. False (nothing written) for anything else.
bool emit_namespace_member(const syntax::Expr& object, std::string_view member, Ctx& ctx, PyOut& out);

// `ns.name` in a record-field default's helper, where `name` is no export of
// the namespace's module: the global of that module's private immutable
// `let` (the checker let the default read only such a one), assigned once
// the module has been initialised. None anywhere else.
std::optional<std::string> namespace_private_global(const syntax::Expr& object, std::string_view member,
                                                    const Ctx& ctx);

// The namespace class of a module, its fields the value and function
// exports in name order ("pass" without any).
void write_namespace_class(std::string_view module, const ExportMap& exports, std::string& out);

}  // namespace quarn::emit_py
