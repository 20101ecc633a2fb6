// Call targets and captures from the resolver's name facts.
#include "quarn_kernel/enrich.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

namespace quarn::kernel {

namespace {

using resolve::ResolvedReferenceFact;

// Exact spans, or (file, scope number) pairs, as ordered keys.
using Key = std::tuple<uint32_t, uint32_t, uint32_t>;
Key span_key(diag::Span s) { return Key{s.file.value, s.lo, s.hi}; }

// A lookup table built once in one block: the first value given for each
// key wins, and each lookup the checks below make per typed call and per
// reference is a binary search.
template <class V>
class FirstByKey {
 public:
  void add(Key key, const V* value) { entries_.emplace_back(key, value); }
  void seal() {
    std::stable_sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    entries_.erase(std::unique(entries_.begin(), entries_.end(),
                               [](const auto& a, const auto& b) { return a.first == b.first; }),
                   entries_.end());
  }
  const V* find(Key key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const auto& e, const Key& k) { return e.first < k; });
    return it != entries_.end() && it->first == key ? it->second : nullptr;
  }
  void reserve(size_t n) { entries_.reserve(n); }

 private:
  std::vector<std::pair<Key, const V*>> entries_;
};

bool is_local_declaration(const hir::TypedNode& n) {
  return n.kind == hir::TypedNodeKind::Binding || n.kind == hir::TypedNodeKind::Declaration;
}

}  // namespace

void enrich_typed_resolution_facts(const resolve::ResolveOutput& resolve, check::CheckOutput& checked) {
  if (!checked.typed) return;
  hir::TypedUnit& typed = *checked.typed;
  const resolve::NameResolutionFacts& facts = resolve.facts;

  // The first binding or declaration node of each exact span.
  FirstByKey<hir::TypedNode> local_at;
  for (const hir::TypedNode& n : typed.nodes)
    if (is_local_declaration(n)) local_at.add(span_key(n.span), &n);
  local_at.seal();

  // References by file, ascending by start and then end, the resolver's
  // order kept among equal spans, for the callee-span search.
  std::unordered_map<uint32_t, std::vector<const ResolvedReferenceFact*>> references_in;
  for (const ResolvedReferenceFact& r : facts.references) references_in[r.file.value].push_back(&r);
  for (auto& [file, list] : references_in)
    std::stable_sort(list.begin(), list.end(), [](const ResolvedReferenceFact* a, const ResolvedReferenceFact* b) {
      return std::tie(a->span.lo, a->span.hi) < std::tie(b->span.lo, b->span.hi);
    });

  for (hir::TypedCall& call : typed.calls) {
    const diag::Span callee = call.callee_span;
    const ResolvedReferenceFact* chosen = nullptr;
    auto it = references_in.find(callee.file.value);
    if (it != references_in.end()) {
      // The rightmost name inside the callee: greatest start, then greatest
      // end, then the later reference; the first found walking down from
      // the last reference that starts inside it.
      const auto& list = it->second;
      auto past = std::upper_bound(list.begin(), list.end(), callee.hi,
                                   [](uint32_t hi, const ResolvedReferenceFact* r) { return hi < r->span.lo; });
      while (past != list.begin()) {
        const ResolvedReferenceFact* r = *--past;
        if (r->span.lo < callee.lo) break;
        if (r->span.hi <= callee.hi) {
          chosen = r;
          break;
        }
      }
    }
    if (!chosen) {
      typed.set_target_identity(call, std::nullopt);
      continue;
    }
    if (chosen->target_file && chosen->target_span) {
      if (const hir::TypedNode* local = local_at.find(span_key(*chosen->target_span)))
        call.callee_type = local->semantic_type;
    }
    if (chosen->target_module && chosen->target_name) {
      typed.set_target_identity(call, *chosen->target_module + "::" + *chosen->target_name);
    } else if (chosen->target_span) {
      const diag::Span& t = *chosen->target_span;
      uint32_t file = chosen->target_file ? chosen->target_file->value : t.file.value;
      typed.set_target_identity(
          call, "source:" + std::to_string(file) + ":" + std::to_string(t.lo) + ":" + std::to_string(t.hi));
    } else {
      typed.set_target_identity(call, "builtin::" + chosen->name);
    }
  }

  // Scopes by (file, number); declarations by span.
  FirstByKey<resolve::ResolvedScopeFact> scope_at;
  scope_at.reserve(facts.scopes.size());
  for (const resolve::ResolvedScopeFact& s : facts.scopes) scope_at.add(Key{s.file.value, s.id, 0}, &s);
  scope_at.seal();
  FirstByKey<resolve::ResolvedDeclarationFact> declaration_at;
  declaration_at.reserve(facts.declarations.size());
  for (const resolve::ResolvedDeclarationFact& d : facts.declarations) declaration_at.add(span_key(d.span), &d);
  declaration_at.seal();

  for (const ResolvedReferenceFact& r : facts.references) {
    // The nearest function or lambda around the reference. Parent links
    // point to lower numbers, but a bound on the steps keeps a malformed
    // chain from looping.
    const resolve::ResolvedScopeFact* closure = nullptr;
    std::optional<uint32_t> at = r.scope;
    for (size_t steps = 0; at && steps <= facts.scopes.size(); ++steps) {
      const resolve::ResolvedScopeFact* s = scope_at.find(Key{r.file.value, *at, 0});
      if (!s) break;
      if (s->kind == resolve::ScopeKind::Function || s->kind == resolve::ScopeKind::Lambda) {
        closure = s;
        break;
      }
      at = s->parent;
    }
    if (!closure) continue;
    if (!r.target_file || !r.target_span || r.target_file->value != r.file.value) continue;
    const resolve::ResolvedDeclarationFact* d = declaration_at.find(span_key(*r.target_span));
    if (!d) continue;
    bool inside = false;
    at = d->scope;
    for (size_t steps = 0; at && steps <= facts.scopes.size(); ++steps) {
      if (*at == closure->id) {
        inside = true;
        break;
      }
      const resolve::ResolvedScopeFact* s = scope_at.find(Key{d->file.value, *at, 0});
      if (!s) break;
      at = s->parent;
    }
    if (inside) continue;
    const hir::TypedNode* node = local_at.find(span_key(d->span));
    if (!node) continue;
    const hir::TypedNode& n = *node;
    typed.captures.push_back(hir::TypedCapture{std::string(typed.module_of(n)), r.name, n.semantic_type,
                                               typed.types.has_hole(n.semantic_type), closure->span, r.span,
                                               d->span});
  }
  auto order = [](const hir::TypedCapture& c) {
    return std::tie(c.module, c.closure_span.file.value, c.closure_span.lo, c.reference_span.lo, c.name);
  };
  std::stable_sort(typed.captures.begin(), typed.captures.end(),
                   [&](const hir::TypedCapture& a, const hir::TypedCapture& b) { return order(a) < order(b); });
  auto same = [](const hir::TypedCapture& a, const hir::TypedCapture& b) {
    return a.module == b.module && a.name == b.name && a.semantic_type == b.semantic_type && a.ambient == b.ambient &&
           a.closure_span == b.closure_span && a.reference_span == b.reference_span &&
           a.declaration_span == b.declaration_span;
  };
  typed.captures.erase(std::unique(typed.captures.begin(), typed.captures.end(), same), typed.captures.end());
}

}  // namespace quarn::kernel
