// Forming the member types of the module's own records, enums and newtypes
// once all names are registered, and gathering the declarations a type
// mentions for an export surface.
#include <algorithm>
#include <unordered_set>

#include "quarn_check/former.h"

namespace quarn::check {

namespace {

TypeEnv template_env(const std::vector<std::string>& params) {
  TypeEnv env;
  for (size_t i = 0; i < params.size(); ++i) env.put(params[i], Type::var(static_cast<uint32_t>(i)));
  return env;
}

}  // namespace

// Enums first, then records, then newtypes, each in declaration order: a
// member formed in one pass sees the final members of earlier passes.
void Former::form_nominal_members(NominalNames names) {
  for (const PendingEnum& e : names.enums) {
    TypeEnv env = template_env(e.type_params);
    std::vector<EnumVariantInfo> variants;
    for (const auto& [vname, payload] : e.variants) {
      EnumVariantInfo v{vname, {}};
      for (const syntax::Type* t : payload) v.payload.push_back(form(*t, env));
      variants.push_back(std::move(v));
    }
    if (EnumInfo* info = enums.find_mut(e.name)) info->variants = std::move(variants);
  }
  for (const PendingRecord& r : names.records) {
    TypeEnv env = template_env(r.type_params);
    std::vector<RecordFieldInfo> fields;
    for (const PendingRecord::Field& f : r.fields) fields.push_back({f.name, form(*f.ty, env), f.has_default});
    if (RecordInfo* info = records.find_mut(r.name)) info->fields = std::move(fields);
  }
  for (const PendingNewtype& n : names.newtypes) {
    TypeEnv env = template_env(n.type_params);
    Type base = form(*n.base, env);
    if (NewtypeInfo* info = newtypes.find_mut(n.name)) info->base = base;
  }
}

namespace {

template <class Info>
const Info* entry_for(const NominalTable<Info>& table, Type inst, const std::string& identity) {
  if (inst.args().empty()) return table.lookup(identity);
  if (const Info* hit = table.instance(inst)) return hit;
  return table.lookup(identity);
}

}  // namespace

void Former::collect_type_nominals(Type root, ExportedNominals& out) const {
  // Only instances are collected, and a type knows whether it holds one.
  if (!root.has_instance()) return;
  // An explicit work list: declarations may refer to each other without
  // bound, and each distinct member type is visited once.
  std::vector<Type> work{root};
  // Types are interned, so a visited one is a pointer to compare: a list
  // while it is short (an exported signature names a handful of types), a
  // set once it is long.
  std::vector<Type> seen_list;
  std::unordered_set<Type, TypeHash> seen_set;
  auto first_visit = [&](Type t) {
    if (seen_set.empty()) {
      if (std::find(seen_list.begin(), seen_list.end(), t) != seen_list.end()) return false;
      seen_list.push_back(t);
      if (seen_list.size() > 32) seen_set.insert(seen_list.begin(), seen_list.end());
      return true;
    }
    return seen_set.insert(t).second;
  };
  auto push_all = [&](std::span<const Type> ts) {
    for (size_t i = ts.size(); i-- > 0;) work.push_back(ts[i]);
  };
  // One declaration into its table of the collection, keyed by identity and
  // by its own name; then its member types are visited.
  auto collect = [&](const auto& table, auto& into, Type inst, auto to_export,
                     std::optional<std::string> (Former::*source_base)(std::string_view) const, auto members) {
    std::string identity = nominal_instance_id(inst.name(), inst.args());
    const auto* info = entry_for(table, inst, identity);
    if (!info || into.contains(identity)) return;
    auto e = to_export(*info);
    if (source_base)
      if (auto source = (this->*source_base)(inst.name())) e.name = nominal_instance_id(*source, inst.args());
    std::string own = e.name;
    into.put(identity, e);
    if (!into.contains(own)) into.put(own, e);
    members(e);
  };
  while (!work.empty()) {
    Type t = work.back();
    work.pop_back();
    if (!first_visit(t)) continue;
    switch (t.kind()) {
      case Kind::Union:
      case Kind::Record:
      case Kind::Ctor:
      case Kind::Fn:
      case Kind::Named: push_all(t.children()); break;
      case Kind::EnumInst:
        collect(enums, out.enums, t, exported_enum_from_info, &Former::imported_enum_source_base,
                [&](const ExportedEnum& e) {
                  // last variant first, so the payloads are visited in order
                  for (size_t i = e.variants.size(); i-- > 0;) push_all(e.variants[i].payload);
                });
        break;
      case Kind::RecordInst:
        // a record export keeps the info's name
        collect(records, out.records, t, exported_record_from_info, nullptr, [&](const ExportedRecord& e) {
          for (size_t i = e.fields.size(); i-- > 0;) work.push_back(e.fields[i].ty);
        });
        break;
      case Kind::NewtypeInst:
        collect(newtypes, out.newtypes, t, exported_newtype_from_info, &Former::imported_newtype_source_base,
                [&](const ExportedNewtype& e) { work.push_back(e.base); });
        break;
      default: break;
    }
  }
}

}  // namespace quarn::check
