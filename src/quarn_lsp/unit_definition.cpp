// Imported names followed to their declarations, by the name check's
// reference facts and the resolver's import links.
#include "quarn_lsp/unit_definition.h"

#include "quarn_lsp/definition_search.h"

namespace quarn::lsp {

namespace sx = syntax;
using diag::Span;

namespace {

bool covers(Span s, uint32_t offset) { return s.lo <= offset && offset < s.hi; }

// The start of a module's file: where a module is declared.
UnitPlace module_place(const resolve::ResolvedModule& m) { return UnitPlace{m.file, Span{m.file, 0, 0}}; }

// The cursor on an import statement of the document: a selected name goes
// to what it imports, a segment of the path to the module.
std::optional<UnitPlace> on_import(const CheckedDocument& c, const resolve::ResolvedModule& own, uint32_t offset) {
  const std::string_view text = c.unit().source_map.file(own.file).src();
  size_t k = 0;
  for (const sx::Stmt& item : own.program->items) {
    const auto* import = item.kind.get_if<sx::StmtKind::Import>();
    if (!import) continue;
    const size_t index = k++;
    if (!covers(item.span, offset)) continue;
    if (index >= own.imports.size() || own.imports[index] >= c.unit().modules.size()) return std::nullopt;
    const resolve::ResolvedModule& target = c.unit().modules[own.imports[index]];
    if (covers(import->value.path.span, offset)) return module_place(target);
    if (const auto* ns = import->value.kind.get_if<sx::ImportKind::Namespace>()) {
      if (ns->alias && covers(ns->alias->span, offset)) return module_place(target);
    } else if (const auto* selected = import->value.kind.get_if<sx::ImportKind::Selected>()) {
      for (const sx::ImportSpec& spec : selected->specs)
        if (covers(spec.name.span, offset) || (spec.alias && covers(spec.alias->span, offset)))
          return top_level_declaration(c.unit(), target, span_text(text, spec.name.span));
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// What the import of the document that binds the name at `binding` (a
// top-level span of its own file) brings: a selected name's declaration, a
// namespace's module. None for a name no import binds.
std::optional<UnitPlace> through_import(const CheckedDocument& c, const resolve::ResolvedModule& own, Span binding) {
  for (const resolve::ResolvedDeclarationFact& d : c.unit().facts.declarations) {
    if (d.file != own.file || d.scope != 0 || d.span.lo != binding.lo || d.span.hi != binding.hi) continue;
    if (!d.target_module) return std::nullopt;
    if (d.kind == resolve::DeclarationKind::SelectedImport && d.target_name)
      return imported_target(c, d.target_module.value().view(), d.target_name.value().view());
    if (d.kind == resolve::DeclarationKind::NamespaceImport) {
      const resolve::ResolvedModule* m = module_named(c.unit(), d.target_module.value().view());
      return m ? std::optional<UnitPlace>(module_place(*m)) : std::nullopt;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

const resolve::ResolvedModule* module_named(const resolve::ResolveOutput& unit, std::string_view name) {
  for (const resolve::ResolvedModule& m : unit.modules)
    if (m.name == name) return &m;
  return nullptr;
}

std::optional<UnitPlace> top_level_declaration(const resolve::ResolveOutput& unit, const resolve::ResolvedModule& m,
                                               std::string_view name) {
  std::optional<UnitPlace> found;
  for (const resolve::ResolvedDeclarationFact& d : unit.facts.declarations) {
    if (d.file != m.file || d.scope != 0 || d.name != name) continue;
    if (d.kind == resolve::DeclarationKind::SelectedImport || d.kind == resolve::DeclarationKind::NamespaceImport)
      continue;
    if (d.exported) return UnitPlace{d.file, d.span};
    if (!found) found = UnitPlace{d.file, d.span};
  }
  return found;
}

std::optional<UnitPlace> imported_target(const CheckedDocument& c, std::string_view module, std::string_view name) {
  const resolve::ResolvedModule* m = module_named(c.unit(), module);
  if (!m) return std::nullopt;
  return top_level_declaration(c.unit(), *m, name);
}

std::optional<UnitPlace> imported_definition(const CheckedDocument& c, uint32_t offset) {
  const resolve::ResolvedModule* own = c.module();
  if (!own) return std::nullopt;
  for (const resolve::ResolvedReferenceFact& r : c.unit().facts.references) {
    if (r.file != own->file || !covers(r.span, offset)) continue;
    if (!r.target_module) return std::nullopt;
    // A type named through a selected import is resolved to the import.
    if (r.target_module.value().view() == own->name)
      return r.target_file == own->file && r.target_span ? through_import(c, *own, *r.target_span) : std::nullopt;
    const std::string_view module = r.target_module.value().view();
    if (r.target_namespace == resolve::NameNamespace::Module) {
      const resolve::ResolvedModule* m = module_named(c.unit(), module);
      return m ? std::optional<UnitPlace>(module_place(*m)) : std::nullopt;
    }
    if (r.target_name)
      if (std::optional<UnitPlace> found = imported_target(c, module, r.target_name.value().view())) return found;
    if (r.target_file && r.target_span && *r.target_file != own->file) return UnitPlace{*r.target_file, *r.target_span};
    return std::nullopt;
  }
  if (std::optional<UnitPlace> found = on_import(c, *own, offset)) return found;
  // A namespace before its member (`ns.x`) is no reference of its own.
  const std::string_view text = c.unit().source_map.file(own->file).src();
  if (std::optional<Span> binding = DefinitionIndex(*own->program, text).definition_at(offset))
    return through_import(c, *own, *binding);
  return std::nullopt;
}

}  // namespace quarn::lsp
