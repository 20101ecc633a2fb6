// The indexes behind lowering's lookups: sorted vectors searched by
// bisection or from the last answer and, for declarations asked by exact
// span, a hash table; built once per lowering, so no lookup scans a list.
#include "quarn_lower/inputs.h"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <span>
#include <tuple>
#include <utility>

#include "quarn_hir/emission.h"
#include "quarn_lower/near_sort.h"

namespace quarn::lower {

namespace {

template <class T>
bool key_before(const T& a, const T& b) {
  return std::tie(a.file, a.lo, a.hi) < std::tie(b.file, b.lo, b.hi);
}

// The first entry of `v` (sorted by key_before) at or after (file, lo, hi).
template <class T>
typename std::vector<T>::const_iterator lower(const std::vector<T>& v, uint32_t file, uint32_t lo, uint32_t hi) {
  return std::lower_bound(v.begin(), v.end(), std::make_tuple(file, lo, hi), [](const T& e, const auto& key) {
    return std::tie(e.file, e.lo, e.hi) < key;
  });
}

template <class T>
const T* exact(const std::vector<T>& v, uint32_t file, uint32_t lo, uint32_t hi) {
  auto it = lower(v, file, lo, hi);
  return it != v.end() && it->file == file && it->lo == lo && it->hi == hi ? &*it : nullptr;
}

// The last entry of exactly the key: with entries sorted stably, the latest.
template <class T>
const T* last_exact(const std::vector<T>& v, uint32_t file, uint32_t lo, uint32_t hi) {
  auto it = std::upper_bound(v.begin(), v.end(), std::make_tuple(file, lo, hi), [](const auto& key, const T& e) {
    return key < std::tie(e.file, e.lo, e.hi);
  });
  if (it == v.begin()) return nullptr;
  --it;
  return it->file == file && it->lo == lo && it->hi == hi ? &*it : nullptr;
}

// Sorts [first, last) stably by key_before, a pass per byte of the key that
// differs between entries, least significant first: a list of a few
// sequences interleaved (the checker records a module's top-level names
// before the names inside its functions) costs a general sort many
// comparisons per entry, and these passes a few reads and writes.
template <class T>
void radix_sort_stably(T* first, T* last) {
  constexpr uint32_t T::*fields[] = {&T::hi, &T::lo, &T::file};
  uint32_t differs[std::size(fields)] = {};
  for (const T* e = first; e != last; ++e)
    for (size_t f = 0; f < std::size(fields); ++f) differs[f] |= (*e).*fields[f] ^ (*first).*fields[f];
  const size_t n = static_cast<size_t>(last - first);
  std::vector<T> spare(n);
  T* from = first;
  T* to = spare.data();
  for (size_t f = 0; f < std::size(fields); ++f) {
    const uint32_t T::*field = fields[f];
    for (unsigned shift = 0; shift < 32; shift += 8) {
      if (((differs[f] >> shift) & 0xFFu) == 0) continue;
      size_t start[256] = {};
      for (size_t i = 0; i < n; ++i) ++start[(from[i].*field >> shift) & 0xFFu];
      size_t sum = 0;
      for (size_t& c : start) sum += std::exchange(c, sum);
      for (size_t i = 0; i < n; ++i) to[start[(from[i].*field >> shift) & 0xFFu]++] = from[i];
      std::swap(from, to);
    }
  }
  if (from != first) std::copy(from, from + n, first);
}

// Below this many entries a comparison sort is quicker than the byte passes
// over their counting tables.
constexpr size_t kRadixFrom = size_t{1} << 12;

// Sorts `v` stably by key_before. The resolver records its facts as it
// walks each module, nearly in source order, but not the modules in the
// order of their file ids: the entries are first grouped by file, stably,
// and insertion then mostly finishes each group in one comparison per
// entry. When each file's entries come together (the typed form's, sorted
// by module, and most lists of a unit), its run is copied whole to its
// place, and a run already in order is left as it is.
template <class T>
void sort_stably(std::vector<T>& v) {
  auto sort_group = [](T* first, T* last) {
    // A group of a few sorted runs (a module's top-level names, then the
    // names inside its functions) is merged run by run: insertion would
    // move each entry of a later run past many of an earlier one.
    constexpr size_t kMergedRuns = 4;
    T* runs[kMergedRuns + 1];
    size_t run_count = 0;
    for (T* i = first; i != last && run_count <= kMergedRuns; ++i)
      if (i == first || key_before(*i, *(i - 1))) runs[run_count++] = i;
    if (run_count <= kMergedRuns) {
      for (size_t r = 1; r < run_count; ++r)
        std::inplace_merge(first, runs[r], r + 1 < run_count ? runs[r + 1] : last, key_before<T>);
      return;
    }
    // A long leading run (the checker records one entry per function
    // first, then each body's own) interleaves with all that follows:
    // insertion would move every later entry past part of it. The rest,
    // in order but for local displacements, is sorted alone and merged
    // with it. Should the rest not sort so, the whole range is sorted
    // below: its entries of equal keys are still in their order.
    const size_t n = static_cast<size_t>(last - first);
    T* rest = first + 1;
    while (rest != last && !key_before(*rest, *(rest - 1))) ++rest;
    if (static_cast<size_t>(rest - first) >= n / 16) {
      if (insertion_sort_within(rest, last, near_sort_budget(static_cast<size_t>(last - rest)), key_before<T>)) {
        std::inplace_merge(first, rest, last, key_before<T>);
        return;
      }
    } else if (insertion_sort_within(first, last, near_sort_budget(n), key_before<T>)) {
      return;
    }
    if (n >= kRadixFrom) radix_sort_stably(first, last);
    else std::stable_sort(first, last, key_before<T>);
  };
  // The runs of entries of one file, and whether each is in order: one
  // pass. Counted wide: the largest file id plus one does not fit its type.
  struct Run {
    uint32_t file;
    size_t begin, end;
    bool in_order;
  };
  std::vector<Run> runs;
  size_t files = 0;
  bool grouped = true;
  const T* const e = v.data();
  const size_t n = v.size();
  for (size_t i = 0; i < n;) {
    const uint32_t file = e[i].file;
    const size_t begin = i;
    bool in_order = true;
    for (++i; i < n && e[i].file == file; ++i)
      in_order &= !(e[i].lo < e[i - 1].lo || (e[i].lo == e[i - 1].lo && e[i].hi < e[i - 1].hi));
    files = std::max(files, size_t{file} + 1);
    if (!runs.empty() && file < runs.back().file) grouped = false;
    runs.push_back(Run{file, begin, i, in_order});
  }
  if (!grouped && files <= v.size() + 1024) {
    std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.file < b.file; });
    bool one_run_per_file = true;
    for (size_t r = 1; r < runs.size() && one_run_per_file; ++r) one_run_per_file = runs[r].file != runs[r - 1].file;
    if (one_run_per_file) {
      // The same as the counting pass below would leave: each file's run,
      // in file order.
      std::vector<T> by_file;
      by_file.reserve(v.size());
      for (Run& r : runs) {
        const size_t at = by_file.size();
        by_file.insert(by_file.end(), v.begin() + static_cast<std::ptrdiff_t>(r.begin),
                       v.begin() + static_cast<std::ptrdiff_t>(r.end));
        r.end = at + (r.end - r.begin);
        r.begin = at;
      }
      v.swap(by_file);
      grouped = true;
    }
  }
  if (grouped) {
    for (const Run& r : runs)
      if (!r.in_order) sort_group(v.data() + r.begin, v.data() + r.end);
    return;
  }
  // File ids far beyond the entries (never from one resolve) keep to the
  // general sort rather than a table of that size.
  if (files > v.size() + 1024) {
    sort_group(v.data(), v.data() + v.size());
    return;
  }
  std::vector<size_t> start(files + 1, 0);
  for (const T& e : v) ++start[size_t{e.file} + 1];
  for (size_t f = 0; f < files; ++f) start[f + 1] += start[f];
  std::vector<T> by_file(v.size());
  {
    std::vector<size_t> next(start.begin(), start.end() - 1);
    for (const T& e : v) by_file[next[e.file]++] = e;
  }
  for (size_t f = 0; f < files; ++f)
    if (start[f + 1] - start[f] > 1) sort_group(by_file.data() + start[f], by_file.data() + start[f + 1]);
  v.swap(by_file);
}

}  // namespace

NameFacts::NameFacts(const resolve::NameResolutionFacts& facts) : facts_(facts) {
  scopes_.reserve(facts.scopes.size());
  for (uint32_t i = 0; i < facts.scopes.size(); ++i)
    scopes_.push_back(At{facts.scopes[i].file.value, facts.scopes[i].id, 0, i});
  sort_stably(scopes_);
  // The runs let `scope` find an id by its place: a file's scope ids count
  // up from 0, so most are at their own offset in their run.
  const uint32_t files = scopes_.empty() ? 0 : scopes_.back().file + 1;
  if (files <= scopes_.size() + 1) {
    scope_runs_.assign(files + 1, 0);
    for (const At& at : scopes_) ++scope_runs_[at.file + 1];
    for (uint32_t f = 0; f < files; ++f) scope_runs_[f + 1] += scope_runs_[f];
  }
}

const std::vector<NameFacts::At>& NameFacts::references_index() const {
  if (references_indexed_) return references_;
  references_indexed_ = true;
  references_.reserve(facts_.references.size());
  for (uint32_t i = 0; i < facts_.references.size(); ++i) {
    const diag::Span& s = facts_.references[i].span;
    references_.push_back(At{facts_.references[i].file.value, s.lo, s.hi, i});
  }
  sort_stably(references_);
  return references_;
}

const resolve::ResolvedReferenceFact* NameFacts::reference_at(diag::Span span, syntax::NodeId) const {
  const std::vector<At>& references_ = references_index();
  const auto key = std::make_tuple(span.file.value, span.lo, span.hi);
  const size_t i = partition_near(references_, reference_hint_,
                                  [&](const At& e) { return std::tie(e.file, e.lo, e.hi) < key; });
  if (i == references_.size()) return nullptr;
  const At& at = references_[i];
  return at.file == span.file.value && at.lo == span.lo && at.hi == span.hi ? &facts_.references[at.index] : nullptr;
}

const resolve::ResolvedReferenceFact* NameFacts::last_reference_inside(diag::Span span) const {
  const std::vector<At>& references_ = references_index();
  // Walking down from the last reference that starts inside the span meets
  // the greatest start first and, within one start, the greatest end and
  // then the later fact.
  auto past = std::upper_bound(references_.begin(), references_.end(), std::make_tuple(span.file.value, span.hi),
                               [](const auto& key, const At& e) { return key < std::tie(e.file, e.lo); });
  while (past != references_.begin()) {
    const At& r = *--past;
    if (r.file != span.file.value || r.lo < span.lo) break;
    if (r.hi <= span.hi) return &facts_.references[r.index];
  }
  return nullptr;
}

const SpanTable& NameFacts::declarations_index() const {
  if (declarations_) return *declarations_;
  // The resolver declares a unit's top-level names before the names inside
  // them, far from span order: a hash index needs no sort, and each lookup
  // is one probe.
  SpanTable& table = declarations_.emplace(facts_.declarations.size());
  for (uint32_t i = 0; i < facts_.declarations.size(); ++i) {
    const diag::Span& s = facts_.declarations[i].span;
    table.add(SpanTable::Node{s.file.value, s.lo, s.hi, 0, i}, false);
  }
  return table;
}

const resolve::ResolvedDeclarationFact* NameFacts::declaration_at(diag::Span span) const {
  const SpanTable::Node* at = declarations_index().find(span.file.value, span.lo, span.hi, 0);
  return at ? &facts_.declarations[at->value] : nullptr;
}

const resolve::ResolvedDeclarationFact* NameFacts::module_declaration(diag::FileId file, std::string_view name) const {
  // One question per namespace-member reference: a scan of every
  // declaration each time would grow with the unit squared.
  if (!module_declarations_indexed_) {
    module_declarations_indexed_ = true;
    for (uint32_t i = 0; i < facts_.declarations.size(); ++i) {
      const resolve::ResolvedDeclarationFact& d = facts_.declarations[i];
      if (d.name_namespace == resolve::NameNamespace::Module)
        module_declarations_.push_back(Named{d.file.value, d.name.view(), i});
    }
    std::stable_sort(module_declarations_.begin(), module_declarations_.end(), [](const Named& a, const Named& b) {
      return std::tie(a.file, a.name) < std::tie(b.file, b.name);
    });
  }
  auto at = std::lower_bound(module_declarations_.begin(), module_declarations_.end(), std::make_tuple(file.value, name),
                             [](const Named& e, const auto& key) { return std::tie(e.file, e.name) < key; });
  if (at == module_declarations_.end() || at->file != file.value || at->name != name) return nullptr;
  return &facts_.declarations[at->index];
}

const resolve::ResolvedScopeFact* NameFacts::scope(diag::FileId file, uint32_t id) const {
  if (size_t{file.value} + 1 < scope_runs_.size()) {
    const uint32_t begin = scope_runs_[file.value], end = scope_runs_[file.value + 1];
    if (id < end - begin) {
      // The first entry of the id, as the search below would find.
      const uint32_t place = begin + id;
      if (scopes_[place].lo == id && (place == begin || scopes_[place - 1].lo != id))
        return &facts_.scopes[scopes_[place].index];
    }
  }
  const At* at = exact(scopes_, file.value, id, 0);
  return at ? &facts_.scopes[at->index] : nullptr;
}

const std::vector<NameFacts::ScopeLink>& NameFacts::scope_links() const {
  if (linked_) return links_;
  linked_ = true;
  links_.resize(facts_.scopes.size());
  // Whether each scope lies within a closure is settled on the way: the
  // resolver opens a parent before its children, so a parent met earlier
  // has its answer already, and a scope's answer costs a read rather than
  // a walk up its chain. A parent that comes later is left to that walk.
  if (within_closure_.empty()) within_closure_.assign(facts_.scopes.size(), 0);
  for (size_t i = 0; i < facts_.scopes.size(); ++i) {
    const resolve::ResolvedScopeFact& s = facts_.scopes[i];
    ScopeLink& l = links_[i];
    l.id = s.id;
    l.closure = s.kind == resolve::ScopeKind::Function || s.kind == resolve::ScopeKind::Lambda;
    if (s.parent) {
      l.has_parent = true;
      l.parent_id = *s.parent;
      l.parent = scope_index(s.file, *s.parent);
    }
    if (l.closure) l.nearest_closure = static_cast<uint32_t>(i);
    else if (l.has_parent && l.parent < i) l.nearest_closure = links_[l.parent].nearest_closure;
    if (within_closure_[i] != 0) continue;
    if (l.closure || !l.has_parent || l.parent == kNoScope)
      within_closure_[i] = l.closure ? 2 : 1;
    else if (l.parent < i)
      within_closure_[i] = within_closure_[l.parent];
  }
  return links_;
}

bool NameFacts::walk_to_closure(uint32_t index) const {
  // Answers are kept per scope fact, so a chain is walked once for all the
  // references under it.
  if (within_closure_.empty()) within_closure_.assign(facts_.scopes.size(), 0);
  const std::vector<ScopeLink>& links = scope_links();
  std::vector<size_t>& walked = walked_;
  walked.clear();
  uint8_t answer = 1;
  uint32_t at = index;
  for (size_t steps = 0; at != kNoScope && steps <= facts_.scopes.size(); ++steps) {
    const uint8_t known = within_closure_[at];
    if (known != 0) {
      answer = known;
      break;
    }
    walked.push_back(at);
    const ScopeLink& scope = links[at];
    if (scope.closure) {
      answer = 2;
      break;
    }
    // A parent's fact lies in the file of the fact it is the parent of,
    // where the walk looks it up.
    at = scope.has_parent ? scope.parent : kNoScope;
  }
  for (size_t w : walked) within_closure_[w] = answer;
  return answer == 2;
}

namespace {

bool same_key(const SpanTable::Node& e, uint32_t file, uint32_t lo, uint32_t hi, uint8_t kind) {
  return e.file == file && e.lo == lo && e.hi == hi && e.kind == kind;
}

}  // namespace

SpanTable::SpanTable(size_t expected) {
  bits_ = 4;
  while ((size_t{1} << bits_) < 2 * expected) ++bits_;
  slots_.assign(size_t{1} << bits_, Node{kFreeFile, 0, 0, kFreeKind, 0});
}

void SpanTable::grow() {
  std::vector<Node> old(size_t{1} << ++bits_, Node{kFreeFile, 0, 0, kFreeKind, 0});
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (const Node& e : old) {
    if (free(e)) continue;
    size_t slot = static_cast<size_t>(hir::emission::span_hash(e.file, e.lo, e.hi, e.kind) >> (64 - bits_));
    while (!free(slots_[slot])) slot = (slot + 1) & mask;
    slots_[slot] = e;
  }
}

void SpanTable::add(const Node& n, bool replace) {
  if (free(n)) {
    for (Node& e : odd_)
      if (same_key(e, n.file, n.lo, n.hi, n.kind)) {
        if (replace) e.value = n.value;
        return;
      }
    odd_.push_back(n);
    return;
  }
  if (2 * (size_ + 1) > slots_.size()) grow();
  const size_t mask = slots_.size() - 1;
  size_t slot = static_cast<size_t>(hir::emission::span_hash(n.file, n.lo, n.hi, n.kind) >> (64 - bits_));
  for (; !free(slots_[slot]); slot = (slot + 1) & mask) {
    Node& e = slots_[slot];
    if (same_key(e, n.file, n.lo, n.hi, n.kind)) {
      if (replace) e.value = n.value;
      return;
    }
  }
  slots_[slot] = n;
  ++size_;
}

const SpanTable::Node* SpanTable::find(uint32_t file, uint32_t lo, uint32_t hi, uint8_t kind) const {
  if (kind == kFreeKind && file == kFreeFile) {
    for (const Node& e : odd_)
      if (same_key(e, file, lo, hi, kind)) return &e;
    return nullptr;
  }
  const size_t mask = slots_.size() - 1;
  size_t slot = static_cast<size_t>(hir::emission::span_hash(file, lo, hi, kind) >> (64 - bits_));
  for (; !free(slots_[slot]); slot = (slot + 1) & mask)
    if (same_key(slots_[slot], file, lo, hi, kind)) return &slots_[slot];
  return nullptr;
}

void SpanList::seal() { sort_stably(entries_); }

const SpanList::Entry* SpanList::find(uint32_t file, uint32_t lo, uint32_t hi, uint8_t kind) const {
  if (entries_.empty()) return nullptr;
  const auto key = std::make_tuple(file, lo, hi);
  size_t i = partition_near(entries_, hint_, [&](const Entry& e) { return std::tie(e.file, e.lo, e.hi) < key; });
  // The span's run holds a fact per kind, the later of a kind answering.
  const Entry* found = nullptr;
  for (; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (e.file != file || e.lo != lo || e.hi != hi) break;
    if (e.kind == kind) found = &e;
  }
  return found;
}

TypedFacts::TypedFacts(const hir::TypedUnit& typed, const std::vector<hir::TypedCall>& calls)
    : typed_nodes_(typed.nodes), typed_calls_(&calls) {
  locals_.reserve(typed.locals.size());
  for (const hir::TypedLocal& l : typed.locals)
    locals_.add(SpanList::Entry{l.span.file.value, l.span.lo, l.span.hi, 0, static_cast<uint32_t>(l.mono)});
  locals_.seal();
  index_ids(&calls);
}

TypedFacts::TypedFacts(const hir::TypedUnit& typed) : typed_nodes_(typed.nodes) { index_ids(nullptr); }

// The checker's facts in its order. The typed form holds each (module, span,
// kind) once and a file belongs to one module, so a node found by its id
// and matching the asked span and kind is the one its span would find.
void TypedFacts::index_ids(const std::vector<hir::TypedCall>* calls) {
  const std::vector<hir::TypedNode>& nodes = typed_nodes_;
  const size_t call_count = calls ? calls->size() : 0;
  // File ids are positions in the unit's source map: one beyond any the
  // facts could fill is not indexed, and its nodes go by span.
  const size_t file_limit = nodes.size() + call_count + 1024;
  auto indexed = [&](diag::FileId file, syntax::NodeId node) {
    return node != syntax::kNoNode && file.value < file_limit;
  };
  auto widen = [&](diag::FileId file, syntax::NodeId node) {
    if (!indexed(file, node)) return;
    if (file.value >= files_.size()) files_.resize(size_t{file.value} + 1);
    files_[file.value].count = std::max(files_[file.value].count, node + 1);
  };
  for (const hir::TypedNode& n : nodes) widen(n.span.file, n.node());
  for (size_t i = 0; i < call_count; ++i) widen((*calls)[i].call_span.file, (*calls)[i].node);
  size_t total = 0;
  for (Ids& ids : files_) {
    ids.first = static_cast<uint32_t>(total);
    total += ids.count;
  }
  // An index past 32 bits cannot be kept: such a unit goes by span alone.
  if (total > UINT32_MAX) {
    files_.clear();
    total = 0;
  }
  // A node or call is found by its id when it is the first with that id;
  // every other goes by span.
  auto place = [&](uint32_t ById::*at, diag::FileId file, syntax::NodeId node, uint32_t i) {
    const size_t slot = id_slot(file, node);
    if (slot == NO_SLOT || by_id_[slot].*at != 0) return false;
    by_id_[slot].*at = i + 1;
    return true;
  };
  by_id_.assign(total, ById{});
  std::vector<uint32_t> by_span;
  for (uint32_t i = 0; i < nodes.size(); ++i)
    if (!place(&ById::node, nodes[i].span.file, nodes[i].node(), i)) by_span.push_back(i);
  nodes_.reserve(by_span.size());
  for (uint32_t i : by_span) {
    const hir::TypedNode& n = nodes[i];
    nodes_.add(SpanList::Entry{n.span.file.value, n.span.lo, n.span.hi, static_cast<uint8_t>(n.kind),
                               static_cast<uint32_t>(n.semantic_type)});
  }
  nodes_.seal();
  if (!calls) return;
  by_span.clear();
  for (uint32_t i = 0; i < call_count; ++i)
    if (!place(&ById::call, (*calls)[i].call_span.file, (*calls)[i].node, i)) by_span.push_back(i);
  calls_.reserve(by_span.size());
  for (uint32_t i : by_span) {
    const diag::Span& s = (*calls)[i].call_span;
    calls_.add(SpanList::Entry{s.file.value, s.lo, s.hi, 0, i});
  }
  calls_.seal();
}

size_t TypedFacts::id_slot(diag::FileId file, syntax::NodeId node) const {
  if (node == syntax::kNoNode || file.value >= files_.size() || node >= files_[file.value].count) return NO_SLOT;
  return size_t{files_[file.value].first} + node;
}

std::optional<hir::SemanticTypeId> TypedFacts::node_type(diag::Span span, syntax::NodeId node,
                                                         hir::TypedNodeKind kind) const {
  if (const size_t slot = id_slot(span.file, node); slot != NO_SLOT && by_id_[slot].node != 0) {
    const hir::TypedNode& n = typed_nodes_[by_id_[slot].node - 1];
    if (n.span == span && n.kind == kind) return n.semantic_type;
  }
  const SpanList::Entry* n = nodes_.find(span.file.value, span.lo, span.hi, static_cast<uint8_t>(kind));
  if (!n) return std::nullopt;
  return static_cast<hir::SemanticTypeId>(n->value);
}

std::optional<hir::MonoTy> TypedFacts::representation(diag::Span span, syntax::NodeId) const {
  // A local is a declared name, which has no id.
  const SpanList::Entry* n = locals_.find(span.file.value, span.lo, span.hi, 0);
  if (!n) return std::nullopt;
  return static_cast<hir::MonoTy>(n->value);
}

std::optional<uint32_t> TypedFacts::call_at(diag::Span span, syntax::NodeId node) const {
  if (const size_t slot = id_slot(span.file, node); slot != NO_SLOT && by_id_[slot].call != 0) {
    const uint32_t i = by_id_[slot].call - 1;
    if ((*typed_calls_)[i].call_span == span) return i;
  }
  const SpanList::Entry* n = calls_.find(span.file.value, span.lo, span.hi, 0);
  if (!n) return std::nullopt;
  return n->value;
}

const TypedFacts& CaptureTypes::facts() const {
  if (!built_) built_ = &made_.emplace(*typed_);
  return *built_;
}

bool CaptureTypes::index_declared() const {
  if (declared_indexed_) return declared_ok_;
  declared_indexed_ = true;
  // The checker types each local by one binding.
  bindings_.reserve(typed_->locals.size());
  for (const hir::TypedNode& n : typed_->nodes) {
    const bool binding = n.kind == hir::TypedNodeKind::Binding;
    if (!binding && n.kind != hir::TypedNodeKind::Declaration) continue;
    if (n.node() != syntax::kNoNode) {
      bindings_ = {};
      declarations_ = {};
      return false;
    }
    (binding ? bindings_ : declarations_)
        .push_back(Declared{n.span.file.value, n.span.lo, n.span.hi, static_cast<uint32_t>(n.semantic_type)});
  }
  // Sorted by file, then stably: a later node of a span and kind stays after
  // an earlier one and, found last, wins, as in the typed facts.
  sort_stably(bindings_);
  sort_stably(declarations_);
  declared_ok_ = true;
  return true;
}

bool CaptureTypes::check_runs(std::vector<FileRun>& runs) const {
  const std::vector<hir::TypedNode>& nodes = typed_->nodes;
  const uint32_t n = static_cast<uint32_t>(nodes.size());
  // A pass over every node of the unit: each key is read as two words and
  // the kind, and a run's end is set when the next begins.
  const hir::TypedNode* const data = nodes.data();
  uint64_t last_run = 0, last_at = 0;
  unsigned last_kind = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const hir::TypedNode& node = data[i];
    const uint64_t run = uint64_t{node.module} << 32 | node.span.file.value;
    const uint64_t at = uint64_t{node.span.lo} << 32 | node.span.hi;
    const unsigned kind = static_cast<unsigned>(node.kind);
    if (i > 0 && run == last_run) {
      if (at < last_at || (at == last_at && kind <= last_kind)) return false;
    } else {
      // Runs out of order would still answer rightly, each searched, but
      // could each be one node: a unit that is not in the typed form's
      // order goes to the typed facts instead.
      if (i > 0 && run < last_run) return false;
      if (!runs.empty()) runs.back().end = i;
      runs.push_back(FileRun{node.span.file.value, i, n});
    }
    last_run = run;
    last_at = at;
    last_kind = kind;
  }
  return true;
}

bool CaptureTypes::index_runs() const {
  if (runs_indexed_) return runs_ok_;
  runs_indexed_ = true;
  const std::vector<hir::TypedNode>& nodes = typed_->nodes;
  if (nodes.size() >= UINT32_MAX) return false;
  const uint32_t n = static_cast<uint32_t>(nodes.size());
  if (typed_->nodes_in_order) {
    // The nodes of a unit are a few runs: each run's end is searched for,
    // and the nodes between are never read.
    auto run_of = [](const hir::TypedNode& node) { return uint64_t{node.module} << 32 | node.span.file.value; };
    const std::span<const hir::TypedNode> all(nodes);
    for (uint32_t begin = 0; begin < n;) {
      const uint64_t run = run_of(all[begin]);
      size_t hint = 1;
      const size_t length = partition_near(all.subspan(begin), hint,
                                           [&](const hir::TypedNode& node) { return run_of(node) <= run; });
      runs_.push_back(FileRun{all[begin].span.file.value, begin, begin + static_cast<uint32_t>(length)});
      begin += static_cast<uint32_t>(length);
    }
#ifndef NDEBUG
    // Builds with assertions hold the typed form to its word.
    std::vector<FileRun> checked;
    assert(check_runs(checked) && checked == runs_);
#endif
  } else if (!check_runs(runs_)) {
    runs_ = {};
    return false;
  }
  std::stable_sort(runs_.begin(), runs_.end(), [](const FileRun& x, const FileRun& y) { return x.file < y.file; });
  runs_ok_ = true;
  return true;
}

bool CaptureTypes::sorted_node_type(diag::Span span, syntax::NodeId node, hir::TypedNodeKind kind,
                                    std::optional<hir::SemanticTypeId>& answered, size_t& hint_in_all) const {
  if (!index_runs()) return false;
  const std::vector<hir::TypedNode>& nodes = typed_->nodes;
  const auto key = std::make_tuple(span.lo, span.hi, kind);
  const hir::TypedNode* found = nullptr;
  auto run = std::lower_bound(runs_.begin(), runs_.end(), span.file.value,
                              [](const FileRun& r, uint32_t file) { return r.file < file; });
  for (; run != runs_.end() && run->file == span.file.value; ++run) {
    // The questions come nearly in source order: each search starts where
    // the last ended, as a bisection of a run of a large unit would miss
    // the cache at each step.
    const std::span<const hir::TypedNode> in_run(nodes.data() + run->begin, run->end - run->begin);
    size_t hint = hint_in_all >= run->begin ? hint_in_all - run->begin : 0;
    const size_t i = partition_near(in_run, hint, [&](const hir::TypedNode& n) {
      return std::make_tuple(n.span.lo, n.span.hi, n.kind) < key;
    });
    hint_in_all = run->begin + i;
    if (i == in_run.size()) continue;
    const hir::TypedNode* at = &in_run[i];
    if (at->span.lo != span.lo || at->span.hi != span.hi || at->kind != kind) continue;
    // Of two nodes of the key (in two modules), which the typed facts
    // answer with depends on which of them their ids place.
    if (found) return false;
    found = at;
  }
  // With one node of the key, the typed facts find it by its id when the
  // question names it, and by its span when it has none; a node of another
  // id is kept from the span table when the first of that id. With none,
  // neither way finds one.
  if (found && found->node() != syntax::kNoNode && found->node() != node) return false;
  answered = found ? std::optional<hir::SemanticTypeId>(found->semantic_type) : std::nullopt;
  return true;
}

std::optional<hir::SemanticTypeId> CaptureTypes::node_type(diag::Span span, syntax::NodeId node,
                                                           hir::TypedNodeKind kind) const {
  const bool binding = kind == hir::TypedNodeKind::Binding;
  const bool declared_kind = binding || kind == hir::TypedNodeKind::Declaration;
  // A declared name is searched for among the nodes like any other, with
  // a hint of its own: the names a unit's references target lie behind
  // the references, often far.
  const bool by_name = declared_kind && node == syntax::kNoNode;
  if (!built_) {
    std::optional<hir::SemanticTypeId> answered;
    if (sorted_node_type(span, node, kind, answered, by_name ? name_hint_ : node_hint_)) return answered;
  }
  if (built_ || !declared_kind || node != syntax::kNoNode || !index_declared())
    return facts().node_type(span, node, kind);
  const std::vector<Declared>& v = binding ? bindings_ : declarations_;
  const auto key = std::make_tuple(span.file.value, span.lo, span.hi);
  // One past the last entry of the span.
  const size_t past = partition_near(v, binding ? binding_hint_ : declaration_hint_,
                                     [&](const Declared& e) { return !(key < std::tie(e.file, e.lo, e.hi)); });
  if (past == 0) return std::nullopt;
  const Declared& e = v[past - 1];
  if (e.file != span.file.value || e.lo != span.lo || e.hi != span.hi) return std::nullopt;
  return static_cast<hir::SemanticTypeId>(e.index);
}

}  // namespace quarn::lower
