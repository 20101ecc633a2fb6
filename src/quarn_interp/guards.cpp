// The boundary guards of declared functions: an argument bound to a
// parameter, the elements of a rest parameter and a returned value are tested
// against the declared type when that type is one the guard can decide
// (scalars, `Option`, `Array`, `Set`, `Result`, structural records and
// unions of these). The test reads the type in the callee's source text.
#include <string_view>

#include "quarn_interp/machine.h"
#include "quarn_syntax/ast_queries.h"
#include "quarn_value/ordered_map.h"
#include "quarn_value/value_payloads.h"

namespace quarn::interp {

using namespace syntax;
using value::ValueTag;

bool Machine::guardable(const Type& ty, std::string_view src, const List<Ident>& type_params) const {
  return boundary_guardable(ty, src, std::span<const Ident>(type_params.data(), type_params.size()));
}

std::optional<ValueTag> Machine::scalar_tag(const Type& ty, std::string_view src) {
  const auto* named = ty.kind.get_if<TypeKind::Named>();
  if (!named || !named->args.empty()) return std::nullopt;
  std::string_view name = src.substr(named->name.span.lo, named->name.span.hi - named->name.span.lo);
  if (name == "int") return ValueTag::Int;
  if (name == "float") return ValueTag::Float;
  if (name == "string") return ValueTag::Str;
  if (name == "bool") return ValueTag::Bool;
  return std::nullopt;
}

namespace {

// Whether no value of `ty` can hold a cell; the walk follows the type's text.
bool holds_no_cell(const Type& ty, std::string_view src, int depth) {
  if (depth > 64) return false;
  auto name_of = [&](Span s) { return src.substr(s.lo, s.hi - s.lo); };
  switch (ty.kind.tag()) {
    case TypeKind::Tag::Union:
      for (const Type& member : ty.kind.get<TypeKind::Union>().value)
        if (!holds_no_cell(member, src, depth + 1)) return false;
      return true;
    case TypeKind::Tag::Record:
      for (const FieldType& f : ty.kind.get<TypeKind::Record>().value)
        if (!holds_no_cell(f.ty, src, depth + 1)) return false;
      return true;
    case TypeKind::Tag::Named: {
      const auto& named = ty.kind.get<TypeKind::Named>();
      const std::string_view name = name_of(named.name.span);
      if (named.args.empty()) return name == "int" || name == "float" || name == "string" || name == "bool";
      if (name != "Option" && name != "Result") return false;
      for (const Type& a : named.args)
        if (!holds_no_cell(a, src, depth + 1)) return false;
      return true;
    }
    default: return false;
  }
}

}  // namespace

bool Machine::cells_of_plain_values(const Type& ty, std::string_view src) {
  const auto* named = ty.kind.get_if<TypeKind::Named>();
  if (!named || named->args.size() != 1) return false;
  const std::string_view name = src.substr(named->name.span.lo, named->name.span.hi - named->name.span.lo);
  return (name == "Array" || name == "Set") && holds_no_cell(named->args[0], src, 0);
}

std::optional<ValueTag> Machine::array_element_tag(const Type& ty, std::string_view src) {
  const auto* named = ty.kind.get_if<TypeKind::Named>();
  if (!named || named->args.size() != 1) return std::nullopt;
  if (src.substr(named->name.span.lo, named->name.span.hi - named->name.span.lo) != "Array") return std::nullopt;
  return scalar_tag(named->args[0], src);
}

bool Machine::array_of_tag(const Value& v, ValueTag tag) {
  if (!v.is(ValueTag::Array)) return false;
  // An array held as words knows the one kind of its elements (none yet
  // when it is Unit): it is never turned back into values for the test.
  if (const std::optional<ValueTag> words = v.array_word_kind()) return *words == tag || *words == ValueTag::Unit;
  ElementProof& p = element_proof(v.payload());
  const uint64_t version = v.cell_version();
  if (p.cell == v.payload() && p.version == version && p.tag == tag) return true;
  for (const Value& e : v.array_items())
    if (!e.is(tag)) return false;
  p = ElementProof{v.payload(), version, tag};
  return true;
}

bool Machine::value_has_type(const Type& ty, std::string_view src, const Value& v) const {
  auto name_of = [&](Span s) { return src.substr(s.lo, s.hi - s.lo); };
  switch (ty.kind.tag()) {
    case TypeKind::Tag::Union:
      for (const Type& member : ty.kind.get<TypeKind::Union>().value)
        if (value_has_type(member, src, v)) return true;
      return false;
    case TypeKind::Tag::Record: {
      if (!v.is(ValueTag::Record)) return false;
      const auto& fields = ty.kind.get<TypeKind::Record>().value;
      const auto& data = v.as_record();
      if (data.fields.size() != fields.size()) return false;
      for (const FieldType& f : fields) {
        const Value* got = data.find(name_of(f.name.span));
        if (!got || !value_has_type(f.ty, src, *got)) return false;
      }
      return true;
    }
    case TypeKind::Tag::Named: {
      const auto& named = ty.kind.get<TypeKind::Named>();
      std::string_view name = name_of(named.name.span);
      if (named.args.empty()) {
        if (name == "int") return v.is(ValueTag::Int);
        if (name == "float") return v.is(ValueTag::Float);
        if (name == "string") return v.is(ValueTag::Str);
        if (name == "bool") return v.is(ValueTag::Bool);
        return true;
      }
      const Type& a0 = named.args[0];
      if (name == "Option" && named.args.size() == 1)
        return v.is(ValueTag::None) || (v.is(ValueTag::Some) && value_has_type(a0, src, v.inner()));
      if (name == "Result" && named.args.size() == 2)
        return (v.is(ValueTag::Ok) && value_has_type(a0, src, v.inner())) ||
               (v.is(ValueTag::Err) && value_has_type(named.args[1], src, v.inner()));
      if (name == "Array" && named.args.size() == 1) {
        if (!v.is(ValueTag::Array)) return false;
        // Words are elements of one scalar kind, whose test reads the kind
        // alone: the first stands for every one.
        if (v.array_word_kind()) return v.array_length() == 0 || value_has_type(a0, src, v.array_at(0));
        for (const Value& e : v.array_items())
          if (!value_has_type(a0, src, e)) return false;
        return true;
      }
      if (name == "Set" && named.args.size() == 1) {
        if (!v.is(ValueTag::Set)) return false;
        for (const Value& e : v.set_items().items())
          if (!value_has_type(a0, src, e)) return false;
        return true;
      }
      return true;
    }
    default: return true;  // never reached: only guardable types are tested
  }
}

}  // namespace quarn::interp
