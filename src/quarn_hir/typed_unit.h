// The typed form of a unit that checked without errors: the representation
// class of every typed local and the semantic type of every typed
// expression, pattern, binding and declaration. Plain data; the checker
// fills it, lowering and both emitters read it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_diag/span.h"
#include "quarn_hir/semantic_type.h"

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
struct TypedNode {
  uint32_t module = 0;
  SemanticTypeId semantic_type{};
  diag::Span span;
  bool ambient = false;
  TypedNodeKind kind = TypedNodeKind::Expression;
};

struct TypedUnit {
  SemanticTypes types;
  // The names nodes refer to, each once ("<unknown>" for a file no module
  // of the unit owns); in bytewise order once the nodes are sorted.
  std::vector<std::string> module_names;
  std::vector<TypedLocal> locals;
  // Sorted by (module name, file, start, end, kind), no two with one key.
  std::vector<TypedNode> nodes;
  bool uses_concurrency = false;

  std::string_view module_of(const TypedNode& n) const { return module_names[n.module]; }
  const SemanticType& type_of(const TypedNode& n) const { return types[n.semantic_type]; }
  // The index of `name` in `module_names`, adding it when new.
  uint32_t module_index(std::string_view name);
};

// Appends without checking, sorting or deduplicating.
inline void push_node(TypedUnit& unit, TypedNode node) { unit.nodes.push_back(node); }

// Sorts the nodes by their key, keeping the first pushed of equal keys;
// renumbers the module names in bytewise order.
void sort_nodes(TypedUnit& unit);

}  // namespace quarn::hir
