// The typed form of a checked unit: each checker type described as a
// semantic type (ids of parameters and variables dropped), each typed local
// with its representation class, and the nodes sorted by their key.
#include "quarn_check/projection.h"

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "quarn_syntax/ast_walk.h"

namespace quarn::check {

namespace {

using hir::SemanticKind;

// Declared ahead because the two functions recurse into each other: any_concurrent hands over each
// nested expression, and has_concurrent goes back through any_concurrent for what lies below it.
bool has_concurrent(const syntax::Expr& e);

template <class N>
bool any_concurrent(const N& node) {
  // Once found is set, the remaining expressions are still visited but no longer searched, because
  // the || skips the recursive call.
  bool found = false;
  syntax::for_each_nearest<syntax::Expr>(node, [&](const syntax::Expr& c) { found = found || has_concurrent(c); });
  return found;
}

bool has_concurrent(const syntax::Expr& e) {
  if (e.kind.is<syntax::ExprKind::Concurrent>()) return true;
  // Passes e.kind rather than e, so the search goes on below the expression just tested.
  return any_concurrent(e.kind);
}

// The children a checker type's semantic type refers to.
void for_each_child(Type t, const std::function<void(Type)>& f) {
  // This must yield each type that describe() looks up for the same kind; one left out here would
  // be missing from memo_ when the parent is described.
  if (t.kind() == Kind::Fn) {
    for (Type p : t.params()) f(p);
    if (std::optional<Type> rest = t.rest()) f(*rest);
    f(t.result());
    return;
  }
  if (t.kind() == Kind::Param || t.kind() == Kind::Var) return;
  for (Type c : t.children()) f(c);
}

// Kinds that carry nothing but their tag. A kind with no case here or in describe() comes out as
// Unknown, with no error.
SemanticKind leaf_kind(Kind k) {
  switch (k) {
    case Kind::Template: return SemanticKind::Template;
    case Kind::File: return SemanticKind::File;
    case Kind::JsonValue: return SemanticKind::JsonValue;
    case Kind::Bytes: return SemanticKind::Bytes;
    case Kind::ByteBuffer: return SemanticKind::ByteBuffer;
    case Kind::Path: return SemanticKind::Path;
    case Kind::Regex: return SemanticKind::Regex;
    case Kind::Match: return SemanticKind::Match;
    case Kind::TomlValue: return SemanticKind::TomlValue;
    case Kind::Url: return SemanticKind::Url;
    case Kind::Date: return SemanticKind::Date;
    case Kind::BigInt: return SemanticKind::BigInt;
    case Kind::Decimal: return SemanticKind::Decimal;
    case Kind::RoundingMode: return SemanticKind::RoundingMode;
    case Kind::Var: return SemanticKind::InferenceVariable;
    default: return SemanticKind::Unknown;
  }
}

}  // namespace

// Built bottom-up over an explicit stack (a type nests as deep as the aliases
// that built it); every checker type is described once.
hir::SemanticTypeId SemanticProjector::project(Type root) {
  // The slot comes from the node's address without its low four bits: nodes at 0x1000 and 0x1010
  // give 256 and 257 before the modulo. Nodes that share a slot overwrite each other, so the entry
  // stores the node beside the id.
  Recent& recent = recent_[(reinterpret_cast<uintptr_t>(root.node()) >> 4) % recent_.size()];
  if (auto it = memo_.find(root); it != memo_.end()) {
    recent = Recent{root.node(), it->second};
    return it->second;
  }
  // The flag says whether the type's children have already been pushed. For a function from Int to
  // Bool, the function is popped with false and pushed back with true below Int and Bool; both are
  // described before it surfaces again.
  std::vector<std::pair<Type, bool>> work{{root, false}};
  while (!work.empty()) {
    auto [t, ready] = work.back();
    work.pop_back();
    // A type can be on the stack several times before it is first described, as Int is for a
    // function (Int, Int) -> Int; the later copies are dropped here.
    if (memo_.count(t)) continue;
    if (!ready) {
      // The parent has to go in before its children: the stack is last in, first out, so they are
      // finished by the time it returns.
      work.emplace_back(t, true);
      for_each_child(t, [&](Type c) {
        if (!memo_.count(c)) work.emplace_back(c, false);
      });
      continue;
    }
    memo_.emplace(t, types_.intern(describe(t)));
  }
  recent = Recent{root.node(), memo_.at(root)};
  return recent.id;
}

// Requires every child of t to be in memo_ already, since at() throws on a missing key; project()
// ensures this by its order of work.
hir::SemanticType SemanticProjector::describe(Type t) const {
  hir::SemanticType s;
  auto child = [&](Type c) { return memo_.at(c); };
  switch (t.kind()) {
    case Kind::Prim:
      s.kind = SemanticKind::Primitive;
      // The cast carries the number over unchanged, so both enums must give the same value to the
      // same primitive. The literal and constructor casts below depend on the same match.
      s.primitive = static_cast<hir::SemanticPrimitive>(t.prim_kind());
      break;
    case Kind::Literal:
      s.kind = SemanticKind::Literal;
      s.literal = static_cast<hir::SemanticLiteralKind>(t.lit_kind());
      // Only the field that fits the literal kind is filled. A float travels as its text, like a
      // string, and null needs no more than its kind.
      switch (t.lit_kind()) {
        case LitKind::String:
        case LitKind::Float: s.text = std::string(t.lit_text()); break;
        case LitKind::Int: s.int_value = t.lit_int(); break;
        case LitKind::Bool: s.bool_value = t.lit_bool(); break;
        case LitKind::Null: break;
      }
      break;
    case Kind::Union:
      s.kind = SemanticKind::Union;
      for (Type m : t.members()) s.items.push_back(child(m));
      break;
    case Kind::Record: {
      s.kind = SemanticKind::Record;
      auto names = t.field_names();
      auto types = t.field_types();
      for (size_t i = 0; i < names.size(); ++i) s.fields.push_back({std::string(names[i]), child(types[i])});
      break;
    }
    case Kind::Ctor:
      s.kind = SemanticKind::Constructor;
      s.constructor = static_cast<hir::SemanticConstructor>(t.ctor_kind());
      for (Type a : t.args()) s.items.push_back(child(a));
      break;
    case Kind::Fn:
      s.kind = SemanticKind::Function;
      for (Type p : t.params()) s.items.push_back(child(p));
      // The rest type stays out of items, so items.size() is the count of fixed parameters: (Int,
      // ...Float) -> Bool gives items [Int], variadic Float and result Bool.
      if (std::optional<Type> rest = t.rest()) s.variadic = child(*rest);
      s.result = child(t.result());
      break;
    case Kind::Named:
    case Kind::EnumInst:
    case Kind::RecordInst:
    case Kind::NewtypeInst:
      s.kind = t.kind() == Kind::Named       ? SemanticKind::Foreign
               : t.kind() == Kind::EnumInst   ? SemanticKind::Enum
               : t.kind() == Kind::RecordInst ? SemanticKind::NominalRecord
                                              : SemanticKind::Newtype;
      s.text = std::string(t.name());
      for (Type a : t.args()) s.items.push_back(child(a));
      break;
    case Kind::Param:
      s.kind = SemanticKind::Rigid;
      // The owner is kept with the name so that a T of one declaration stays distinct from a T of
      // another.
      s.text = std::string(t.name());
      s.origin = std::string(t.owner());
      break;
    // An inference variable also ends here, so all of them share one description.
    default: s.kind = leaf_kind(t.kind()); break;
  }
  return s;
}

// Picks the representation of a local; a type that passes none of the tests, such as a record, is
// Boxed.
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
  std::unordered_map<uint32_t, uint32_t> module_of_file;
  // The unit's module names, indexed here as they are added: asking the
  // unit for each name in turn would scan its list per module.
  std::unordered_map<std::string_view, uint32_t> module_at;
  auto module_index = [&](std::string_view name) {
    // The size is read before the name is appended, so it equals the new name's index. A repeated
    // name gets its first index back.
    auto [it, fresh] = module_at.try_emplace(name, static_cast<uint32_t>(unit.module_names.size()));
    if (fresh) unit.module_names.emplace_back(name);
    return it->second;
  };
  for (const UnitModule& m : modules) {
    // Runs before the concurrency test can skip the rest, so each module is registered. If two
    // modules share a file, emplace keeps the first.
    module_of_file.emplace(m.program->span.file.value, module_index(m.name));
    // Only the keyword starts a concurrent expression, so a module whose
    // text never spells it needs no walk.
    if (unit.uses_concurrency || m.source.find("concurrent") == std::string_view::npos) continue;
    // The text search can also hit a comment or a longer word, so the walk over the syntax
    // decides.
    for (const syntax::Stmt& s : m.program->items)
      if (!unit.uses_concurrency) unit.uses_concurrency = any_concurrent(s);
  }
  // Neighbouring log entries nearly always share their file.
  std::optional<std::pair<uint32_t, uint32_t>> last_file;
  auto module_of = [&](diag::Span span) {
    if (last_file && last_file->first == span.file.value) return last_file->second;
    auto it = module_of_file.find(span.file.value);
    // A span from a file outside the given modules falls under "<unknown>", which joins the module
    // names only when first needed.
    uint32_t module = it == module_of_file.end() ? module_index("<unknown>") : it->second;
    last_file = std::pair{span.file.value, module};
    return module;
  };
  // One projector serves both loops, so a type met among the locals is not described again for the
  // nodes.
  SemanticProjector semantic(unit.types);
  unit.locals.reserve(locals.size());
  unit.nodes.reserve(locals.size() + nodes.size());
  for (const TypedLocal& l : locals) {
    unit.locals.push_back(hir::TypedLocal{l.name, l.span, mono_of(l.ty)});
    hir::TypedNode typed{module_of(l.span), semantic(l.ty), l.span, l.ty.has_unknown(), hir::TypedNodeKind::Binding};
    // An id at or above kNoNodeBits is stored as kNoNodeBits itself, the mark for no id.
    typed.node_bits = l.declaration < hir::TypedNode::kNoNodeBits ? l.declaration : hir::TypedNode::kNoNodeBits;
    hir::push_node(unit, typed);
  }
  for (const TypedNode& n : nodes) {
    hir::TypedNode typed{module_of(n.span), semantic(n.ty), n.span, n.ty.has_unknown(), n.kind};
    // A declaration's log entry holds its record where others hold their id,
    // as the typed form's does: the bits are the same either way.
    const uint32_t id = n.node();
    typed.node_bits = id < hir::TypedNode::kNoNodeBits ? id : hir::TypedNode::kNoNodeBits;
    hir::push_node(unit, typed);
  }
  // Bindings and log entries were pushed as two separate runs, so sorting waits until both are in.
  hir::sort_nodes(unit);
  add_typed_calls(unit, modules);
  add_byte_facts(unit, modules, locals);
  return unit;
}

}  // namespace quarn::check
