// Hover facts from a check: the typed locals the checker logs for the
// bindings, and resolution's references from each use to its binding.
#include "quarn_lsp/hover.h"

#include <unordered_map>

#include "quarn_check/type.h"

namespace quarn::lsp {

namespace {

struct Place {
  uint32_t file, lo, hi;
  friend bool operator==(const Place&, const Place&) = default;
};
struct PlaceHash {
  size_t operator()(const Place& p) const {
    return std::hash<uint64_t>()((uint64_t{p.lo} << 32 | p.hi) ^ (uint64_t{p.file} * 0x9E3779B97F4A7C15ull));
  }
};
template <class V>
using PlaceMap = std::unordered_map<Place, V, PlaceHash>;

Place place_of(diag::FileId file, diag::Span span) { return {file.value, span.lo, span.hi}; }

// For a name a selected import binds, the declaration of the module it is
// imported from; null when that is not in the unit.
const resolve::ResolvedDeclarationFact* imported_from(const CheckedDocument& c,
                                                      const resolve::ResolvedDeclarationFact& d) {
  if (!d.target_module || !d.target_name) return nullptr;
  const std::string_view module = d.target_module.value().view(), name = d.target_name.value().view();
  const resolve::ResolvedModule* from = nullptr;
  for (const resolve::ResolvedModule& m : c.unit().modules)
    if (m.name == module) from = &m;
  if (!from) return nullptr;
  for (const resolve::ResolvedDeclarationFact& e : c.unit().facts.declarations)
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
  PlaceMap<const check::TypedLocal*> locals;
  locals.reserve(c.checked()->locals.size());
  for (const check::TypedLocal& local : c.checked()->locals) {
    locals.emplace(place_of(local.span.file, local.span), &local);
    if (local.span.file == file) facts.push_back(HoverFact{local.name, check::display(local.ty), local.span});
  }
  // The document's selected imports stand for declarations elsewhere.
  PlaceMap<const check::TypedLocal*> imported;
  for (const resolve::ResolvedDeclarationFact& d : c.unit().facts.declarations) {
    if (d.file != file || d.kind != resolve::DeclarationKind::SelectedImport) continue;
    const resolve::ResolvedDeclarationFact* from = imported_from(c, d);
    auto hit = from ? locals.find(place_of(from->file, from->span)) : locals.end();
    if (hit == locals.end()) continue;
    imported.emplace(place_of(d.file, d.span), hit->second);
    facts.push_back(HoverFact{hit->second->name, check::display(hit->second->ty), d.span});
  }
  auto local_for = [&](Place target) -> const check::TypedLocal* {
    if (auto hit = locals.find(target); hit != locals.end()) return hit->second;
    if (auto hit = imported.find(target); hit != imported.end()) return hit->second;
    return nullptr;
  };
  // Each use of a logged binding shows it; a use of one the checker logs no
  // local for (a function, a value an import brings) shows the type the
  // checker gave the use itself, and a function's name its type.
  PlaceMap<const resolve::ResolvedReferenceFact*> untyped;
  for (const resolve::ResolvedReferenceFact& r : c.unit().facts.references) {
    if (r.file != file || !r.target_file || !r.target_span) continue;
    if (const check::TypedLocal* local = local_for(place_of(*r.target_file, *r.target_span)))
      facts.push_back(HoverFact{local->name, check::display(local->ty), r.span});
    else
      untyped.emplace(place_of(file, r.span), &r);
  }
  const std::string_view text = c.unit().source_map.file(file).src();
  // A use of a function another module declares (`units.len`) shows the
  // type the checker gave the declaration.
  PlaceMap<const resolve::ResolvedReferenceFact*> elsewhere;
  for (auto& [place, use] : untyped)
    if (use->target_file && *use->target_file != file) elsewhere.emplace(place_of(*use->target_file, *use->target_span), use);
  for (const check::TypedNode& n : c.checked()->nodes) {
    if (n.span.file != file) {
      if (n.kind != check::TypedNodeKind::Declaration || elsewhere.empty()) continue;
      auto use = elsewhere.find(place_of(n.span.file, n.span));
      if (use == elsewhere.end()) continue;
      const resolve::ResolvedReferenceFact& r = *use->second;
      facts.push_back(HoverFact{std::string(text.substr(r.span.lo, r.span.hi - r.span.lo)), check::display(n.ty), r.span});
      untyped.erase(place_of(file, r.span));
      elsewhere.erase(use);
      continue;
    }
    const Place at = place_of(file, n.span);
    if (n.kind == check::TypedNodeKind::Expression) {
      if (auto use = untyped.find(at); use != untyped.end()) {
        facts.push_back(HoverFact{std::string(use->second->name.view()), check::display(n.ty), n.span});
        untyped.erase(use);
      }
    } else if (n.kind == check::TypedNodeKind::Declaration && !locals.contains(at) && n.span.lo < n.span.hi &&
               n.span.hi <= text.size()) {
      facts.push_back(HoverFact{std::string(text.substr(n.span.lo, n.span.hi - n.span.lo)), check::display(n.ty),
                                n.span});
    }
  }
  return facts;
}

std::optional<std::vector<HoverFact>> lsp_hover_facts(std::string_view text, syntax::LangVersion language) {
  return hover_facts(DocumentChecker::alone(language).check(text));
}

}  // namespace quarn::lsp
