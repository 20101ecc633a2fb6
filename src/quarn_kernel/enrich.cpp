// Call targets and captures from the resolver's name facts.
#include "quarn_kernel/enrich.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>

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

  // References in one block, ascending by file, start and end, the
  // resolver's order kept among equal spans, for the callee-span search.
  std::vector<const ResolvedReferenceFact*> references;
  references.reserve(facts.references.size());
  for (const ResolvedReferenceFact& r : facts.references) references.push_back(&r);
  std::stable_sort(references.begin(), references.end(),
                   [](const ResolvedReferenceFact* a, const ResolvedReferenceFact* b) {
                     return std::tie(a->file.value, a->span.lo, a->span.hi) <
                            std::tie(b->file.value, b->span.lo, b->span.hi);
                   });

  std::string identity;  // reused: an identity already known allocates nothing
  for (hir::TypedCall& call : typed.calls) {
    const diag::Span callee = call.callee_span;
    const ResolvedReferenceFact* chosen = nullptr;
    // The rightmost name inside the callee: greatest start, then greatest
    // end, then the later reference; the first found walking down from the
    // last reference of the file that starts inside it.
    auto past = std::upper_bound(references.begin(), references.end(), std::pair{callee.file.value, callee.hi},
                                 [](const std::pair<uint32_t, uint32_t>& k, const ResolvedReferenceFact* r) {
                                   return k < std::pair{r->file.value, r->span.lo};
                                 });
    while (past != references.begin()) {
      const ResolvedReferenceFact* r = *--past;
      if (r->file.value != callee.file.value || r->span.lo < callee.lo) break;
      if (r->span.hi <= callee.hi) {
        chosen = r;
        break;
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
    identity.clear();
    if (chosen->target_module && chosen->target_name) {
      identity.append(*chosen->target_module).append("::").append(*chosen->target_name);
    } else if (chosen->target_span) {
      const diag::Span& t = *chosen->target_span;
      uint32_t file = chosen->target_file ? chosen->target_file->value : t.file.value;
      identity.append("source:").append(std::to_string(file)).append(":").append(std::to_string(t.lo));
      identity.append(":").append(std::to_string(t.hi));
    } else {
      identity.append("builtin::").append(chosen->name);
    }
    typed.set_target_identity(call, identity);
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
