// The import graph of a unit: cycle detection (QRN3006), the normative order
// in which modules are listed, checked and initialised, and two queries over
// a finished unit (how the entry reaches a module, and the entry's explicit
// `main`). Every order is by dotted names compared as bytes, so results never
// depend on directory order or on the order imports were written.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_diag/diagnostic.h"
#include "quarn_resolve/output.h"

namespace quarn::resolve {

// An import between two loaded modules, with the span of its module path.
struct GraphEdge {
  std::string importer;
  std::string imported;
  diag::Span span;
};

// Appends one QRN3006 per cyclic component (a strongly connected component
// of several modules, or one module that imports itself), ordered by their
// sorted member lists, on the first import from the component's smallest
// member into it. The path reported is the smallest simple cycle through
// that member in list order (not necessarily the shortest).
void report_cycles(std::span<const std::string> names, std::span<const GraphEdge> edges, diag::Diagnostics& out);

// The topological order that at each step takes the smallest name whose
// imports are all placed. Stops short if a cycle leaves no name ready.
std::vector<std::string> normative_order(std::span<const std::string> names, std::span<const ImportEdge> edges);

// A note saying how the entry reaches `name`: "import chain: a -> b -> name"
// along the breadth-first route, or "imported from `{entry}`".
std::string import_chain(const ResolveOutput& unit, std::string_view name);

// The routes of every `import_chain` at once: each module the entry
// reaches, in the order the breadth-first walk meets it, with the module
// it is reached from. One walk, however many modules ask.
struct ImportRoutes {
  std::string_view entry;
  std::vector<std::pair<std::string_view, std::string_view>> parents;  // (module, reached from)
};
ImportRoutes import_routes(const ResolveOutput& unit);

// The span of the name of `export function main` among the entry module's
// top-level items, if there is one.
std::optional<diag::Span> explicit_main_span(const ResolveOutput& unit);
bool has_explicit_main(const ResolveOutput& unit);

}  // namespace quarn::resolve
