// Call targets and captures from the resolver's name facts.
#include "quarn_kernel/enrich.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>

namespace quarn::kernel {

namespace {

using resolve::kNoFact;
using resolve::ResolvedReferenceFact;

// (a1, b1) before (a2, b2): spelled out, since the tuple comparison GCC
// leaves out of line costs a call per step of every search and sort here.
constexpr bool pair_before(uint32_t a1, uint32_t b1, uint32_t a2, uint32_t b2) {
  return a1 != a2 ? a1 < a2 : b1 < b2;
}

// Entries keyed by (file, a, b), found per file. Entries arrive in runs of
// one file each (a module's facts or nodes are one run) and nearly always
// already ordered within a run, so sealing puts the runs in file order and
// sorts only the runs that need it: the result is the stable sort by key.
template <class Entry>
class ByFile {
 public:
  void add(const Entry& e) { entries_.push_back(e); }
  void reserve(size_t n) { entries_.reserve(n); }
  size_t size() const { return entries_.size(); }
  const Entry& operator[](size_t i) const { return entries_[i]; }

  // Sorts stably by (file, a, b); with `first_only`, keeps the first entry
  // of each key.
  void seal(bool first_only) {
    auto before = [](const Entry& x, const Entry& y) { return pair_before(x.a, x.b, y.a, y.b); };
    struct Run {
      uint32_t file;
      size_t begin, end;
    };
    std::vector<Run> runs;
    for (size_t i = 0; i < entries_.size();) {
      size_t j = i + 1;
      while (j < entries_.size() && entries_[j].file == entries_[i].file) ++j;
      runs.push_back(Run{entries_[i].file, i, j});
      i = j;
    }
    auto run_before = [](const Run& x, const Run& y) { return x.file < y.file; };
    // A file of one run (one module's facts) is found wherever its run lies:
    // only files of several runs need their runs brought together.
    std::vector<uint32_t> files;
    files.reserve(runs.size());
    for (const Run& r : runs) files.push_back(r.file);
    std::sort(files.begin(), files.end());
    const bool one_run_each = std::adjacent_find(files.begin(), files.end()) == files.end();
    if (!one_run_each && !std::is_sorted(runs.begin(), runs.end(), run_before)) {
      std::stable_sort(runs.begin(), runs.end(), run_before);
      std::vector<Entry> ordered;
      ordered.reserve(entries_.size());
      for (Run& r : runs) {
        const size_t at = ordered.size();
        ordered.insert(ordered.end(), entries_.begin() + static_cast<std::ptrdiff_t>(r.begin),
                       entries_.begin() + static_cast<std::ptrdiff_t>(r.end));
        r = Run{r.file, at, ordered.size()};
      }
      entries_.swap(ordered);
    }
    size_t out = 0;
    for (size_t g = 0; g < runs.size();) {
      size_t h = g + 1;
      while (h < runs.size() && runs[h].file == runs[g].file) ++h;
      auto first = entries_.begin() + static_cast<std::ptrdiff_t>(runs[g].begin);
      auto last = entries_.begin() + static_cast<std::ptrdiff_t>(runs[h - 1].end);
      sort_nearly_sorted(first, last, before);
      // Moved down in place: `out` never passes the group's start.
      const size_t begin = out;
      for (auto it = first; it != last; ++it) {
        if (first_only && out > begin && entries_[out - 1].a == it->a && entries_[out - 1].b == it->b) continue;
        entries_[out++] = *it;
      }
      groups_.push_back(Group{runs[g].file, begin, out});
      g = h;
    }
    entries_.resize(out);
    std::sort(groups_.begin(), groups_.end(), [](const Group& x, const Group& y) { return x.file < y.file; });
  }

  // The entries of `file`, as [begin, end). Lookups come in long runs of
  // one file, so the last group found is tried first.
  std::pair<size_t, size_t> range(uint32_t file) const {
    if (last_ < groups_.size() && groups_[last_].file == file) return {groups_[last_].begin, groups_[last_].end};
    auto it = std::lower_bound(groups_.begin(), groups_.end(), file,
                               [](const Group& g, uint32_t f) { return g.file < f; });
    if (it == groups_.end() || it->file != file) return {0, 0};
    last_ = static_cast<size_t>(it - groups_.begin());
    return {it->begin, it->end};
  }

  // The first entry of exactly (file, a, b), or null. Lookups in a row
  // tend to land close together (a function's names are declared just above
  // or inside it), so the search gallops out from where the last one ended
  // and bisects only the stretch it closes in on.
  const Entry* find(uint32_t file, uint32_t a, uint32_t b) const {
    auto [begin, end] = range(file);
    auto below = [&](size_t i) { return pair_before(entries_[i].a, entries_[i].b, a, b); };
    // Every entry before `lo` is below the key, none from `hi` on is.
    size_t lo = begin, hi = end;
    if (near_ >= begin && near_ < end) {
      size_t step = 1;
      if (below(near_)) {
        size_t known = near_;  // below the key
        size_t probe = known + 1;
        while (probe < end && below(probe)) {
          known = probe;
          probe = known + (step *= 2);
        }
        lo = known + 1;
        hi = std::min(probe, end);
      } else {
        size_t known = near_;  // not below the key
        while (known > begin) {
          const size_t probe = known - begin >= step ? known - step : begin;
          if (below(probe)) {
            lo = probe + 1;
            break;
          }
          known = probe;
          step *= 2;
        }
        hi = known;
      }
    }
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (below(mid)) lo = mid + 1;
      else hi = mid;
    }
    near_ = lo;
    return lo < end && entries_[lo].a == a && entries_[lo].b == b ? &entries_[lo] : nullptr;
  }

 private:
  struct Group {
    uint32_t file;
    size_t begin, end;
  };
  std::vector<Entry> entries_;
  std::vector<Group> groups_;  // ascending by file
  mutable size_t last_ = 0;
  mutable size_t near_ = SIZE_MAX;  // where the last `find` ended
};

// Sorts stably what is nearly sorted already: a few ascending stretches (a
// module's own declarations, then those of its scopes; references in walk
// order with a few out of place) are merged pairwise, each merge one pass;
// anything more scattered is sorted outright.
template <class It, class Before>
void sort_nearly_sorted(It first, It last, Before before) {
  std::vector<It> bounds{first};
  for (It it = first; it != last && std::next(it) != last; ++it)
    if (before(*std::next(it), *it)) {
      bounds.push_back(std::next(it));
      if (bounds.size() > 64) {
        std::stable_sort(first, last, before);
        return;
      }
    }
  bounds.push_back(last);
  while (bounds.size() > 2) {
    std::vector<It> merged{bounds.front()};
    for (size_t i = 0; i + 2 < bounds.size(); i += 2) {
      std::inplace_merge(bounds[i], bounds[i + 1], bounds[i + 2], before);
      merged.push_back(bounds[i + 2]);
    }
    if (bounds.size() % 2 == 0) merged.push_back(bounds.back());
    bounds.swap(merged);
  }
}

template <class V>
struct Keyed {
  uint32_t file, a, b;
  const V* value;
};

// A reference's position, with its index in the resolver's list.
struct RefAt {
  uint32_t file, a, b;  // file, start, end
  uint32_t index;
};

// Scopes by (file, number). The resolver numbers each file's scopes densely
// from 0 in the order it lists them, so a scope is found by its number
// alone; any other list is searched instead.
class Scopes {
 public:
  explicit Scopes(const std::vector<resolve::ResolvedScopeFact>& scopes) : scopes_(scopes) {
    for (size_t i = 0; i < scopes.size();) {
      const uint32_t file = scopes[i].file.value;
      // File ids are positions in the unit's source map; anything else is
      // searched.
      if (file > scopes.size() + 1024) {
        dense_ = false;
        break;
      }
      size_t j = i;
      while (j < scopes.size() && scopes[j].file.value == file && scopes[j].id == j - i) ++j;
      if (file >= base_.size()) base_.resize(file + 1, Range{});
      if (j == i || base_[file].count != 0 || (j < scopes.size() && scopes[j].file.value == file)) {
        dense_ = false;
        break;
      }
      base_[file] = Range{i, j - i};
      i = j;
    }
    if (dense_) {
      // Within a file a parent is listed before its children, so each
      // scope's closure is its parent's unless it is one itself; a parent
      // listed later (a malformed list) is walked to.
      closure_.resize(scopes.size(), kNoClosure);
      for (size_t i = 0; i < scopes.size(); ++i) {
        const resolve::ResolvedScopeFact& s = scopes[i];
        if (is_closure(s)) closure_[i] = static_cast<uint32_t>(i);
        else if (s.parent && *s.parent < s.id) closure_[i] = closure_[base_[s.file.value].first + *s.parent];
        else if (s.parent) closure_[i] = index_of(walk_to_closure(s.file.value, *s.parent));
      }
    }
    if (!dense_) {
      searched_.reserve(scopes.size());
      for (const resolve::ResolvedScopeFact& s : scopes) searched_.add(Keyed<resolve::ResolvedScopeFact>{s.file.value, s.id, 0, &s});
      searched_.seal(true);
    }
  }

  const resolve::ResolvedScopeFact* find(uint32_t file, uint32_t id) const {
    if (!dense_) {
      const auto* e = searched_.find(file, id, 0);
      return e ? e->value : nullptr;
    }
    if (file >= base_.size() || id >= base_[file].count) return nullptr;
    return &scopes_[base_[file].first + id];
  }

  // The nearest function or lambda scope around scope `id` of `file`, that
  // scope itself included, or null.
  const resolve::ResolvedScopeFact* closure(uint32_t file, uint32_t id) const {
    if (!dense_) return walk_to_closure(file, id);
    if (file >= base_.size() || id >= base_[file].count) return nullptr;
    const uint32_t at = closure_[base_[file].first + id];
    return at == kNoClosure ? nullptr : &scopes_[at];
  }

 private:
  static constexpr uint32_t kNoClosure = UINT32_MAX;
  struct Range {
    size_t first = 0, count = 0;
  };
  static bool is_closure(const resolve::ResolvedScopeFact& s) {
    return s.kind == resolve::ScopeKind::Function || s.kind == resolve::ScopeKind::Lambda;
  }
  uint32_t index_of(const resolve::ResolvedScopeFact* s) const {
    return s ? static_cast<uint32_t>(s - scopes_.data()) : kNoClosure;
  }
  // Parent links point to lower numbers, but a bound on the steps keeps a
  // malformed chain from looping.
  const resolve::ResolvedScopeFact* walk_to_closure(uint32_t file, uint32_t id) const {
    std::optional<uint32_t> at = id;
    for (size_t steps = 0; at && steps <= scopes_.size(); ++steps) {
      const resolve::ResolvedScopeFact* s = find(file, *at);
      if (!s) break;
      if (is_closure(*s)) return s;
      at = s->parent;
    }
    return nullptr;
  }
  const std::vector<resolve::ResolvedScopeFact>& scopes_;
  std::vector<Range> base_;  // by file id
  std::vector<uint32_t> closure_;  // when dense: each scope's closure, kNoClosure for none
  bool dense_ = true;
  ByFile<Keyed<resolve::ResolvedScopeFact>> searched_;
};

// Sorts stably by `before`, whose first key is the module. Captures come
// module by module in the resolver's module order, each module's nearly
// always in order already: the runs are put in module order and only a
// module out of order is sorted.
template <class Before>
void sort_captures(std::vector<hir::TypedCapture>& captures, Before before) {
  if (std::is_sorted(captures.begin(), captures.end(), before)) return;
  struct Run {
    size_t begin, end;
  };
  std::vector<Run> runs;
  for (size_t i = 0; i < captures.size();) {
    size_t j = i + 1;
    while (j < captures.size() && captures[j].module == captures[i].module) ++j;
    runs.push_back(Run{i, j});
    i = j;
  }
  std::stable_sort(runs.begin(), runs.end(),
                   [&](const Run& a, const Run& b) { return captures[a.begin].module < captures[b.begin].module; });
  std::vector<hir::TypedCapture> ordered;
  ordered.reserve(captures.size());
  for (const Run& r : runs)
    for (size_t i = r.begin; i < r.end; ++i) ordered.push_back(std::move(captures[i]));
  captures.swap(ordered);
  // Runs of one module follow each other now; each module is ordered on its
  // own.
  for (size_t i = 0; i < captures.size();) {
    size_t j = i + 1;
    while (j < captures.size() && captures[j].module == captures[i].module) ++j;
    auto first = captures.begin() + static_cast<std::ptrdiff_t>(i);
    auto last = captures.begin() + static_cast<std::ptrdiff_t>(j);
    if (!std::is_sorted(first, last, before)) std::stable_sort(first, last, before);
    i = j;
  }
}

}  // namespace

void enrich_typed_resolution_facts(const resolve::ResolveOutput& resolve, check::CheckOutput& checked) {
  if (!checked.typed) return;
  hir::TypedUnit& typed = *checked.typed;
  const resolve::NameResolutionFacts& facts = resolve.facts;

  // The first binding or declaration node of each declaration record, in
  // the typed form's order: a binding before a declaration of the same name.
  // Built on the first name asked for: a unit with no calls of its own
  // functions and no closures reading outer names asks for none.
  std::vector<uint32_t> node_of_declaration;
  auto declared = [&](uint32_t d) -> const hir::TypedNode* {
    if (d >= facts.declarations.size()) return nullptr;
    if (node_of_declaration.empty()) {
      node_of_declaration.assign(facts.declarations.size(), UINT32_MAX);
      for (uint32_t i = 0; i < typed.nodes.size(); ++i) {
        const uint32_t at = typed.nodes[i].declaration();
        if (at < node_of_declaration.size() && node_of_declaration[at] == UINT32_MAX) node_of_declaration[at] = i;
      }
    }
    return node_of_declaration[d] != UINT32_MAX ? &typed.nodes[node_of_declaration[d]] : nullptr;
  };
  // The declaration each reference's node was bound to, for the calls the
  // resolver left unmarked; built on the first such call.
  std::vector<uint32_t> declaration_of_reference;
  auto reference_declaration = [&](const ResolvedReferenceFact* r) -> uint32_t {
    if (declaration_of_reference.empty()) {
      declaration_of_reference.assign(facts.references.size() + 1, kNoFact);
      for (const resolve::ResolvedModule& m : resolve.modules)
        for (const resolve::NodeBinding& b : m.bindings)
          if (b.kind != resolve::BindingKind::None && b.kind != resolve::BindingKind::Callee &&
              b.reference < facts.references.size())
            declaration_of_reference[b.reference] = b.declaration;
    }
    return declaration_of_reference[static_cast<size_t>(r - facts.references.data())];
  };

  // Each file's module, for the calls' own marks: a file of several modules
  // (none in a unit as loaded) leaves its calls to the span search.
  constexpr uint32_t kNone = UINT32_MAX, kShared = UINT32_MAX - 1;
  std::vector<uint32_t> module_of_file;  // a position in `resolve.modules`
  for (uint32_t i = 0; i < resolve.modules.size(); ++i) {
    const uint32_t file = resolve.modules[i].file.value;
    if (file > resolve.modules.size() + 1024) continue;  // not a source-map position: searched by span
    if (file >= module_of_file.size()) module_of_file.resize(file + 1, kNone);
    module_of_file[file] = module_of_file[file] == kNone ? i : kShared;
  }

  // References ascending by file, start and end, the resolver's order kept
  // among equal spans, for the calls the resolver left unmarked; built on
  // the first such call.
  ByFile<RefAt> references;
  bool searched = false;
  // The rightmost name inside the callee: greatest start, then greatest
  // end, then the later reference; the first found walking down from the
  // last reference of the file that starts inside it.
  auto rightmost_inside = [&](diag::Span callee) -> const ResolvedReferenceFact* {
    if (!searched) {
      searched = true;
      references.reserve(facts.references.size());
      for (size_t i = 0; i < facts.references.size(); ++i) {
        const ResolvedReferenceFact& r = facts.references[i];
        references.add(RefAt{r.file.value, r.span.lo, r.span.hi, static_cast<uint32_t>(i)});
      }
      references.seal(false);
    }
    auto [begin, end] = references.range(callee.file.value);
    size_t lo = begin, hi = end;  // the first reference starting after the callee's end
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (references[mid].a <= callee.hi) lo = mid + 1;
      else hi = mid;
    }
    for (size_t past = lo; past != begin;) {
      const RefAt& r = references[--past];
      if (r.a < callee.lo) break;
      if (r.b <= callee.hi) return &facts.references[r.index];
    }
    return nullptr;
  };

  std::string identity;  // reused: an identity already known allocates nothing
  for (hir::TypedCall& call : typed.calls) {
    const ResolvedReferenceFact* chosen = nullptr;
    uint32_t target = kNoFact;
    // The resolver marks a call by its node with the reference the search
    // below would find; a call it left unmarked is searched for.
    const uint32_t file = call.callee_span.file.value;
    const uint32_t at = file < module_of_file.size() ? module_of_file[file] : kNone;
    if (at < resolve.modules.size() && call.node != syntax::kNoNode) {
      const resolve::NodeBinding& b = resolve.modules[at].binding(call.node);
      if (b.kind == resolve::BindingKind::Callee && b.reference < facts.references.size()) {
        chosen = &facts.references[b.reference];
        target = b.declaration;
      }
    }
    if (!chosen) {
      chosen = rightmost_inside(call.callee_span);
      if (chosen) target = reference_declaration(chosen);
    }
    if (!chosen) {
      typed.set_target_identity(call, std::nullopt);
      continue;
    }
    if (chosen->target_file) {
      if (const hir::TypedNode* local = declared(target)) call.callee_type = local->semantic_type;
    }
    identity.clear();
    if (chosen->target_module && chosen->target_name) {
      identity.append(chosen->target_module->view()).append("::").append(chosen->target_name->view());
    } else if (chosen->target_span) {
      const diag::Span& t = *chosen->target_span;
      uint32_t file = chosen->target_file ? chosen->target_file->value : t.file.value;
      identity.append("source:").append(std::to_string(file)).append(":").append(std::to_string(t.lo));
      identity.append(":").append(std::to_string(t.hi));
    } else {
      identity.append("builtin::").append(chosen->name.view());
    }
    typed.set_target_identity(call, identity);
  }

  // Scopes by (file, number). A name's declaration is the one the resolver
  // bound its node to.
  const Scopes scope_at(facts.scopes);
  // A call's mark and a namespace's member are no names of a closure's own
  // file; a `None` node names nothing (its record is one it declares).
  // Nearly every node is one of these, so the kinds passed over are tested
  // as one bit each.
  constexpr auto bit = [](resolve::BindingKind k) { return 1u << static_cast<unsigned>(k); };
  constexpr unsigned kNotNames =
      bit(resolve::BindingKind::None) | bit(resolve::BindingKind::Callee) | bit(resolve::BindingKind::Member);
  const size_t declaration_count = facts.declarations.size(), reference_count = facts.references.size();
  for (const resolve::ResolvedModule& m : resolve.modules) {
    for (const resolve::NodeBinding& binding : m.bindings) {
      if ((kNotNames >> static_cast<unsigned>(binding.kind)) & 1u) continue;
      if (binding.declaration >= declaration_count || binding.reference >= reference_count) continue;
      const ResolvedReferenceFact& r = facts.references[binding.reference];
      // The nearest function or lambda around the reference.
      const resolve::ResolvedScopeFact* closure = scope_at.closure(r.file.value, r.scope);
      if (!closure) continue;
      if (!r.target_file || !r.target_span || r.target_file->value != r.file.value) continue;
      const resolve::ResolvedDeclarationFact* d = &facts.declarations[binding.declaration];
      bool inside = false;
      std::optional<uint32_t> at = d->scope;
      for (size_t steps = 0; at && steps <= facts.scopes.size(); ++steps) {
        if (*at == closure->id) {
          inside = true;
          break;
        }
        const resolve::ResolvedScopeFact* s = scope_at.find(d->file.value, *at);
        if (!s) break;
        at = s->parent;
      }
      if (inside) continue;
      const hir::TypedNode* node = declared(binding.declaration);
      if (!node) continue;
      const hir::TypedNode& n = *node;
      typed.captures.push_back(hir::TypedCapture{std::string(typed.module_of(n)), std::string(r.name.view()),
                                                 n.semantic_type, typed.types.has_hole(n.semantic_type),
                                                 closure->span, r.span, d->span});
    }
  }
  auto order = [](const hir::TypedCapture& c) {
    return std::tie(c.module, c.closure_span.file.value, c.closure_span.lo, c.reference_span.lo, c.name);
  };
  auto before = [&](const hir::TypedCapture& a, const hir::TypedCapture& b) { return order(a) < order(b); };
  sort_captures(typed.captures, before);
  auto same = [](const hir::TypedCapture& a, const hir::TypedCapture& b) {
    return a.module == b.module && a.name == b.name && a.semantic_type == b.semantic_type && a.ambient == b.ambient &&
           a.closure_span == b.closure_span && a.reference_span == b.reference_span &&
           a.declaration_span == b.declaration_span;
  };
  typed.captures.erase(std::unique(typed.captures.begin(), typed.captures.end(), same), typed.captures.end());
}

}  // namespace quarn::kernel
