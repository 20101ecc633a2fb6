// The six capability gates over a type and the module's declaration tables.
//
// Each gate call remembers the verdict of every node it has decided, so a
// type or a declaration graph that shares subtrees (records that double at
// every step) is decided once per distinct node. A verdict reached while
// inside a recursive declaration may depend on which declarations are open,
// so such verdicts are not remembered.
#include "quarn_check/gates.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace quarn::check {

namespace {

GateStatus combine(GateStatus a, GateStatus b) {
  if (a == GateStatus::Blocked || b == GateStatus::Blocked) return GateStatus::Blocked;
  if (a == GateStatus::Undecided || b == GateStatus::Undecided) return GateStatus::Undecided;
  return GateStatus::Ok;
}

// The component types of a declaration, or nothing when no entry has the
// instance (`by_name`: also accept an entry whose declared name matches).
// An instance that inference built and no annotation wrote is made here.
std::optional<std::vector<Type>> components(const DeclTables& d, Type inst, bool by_name) {
  std::vector<Type> out;
  auto find = [&](const auto& table) {
    if (!inst.args().empty()) return info_in(table, inst);
    return by_name ? table.lookup(inst.name()) : table.find(inst.name());
  };
  switch (inst.kind()) {
    case Kind::EnumInst: {
      const EnumInfo* e = find(d.enums);
      if (!e) return std::nullopt;
      for (const EnumVariantInfo& v : e->variants) out.insert(out.end(), v.payload.begin(), v.payload.end());
      return out;
    }
    case Kind::RecordInst: {
      const RecordInfo* r = find(d.records);
      if (!r) return std::nullopt;
      for (const RecordFieldInfo& f : r->fields) out.push_back(f.ty);
      return out;
    }
    default: {
      const NewtypeInfo* n = find(d.newtypes);
      if (!n) return std::nullopt;
      out.push_back(n->base);
      return out;
    }
  }
}

// What every gate shares: the declarations open on the current path, the
// count of recursion cut-offs met, and the remembered verdicts.
template <class Verdict>
class GateWalk {
 public:
  explicit GateWalk(const DeclTables& d) : decls(d) {}

  template <class Decide>
  Verdict memo(Type t, Decide&& decide) {
    if (auto it = known_.find(t); it != known_.end()) return it->second;
    size_t cuts = cutoffs;
    Verdict v = decide();
    if (cutoffs == cuts) known_.emplace(t, v);
    return v;
  }
  // Decides an instance through its declaration's components.
  template <class OnOpen, class Missing, class Each>
  Verdict nominal(Type t, bool by_name, OnOpen&& on_open, Missing&& missing, Each&& each) {
    if (open.count(t)) {
      ++cutoffs;
      return on_open();
    }
    std::optional<std::vector<Type>> parts = components(decls, t, by_name);
    if (!parts) return missing();
    open.insert(t);
    Verdict v = each(*parts);
    open.erase(t);
    return v;
  }

  const DeclTables& decls;
  std::unordered_set<Type> open;
  size_t cutoffs = 0;
  // When given, the ids of the rigid type parameters the walk meets: what
  // the gate then asks of them is asked of the types they will stand for.
  std::vector<uint32_t>* params = nullptr;

 private:
  std::unordered_map<Type, Verdict> known_;
};

// ---------------------------------------------------------------- equality

bool eq(GateWalk<bool>& w, Type t);

bool eq_all(GateWalk<bool>& w, std::span<const Type> ts) {
  for (Type t : ts)
    if (!eq(w, t)) return false;
  return true;
}

bool eq(GateWalk<bool>& w, Type t) {
  switch (t.kind()) {
    case Kind::Union:
    case Kind::Record: return w.memo(t, [&] { return eq_all(w, t.children()); });
    case Kind::Ctor:
      switch (t.ctor_kind()) {
        case CtorKind::Map:
        case CtorKind::Set:
        // Every engine stops a comparison of ranges (`range` values are
        // not comparable), so none passes the check.
        case CtorKind::Range: return false;
        default: return w.memo(t, [&] { return eq_all(w, t.args()); });
      }
    case Kind::Fn:
    case Kind::Template:
    case Kind::File:
    case Kind::JsonValue:
    case Kind::ByteBuffer:
    case Kind::Regex:
    case Kind::TomlValue: return false;
    case Kind::EnumInst:
    case Kind::RecordInst:
    case Kind::NewtypeInst:
      return w.memo(t, [&] {
        return w.nominal(
            t, false, [] { return true; }, [] { return true; }, [&](const std::vector<Type>& parts) { return eq_all(w, parts); });
      });
    case Kind::Param:
      if (w.params) w.params->push_back(t.param_id());
      return true;
    default: return true;
  }
}

// ---------------------------------------------------------------- order and JSON

enum class StatusGate : uint8_t { Order, Encode, Decode };

GateStatus status(GateWalk<GateStatus>& w, StatusGate g, Type t);

GateStatus status_all(GateWalk<GateStatus>& w, StatusGate g, std::span<const Type> ts) {
  GateStatus out = GateStatus::Ok;
  for (Type t : ts) {
    out = combine(out, status(w, g, t));
    if (out == GateStatus::Blocked) break;
  }
  return out;
}

GateStatus ok_if(bool ok) { return ok ? GateStatus::Ok : GateStatus::Blocked; }

GateStatus status(GateWalk<GateStatus>& w, StatusGate g, Type t) {
  const bool order = g == StatusGate::Order;
  switch (t.kind()) {
    case Kind::Prim:
      switch (t.prim_kind()) {
        case PrimKind::Int:
        case PrimKind::String: return GateStatus::Ok;
        case PrimKind::Float: return ok_if(order);
        case PrimKind::Bool:
        case PrimKind::Unit: return ok_if(!order);
      }
      return GateStatus::Blocked;
    case Kind::Literal:
      switch (t.lit_kind()) {
        case LitKind::String:
        case LitKind::Int: return GateStatus::Ok;
        case LitKind::Float: return ok_if(order);
        case LitKind::Bool:
        case LitKind::Null: return ok_if(!order);
      }
      return GateStatus::Blocked;
    case Kind::Union: return GateStatus::Blocked;
    case Kind::Record:
      if (order) return GateStatus::Blocked;
      return w.memo(t, [&] { return status_all(w, g, t.field_types()); });
    case Kind::Ctor:
      if (order) return GateStatus::Blocked;
      switch (t.ctor_kind()) {
        case CtorKind::Array:
        case CtorKind::Option: return w.memo(t, [&] { return status_all(w, g, t.args()); });
        case CtorKind::Map: {
          Type key = t.args().size() > 0 ? t.args()[0] : Type::unknown();
          if (t.args().size() < 2) return GateStatus::Blocked;
          // A decoded map's keys are whatever the object holds, so a key of
          // a literal type cannot be decoded into.
          if (key.is_prim(PrimKind::String) || (key.is_lit(LitKind::String) && g != StatusGate::Decode))
            return w.memo(t, [&] { return status(w, g, t.args()[1]); });
          if (key.is(Kind::Var))
            return status(w, g, t.args()[1]) == GateStatus::Blocked ? GateStatus::Blocked : GateStatus::Undecided;
          return GateStatus::Blocked;
        }
        default: return GateStatus::Blocked;
      }
    case Kind::JsonValue: return ok_if(!order);
    case Kind::Match: return ok_if(g == StatusGate::Encode);
    case Kind::Bytes:
    case Kind::Path:
    case Kind::Url:
    case Kind::Date:
    case Kind::BigInt:
    case Kind::Decimal: return ok_if(order);
    case Kind::EnumInst:
    case Kind::RecordInst:
    case Kind::NewtypeInst:
      return w.memo(t, [&] {
        return w.nominal(
            t, false, [&] { return g == StatusGate::Decode ? GateStatus::Blocked : GateStatus::Ok; },
            [] { return GateStatus::Ok; }, [&](const std::vector<Type>& parts) { return status_all(w, g, parts); });
      });
    case Kind::Var: return GateStatus::Undecided;
    // A value of no known type (a lambda's parameter written without one)
    // may encode or not: `JSON.stringify` then gives its `Err` as a value.
    case Kind::Unknown: return g == StatusGate::Encode ? GateStatus::Undecided : GateStatus::Blocked;
    default: return GateStatus::Blocked;  // functions, named, rigid, other leaves
  }
}

// ---------------------------------------------------------------- keys

using Refusal = std::optional<KeyRefusal>;

Refusal key(GateWalk<Refusal>& w, Type t);

Refusal key_first(GateWalk<Refusal>& w, std::span<const Type> ts) {
  for (Type t : ts)
    if (Refusal r = key(w, t)) return r;
  return std::nullopt;
}

Refusal refuse(std::string_view subject, std::string_view kind) {
  return KeyRefusal{std::string(subject), std::string(kind)};
}

Refusal key(GateWalk<Refusal>& w, Type t) {
  switch (t.kind()) {
    case Kind::Union:
    case Kind::Record: return w.memo(t, [&] { return key_first(w, t.children()); });
    case Kind::Ctor:
      switch (t.ctor_kind()) {
        case CtorKind::Map: return refuse("`Map` value", "Map");
        case CtorKind::Set: return refuse("`Set` value", "Set");
        case CtorKind::Range: return refuse("`range` value", "range");
        default: return w.memo(t, [&] { return key_first(w, t.args()); });
      }
    case Kind::Fn: return refuse("function value", "function");
    case Kind::Template: return refuse("template value", "template");
    case Kind::File: return refuse("`File` value", "File");
    case Kind::JsonValue: return refuse("`JSONValue` value", "JSONValue");
    case Kind::ByteBuffer: return refuse("ByteBuffer", "mutable byte buffer");
    case Kind::Regex: return refuse("`Regex` value", "Regex");
    case Kind::Match: return refuse("`Match` value", "Match");
    case Kind::TomlValue: return refuse("`TOMLValue` value", "TOMLValue");
    case Kind::RoundingMode: return refuse("`RoundingMode` value", "RoundingMode");
    case Kind::EnumInst:
    case Kind::RecordInst:
    case Kind::NewtypeInst:
      return w.memo(t, [&] {
        return w.nominal(
            t, true, [] { return Refusal{}; }, [] { return Refusal{}; },
            [&](const std::vector<Type>& parts) { return key_first(w, parts); });
      });
    case Kind::Param:
      if (w.params) w.params->push_back(t.param_id());
      return std::nullopt;
    default: return std::nullopt;
  }
}

// ---------------------------------------------------------------- byte buffers

bool buffer(GateWalk<bool>& w, Type t);

bool buffer_any(GateWalk<bool>& w, std::span<const Type> ts) {
  for (Type t : ts)
    if (buffer(w, t)) return true;
  return false;
}

bool buffer(GateWalk<bool>& w, Type t) {
  switch (t.kind()) {
    case Kind::ByteBuffer: return true;
    case Kind::Union:
    case Kind::Record:
    case Kind::Ctor:
    case Kind::Named: return w.memo(t, [&] { return buffer_any(w, t.children()); });
    case Kind::EnumInst:
    case Kind::RecordInst:
    case Kind::NewtypeInst:
      return w.memo(t, [&] {
        if (buffer_any(w, t.args())) return true;
        return w.nominal(
            t, false, [] { return false; }, [] { return false; },
            [&](const std::vector<Type>& parts) { return buffer_any(w, parts); });
      });
    default: return false;  // function types are not searched
  }
}

// ---------------------------------------------------------------- literal map keys

using MapFound = std::optional<Type>;

MapFound literal_key_map(GateWalk<MapFound>& w, Type t);

MapFound literal_key_map_any(GateWalk<MapFound>& w, std::span<const Type> ts) {
  for (Type t : ts)
    if (MapFound m = literal_key_map(w, t)) return m;
  return std::nullopt;
}

MapFound literal_key_map(GateWalk<MapFound>& w, Type t) {
  switch (t.kind()) {
    case Kind::Ctor:
      if (t.ctor_kind() == CtorKind::Map && t.args().size() == 2 && t.args()[0].is_lit(LitKind::String)) return t;
      [[fallthrough]];
    case Kind::Union:
    case Kind::Record: return w.memo(t, [&] { return literal_key_map_any(w, t.children()); });
    case Kind::EnumInst:
    case Kind::RecordInst:
    case Kind::NewtypeInst:
      return w.memo(t, [&] {
        return w.nominal(
            t, false, [] { return MapFound{}; }, [] { return MapFound{}; },
            [&](const std::vector<Type>& parts) { return literal_key_map_any(w, parts); });
      });
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<Type> literal_keyed_map_in(Type t, const DeclTables& decls) {
  GateWalk<MapFound> w(decls);
  return literal_key_map(w, t);
}

bool comparable_in(Type t, const DeclTables& decls, std::vector<uint32_t>* params) {
  GateWalk<bool> w(decls);
  w.params = params;
  return eq(w, t);
}

GateStatus order_comparable_gate(Type t, const DeclTables& decls) {
  GateWalk<GateStatus> w(decls);
  return status(w, StatusGate::Order, t);
}

GateStatus json_encodable_status(Type t, const DeclTables& decls) {
  GateWalk<GateStatus> w(decls);
  return status(w, StatusGate::Encode, t);
}

GateStatus json_decodable_status(Type t, const DeclTables& decls) {
  GateWalk<GateStatus> w(decls);
  return status(w, StatusGate::Decode, t);
}

std::optional<KeyRefusal> non_keyable_map_set_key_with_nominals(Type t, const DeclTables& decls,
                                                                std::vector<uint32_t>* params) {
  GateWalk<Refusal> w(decls);
  w.params = params;
  return key(w, t);
}

bool contains_byte_buffer_in(Type t, const DeclTables& decls) {
  GateWalk<bool> w(decls);
  return buffer(w, t);
}

}  // namespace quarn::check
