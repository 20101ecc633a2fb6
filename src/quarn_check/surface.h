// Export surfaces: what a checked module offers its importers, the surface
// an extern module's declared signatures give, and the renaming of nominal
// types in the values a module selects under local names.
#pragma once

#include <string>

#include "quarn_check/table.h"
#include "quarn_check/type.h"
#include "quarn_check/unit.h"
#include "quarn_diag/diagnostic.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::check {

class ExprChecker;

// Nominal name in the declaring module -> the importer's local name.
using RenameTable = OrderedTable<std::string>;

// The module's exported values, aliases, records, enums, newtypes and the
// exported receiver methods of those types, from its checked state. The
// functions' parameter lists move from the checker into the surface: a
// module is done with them once its surface is taken.
ModuleExports export_surface(ExprChecker& checker, const UnitModule& m);

// An extern module's surface: the declared signatures of its exported
// functions (type parameters as variables 0, 1, ...); bodies are never
// checked and nothing else is exported.
struct ExternSurface {
  diag::Diagnostics diagnostics;
  ModuleExports exports;
};
ExternSurface extern_module_surface(const UnitModule& m, syntax::LangVersion version);

// `t` with every enum, record and newtype instance named by the table
// renamed (arguments remapped throughout, unions rebuilt canonically);
// opaque named types keep their names.
Type remap_selected_nominals(Type t, const RenameTable& renames);

}  // namespace quarn::check
