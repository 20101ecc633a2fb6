// Words of the semantic type's variants and the unit's table of distinct
// semantic types.
#include "quarn_hir/semantic_type.h"

#include <functional>

namespace quarn::hir {

// Turns the semantic enums into words by position and stores each distinct semantic type once.
// Interning hashes a type's own fields and its child ids, then returns the id of an equal stored
// type or appends a new one. A new entry's hole flag comes from its children's stored flags, so
// children must be interned before their parent.
std::string_view word(SemanticKind k) {
  static constexpr std::string_view words[] = {
#define X(name, w) w,
      QUARN_SEMANTIC_KINDS(X)
#undef X
  };
  return words[static_cast<size_t>(k)];
}

std::string_view word(SemanticPrimitive p) {
  // Written by hand in the enum's order, so a new or moved enumerator needs the same change here.
  static constexpr std::string_view words[] = {"int", "float", "string", "bool", "unit"};
  return words[static_cast<size_t>(p)];
}

std::string_view word(SemanticConstructor c) {
  static constexpr std::string_view words[] = {"Array", "Map", "Set", "Option", "Result", "Range"};
  return words[static_cast<size_t>(c)];
}

std::string_view word(SemanticLiteralKind k) {
  static constexpr std::string_view words[] = {"string", "int", "float", "bool", "null"};
  return words[static_cast<size_t>(k)];
}

namespace {

void mix(size_t& h, size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); }

}  // namespace

// Children are ids, so hashing one stored type never walks below it.
size_t SemanticTypes::Hash::operator()(const SemanticType& t) const {
  size_t h = static_cast<size_t>(t.kind);
  // Each value fits in one byte, so the shifts keep them apart: Map (1) with the defaults Int (0)
  // and Null (4) packs to 0x040100.
  mix(h, static_cast<size_t>(t.primitive) | static_cast<size_t>(t.constructor) << 8 |
             static_cast<size_t>(t.literal) << 16 | static_cast<size_t>(t.bool_value) << 24);
  mix(h, static_cast<size_t>(t.int_value));
  mix(h, std::hash<std::string>{}(t.text));
  mix(h, std::hash<std::string>{}(t.origin));
  for (SemanticTypeId c : t.items) mix(h, static_cast<uint32_t>(c));
  for (const SemanticField& f : t.fields) {
    mix(h, std::hash<std::string>{}(f.name));
    mix(h, static_cast<uint32_t>(f.ty));
  }
  // Adding one keeps a rest element with id 0 distinct from no rest element.
  mix(h, t.variadic ? static_cast<uint32_t>(*t.variadic) + 1 : 0);
  mix(h, static_cast<uint32_t>(t.result));
  return h;
}

SemanticTypeId SemanticTypes::intern(SemanticType t) {
  auto found = index_.find(t);
  if (found != index_.end()) return found->second;
  bool hole = t.kind == SemanticKind::Unknown || t.kind == SemanticKind::InferenceVariable;
  for (SemanticTypeId c : t.items) hole = hole || has_hole(c);
  for (const SemanticField& f : t.fields) hole = hole || has_hole(f.ty);
  if (t.variadic) hole = hole || has_hole(*t.variadic);
  // Other kinds leave `result` at id 0, which would wrongly borrow the first stored type's flag.
  if (t.kind == SemanticKind::Function) hole = hole || has_hole(t.result);
  auto id = static_cast<SemanticTypeId>(types_.size());
  // Copied here because the index takes the original below; both vectors grow together, as the id
  // indexes each.
  types_.push_back(t);
  holes_.push_back(hole);
  index_.emplace(std::move(t), id);
  return id;
}

SemanticTypeId SemanticTypes::leaf(SemanticKind k) {
  SemanticType t;
  t.kind = k;
  return intern(std::move(t));
}

}  // namespace quarn::hir
