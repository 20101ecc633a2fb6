// Words of the semantic type's variants and its hole test.
#include "quarn_hir/semantic_type.h"

namespace quarn::hir {

std::string_view word(SemanticKind k) {
  static constexpr std::string_view words[] = {
#define X(name, w) w,
      QUARN_SEMANTIC_KINDS(X)
#undef X
  };
  return words[static_cast<size_t>(k)];
}

std::string_view word(SemanticPrimitive p) {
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

// An explicit work list: a type may nest as deep as the aliases that built it.
bool SemanticType::has_hole() const {
  std::vector<const SemanticType*> work{this};
  while (!work.empty()) {
    const SemanticType* t = work.back();
    work.pop_back();
    if (t->kind == SemanticKind::Unknown || t->kind == SemanticKind::InferenceVariable) return true;
    for (const SemanticType& c : t->result) work.push_back(&c);
    for (const SemanticType& c : t->variadic) work.push_back(&c);
    for (const SemanticField& f : t->fields) work.push_back(&f.ty);
    for (auto it = t->items.rbegin(); it != t->items.rend(); ++it) work.push_back(&*it);
  }
  return false;
}

bool SemanticType::operator==(const SemanticType& o) const {
  return kind == o.kind && primitive == o.primitive && constructor == o.constructor && literal == o.literal &&
         int_value == o.int_value && bool_value == o.bool_value && text == o.text && origin == o.origin &&
         items == o.items && fields == o.fields && variadic == o.variadic && result == o.result;
}

}  // namespace quarn::hir
