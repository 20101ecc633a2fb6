// The parts of module emission shared by the entry module and the modules it
// imports: export surfaces and names, import plans and their bindings, the
// export record's entries, the top level's constants and function cells, and
// the initialisation of every imported module ahead of the entry's own code.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_emit/emitter.h"

namespace quarn::emit {

struct TypeCtx;

// What a module exports: every name (values and types), and the values
// alone (functions, constants, `let`s), each in source order.
// Names as views of the module's text, which outlives the emission: a
// module exports a name per declaration, and an owned copy of each (twice
// over, in both lists) was most of reading the surface.
struct ExportSurface {
  std::vector<std::string_view> names;
  std::vector<std::string_view> values;
};

// The name an `export` gives its declaration, or the refusal of its shape.
std::string_view export_name(const syntax::Stmt& decl, const Emitter& e);
ExportSurface export_surface(const syntax::Program& program, const Emitter& e);

// Refuses a top-level function named like one of the prelude's 17 names.
void refuse_prelude_named_top_functions(std::span<const syntax::Stmt* const> decls, const Emitter& e);

// The top level's constants, in order, and the other statements (`decls`).
// Each constant joins `scope`; one already there is a redeclaration. The
// entry module places its refusals at the constant's name and initialiser,
// an imported module at the `const` statement.
// `constants` receives what the module's constants declare: the names and
// folded values record defaults may read.
Rope top_constants(Emitter& e, std::span<const syntax::Stmt* const> stmts, Scope& scope, bool entry,
                   std::vector<const syntax::Stmt*>& decls, ConstTable& constants);
// A top cell for each top-level function of `decls` the scope does not
// hold yet; the function then joins `scope`.
Rope function_cells(Emitter& e, std::span<const syntax::Stmt* const> decls, Scope& scope);
// The export record's entries of `names`, joined with ", ": a top cell is
// read with `top_cell_value`, anything else cloned.
Rope export_entries(Arena& o, std::span<const std::string_view> names, const Scope& scope);

// Every module of the unit but the entry, initialised in unit order, then
// the entry's import bindings: the text both bodies begin with and the
// scope the entry's code starts from.
struct UnitPrelude {
  Rope text;
  Scope scope;
};
UnitPrelude imported_modules_prelude(const hir::LoweredUnit& unit, const hir::LoweredModule& entry, Arena& arena,
                                     const Emitter& entry_emitter, const TypeCtx& types);

}  // namespace quarn::emit
