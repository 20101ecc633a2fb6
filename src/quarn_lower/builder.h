// The operation builder: one module's syntax tree turned into operations,
// children built and pushed before their parent, each told its parent's id.
// Internal to the library; the driver owns one builder per lowering.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quarn_hir/lowered.h"
#include "quarn_lower/inputs.h"
#include "quarn_resolve/output.h"

namespace quarn::lower {

// `reference_identity` of `fact`, written over `out`: a buffer reused
// from fact to fact makes no string per identity.
void write_reference_identity(const resolve::ResolvedReferenceFact& fact, std::string& out);

class Builder {
 public:
  // An operation's slot, in the order the walk opened them.
  using OpIndex = uint32_t;

  // `unit` receives the module names operations are filed under; `typed` is
  // absent in compatibility lowering. `captures` are the ones the caller
  // will push once every module is walked (`push_capture`, by their index
  // here): each is given its slot as the walk of its module passes its
  // reference, so that the slots stay near their sorted order.
  Builder(const resolve::ResolveOutput& resolve, hir::LoweredUnit& unit, const NameFacts& names,
          const TypedFacts* typed, std::span<const hir::TypedCapture> captures = {});

  // Lowers the module at `index` of the resolve output. An inconsistent span
  // or file id leaves `fault()` set; nothing else is reported.
  void lower_module(size_t index);
  const std::optional<std::string>& fault() const { return fault_; }

  // The capture binding at `index` of the constructor's captures, under its
  // closure, filed under its module (`capture_module`): pushed, but no
  // operand of it.
  void push_capture(size_t index, OpIndex parent, const hir::LoweredBinding& binding);
  // The parent of a capture of `closure` in `module`: the function or lambda
  // recorded for that closure span, else the first pushed lambda of exactly
  // that span or function starting where it starts.
  // Asked once every module is walked.
  std::optional<OpIndex> closure_parent(uint32_t module, diag::Span closure);
  uint32_t module_index(std::string_view name);
  // `module_index` of the module of the constructor's capture at `index`.
  uint32_t capture_module(size_t index) const { return capture_modules_[index]; }

  // The operations in the unit's order, their parents named by place in it,
  // and (then) each module's ids in push order.
  std::vector<hir::LoweredOperation> take_sorted();
  std::vector<hir::OperationId> take_module_operations(uint32_t module);
  // The runtime leaves the operations name, each at least once, in no order.
  const std::vector<std::string_view>& runtime_leaves() const { return leaves_; }

 private:
  // The numbers an operation sorts by, its slot and its place in push
  // order (the last tie-break; kNotPushed until pushed).
  struct SortKey {
    uint32_t position, file, lo, hi;
    OpIndex at;
    uint32_t rank;
  };
  static constexpr uint32_t kNotPushed = UINT32_MAX;
  void sort_by_numbers(std::vector<SortKey>& keys);
  // `parent` is a slot, or `LoweredOperation::kNone` for a module.
  OpIndex open(diag::Span span, hir::LoweredRole role, hir::IdWord word, OpIndex parent);
  // A slot and its key, for `open` and the captures' slots.
  [[gnu::always_inline]] OpIndex take_slot(uint32_t module, diag::Span span, hir::LoweredRole role, hir::IdWord word, OpIndex parent);
  // Gives the next expected capture of the module being walked its slot.
  void reserve_capture();
  void push(OpIndex at);
  hir::OperationId id_of(OpIndex at) const { return ops_[at].id; }
  // Operands gather on one stack while their parent is open and are copied
  // into the unit's operand pool once, at its push, as one run.
  void add_operand(OpIndex, OpIndex child) { operand_stack_.push_back(ops_[child].id); }

  // Each builds its operation under the one at slot `parent` and gives its slot.
  OpIndex statement(const syntax::Stmt& stmt, OpIndex parent);
  OpIndex function(const syntax::FunctionDecl& decl, diag::Span span, hir::LoweredRole role, OpIndex parent,
                   bool method);
  OpIndex block(const syntax::Block& block, OpIndex parent);
  OpIndex parameter(const syntax::Ident& name, diag::Span span, syntax::NodeId node, OpIndex parent);
  OpIndex expression(const syntax::Expr& expr, OpIndex parent);
  OpIndex pattern(const syntax::Pattern& pattern, OpIndex parent, bool mutable_);
  void expression_children(const syntax::Expr& expr, OpIndex at);
  // Files a binding in the unit's pool: its index there.
  uint32_t binding(const syntax::Ident& name, bool mutable_, hir::LoweredStorage storage);
  uint32_t add_binding(const hir::LoweredBinding& b);
  // Files a control transfer of the open operation at `at` naming itself as
  // cleanup and/or target.
  void control(OpIndex at, hir::LoweredControlKind kind, bool cleanup, bool targets_self);
  // The module's text under `span`, a view the unit's module records keep
  // alive; an internal fault when it is no slice.
  std::string_view text(diag::Span span);
  // Notes the fault of a span that is no slice, kept out of `text`'s path.
  [[gnu::noinline, gnu::cold]] void no_slice(diag::Span span);
  // What the name at `span` refers to, kept in the unit's texts.
  std::optional<std::string_view> target_of(diag::Span span, syntax::NodeId node);
  // The identity of `fact`, kept in the unit's texts, built once per fact.
  std::string_view identity_of(const resolve::ResolvedReferenceFact& fact);

  // Gives `op` its runtime leaf and notes the leaf for the registry: read
  // here, where the record is at hand, rather than in a pass over every
  // record once they are sorted.
  void set_leaf(hir::LoweredOperation& op, std::string_view leaf);
  // Notes a leaf none of the last few was: rare, so kept out of line.
  [[gnu::noinline]] void note_leaf(std::string_view leaf);
  // A call's leaf identity kept in the unit's texts, once per identity.
  std::string_view kept_leaf(std::string_view identity);

  const resolve::ResolveOutput& resolve_;
  hir::LoweredUnit& unit_;
  const NameFacts& names_;
  const TypedFacts* typed_;
  // Modules at this position of the unit's names and later sort last.
  uint32_t resolved_modules_;
  std::vector<hir::LoweredOperation> ops_;  // in the order their builders began
  uint32_t pushed_ = 0;                     // how many were pushed
  std::vector<SortKey> keys_;               // by slot
  std::vector<SortKey> spare_keys_;
  // Slots from here on are capture bindings opened after every module's
  // walk: those given no slot in a walk.
  size_t captures_from_ = SIZE_MAX;
  // The captures to come, by module, then file and start of the reference.
  struct ExpectedCapture {
    uint32_t module;
    uint64_t where;  // file, then start
    uint32_t index;  // in `captures_`
    friend bool operator<(const ExpectedCapture& a, const ExpectedCapture& b) {
      return std::tie(a.module, a.where, a.index) < std::tie(b.module, b.where, b.index);
    }
  };
  std::span<const hir::TypedCapture> captures_;
  std::vector<ExpectedCapture> expected_;
  std::vector<OpIndex> capture_slots_;  // by index in `captures_`; kNotPushed: none yet
  std::vector<uint32_t> capture_modules_;  // by index in `captures_`
  // The walked module's expected captures still without a slot, and where
  // the next one's reference starts (none: the greatest number).
  size_t next_expected_ = 0, expected_end_ = 0;
  uint64_t next_expected_at_ = UINT64_MAX;
  std::vector<hir::OperationId> operand_stack_;
  std::vector<uint32_t> operand_marks_;  // per open operation, where its operands begin
  std::vector<std::vector<hir::OperationId>> module_operations_;  // by module, in push order
  // By name: its index in the unit's module names.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> module_at_;
  // Each function's and lambda's closure span and slot, in walk order until
  // the first lookup sorts them by span (equal spans in walk order: the last
  // one recorded answers).
  std::vector<std::pair<diag::Span, OpIndex>> closure_parents_;
  bool closure_parents_sorted_ = false;
  // By reference fact: its identity among the unit's kept texts, once built.
  std::vector<std::string_view> fact_identities_;
  std::string identity_text_;  // the identity being built
  // The leaves noted, each once, and the last few noted, by where their
  // text lies (most are the builder's own words, met again and again), so
  // that a repeat is nearly always found by one comparison.
  std::vector<std::string_view> leaves_;
  std::unordered_set<std::string_view> leaf_set_;
  std::array<std::string_view, 64> recent_leaves_{};
  std::unordered_set<std::string_view> kept_leaves_;
  // Module being lowered.
  uint32_t module_ = 0;
  std::string_view source_;
  std::optional<std::string> fault_;
};

}  // namespace quarn::lower
