// Where a name of the document is declared in another module of its unit:
// the name check's facts say what each name refers to, and an imported
// name is followed to the declaration the module that exports it holds.
// The name search (definition_search.h) answers the names the document
// declares itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "quarn_diag/span.h"
#include "quarn_lsp/document_check.h"
#include "quarn_resolve/output.h"

namespace quarn::lsp {

// A declaring identifier in one file of a unit.
struct UnitPlace {
  diag::FileId file;
  diag::Span span;
};

// The module of `unit` named `name` (`src.words`, a dependency's `lib`),
// or null.
const resolve::ResolvedModule* module_named(const resolve::ResolveOutput& unit, std::string_view name);

// The identifier that declares `name` at the top level of module `m`, an
// exported declaration first; none when the module has none.
std::optional<UnitPlace> top_level_declaration(const resolve::ResolveOutput& unit, const resolve::ResolvedModule& m,
                                               std::string_view name);

// What the identifier at `offset` of the checked document names, when it is
// declared in another module: a name a selected import brings, at a use or
// in the import itself, goes to the declaration it imports; `ns.x` and
// `ns.Type` to `x` and `Type` in the namespace's module; the path of an
// import, and a namespace's name, to the module's file. None for a name
// the document declares itself, or one resolution did not reach.
std::optional<UnitPlace> imported_definition(const CheckedDocument& checked, uint32_t offset);

// The declaration of `name` at the top level of the module named `module`:
// what an import of it brings; none when the unit holds no such module or
// declaration.
std::optional<UnitPlace> imported_target(const CheckedDocument& checked, std::string_view module,
                                         std::string_view name);

}  // namespace quarn::lsp
