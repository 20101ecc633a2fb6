// Keys of imported declarations and the rewriting of imported types into
// them (import_names.h). A declaration that gets a key of its own is queued
// and its members are rewritten afterwards, from a work list: declarations
// that mention each other, or a long chain of them, never recurse here.
#include "quarn_check/import_names.h"

#include <functional>

#include "quarn_check/walk.h"
#include "quarn_diag/str_cat.h"

namespace quarn::check {

namespace {

// The declaration of kind `kind` that a module's surface exports as `name`.
const void* exported_decl(Kind kind, const ModuleExports& s, std::string_view name) {
  // The result is an untyped pointer, so whoever casts it back must go by the same `kind`, as
  // settle() does. Any kind other than the two named here is looked up as a newtype.
  switch (kind) {
    case Kind::RecordInst: return s.records.find(name);
    case Kind::EnumInst: return s.enums.find(name);
    default: return s.newtypes.find(name);
  }
}

// What `s` calls `name` among its nominals of kind `kind`: the declaration,
// its origin and whether it is one instance of a generic declaration.
struct Found {
  const void* decl = nullptr;
  const std::string* origin = nullptr;
  bool instance = false;
};
// The declaration itself is tried first and counts only if its number of type parameters equals
// the number of `args`. With `Box` declared with one parameter, `Box` with one argument finds the
// declaration, while `Box` with none finds nothing.
template <class Exported>
Found find_in(const OrderedTable<Exported>& table, std::string_view name, std::span<const Type> args) {
  if (const Exported* e = table.find(name); e && e->type_params == args.size()) return {e, &e->origin, false};
  if (args.empty()) return {};
  if (const Exported* e = table.find(nominal_instance_id(name, args))) return {e, &e->origin, true};
  return {};
}
Found find_nominal(Kind kind, const ModuleExports& s, std::string_view name, std::span<const Type> args) {
  switch (kind) {
    case Kind::RecordInst: return find_in(s.nominals.records, name, args);
    case Kind::EnumInst: return find_in(s.nominals.enums, name, args);
    default: return find_in(s.nominals.newtypes, name, args);
  }
}

}  // namespace

// Claims have to come before the types that use them are localized: once own_key() has given an
// origin a key, a later claim for it is ignored.
void ImportNames::claim(const std::string& origin, const std::string& key) {
  if (origin.empty() || key_of_.contains(origin)) return;
  key_of_.emplace(origin, key);
  origin_of_.emplace(key, origin);
}

Type ImportNames::localize(Type t, const ModuleExports& from) {
  if (!t.has_instance()) return t;
  // The memo is kept per surface because the same spelling can mean different declarations in two
  // modules. The reference stays good while nested calls add surfaces, as an unordered_map never
  // moves its elements.
  std::unordered_map<Type, Type>& done = done_[&from];
  if (auto it = done.find(t); it != done.end()) return it->second;
  // Declared before `leaf` and assigned after it, since each refers to the other: an instance's
  // arguments are walked by the same rules as the whole type.
  std::function<Type(Type)> walk;
  auto skip = [](Type n) { return !n.has_instance(); };
  auto leaf = [&](Type n) -> std::optional<Type> {
    if (!n.is_instance()) return std::nullopt;
    SmallVec<Type, 8> args;
    for (Type a : n.args()) args.push_back(walk(a));
    // The lookup takes the original `n.args()`, not the localized ones, because an instance's
    // identity in `from` is spelled with the names of `from`. Without a key the name stays, but
    // the arguments are still the localized ones.
    std::optional<std::string> key = key_for(n.kind(), n.name(), n.args(), from);
    return Type::inst(n.kind(), key ? std::string_view(*key) : n.name(), args.span());
  };
  WalkMemo memo;
  walk = [&](Type n) { return rebuild(n, WalkRules{}, skip, leaf, memo); };
  Type out = walk(t);
  // Stored before settle(), so that queued members mentioning `t` from the same surface find the
  // answer.
  done.emplace(t, out);
  settle();
  return out;
}

// Works on its own copy, so the surface is left as it was. Name and origin are kept; settle() puts
// the key in as the name afterwards.
ExportedRecord ImportNames::localize(ExportedRecord r, const ModuleExports& from) {
  for (ExportedRecordField& f : r.fields) f.ty = localize(f.ty, from);
  return r;
}

ExportedEnum ImportNames::localize(ExportedEnum e, const ModuleExports& from) {
  for (ExportedEnumVariant& v : e.variants)
    for (Type& p : v.payload) p = localize(p, from);
  return e;
}

ExportedNewtype ImportNames::localize(ExportedNewtype n, const ModuleExports& from) {
  n.base = localize(n.base, from);
  return n;
}

MethodInfo ImportNames::localize(MethodInfo m, const ModuleExports& from) {
  for (Type& p : m.params) p = localize(p, from);
  m.result = localize(m.result, from);
  if (m.rest) m.rest = localize(*m.rest, from);
  return m;
}

std::optional<std::string> ImportNames::key_for(Kind kind, std::string_view name, std::span<const Type> args,
                                                const ModuleExports& from) {
  const Found found = find_nominal(kind, from, name, args);
  // Without a known origin there is nothing to tell two declarations of one name apart, so the
  // name is left alone.
  if (!found.decl || found.origin->empty()) return std::nullopt;
  // A claimed origin ends here and is never queued, so only declarations without a name in this
  // module get registered by this class.
  if (auto it = key_of_.find(*found.origin); it != key_of_.end()) return it->second;
  return own_key(kind, *found.origin, found.decl, found.instance, from);
}

std::optional<std::string> ImportNames::own_key(Kind kind, const std::string& origin, const void* found,
                                                bool instance, const ModuleExports& from) {
  // An origin `geo::Point` splits into module `geo` and declared name `Point`, giving the key
  // `geo.Point`.
  const size_t sep = origin.find("::");
  if (sep == std::string::npos) return std::nullopt;
  const std::string_view module = std::string_view(origin).substr(0, sep);
  const std::string_view declared = std::string_view(origin).substr(sep + 2);
  // The declaring module's own description, when it exports the type;
  // else the one `from` carries, which an instance cannot stand for.
  const ModuleExports* source = nullptr;
  const void* decl = nullptr;
  if (auto s = surfaces_.find(module); s != surfaces_.end())
    if ((decl = exported_decl(kind, *s->second, declared))) source = s->second;
  if (!decl) {
    if (instance) return std::nullopt;
    decl = found;
    source = &from;
  }
  std::string key = diag::str_cat({module, ".", declared});
  // If `geo.Point` already belongs to another origin, `geo.Point#2` is tried, then `geo.Point#3`,
  // until one is free.
  for (uint32_t n = 2; origin_of_.contains(key); ++n)
    key = diag::str_cat({module, ".", declared, "#", std::to_string(n)});
  // The claim comes before any member is looked at, so a declaration that mentions itself finds
  // this key and is not queued again.
  claim(origin, key);
  queued_.push_back(Pending{kind, key, source, decl});
  return key;
}

void ImportNames::settle() {
  // Members are localized as the queue is worked off, which may queue more;
  // a nested call finds the queue being worked and leaves it.
  if (settling_) return;
  settling_ = true;
  // Indexed, with the size read again each round, because localizing members can append to
  // `queued_`.
  for (size_t i = 0; i < queued_.size(); ++i) {
    // A copy, since an append may reallocate the vector and leave a reference dangling.
    const Pending p = queued_[i];
    const std::string& origin = origin_of_.at(p.key);
    const std::string_view declared = std::string_view(origin).substr(origin.find("::") + 2);
    const ModuleExports* declaring = nullptr;
    if (auto s = surfaces_.find(std::string_view(origin).substr(0, origin.find("::"))); s != surfaces_.end())
      declaring = s->second;
    switch (p.kind) {
      case Kind::RecordInst: {
        ExportedRecord r = localize(*static_cast<const ExportedRecord*>(p.decl), *p.from);
        r.name = p.key;
        records_.push_back(std::move(r));
        break;
      }
      case Kind::EnumInst: {
        ExportedEnum e = localize(*static_cast<const ExportedEnum*>(p.decl), *p.from);
        e.name = p.key;
        enums_.push_back(std::move(e));
        break;
      }
      default: {
        ExportedNewtype n = localize(*static_cast<const ExportedNewtype*>(p.decl), *p.from);
        n.name = p.key;
        newtypes_.push_back(std::move(n));
        break;
      }
    }
    // Members are read in the names of `p.from`, but methods in those of the declaring module; if
    // that has no surface here, the declaration goes without methods and conformances.
    if (!declaring) continue;
    // Its exported methods and derived conformances come along.
    if (const auto* methods = declaring->receiver_methods.find(declared))
      for (const auto& [name, m] : *methods) methods_.emplace_back(MethodKey(p.key, name), localize(m.info, *declaring));
    if (const auto* hidden = declaring->private_methods.find(declared))
      for (const std::string& name : *hidden)
        hidden_.emplace_back(MethodKey(p.key, name), origin.substr(0, origin.find("::")));
    // Conformances list types by their declared name, so each match is recorded again under the
    // key.
    for (const auto& [protocol, type] : declaring->conformances)
      if (type == declared) conformances_.emplace_back(protocol, p.key);
  }
  queued_.clear();
  settling_ = false;
}

void ImportNames::register_into(Former& former) {
  settle();
  for (ExportedRecord& r : records_) {
    // Copied out first, because the record that holds the name is moved from in the same call.
    std::string key = r.name;
    former.insert_exported_record(std::move(key), std::move(r));
  }
  for (ExportedEnum& e : enums_) {
    std::string key = e.name;
    former.insert_exported_enum(std::move(key), std::move(e));
  }
  for (ExportedNewtype& n : newtypes_) {
    std::string key = n.name;
    former.insert_exported_newtype(std::move(key), std::move(n));
  }
  // An entry already present under the same key stays as it is.
  for (auto& [key, m] : methods_) former.methods.try_emplace(key, std::move(m));
  for (auto& [key, module] : hidden_) former.hidden_methods.try_emplace(key, std::move(module));
  for (Conformance& c : conformances_) former.conformances.insert(std::move(c));
  // Only the finished lists are emptied. The claims and the memo remain, so a later localize()
  // gives the same keys without registering a declaration twice.
  records_.clear();
  enums_.clear();
  newtypes_.clear();
  methods_.clear();
  hidden_.clear();
  conformances_.clear();
}

}  // namespace quarn::check
