// What lowering reads of the phases before it, behind one door: the
// resolver's name facts and the checker's typed form, each indexed once for
// the lookups the builders make. Every question names the syntax node it is
// about (its span and its node id), so that how the earlier phases key their
// products is known here and nowhere else in the library.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quarn_diag/span.h"
#include "quarn_hir/typed_unit.h"
#include "quarn_resolve/facts.h"
#include "quarn_resolve/output.h"
#include "quarn_syntax/ast.h"

namespace quarn::lower {

// The first index of `v` whose entry is not `before` the key (`before`
// holds for a prefix of `v`), searched from `hint` outwards. The builders ask
// about nodes in nearly source order, so the answer lies near the last one:
// a search from there touches a few neighbouring entries, where a bisection
// of the whole table would miss the cache at every step. Leaves `hint` at
// the answer.
template <class T, class Before>
size_t partition_near(std::span<const T> v, size_t& hint, Before before) {
  const size_t n = v.size();
  const size_t h = std::min(hint, n);
  size_t lo = 0, hi = 0;
  if (h < n && before(v[h])) {
    lo = h + 1;
    hi = lo;
    for (size_t step = 1; hi < n && before(v[hi]); step *= 2) {
      lo = hi + 1;
      hi += step;
    }
    hi = std::min(hi, n);
  } else {
    lo = h;
    hi = h;
    for (size_t step = 1; lo > 0 && !before(v[lo - 1]); step *= 2) {
      hi = lo - 1;
      lo = lo - 1 >= step ? lo - 1 - step : 0;
    }
  }
  hint = static_cast<size_t>(std::partition_point(v.begin() + lo, v.begin() + hi, before) - v.begin());
  return hint;
}
template <class T, class Before>
size_t partition_near(const std::vector<T>& v, size_t& hint, Before before) {
  return partition_near(std::span<const T>(v), hint, before);
}

// Facts by exact (file, lo, hi, kind), each key once, found by one probe of
// a hash index: lowering asks for a fact per node it builds. Sized once for
// the facts it is built from. The facts sit in the slots themselves, at
// most half of them filled, so that a probe reads one place: a table of a
// large unit is far beyond the cache, and an index into a second array
// would miss it twice.
class SpanTable {
 public:
  struct Node {
    uint32_t file, lo, hi;
    uint8_t kind;
    uint32_t value;
  };
  explicit SpanTable(size_t expected);
  // A later fact of a key replaces an earlier one when `replace`; otherwise
  // the first stays.
  void add(const Node& n, bool replace = true);
  const Node* find(uint32_t file, uint32_t lo, uint32_t hi, uint8_t kind) const;

 private:
  void grow();
  static bool free(const Node& n) { return n.kind == kFreeKind && n.file == kFreeFile; }
  // A free slot's file and kind: facts of these (of no real unit) are kept
  // aside in `odd_`.
  static constexpr uint8_t kFreeKind = UINT8_MAX;
  static constexpr uint32_t kFreeFile = UINT32_MAX;
  std::vector<Node> slots_;
  size_t size_ = 0;  // filled slots
  std::vector<Node> odd_;
  unsigned bits_ = 0;
};

// Facts by exact (file, lo, hi, kind), the last added of a key answering,
// in one list sorted by span. Lowering asks about nodes in nearly source
// order, so each search starts where the last one ended and reads a few
// neighbouring entries, where a probe of a hash table over a large unit
// would miss the cache at each question. Filled by `add`, then `seal`ed
// once before the first `find`.
class SpanList {
 public:
  struct Entry {
    uint32_t file, lo, hi;
    uint8_t kind;
    uint32_t value;
  };
  void reserve(size_t n) { entries_.reserve(n); }
  void add(const Entry& e) { entries_.push_back(e); }
  void seal();
  bool empty() const { return entries_.empty(); }
  const Entry* find(uint32_t file, uint32_t lo, uint32_t hi, uint8_t kind) const;

 private:
  std::vector<Entry> entries_;  // by (file, lo, hi), in the order added among equals
  mutable size_t hint_ = 0;     // where the last search ended
};

// The resolver's reference, declaration and scope facts.
class NameFacts {
 public:
  explicit NameFacts(const resolve::NameResolutionFacts& facts);

  const std::vector<resolve::ResolvedReferenceFact>& references() const { return facts_.references; }
  const std::vector<resolve::ResolvedDeclarationFact>& declarations() const { return facts_.declarations; }
  // The first reference (in the resolver's order) of exactly `span`.
  const resolve::ResolvedReferenceFact* reference_at(diag::Span span, syntax::NodeId node) const;
  // The innermost name of a callee: of the references inside `span`, the
  // one that starts last, then ends last, then comes last.
  const resolve::ResolvedReferenceFact* last_reference_inside(diag::Span span) const;
  // The first declaration of exactly `span`.
  const resolve::ResolvedDeclarationFact* declaration_at(diag::Span span) const;
  // The first module-namespace declaration of `file` named `name`.
  const resolve::ResolvedDeclarationFact* module_declaration(diag::FileId file, std::string_view name) const;
  const resolve::ResolvedScopeFact* scope(diag::FileId file, uint32_t id) const;
  size_t scope_count() const { return facts_.scopes.size(); }
  // Where `scope` would find a fact: its index among the scope facts, or
  // kNoScope.
  static constexpr uint32_t kNoScope = UINT32_MAX;
  [[gnu::always_inline]] uint32_t scope_index(diag::FileId file, uint32_t id) const {
    // Asked twice per reference: the id at its own offset in its file's run
    // (nearly always) is answered here, without a call.
    if (size_t{file.value} + 1 < scope_runs_.size()) {
      const uint32_t begin = scope_runs_[file.value], end = scope_runs_[file.value + 1];
      const uint32_t place = begin + id;
      if (id < end - begin && scopes_[place].lo == id && (place == begin || scopes_[place - 1].lo != id))
        return scopes_[place].index;
    }
    const resolve::ResolvedScopeFact* s = scope(file, id);
    return s ? static_cast<uint32_t>(s - facts_.scopes.data()) : kNoScope;
  }
  // Per scope fact, what a walk up its chain reads: its id, its parent's id
  // and the index of the fact `scope` finds for that parent in its file
  // (kNoScope when none), and whether it is a function or lambda. Compact
  // and resolved once, so a walk reads neither the facts nor the index.
  // `nearest_closure` is the index of the first function or lambda met
  // going up from the scope (the scope itself included) when every step
  // there leads to an earlier fact, so the chain is known to end; kNoScope
  // otherwise. Two scopes with the same one share every closure above it.
  struct ScopeLink {
    uint32_t id = 0, parent_id = 0, parent = kNoScope, nearest_closure = kNoScope;
    bool has_parent = false, closure = false;
  };
  const std::vector<ScopeLink>& scope_links() const;
  const resolve::ResolvedScopeFact& scope_fact(uint32_t index) const { return facts_.scopes[index]; }
  // Whether the scope `id` of `file` is a function or lambda or lies inside
  // one, following parent links as `scope` finds them (at most as many
  // steps as there are scopes).
  bool within_closure(diag::FileId file, uint32_t id) const { return within_closure_at(scope_index(file, id)); }
  // The same for the scope fact at `index` (as `scope_index` gives it).
  bool within_closure_at(uint32_t index) const {
    // Asked once per reference, nearly always of a scope already walked:
    // answered here, without a call.
    if (index < within_closure_.size() && within_closure_[index] != 0) return within_closure_[index] == 2;
    return walk_to_closure(index);
  }

 private:
  struct At {
    uint32_t file, lo, hi, index;
  };
  // Built at the first question about references: lowering without the
  // operation graph asks none.
  const std::vector<At>& references_index() const;
  // The module-namespace declarations by (file, name), the facts' order
  // among equals; built at the first question.
  struct Named {
    uint32_t file;
    std::string_view name;
    uint32_t index;
  };
  const resolve::NameResolutionFacts& facts_;
  mutable std::vector<At> references_;  // by (file, lo, hi), the resolver's order among equals
  mutable bool references_indexed_ = false;
  mutable std::vector<Named> module_declarations_;
  mutable bool module_declarations_indexed_ = false;
  // The first declaration of each span; built at the first question.
  const SpanTable& declarations_index() const;
  mutable std::optional<SpanTable> declarations_;
  // `within_closure_at` for a scope not walked yet: walks its chain up to
  // a closure or a scope already walked, and keeps the answer for every
  // scope on the way.
  bool walk_to_closure(uint32_t index) const;
  // Per scope fact: 0 not yet known, 1 outside every closure, 2 inside one.
  mutable std::vector<uint8_t> within_closure_;
  mutable std::vector<ScopeLink> links_;
  mutable bool linked_ = false;
  mutable std::vector<size_t> walked_;  // the chain `within_closure` is walking
  std::vector<At> scopes_;        // by (file, id) in `lo`
  // Where each file's run of `scopes_` begins, one past the last file at the
  // end; empty when file ids are too sparse to index.
  std::vector<uint32_t> scope_runs_;
  mutable size_t reference_hint_ = 0;  // where the last `reference_at` ended
};

// The typed form's node types, local representations and calls. A node or
// call with an id is found through a vector over its file's ids; the rest
// (declarations' names, nodes built outside a numbering) by exact span.
// The typed unit and `calls` are read, not copied: they must outlive this
// and keep their nodes and calls in place.
class TypedFacts {
 public:
  // `calls` are the lowered unit's copies of the typed calls.
  TypedFacts(const hir::TypedUnit& typed, const std::vector<hir::TypedCall>& calls);
  // The node types alone: no representation or call is found.
  explicit TypedFacts(const hir::TypedUnit& typed);

  std::optional<hir::SemanticTypeId> node_type(diag::Span span, syntax::NodeId node, hir::TypedNodeKind kind) const;
  std::optional<hir::MonoTy> representation(diag::Span span, syntax::NodeId node) const;
  // The index in `calls` of the call at exactly `span`.
  std::optional<uint32_t> call_at(diag::Span span, syntax::NodeId node) const;

  // A call's callee span, and the span a capture is filed by.
  static diag::Span callee_span(const hir::TypedCall& call) { return call.callee_span; }

 private:
  // Where one file's ids start in the per-id vectors, and how many it has.
  struct Ids {
    uint32_t first = 0, count = 0;
  };
  void index_ids(const std::vector<hir::TypedCall>* calls);
  // The position of `node` of `file` in the per-id vectors, NO_SLOT for an
  // id outside them.
  static constexpr size_t NO_SLOT = SIZE_MAX;
  size_t id_slot(diag::FileId file, syntax::NodeId node) const;

  const std::vector<hir::TypedNode>& typed_nodes_;
  const std::vector<hir::TypedCall>* typed_calls_ = nullptr;
  std::vector<Ids> files_;  // by file id
  // Per id: the node's index in `typed_nodes_` and the call's in
  // `typed_calls_`, each + 1, 0 for none. Side by side, as an expression
  // asks for both.
  struct ById {
    uint32_t node = 0, call = 0;
  };
  std::vector<ById> by_id_;
  // Nodes and calls without an id, and any whose id an earlier one holds.
  SpanList nodes_;
  SpanList locals_;
  SpanList calls_;
};

// The node types capture derivation asks for: a declared name's (a binding's
// or a declaration's, which have no id) by its span, then, rarely, an
// expression's. Answers as the typed facts over the same unit would, but
// indexes only the declared names, at the first question, and finds an
// expression by bisecting the typed form's own sorted nodes; the typed
// facts over every node are built only when an answer needs them (nodes
// out of order, or a node found whose id the question does not name), or
// given.
class CaptureTypes {
 public:
  explicit CaptureTypes(const hir::TypedUnit& typed) : typed_(&typed) {}
  explicit CaptureTypes(const TypedFacts& built) : built_(&built) {}

  std::optional<hir::SemanticTypeId> node_type(diag::Span span, syntax::NodeId node, hir::TypedNodeKind kind) const;

 private:
  const TypedFacts& facts() const;
  // Whether the declared names' table answers: false when a declared name
  // carries an id, which the typed facts would find by it, not by span.
  bool index_declared() const;
  // The type of the one node of exactly `span` and `kind`, when the typed
  // facts would give it whatever they index; nullopt in `answered` when
  // they would find none; false when only they can tell.
  // `hint` is where the last search of its kind of question ended.
  bool sorted_node_type(diag::Span span, syntax::NodeId node, hir::TypedNodeKind kind,
                        std::optional<hir::SemanticTypeId>& answered, size_t& hint) const;
  // Whether the nodes are in the typed form's order, (module, file, lo, hi,
  // kind) with no key twice, and each run of one module's nodes of one
  // file, found at the first question that reads them: by a search for
  // each run's end when the typed form says its nodes are in order, else
  // by one pass over every node that checks the order too.
  bool index_runs() const;
  const hir::TypedUnit* typed_ = nullptr;
  // The declared names of each kind by (file, lo, hi), the typed form's
  // order among equals, the type in `index`: for a name the runs cannot
  // answer for (nodes out of order, or the name in two modules' runs). The typed form keeps its nodes
  // sorted, so they are read in order, and the questions come nearly in
  // source order: each search starts where the last one ended, over
  // neighbouring entries, where probes of a hash table over the whole unit
  // would each miss the cache.
  struct Declared {
    uint32_t file, lo, hi, index;
  };
  mutable std::vector<Declared> bindings_, declarations_;
  mutable size_t binding_hint_ = 0, declaration_hint_ = 0;
  mutable bool declared_ok_ = false;
  mutable bool declared_indexed_ = false;
  // The runs of the nodes of one module and file, by file (a file of two
  // modules has two).
  struct FileRun {
    uint32_t file, begin, end;
    bool operator==(const FileRun&) const = default;
  };
  // That pass, in node order; false, with `runs` left partial, at the
  // first node out of order.
  bool check_runs(std::vector<FileRun>& runs) const;
  mutable std::vector<FileRun> runs_;
  // Where the last search of a run ended, among all nodes: for an
  // expression, and for a declared name (the two come from places far apart).
  mutable size_t node_hint_ = 0, name_hint_ = 0;
  mutable bool runs_ok_ = false;
  mutable bool runs_indexed_ = false;
  mutable std::optional<TypedFacts> made_;
  mutable const TypedFacts* built_ = nullptr;
};

}  // namespace quarn::lower
