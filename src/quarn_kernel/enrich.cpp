// Call targets and captures from the resolver's name facts.
#include "quarn_kernel/enrich.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

namespace quarn::kernel {

namespace {

using resolve::ResolvedReferenceFact;

// Exact spans and (file, scope number) pairs as hash keys: the lookups below
// run once per typed call and per reference, so each is constant time.
struct SpanKey {
  uint32_t file, lo, hi;
  friend bool operator==(const SpanKey&, const SpanKey&) = default;
};
SpanKey span_key(diag::Span s) { return SpanKey{s.file.value, s.lo, s.hi}; }
uint64_t mix(uint64_t h) {
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 29);
}
struct SpanKeyHash {
  size_t operator()(const SpanKey& k) const noexcept {
    return mix((uint64_t{k.lo} << 32 | k.hi) ^ mix(uint64_t{k.file} + 0x9E3779B97F4A7C15ull));
  }
};
struct ScopeKeyHash {
  size_t operator()(const std::pair<uint32_t, uint32_t>& k) const noexcept {
    return mix(uint64_t{k.first} << 32 | k.second);
  }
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
  std::unordered_map<SpanKey, const hir::TypedNode*, SpanKeyHash> local_at;
  local_at.reserve(typed.nodes.size());
  for (const hir::TypedNode& n : typed.nodes)
    if (is_local_declaration(n)) local_at.try_emplace(span_key(n.span), &n);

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
      call.target_identity.reset();
      continue;
    }
    if (chosen->target_file && chosen->target_span) {
      auto local = local_at.find(span_key(*chosen->target_span));
      if (local != local_at.end()) call.callee_type = local->second->semantic_type;
    }
    if (chosen->target_module && chosen->target_name) {
      call.target_identity = *chosen->target_module + "::" + *chosen->target_name;
    } else if (chosen->target_span) {
      const diag::Span& t = *chosen->target_span;
      uint32_t file = chosen->target_file ? chosen->target_file->value : t.file.value;
      call.target_identity =
          "source:" + std::to_string(file) + ":" + std::to_string(t.lo) + ":" + std::to_string(t.hi);
    } else {
      call.target_identity = "builtin::" + chosen->name;
    }
  }

  // Scopes by (file, number); declarations by span.
  std::unordered_map<std::pair<uint32_t, uint32_t>, const resolve::ResolvedScopeFact*, ScopeKeyHash> scope_at;
  scope_at.reserve(facts.scopes.size());
  for (const resolve::ResolvedScopeFact& s : facts.scopes) scope_at.try_emplace({s.file.value, s.id}, &s);
  std::unordered_map<SpanKey, const resolve::ResolvedDeclarationFact*, SpanKeyHash> declaration_at;
  declaration_at.reserve(facts.declarations.size());
  for (const resolve::ResolvedDeclarationFact& d : facts.declarations) declaration_at.try_emplace(span_key(d.span), &d);

  for (const ResolvedReferenceFact& r : facts.references) {
    // The nearest function or lambda around the reference. Parent links
    // point to lower numbers, but a bound on the steps keeps a malformed
    // chain from looping.
    const resolve::ResolvedScopeFact* closure = nullptr;
    std::optional<uint32_t> at = r.scope;
    for (size_t steps = 0; at && steps <= facts.scopes.size(); ++steps) {
      auto s = scope_at.find({r.file.value, *at});
      if (s == scope_at.end()) break;
      if (s->second->kind == resolve::ScopeKind::Function || s->second->kind == resolve::ScopeKind::Lambda) {
        closure = s->second;
        break;
      }
      at = s->second->parent;
    }
    if (!closure) continue;
    if (!r.target_file || !r.target_span || r.target_file->value != r.file.value) continue;
    auto d = declaration_at.find(span_key(*r.target_span));
    if (d == declaration_at.end()) continue;
    bool inside = false;
    at = d->second->scope;
    for (size_t steps = 0; at && steps <= facts.scopes.size(); ++steps) {
      if (*at == closure->id) {
        inside = true;
        break;
      }
      auto s = scope_at.find({d->second->file.value, *at});
      if (s == scope_at.end()) break;
      at = s->second->parent;
    }
    if (inside) continue;
    auto node = local_at.find(span_key(d->second->span));
    if (node == local_at.end()) continue;
    const hir::TypedNode& n = *node->second;
    typed.captures.push_back(hir::TypedCapture{std::string(typed.module_of(n)), r.name, n.semantic_type,
                                               typed.types.has_hole(n.semantic_type), closure->span, r.span,
                                               d->second->span});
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
