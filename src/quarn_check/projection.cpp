// The typed form of a checked unit: each checker type described as a
// semantic type (ids of parameters and variables dropped), each typed local
// with its representation class, and the nodes sorted by their key.
#include "quarn_check/projection.h"

#include "quarn_syntax/ast_walk.h"

namespace quarn::check {

namespace {

using hir::SemanticKind;

hir::SemanticType leaf(SemanticKind k) {
  hir::SemanticType s;
  s.kind = k;
  return s;
}

bool has_concurrent(const syntax::Expr& e);

template <class N>
bool any_concurrent(const N& node) {
  bool found = false;
  syntax::for_each_nearest<syntax::Expr>(node, [&](const syntax::Expr& c) { found = found || has_concurrent(c); });
  return found;
}

bool has_concurrent(const syntax::Expr& e) {
  if (e.kind.is<syntax::ExprKind::Concurrent>()) return true;
  return any_concurrent(e.kind);
}

}  // namespace

hir::SemanticType semantic_of(Type t) {
  switch (t.kind()) {
    case Kind::Prim: {
      hir::SemanticType s = leaf(SemanticKind::Primitive);
      s.primitive = static_cast<hir::SemanticPrimitive>(t.prim_kind());
      return s;
    }
    case Kind::Literal: {
      hir::SemanticType s = leaf(SemanticKind::Literal);
      s.literal = static_cast<hir::SemanticLiteralKind>(t.lit_kind());
      switch (t.lit_kind()) {
        case LitKind::String:
        case LitKind::Float: s.text = std::string(t.lit_text()); break;
        case LitKind::Int: s.int_value = t.lit_int(); break;
        case LitKind::Bool: s.bool_value = t.lit_bool(); break;
        case LitKind::Null: break;
      }
      return s;
    }
    case Kind::Union: {
      hir::SemanticType s = leaf(SemanticKind::Union);
      for (Type m : t.members()) s.items.push_back(semantic_of(m));
      return s;
    }
    case Kind::Record: {
      hir::SemanticType s = leaf(SemanticKind::Record);
      auto names = t.field_names();
      auto types = t.field_types();
      for (size_t i = 0; i < names.size(); ++i) s.fields.push_back({std::string(names[i]), semantic_of(types[i])});
      return s;
    }
    case Kind::Ctor: {
      hir::SemanticType s = leaf(SemanticKind::Constructor);
      s.constructor = static_cast<hir::SemanticConstructor>(t.ctor_kind());
      for (Type a : t.args()) s.items.push_back(semantic_of(a));
      return s;
    }
    case Kind::Fn: {
      hir::SemanticType s = leaf(SemanticKind::Function);
      for (Type p : t.params()) s.items.push_back(semantic_of(p));
      if (std::optional<Type> rest = t.rest()) s.variadic.push_back(semantic_of(*rest));
      s.result.push_back(semantic_of(t.result()));
      return s;
    }
    case Kind::Named:
    case Kind::EnumInst:
    case Kind::RecordInst:
    case Kind::NewtypeInst: {
      hir::SemanticType s = leaf(t.kind() == Kind::Named       ? SemanticKind::Foreign
                                 : t.kind() == Kind::EnumInst ? SemanticKind::Enum
                                 : t.kind() == Kind::RecordInst ? SemanticKind::NominalRecord
                                                                : SemanticKind::Newtype);
      s.text = std::string(t.name());
      for (Type a : t.args()) s.items.push_back(semantic_of(a));
      return s;
    }
    case Kind::Param: {
      hir::SemanticType s = leaf(SemanticKind::Rigid);
      s.text = std::string(t.name());
      s.origin = std::string(t.owner());
      return s;
    }
    case Kind::Template: return leaf(SemanticKind::Template);
    case Kind::File: return leaf(SemanticKind::File);
    case Kind::JsonValue: return leaf(SemanticKind::JsonValue);
    case Kind::Bytes: return leaf(SemanticKind::Bytes);
    case Kind::ByteBuffer: return leaf(SemanticKind::ByteBuffer);
    case Kind::Path: return leaf(SemanticKind::Path);
    case Kind::Regex: return leaf(SemanticKind::Regex);
    case Kind::Match: return leaf(SemanticKind::Match);
    case Kind::TomlValue: return leaf(SemanticKind::TomlValue);
    case Kind::Url: return leaf(SemanticKind::Url);
    case Kind::Date: return leaf(SemanticKind::Date);
    case Kind::BigInt: return leaf(SemanticKind::BigInt);
    case Kind::Decimal: return leaf(SemanticKind::Decimal);
    case Kind::RoundingMode: return leaf(SemanticKind::RoundingMode);
    case Kind::Unknown: return leaf(SemanticKind::Unknown);
    case Kind::Var: return leaf(SemanticKind::InferenceVariable);
  }
  return leaf(SemanticKind::Unknown);
}

hir::MonoTy mono_of(Type t) {
  if (t.is_prim(PrimKind::Int)) return hir::MonoTy::I64;
  if (t.is_prim(PrimKind::Float)) return hir::MonoTy::F64;
  if (t.is_prim(PrimKind::Bool)) return hir::MonoTy::Bool;
  if (t.is_prim(PrimKind::Unit)) return hir::MonoTy::Unit;
  if (t.kind() == Kind::Bytes) return hir::MonoTy::BytesHandle;
  if (t.kind() == Kind::ByteBuffer) return hir::MonoTy::ByteBufferHandle;
  return hir::MonoTy::Boxed;
}

hir::TypedUnit typed_unit(const std::vector<UnitModule>& modules, const std::vector<TypedLocal>& locals,
                          const std::vector<TypedNode>& nodes) {
  hir::TypedUnit unit;
  std::unordered_map<uint32_t, std::string> module_of_file;
  for (const UnitModule& m : modules) {
    module_of_file.emplace(m.program->span.file.value, m.name);
    for (const syntax::Stmt& s : m.program->items)
      if (!unit.uses_concurrency) unit.uses_concurrency = any_concurrent(s);
  }
  auto module_of = [&](diag::Span span) {
    auto it = module_of_file.find(span.file.value);
    return it == module_of_file.end() ? std::string("<unknown>") : it->second;
  };
  for (const TypedLocal& l : locals) {
    unit.locals.push_back(hir::TypedLocal{l.name, l.span, mono_of(l.ty)});
    hir::push_node(unit, hir::TypedNode{module_of(l.span), semantic_of(l.ty), l.span, l.ty.has_unknown(),
                                        hir::TypedNodeKind::Binding});
  }
  for (const TypedNode& n : nodes)
    hir::push_node(unit, hir::TypedNode{module_of(n.span), semantic_of(n.ty), n.span, n.ty.has_unknown(),
                                        static_cast<hir::TypedNodeKind>(n.kind)});
  hir::sort_nodes(unit);
  add_typed_calls(unit, modules);
  add_byte_facts(unit, modules, locals);
  return unit;
}

}  // namespace quarn::check
