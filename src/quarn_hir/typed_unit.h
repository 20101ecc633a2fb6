// The typed form of a unit that checked without errors: the representation
// class of every typed local and the semantic type of every typed
// expression, pattern, binding and declaration. Plain data; the checker
// fills it, lowering and both emitters read it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <optional>
#include <unordered_map>
#include <vector>

#include "quarn_diag/span.h"
#include "quarn_hir/call_plan.h"
#include "quarn_hir/semantic_type.h"
#include "quarn_syntax/ast.h"

namespace quarn::hir {

// How generated code holds a local's value.
enum class MonoTy : uint8_t { I64, F64, Bool, Unit, BytesHandle, ByteBufferHandle, Boxed };

enum class TypedNodeKind : uint8_t { Expression, Pattern, Binding, Declaration };
std::string_view word(TypedNodeKind k);

struct TypedLocal {
  std::string name;
  diag::Span span;
  MonoTy mono = MonoTy::Boxed;
};

// `module` indexes the unit's `module_names`; `semantic_type` its `types`.
// The syntax node's id within its file shares a word with the flags, so a
// unit of millions of nodes holds no more than it did without it: an id too
// large for its bits is kept as none, and such a node is found by its span.
struct TypedNode {
  uint32_t module = 0;
  SemanticTypeId semantic_type{};
  diag::Span span;
  bool ambient : 1 = false;
  TypedNodeKind kind : 2 = TypedNodeKind::Expression;
  uint32_t node_bits : 29 = kNoNodeBits;

  static constexpr uint32_t kNoNodeBits = (1u << 29) - 1;
  static constexpr uint32_t kNoDeclaration = UINT32_MAX;
  // The id, or syntax::kNoNode (a declaration's name, a node built outside
  // its file's numbering).
  syntax::NodeId node() const { return names() || node_bits == kNoNodeBits ? syntax::kNoNode : node_bits; }
  void set_node(syntax::NodeId id) {
    if (!names()) node_bits = id < kNoNodeBits ? id : kNoNodeBits;
  }
  // A binding or declaration is a name, which has no node id: its bits hold
  // instead the position of the name's record in the resolver's declaration
  // list, so that what a reference targets is found by that position.
  // kNoDeclaration for any other kind, and for a name the resolver made no
  // record of (or one past the bits).
  uint32_t declaration() const { return names() && node_bits != kNoNodeBits ? node_bits : kNoDeclaration; }
  void set_declaration(uint32_t at) {
    if (names()) node_bits = at < kNoNodeBits ? at : kNoNodeBits;
  }

 private:
  bool names() const { return kind == TypedNodeKind::Binding || kind == TypedNodeKind::Declaration; }
};
static_assert(sizeof(TypedNode) == 24);

// One call of an ordinary module with its plan and the types of its callee
// and result. The target identity is what name resolution says the callee
// is; the checker leaves it absent. Stored densely: names are indices into
// the unit's tables and the plan's steps and arguments are runs of the
// unit's shared lists, so a unit of a million calls holds a few arrays, not
// millions of small blocks. `TypedUnit::plan_of` gives the plan back whole.
struct TypedCall {
  uint32_t module = 0;  // an index into the unit's `module_names`
  // The plan's callee; the method names are indices into the unit's
  // `call_texts`, `NO_TEXT` when absent.
  CalleeKind callee_kind = CalleeKind::Value;
  CalleeClass callee_class = CalleeClass::Other;
  bool optional : 1 = false;
  bool shadow_first : 1 = false;
  // Whether the callee's or the result's type has a hole.
  bool ambient : 1 = false;
  uint32_t method = NO_TEXT;
  uint32_t stage_method = NO_TEXT;
  // Runs of the unit's `call_steps` and `call_arguments`.
  uint32_t first_step = 0, step_count = 0;
  uint32_t first_argument = 0, argument_count = 0;
  uint32_t target_identity = NO_TEXT;  // an index into `call_texts`
  // The call expression's id within its file, syntax::kNoNode when it has
  // none.
  syntax::NodeId node = syntax::kNoNode;
  // Ids into the unit's `types`.
  SemanticTypeId callee_type{};
  SemanticTypeId result_type{};
  diag::Span call_span;
  diag::Span callee_span;

  static constexpr uint32_t NO_TEXT = UINT32_MAX;
};
// The flags share a word so that the id costs a unit of many calls nothing.
static_assert(sizeof(TypedCall) == 72);

// A name a function or lambda reads from outside itself.
struct TypedCapture {
  std::string module;
  std::string name;
  SemanticTypeId semantic_type{};  // an id into the unit's `types`
  bool ambient = false;
  diag::Span closure_span;
  diag::Span reference_span;
  diag::Span declaration_span;
};

// A field of a record of byte values, and how generated code holds it.
struct TypedByteField {
  std::string name;
  MonoTy kind = MonoTy::BytesHandle;
};

// A top-level function's parameter whose type is a record of the same module
// with byte fields.
struct TypedByteRecordParam {
  std::string module;
  std::string parameter;
  std::string record;
  std::vector<TypedByteField> fields;
  diag::Span function_span;
  diag::Span parameter_span;
};

// A `let` at the top of such a function's body binding one byte field of
// the parameter: the member expression's span and the bound name's.
struct TypedByteProjection {
  std::string module;
  std::string parameter;
  std::string field;
  std::string binding;
  diag::Span function_span;
  diag::Span parameter_span;
  diag::Span value_span;
  diag::Span binding_span;
  MonoTy kind = MonoTy::BytesHandle;
};

struct TypedUnit {
  SemanticTypes types;
  // The names nodes refer to, each once ("<unknown>" for a file no module
  // of the unit owns); in bytewise order once the nodes are sorted.
  std::vector<std::string> module_names;
  std::vector<TypedLocal> locals;
  // Sorted by (module name, file, start, end, kind), no two with one key.
  std::vector<TypedNode> nodes;
  // Set by `sort_nodes`: `nodes` is in that order, which a reader may then
  // rely on without a pass of its own over every node. Whoever changes
  // `nodes` afterwards clears it or sorts again.
  bool nodes_in_order = false;
  // Sorted by (module, file, call start, call end).
  std::vector<TypedCall> calls;
  // What the calls' plans hold besides their callee, one run per call.
  std::vector<EvalStep> call_steps;
  std::vector<ArgPlan> call_arguments;
  // The method names and target identities of the calls, each once.
  std::vector<std::string> call_texts;
  // Sorted by (module, closure file, closure start, reference start, name),
  // no two equal.
  std::vector<TypedCapture> captures;
  // Sorted by (module, function file, function start, parameter start).
  std::vector<TypedByteRecordParam> byte_record_params;
  // Sorted by (module, function file, function start, binding start).
  std::vector<TypedByteProjection> byte_projections;
  bool uses_concurrency = false;

  std::string_view module_of(const TypedNode& n) const { return module_names[n.module]; }
  const SemanticType& type_of(const TypedNode& n) const { return types[n.semantic_type]; }
  // The index of `name` in `module_names`, adding it when new.
  uint32_t module_index(std::string_view name);

  std::string_view module_of(const TypedCall& c) const { return module_names[c.module]; }
  // The call's plan, rebuilt whole.
  CallPlan plan_of(const TypedCall& c) const;
  std::optional<std::string_view> target_identity_of(const TypedCall& c) const;
  void set_target_identity(TypedCall& c, std::optional<std::string_view> identity);
  // Appends a call of `module` with `plan`'s callee, steps and arguments; the
  // types and the target identity are left for the caller to set.
  TypedCall& push_call(uint32_t module, const CallPlan& plan);

 private:
  // The index of `text` in `call_texts`, adding it when new.
  uint32_t text_index(std::string_view text);
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> text_at_;
};

// Appends without checking, sorting or deduplicating.
// A node pushed after a sort may break its order: the unit no longer
// promises it until sorted again.
inline void push_node(TypedUnit& unit, TypedNode node) {
  unit.nodes.push_back(node);
  unit.nodes_in_order = false;
}

// Sorts the nodes by their key, keeping the first pushed of equal keys;
// renumbers the module names in bytewise order. Sets `nodes_in_order`.
void sort_nodes(TypedUnit& unit);

// The spans of the expressions typed as records (declared or structural, or
// a union of them), and of those typed as options of records, each list in
// (file, start, end) order, each span once: a member of one is a field,
// whatever its name.
struct RecordExpressions {
  std::vector<diag::Span> records, options;
  bool record(diag::Span span) const { return holds(records, span); }
  bool option(diag::Span span) const { return holds(options, span); }

 private:
  static bool holds(const std::vector<diag::Span>& spans, diag::Span span);
};
RecordExpressions record_typed_expressions(const TypedUnit& unit);

}  // namespace quarn::hir
