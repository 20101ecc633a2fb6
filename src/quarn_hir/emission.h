// The back end's view of one module: its emission tree and the lexical text
// table beside it. The tree is the module's syntax tree itself (shared, never
// changed) with the call plan of every call and expression pipe stage kept
// by node id; the Rust emitters read names and literal texts from the table
// by exact span, never from the source map.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_diag/source_map.h"
#include "quarn_diag/span.h"
#include "quarn_hir/call_plan.h"
#include "quarn_syntax/ast.h"

namespace quarn::hir::emission {

// Spans compared by file, start, end: the order of every span-keyed table.
struct SpanLess {
  bool operator()(const diag::Span& a, const diag::Span& b) const {
    if (a.file.value != b.file.value) return a.file.value < b.file.value;
    if (a.lo != b.lo) return a.lo < b.lo;
    return a.hi < b.hi;
  }
};

// A well-mixed 64-bit hash of a span's three numbers and a small tag, for
// the span-keyed hash indexes: the high bits are as good as the low ones.
inline uint64_t span_hash(uint32_t file, uint32_t lo, uint32_t hi, uint8_t tag = 0) {
  uint64_t k = (static_cast<uint64_t>(lo) << 32 | hi) ^ ((static_cast<uint64_t>(file) << 8 | tag) * 0x9E3779B97F4A7C15u);
  k *= 0xBF58476D1CE4E5B9u;
  k ^= k >> 31;
  k *= 0x94D049BB133111EBu;
  return k;
}

// Whether `span` denotes a slice of `text`: in order, inside it, and on
// character boundaries (the end of the text counts as one).
inline bool is_slice(std::string_view text, diag::Span span) {
  auto boundary = [&](uint32_t at) {
    return at == text.size() || (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80);
  };
  return span.lo <= span.hi && span.hi <= text.size() && boundary(span.lo) && boundary(span.hi);
}

// The source text of every span the lowering pass visited, which spans are
// closures (a lambda's own span; a function's name merged with its body)
// with their bodies, and, once checked lowering has filed them, the names
// each closure body captures. Texts are kept as views into the module's own
// text, so the table grows with the number of spans, not with their
// lengths times the nesting depth.
class LoweredText {
 public:
  LoweredText() = default;
  LoweredText(std::string module, diag::SharedText source);

  const std::string& module() const { return module_; }

  // The slice of the module's text under `span`, or the empty text when
  // the span is not a valid slice (outside the text, reversed, or not on
  // character boundaries). Appended during the lowering pass; `seal` puts
  // the table in order. Says whether the span is a slice.
  bool record(diag::Span span) {
    // Asked once per span the pass visits: answered here, without a call.
    clear_index();
    sealed_ = false;
    if (!texts_.empty()) {
      const diag::Span& last = texts_.back().span;
      // A name's span is often its node's, recorded just before: kept once.
      if (last == span && texts_.back().owned >= EMPTY) return texts_.back().owned == SLICE;
      if (span.file.value != last.file.value ? span.file.value < last.file.value : span.lo < last.lo)
        starts_rise_ = false;
    }
    canonical_ = false;
    // In a text of single-byte characters every offset is a boundary.
    const bool slice = slices(span);
    texts_.push_back(Entry{span, slice ? SLICE : EMPTY});
    return slice;
  }
  void seal();
  // Room for `spans` records, so the table is not copied as it grows.
  void reserve(size_t spans);

  // Stores `text` under `span`, replacing a text already there.
  void insert(diag::Span span, std::string_view text);
  // Says that every span of the tree whose spans lie in `file` has been
  // recorded: until a text is inserted, a question about that file is
  // answered by slicing the source, without the index. With `entered`
  // false the pass recorded none of the file's spans (see
  // `kEntersTreeSpans`): the file's questions are answered by slicing
  // after an insert too, where the entries hold no text.
  void set_tree_recorded(diag::FileId file, bool entered = true);
  // Whether a pass recording a whole tree must record the spans of the
  // file it then names to `set_tree_recorded`. Builds with assertions look
  // every question up in the entries too, to catch a read of a span the
  // pass never recorded; other builds answer the file's questions by
  // slicing alone, and nothing reads those entries.
#ifdef NDEBUG
  static constexpr bool kEntersTreeSpans = false;
#else
  static constexpr bool kEntersTreeSpans = true;
#endif
  // What `record` would say of `span`, without recording it.
  bool slices(diag::Span span) const {
    return ascii_ ? span.lo <= span.hi && span.hi <= text_.size() : is_slice(text_, span);
  }
  // The text of exactly `span`; nothing when it was never recorded.
  std::optional<std::string_view> get(diag::Span span) const {
    std::string_view found;
    if (get_slice(span, found)) return found;
    return get_recorded(span);
  }
  // `get` for a span of the recorded tree's file: true, with its text in
  // `text`; false when the caller must ask `get`. Code generation asks
  // once per name and literal it writes: answered here, without a call or
  // a read of the entries. A recorded span's text is its own slice, so the
  // only answer this changes is for a span the pass never recorded, which
  // would be the emitter's fault; Debug builds (where the tests run) still
  // look every span up and leave such a one missing.
  bool get_slice(diag::Span span, std::string_view& text) const {
    if (span.file.value != sliced_file_) return false;
#ifndef NDEBUG
    if (!get_recorded(span)) return false;
#endif
    text = slice_of(span);
    return true;
  }
  // `get` by the entries alone (and, for the file of a tree whose spans
  // were not entered, by slicing what they do not hold).
  std::optional<std::string_view> get_recorded(diag::Span span) const {
    std::optional<std::string_view> found = get_entered(span);
    if (!found && span.file.value == unentered_file_) return slice_of(span);
    return found;
  }
  // `get` for a span the offset index holds: true, with its text in
  // `text`. False when the span is no such one (or was never recorded),
  // for the caller to ask `get`. Code generation asks once per name and
  // literal it writes, nearly always of a one-file table with its offset
  // index built: answered here, without a call.
  bool get_by_offset(diag::Span span, std::string_view& text) const {
    if (index_bits_ != 0 || span.file.value != dense_file_ || size_t{span.lo >> kBlockBits} + 1 >= index_.size())
      return false;
    // The block's entries come by start: the walk ends at a later one.
    const uint32_t* first = index_.data() + (span.lo >> kBlockBits);
    for (uint32_t at = first[0], end = first[1]; at < end; ++at) {
      const diag::Span& t = texts_[at].span;
      if (t.lo < span.lo) continue;
      if (t.lo > span.lo) break;
      if (t.hi == span.hi) {
        text = text_of(texts_[at]);
        return true;
      }
    }
    return false;
  }
  // How many distinct spans the table holds.
  size_t size() const;
  // The module's whole source text (empty when the table has none): what
  // lowering a written type into a decode schema slices by span.
  std::string_view source() const { return source_ ? std::string_view(*source_) : std::string_view(); }

  // Records `body` as the body of `closure`; a closure recorded again
  // keeps its last body.
  void record_closure_body(diag::Span closure, diag::Span body);
  // Files `name` under the body of the closure `span` (or under `span`
  // itself when it is no recorded closure), each name once.
  void insert_capture(diag::Span span, std::string_view name);
  void set_captures_complete() { captures_complete_ = true; }
  bool captures_complete() const { return captures_complete_; }

  // The names the closure body `body` captures; an empty list when every
  // capture has been filed and `body` is a closure body that captures
  // nothing; nothing when the caller must work the captures out itself.
  std::optional<std::span<const std::string>> captures_for_body(diag::Span body) const;
  // Whether a recorded closure starts inside `span`.
  bool closure_starts_within(diag::Span span) const;

  // Nodes that code generation looks for inside a statement before it
  // emits it, by where they start: a statement in which none starts need
  // not be walked for them.
  enum class Landmark : uint8_t {
    Unlisted,  // a closure the list above leaves out: a `concurrent`, a `defer`
    Methods,   // an `impl` or a `protocol`, whose methods the list holds
    Exit,      // a `?`, a `return` or a `return` arm
    LetMut,    // a `let mut` statement binding one name, with or without a written type
  };
  static constexpr size_t kLandmarkKinds = 4;
  // Files a node of `kind` at `node`; the walk that records the table files
  // them in order of their starts.
  void record_landmark(Landmark kind, diag::Span node);
  // Says that every landmark of the tree has been filed.
  void set_landmarks_complete() { landmarks_complete_ = true; }
  bool landmarks_complete() const { return landmarks_complete_; }
  // Whether a node of `kind` starts inside `span`; nothing when the
  // landmarks were never filed, and the caller must walk the node.
  std::optional<bool> landmark_within(Landmark kind, diag::Span span) const {
    if (!landmarks_complete_) return std::nullopt;
    // Most modules hold none of a kind: answered here, without a call.
    const std::vector<diag::Span>& starts = landmarks_[static_cast<size_t>(kind)];
    if (starts.empty()) return false;
    // Asked about statements in source order, most of which hold no
    // landmark, the first landmark at or after the span's start is nearly
    // always the last answer's: it too is answered here.
    const size_t at = landmark_hints_[static_cast<size_t>(kind)];
    if (at < starts.size() && !starts_before(starts[at], span) && (at == 0 || starts_before(starts[at - 1], span)))
      return starts[at].file.value == span.file.value && starts[at].lo < span.hi;
    return landmark_search(kind, span);
  }
  // Whether a node of `kind` was filed with exactly `span`: a statement
  // of a sequence is told from one nested in it without reading its
  // node. Nothing when the landmarks were never filed.
  std::optional<bool> landmark_at(Landmark kind, diag::Span span) const {
    if (!landmarks_complete_) return std::nullopt;
    if (landmarks_[static_cast<size_t>(kind)].empty()) return false;
    return landmark_exact(kind, span);
  }

 private:
  // A recorded span's text is the span's own slice of the source, so an
  // entry needs no offset or length of its own.
  static constexpr uint32_t SLICE = UINT32_MAX;
  static constexpr uint32_t EMPTY = UINT32_MAX - 1;  // not a slice of the source
  struct Entry {
    diag::Span span;
    // An index into `owned_` for a text given by `insert`, else SLICE or EMPTY.
    uint32_t owned = SLICE;
  };
  std::string_view text_of(const Entry& e) const {
    if (e.owned < EMPTY) return owned_[e.owned];
    if (!source_ || e.owned == EMPTY || e.span.lo == e.span.hi) return std::string_view();
    return std::string_view(source_->data() + e.span.lo, e.span.hi - e.span.lo);
  }
  // What `record` would store for `span`, read back: its slice, or the
  // empty text when it is none.
  std::string_view slice_of(diag::Span span) const {
    if (!slices(span) || span.lo == span.hi) return std::string_view();
    return std::string_view(text_.data() + span.lo, span.hi - span.lo);
  }
  std::optional<std::string_view> get_entered(diag::Span span) const {
    std::string_view found;
    if (get_by_offset(span, found)) return found;
    if (index_bits_ == 0 && span.file.value == dense_file_ && size_t{span.lo >> kBlockBits} + 1 < index_.size())
      return std::nullopt;  // the offset index holds every span of its range
    return get_indexed(span);
  }
  // `get` past the offset index: while recording, before the first
  // question, and for a table the hash index serves.
  std::optional<std::string_view> get_indexed(diag::Span span) const;
  // Whether the landmark `start` starts before `span` does.
  static bool starts_before(const diag::Span& start, const diag::Span& span) {
    return start.file.value != span.file.value ? start.file.value < span.file.value : start.lo < span.lo;
  }
  // `landmark_within` for a kind some node was filed under.
  bool landmark_search(Landmark kind, diag::Span span) const;
  // `landmark_at` for a kind some node was filed under.
  bool landmark_exact(Landmark kind, diag::Span span) const;
  // Drops the index, whenever the table changes.
  void clear_index() { index_.clear(); }
  // Code generation asks for a text per name and literal it writes: a
  // lookup reads an index over the sealed table (by start offset, or by a
  // hash of the span when the table is sparse or holds several files),
  // built at the first question and dropped whenever the table changes.
  void build_index() const;
  static size_t slot_of(diag::Span span, unsigned bits);

  std::string module_;
  diag::SharedText source_;
  std::string_view text_;  // all of `source_`, empty without one
  // The file whose every span the tree holds was recorded, while no text
  // has been inserted; kNoFile otherwise.
  static constexpr uint32_t kNoFile = UINT32_MAX;
  uint32_t sliced_file_ = kNoFile;
  // The file of a recorded tree whose spans the entries do not hold.
  uint32_t unentered_file_ = kNoFile;
  bool ascii_ = true;      // whether `text_` holds no byte past 0x7F
  // Sealed, the entries' starts never fall (file, then start): all the
  // offset index and the hash index need, as a recorded span's text is its
  // own slice whichever of its records is found. Spans sharing a start may
  // come in any order, and a span may come twice.
  std::vector<Entry> texts_;
  bool sealed_ = true;
  // Whether no start has fallen since the table was last put in full order.
  bool starts_rise_ = true;
  // In full span order, each span once: what `insert` places into.
  bool canonical_ = true;
  // Puts the table in full span order, equal spans kept once (the last recorded).
  void sort_entries();
  std::vector<std::string> owned_;

  // Closures and captures are kept flat: a pass files one closure per
  // function and lambda and the driver a capture at a time, and a tree
  // node or a list per entry would cost a heap block each. Both are put
  // in order at the first question after a change, which leaves what they
  // answer as it was.
  struct Closure {
    diag::Span closure, body;
  };
  // Puts `closures_` in order of their spans, each closure once with its
  // last recorded body.
  void sort_closures() const;
  // Groups the filed captures by key, each name once per key in filing
  // order, and indexes them with the closure bodies in `bodies_`.
  void index_captures() const;
  mutable std::vector<Closure> closures_;
  mutable bool closures_sorted_ = true;
  size_t closure_hint_ = 0;  // where `insert_capture` found the last closure
  // Where `closure_starts_within` found the last closure: code generation
  // asks about statements in source order.
  mutable size_t start_hint_ = 0;
  // The key (a closure's body, or the span filed under) and name of each
  // capture; in filing order, or grouped by key once indexed.
  mutable std::vector<diag::Span> capture_keys_;
  mutable std::vector<std::string> capture_names_;
  // Every key with captures and every closure body, by span: the key's run
  // of `capture_names_`, empty for a body that has none.
  struct Body {
    diag::Span span;
    uint32_t first = 0, last = 0;
  };
  mutable std::vector<Body> bodies_;
  mutable bool captures_indexed_ = true;
  // Where the last question about a body was answered: code generation
  // asks about closures nearly in source order (a function's body, the
  // closures inside it, the function's body again), so the next is nearly
  // always a step or two away.
  mutable size_t body_hint_ = 0;
  bool captures_complete_ = false;
  // The starts of each kind of landmark, by file then offset, and where the
  // last question about each was answered: code generation asks about
  // statements in source order.
  std::array<std::vector<diag::Span>, kLandmarkKinds> landmarks_;
  mutable std::array<size_t, kLandmarkKinds> landmark_hints_{};
  bool landmarks_complete_ = false;
  // With `index_bits_` 0, the first entry starting in each block of
  // 2^kBlockBits bytes of the text, up to the last entry's block, and one
  // past the entries. Otherwise open addressing: each
  // slot an index into `texts_` plus one (0: free); twice as many slots as
  // entries, a power of two. Empty while stale.
  mutable std::vector<uint32_t> index_;
  mutable unsigned index_bits_ = 0;
  // A block holds the few spans starting in eight bytes of text, scanned in
  // order; an index slot per byte would cost four bytes of index per byte
  // of source, each a fresh page on the first lookup.
  static constexpr unsigned kBlockBits = 3;
  // The file of the offset index's entries.
  mutable uint32_t dense_file_ = 0;
};

// A `let mut` binding one name (its written type, if any, aside): the `let`
// whose binding a closure may capture as a cell, filed as a `LetMut`
// landmark.
inline bool is_plain_let_mut(const syntax::StmtKind::Let& l) {
  return l.mutable_ && l.pattern.kind.is<syntax::PatternKind::Binding>();
}

// A module's emission tree: its syntax tree, and the call plan of a call or
// of a pipe whose stage is an expression. Code generation reads the plans
// of a few calls only (named arguments bound by a method), so a plan is
// made from the tree and the module's text when first asked for, not one
// for every call of the unit while lowering. The tree is the resolved
// module's own, shared rather than copied, and never changed.
struct Program {
  std::shared_ptr<const syntax::Program> tree;
  // The module's whole text, which the plans' names are sliced from.
  diag::SharedText source;
  // The plans asked for so far, by node id.
  mutable std::map<syntax::NodeId, CallPlan> call_plans;

  // The plan of `expr`, a node of `tree`; null for an expression that is
  // neither a call nor a pipe with an expression stage.
  const CallPlan* call_plan(const syntax::Expr& expr) const;

 private:
  // The plan of a node without an id, kept until the next such question.
  mutable std::optional<CallPlan> unnumbered_;
};

inline constexpr std::string_view TYPE_GUARD_ATOM_MISSING =
    "Lowered IR omitted a lexical atom required by a type guard";

// Whether a value crossing a function boundary declared with `ty` is tested
// against it at run time; the same answer as the syntax tree's predicate,
// with names read from `text`. Nothing when a name it needs is missing from
// the table (an internal fault: TYPE_GUARD_ATOM_MISSING).
std::optional<bool> boundary_guardable(const syntax::Type& ty, const LoweredText& text,
                                       std::span<const syntax::Ident> type_params);
bool contains_placeholder(const syntax::Expr& expr);
bool call_args_contain_placeholder(std::span<const syntax::CallArg> args);

}  // namespace quarn::hir::emission
