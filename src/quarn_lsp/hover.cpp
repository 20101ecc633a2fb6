// Hover facts from a check: the typed locals the checker logs for the
// bindings, and resolution's references from each use to its binding.
#include "quarn_lsp/hover.h"

#include <map>
#include <tuple>

#include "quarn_check/type.h"

namespace quarn::lsp {

namespace {

using Place = std::tuple<uint32_t, uint32_t, uint32_t>;  // file, lo, hi

Place place_of(diag::FileId file, diag::Span span) { return {file.value, span.lo, span.hi}; }

// The declaration a name stands for: itself, or for a name a selected
// import binds, the declaration of the module it is imported from.
const resolve::ResolvedDeclarationFact* imported_from(const CheckedDocument& c,
                                                      const resolve::ResolvedDeclarationFact& d) {
  if (d.kind != resolve::DeclarationKind::SelectedImport || !d.target_module || !d.target_name) return &d;
  const std::string_view module = d.target_module.value().view(), name = d.target_name.value().view();
  const resolve::ResolvedModule* from = nullptr;
  for (const resolve::ResolvedModule& m : c.unit.modules)
    if (m.name == module) from = &m;
  if (!from) return nullptr;
  for (const resolve::ResolvedDeclarationFact& e : c.unit.facts.declarations)
    if (e.file == from->file && e.scope == 0 && e.exported && e.name == name) return &e;
  return nullptr;
}

}  // namespace

const HoverFact* narrowest_fact(const std::vector<HoverFact>& facts, size_t offset) {
  const HoverFact* best = nullptr;
  for (const HoverFact& f : facts) {
    if (f.span.lo > offset || offset >= f.span.hi) continue;
    if (!best || f.span.hi - f.span.lo < best->span.hi - best->span.lo) best = &f;
  }
  return best;
}

std::optional<std::vector<HoverFact>> hover_facts(const CheckedDocument& c) {
  if (!c.typed()) return std::nullopt;
  const diag::FileId file = *c.file;
  std::vector<HoverFact> facts;
  // Every logged binding of the unit by its place: a use in the document
  // may refer to one in an imported module.
  std::map<Place, const check::TypedLocal*> locals;
  for (const check::TypedLocal& local : c.checked->locals) {
    locals.emplace(place_of(local.span.file, local.span), &local);
    if (local.span.file == file) facts.push_back(HoverFact{local.name, check::display(local.ty), local.span});
  }
  const std::vector<resolve::ResolvedDeclarationFact>& declarations = c.unit.facts.declarations;
  std::map<Place, const resolve::ResolvedDeclarationFact*> declared;
  for (const resolve::ResolvedDeclarationFact& d : declarations) declared.emplace(place_of(d.file, d.span), &d);
  auto local_for = [&](Place target) -> const check::TypedLocal* {
    if (auto hit = locals.find(target); hit != locals.end()) return hit->second;
    auto decl = declared.find(target);
    if (decl == declared.end()) return nullptr;
    const resolve::ResolvedDeclarationFact* from = imported_from(c, *decl->second);
    if (!from || from == decl->second) return nullptr;
    auto hit = locals.find(place_of(from->file, from->span));
    return hit == locals.end() ? nullptr : hit->second;
  };
  auto add = [&](diag::Span span, const check::TypedLocal* local) {
    if (local) facts.push_back(HoverFact{local->name, check::display(local->ty), span});
  };
  // The names a selected import binds, then the uses.
  for (const resolve::ResolvedDeclarationFact& d : declarations)
    if (d.file == file && d.kind == resolve::DeclarationKind::SelectedImport)
      add(d.span, local_for(place_of(d.file, d.span)));
  // A function's name shows the function's type; a use of a binding the
  // checker logs no local for (a function, a value an import brings) shows
  // the type the checker gave the use itself.
  const std::string_view text = c.unit.source_map.file(file).src();
  std::map<Place, check::Type> used;
  for (const check::TypedNode& n : c.checked->nodes) {
    if (n.span.file != file) continue;
    if (n.kind == check::TypedNodeKind::Expression) {
      used.emplace(place_of(file, n.span), n.ty);
    } else if (n.kind == check::TypedNodeKind::Declaration && !locals.contains(place_of(file, n.span)) &&
               n.span.lo < n.span.hi && n.span.hi <= text.size()) {
      facts.push_back(HoverFact{std::string(text.substr(n.span.lo, n.span.hi - n.span.lo)), check::display(n.ty),
                                n.span});
    }
  }
  for (const resolve::ResolvedReferenceFact& r : c.unit.facts.references) {
    if (r.file != file || !r.target_file || !r.target_span) continue;
    if (const check::TypedLocal* local = local_for(place_of(*r.target_file, *r.target_span))) {
      add(r.span, local);
    } else if (auto use = used.find(place_of(file, r.span)); use != used.end()) {
      facts.push_back(HoverFact{std::string(r.name.view()), check::display(use->second), r.span});
    }
  }
  return facts;
}

std::optional<std::vector<HoverFact>> lsp_hover_facts(std::string_view text, syntax::LangVersion language) {
  return hover_facts(DocumentChecker::alone(language).check(text));
}

}  // namespace quarn::lsp
