// `derives` clauses: a record or enum asks for generated `Eq`, `Order`,
// `Show` or `JSON`, granted only when every member type has the matching
// capability. Only derived conformances travel to importers. Also the two
// questions the JSON decoding gates ask of a written type argument.
//
// The capability walk follows nominal members on an explicit stack, since
// declarations may chain as deep as their author likes; the walk within one
// member type is bounded by how deep a type can be written. Finished
// verdicts are remembered while a module's derives are collected, so a
// declaration reached along many paths, or by many derives, is walked once.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "quarn_check/codes.h"
#include "quarn_check/former.h"
#include "quarn_diag/str_cat.h"

namespace quarn::check {

using diag::str_cat;

namespace {

using Cap = DeriveCapability;

// Deeper structure than any written type reaches only through instances
// that grow with each step: refused, not walked.
constexpr size_t MAX_STRUCTURE_DEPTH = 512;

struct CapabilityWalk {
  const Former& former;
  Cap cap;
  // Verdicts of finished instances. A `false` holds wherever the instance
  // is met again; a `true` reached while an instance above it was assumed
  // to hold is kept only when the whole walk holds.
  std::unordered_map<Type, bool>& finished;
  std::vector<Type> granted;

  enum class Answer : uint8_t { Yes, No, Need };
  struct Frame {
    Type inst;
    std::vector<Type> members;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  std::unordered_set<Type> visiting;
  std::unordered_map<Type, size_t> depths;

  // Nesting depth, remembered: instance arguments are shared subtrees.
  size_t depth_of(Type t) {
    auto it = depths.find(t);
    if (it != depths.end()) return it->second;
    size_t d = 0;
    for (Type c : t.children()) d = std::max(d, depth_of(c));
    if (t.is(Kind::Fn)) {
      for (Type p : t.params()) d = std::max(d, depth_of(p));
      if (t.rest()) d = std::max(d, depth_of(*t.rest()));
      d = std::max(d, depth_of(t.result()));
    }
    depths.emplace(t, d + 1);
    return d + 1;
  }

  static Answer of(bool b) { return b ? Answer::Yes : Answer::No; }

  // Every one of `types` has the capability; the first unsettled instance
  // met stops the scan.
  Answer all(std::span<const Type> types, size_t depth, Type& need) {
    for (Type t : types) {
      Answer a = structural(t, depth + 1, need);
      if (a != Answer::Yes) return a;
    }
    return Answer::Yes;
  }

  Answer structural(Type t, size_t depth, Type& need) {
    if (depth > MAX_STRUCTURE_DEPTH) return Answer::No;
    bool eq = cap == Cap::Eq, order = cap == Cap::Order, json = cap == Cap::Json;
    switch (t.kind()) {
      case Kind::Prim:
        switch (t.prim_kind()) {
          case PrimKind::Int:
          case PrimKind::String: return Answer::Yes;
          case PrimKind::Float: return of(eq);
          case PrimKind::Bool:
          case PrimKind::Unit: return of(!order);
        }
        return Answer::No;
      case Kind::Literal:
        switch (t.lit_kind()) {
          case LitKind::String:
          case LitKind::Int: return Answer::Yes;
          case LitKind::Float: return of(eq);
          case LitKind::Bool:
          case LitKind::Null: return of(!order);
        }
        return Answer::No;
      case Kind::Union: return eq ? all(t.members(), depth, need) : Answer::No;
      case Kind::Record: return order ? Answer::No : all(t.field_types(), depth, need);
      case Kind::Ctor:
        switch (t.ctor_kind()) {
          case CtorKind::Array:
          case CtorKind::Option: return order ? Answer::No : all(t.args(), depth, need);
          case CtorKind::Result:
          case CtorKind::Range: return eq ? all(t.args(), depth, need) : Answer::No;
          case CtorKind::Map: {
            if (!json || t.args().size() != 2) return Answer::No;
            Type key = t.args()[0];
            if (!key.is_prim(PrimKind::String) && !key.is_lit(LitKind::String)) return Answer::No;
            return structural(t.args()[1], depth + 1, need);
          }
          case CtorKind::Set: return Answer::No;
        }
        return Answer::No;
      case Kind::JsonValue: return of(json);
      case Kind::Bytes:
      case Kind::Path:
      case Kind::Url:
      case Kind::Date:
      case Kind::BigInt:
      case Kind::Decimal: return of(!json);
      case Kind::Match:
      case Kind::RoundingMode: return of(eq);
      case Kind::EnumInst:
      case Kind::RecordInst:
      case Kind::NewtypeInst: {
        // A type met again on its own path holds for `Eq` and `Order`: the
        // rest of the path decides. `JSON` cannot encode the cycle.
        if (visiting.count(t)) return of(!json);
        auto done = finished.find(t);
        if (done != finished.end()) return of(done->second);
        need = t;
        return Answer::Need;
      }
      default: return Answer::No;
    }
  }

  // Starts the walk of an instance, or settles it when its declaration is
  // unknown or takes another number of arguments.
  void enter(Type inst) {
    // An instance whose members hold a bigger instance of the same
    // declaration (R<T> holding R<Array<T>>) would be walked forever.
    if (depth_of(inst) > MAX_STRUCTURE_DEPTH) {
      finished.emplace(inst, false);
      return;
    }
    std::vector<Type> members;
    std::span<const Type> args = inst.args();
    auto arity_ok = [&](const auto* info) { return info && info->type_params.size() == args.size(); };
    auto put_in = [&](Type t) { return args.empty() ? t : substitute(t, args); };
    bool known = false;
    if (inst.is(Kind::RecordInst)) {
      const RecordInfo* info = former.records.find(inst.name());
      if ((known = arity_ok(info)))
        for (const RecordFieldInfo& field : info->fields) members.push_back(put_in(field.ty));
    } else if (inst.is(Kind::EnumInst)) {
      const EnumInfo* info = former.enums.find(inst.name());
      if ((known = arity_ok(info)))
        for (const EnumVariantInfo& v : info->variants)
          for (Type p : v.payload) members.push_back(put_in(p));
    } else {
      const NewtypeInfo* info = former.newtypes.find(inst.name());
      if ((known = arity_ok(info))) members.push_back(put_in(info->base));
    }
    if (!known) {
      finished.emplace(inst, false);
      return;
    }
    visiting.insert(inst);
    stack.push_back(Frame{inst, std::move(members), 0});
  }

  void settle(bool verdict) {
    Type inst = stack.back().inst;
    stack.pop_back();
    visiting.erase(inst);
    finished.insert_or_assign(inst, verdict);
    if (verdict) granted.push_back(inst);
  }

  bool holds(Type t) {
    granted.clear();
    bool verdict = walk(t);
    if (!verdict)
      for (Type g : granted) finished.erase(g);
    return verdict;
  }

  // Whether `t` has the capability; nothing is on the path at the start.
  bool walk(Type t) {
    for (;;) {
      Type need;
      if (stack.empty()) {
        Answer a = structural(t, 0, need);
        if (a != Answer::Need) return a == Answer::Yes;
        enter(need);
        continue;
      }
      Frame& top = stack.back();
      if (top.next == top.members.size()) {
        settle(true);
        continue;
      }
      Answer a = structural(top.members[top.next], 0, need);
      if (a == Answer::Yes)
        ++top.next;
      else if (a == Answer::No)
        settle(false);
      else
        enter(need);
    }
  }
};

bool is_derivable(std::string_view name) {
  return name == "Eq" || name == "Order" || name == "Show" || name == "JSON";
}

}  // namespace

bool Former::derive_type_has_capability(Type t, DeriveCapability cap) const {
  std::unordered_map<Type, bool> verdicts;
  CapabilityWalk walk{*this, cap, verdicts, {}, {}, {}, {}};
  return walk.holds(t);
}

std::optional<std::string> Former::first_member_without_capability(std::string_view type, bool is_enum,
                                                                   DeriveCapability cap) const {
  CapabilityWalk walk{*this, cap, derive_verdicts_[static_cast<size_t>(cap)], {}, {}, {}, {}};
  if (is_enum) {
    const EnumInfo* info = enums.find(type);
    if (!info) return std::nullopt;
    for (const EnumVariantInfo& v : info->variants)
      for (size_t i = 0; i < v.payload.size(); ++i)
        if (!walk.holds(v.payload[i])) return str_cat({"variant `", v.name, "` payload #", std::to_string(i)});
    return std::nullopt;
  }
  const RecordInfo* info = records.find(type);
  if (!info) return std::nullopt;
  for (const RecordFieldInfo& field : info->fields)
    if (!walk.holds(field.ty)) return str_cat({"field `", field.name, "`"});
  return std::nullopt;
}

void Former::collect_one_derive(std::string_view type, const syntax::Ident& derive, bool is_enum) {
  std::string name(text(derive.span));
  std::optional<std::string> member;
  if (name == "Eq") {
    if ((member = first_member_without_capability(type, is_enum, DeriveCapability::Eq)))
      return error(codes::NOT_DERIVABLE,
                   str_cat({"cannot derive `", name, "` for `", type, "`: ", *member, " has a non-comparable type"}),
                   derive.span);
  } else if (name == "Order") {
    if ((member = first_member_without_capability(type, is_enum, DeriveCapability::Order)))
      return error(codes::NOT_DERIVABLE,
                   str_cat({"cannot derive `Order` for `", type, "`: ", *member, " is not totally orderable"}),
                   derive.span);
  } else if (name == "JSON") {
    if ((member = first_member_without_capability(type, is_enum, DeriveCapability::Json)))
      return error(codes::NOT_DERIVABLE,
                   str_cat({"cannot derive `JSON` for `", type, "`: ", *member, " cannot round-trip through JSON"}),
                   derive.span);
  } else if (!is_derivable(name)) {
    return error(codes::NOT_DERIVABLE,
                 str_cat({"unknown protocol `", name, "` in `derives` for `", type,
                          "`; derivable protocols are `Eq`, `Order`, `Show`, `JSON`"}),
                 derive.span);
  }
  Conformance pair(name, std::string(type));
  if (conformances.count(pair)) {
    std::string_view how =
        derived_conformances.count(pair) ? "is derived more than once" : "is already implemented manually";
    return error(codes::DUPLICATE_PROTOCOL_IMPL,
                 str_cat({"`", type, "` conformance to `", name, "` ", how, "; a conformance must be unique"}),
                 derive.span);
  }
  conformances.insert(pair);
  derived_conformances.insert(std::move(pair));
}

void Former::collect_derives(std::span<const syntax::Stmt> stmts) {
  for (const syntax::Stmt& s : stmts) {
    const syntax::Stmt* item = &s;
    if (const auto* ex = s.kind.get_if<syntax::StmtKind::Export>()) item = ex->value.get();
    const syntax::Ident* name = nullptr;
    const syntax::List<syntax::Ident>* derives = nullptr;
    bool is_enum = false;
    if (const auto* r = item->kind.get_if<syntax::StmtKind::Record>()) {
      name = &r->value.name;
      derives = &r->value.derives;
    } else if (const auto* e = item->kind.get_if<syntax::StmtKind::Enum>()) {
      name = &e->value.name;
      derives = &e->value.derives;
      is_enum = true;
    }
    if (!name || derives->empty()) continue;
    std::string type(text(name->span));
    if (is_enum ? !enums.contains(type) : !records.contains(type)) continue;
    if (nominal_is_generic(type)) {
      for (const syntax::Ident& d : *derives)
        error(codes::MALFORMED_TYPE,
              str_cat({"cannot derive `", text(d.span), "` for generic nominal `", type,
                       "` yet; conditional generic conformance is not defined"}),
              d.span);
      continue;
    }
    for (const syntax::Ident& d : *derives) collect_one_derive(type, d, is_enum);
  }
  for (auto& verdicts : derive_verdicts_) verdicts = {};
}

std::vector<Conformance> Former::exportable_conformances() const {
  // The set is ordered by protocol name, then type name, bytewise.
  std::vector<Conformance> out;
  for (const Conformance& c : derived_conformances)
    if (is_derivable(c.first)) out.push_back(c);
  return out;
}

// ---------------------------------------------------------------- JSON schema questions

namespace {

using syntax::TypeKind;

// Applies `named` to every named type of a written type (and `qualified` to
// every qualified one) until one answers true. Written types nest as deep
// as the source does, so the walk keeps its own stack.
template <class Named, class Qualified>
bool any_written_name(const syntax::Type& root, Named&& named, Qualified&& qualified) {
  std::vector<const syntax::Type*> todo{&root};
  auto push_all = [&](const auto& list) {
    for (size_t i = list.size(); i-- > 0;) todo.push_back(&list[i]);
  };
  while (!todo.empty()) {
    const syntax::Type& t = *todo.back();
    todo.pop_back();
    if (const auto* n = t.kind.get_if<TypeKind::Named>()) {
      if (named(*n)) return true;
      push_all(n->args);
    } else if (const auto* q = t.kind.get_if<TypeKind::Qualified>()) {
      if (qualified(*q)) return true;
      push_all(q->args);
    } else if (const auto* f = t.kind.get_if<TypeKind::Function>()) {
      todo.push_back(&*f->ret);
      for (size_t i = f->params.size(); i-- > 0;) todo.push_back(&f->params[i].ty);
    } else if (const auto* r = t.kind.get_if<TypeKind::Record>()) {
      for (size_t i = r->value.size(); i-- > 0;) todo.push_back(&r->value[i].ty);
    } else if (const auto* u = t.kind.get_if<TypeKind::Union>()) {
      push_all(u->value);
    }
  }
  return false;
}

}  // namespace

bool Former::json_schema_crosses_module(const syntax::Type& ty) const {
  return any_written_name(
      ty,
      [&](const TypeKind::Named& n) {
        std::string_view name = text(n.name.span);
        return imported_nominals.count(name) != 0 || imported_aliases.contains(name);
      },
      [](const TypeKind::Qualified&) { return true; });
}

bool Former::json_schema_uses_block_alias(const syntax::Type& ty) const {
  return any_written_name(
      ty,
      [&](const TypeKind::Named& n) {
        std::string_view name = text(n.name.span);
        for (size_t i = 1; i < alias_frames.size(); ++i)
          if (alias_frames[i].contains(name)) return true;
        return false;
      },
      [](const TypeKind::Qualified&) { return false; });
}

}  // namespace quarn::check
