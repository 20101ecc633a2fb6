// Forming the member types of the module's own records, enums and newtypes
// once all names are registered, and gathering the declarations a type
// mentions for an export surface.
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
  // An explicit work list: declarations may refer to each other without
  // bound, and each distinct member type is visited once.
  std::vector<Type> work{root};
  std::unordered_map<Type, bool> seen;
  auto push_all = [&](std::span<const Type> ts) {
    for (size_t i = ts.size(); i-- > 0;) work.push_back(ts[i]);
  };
  while (!work.empty()) {
    Type t = work.back();
    work.pop_back();
    if (!seen.emplace(t, true).second) continue;
    switch (t.kind()) {
      case Kind::Union:
      case Kind::Record:
      case Kind::Ctor:
      case Kind::Fn:
      case Kind::Named: push_all(t.children()); break;
      case Kind::EnumInst: {
        std::string identity = nominal_instance_id(t.name(), t.args());
        const EnumInfo* info = entry_for(enums, t, identity);
        if (!info || out.enums.contains(identity)) break;
        ExportedEnum e = exported_enum_from_info(*info);
        if (auto source = imported_enum_source_base(t.name())) e.name = nominal_instance_id(*source, t.args());
        std::vector<Type> members;
        for (const ExportedEnumVariant& v : e.variants) members.insert(members.end(), v.payload.begin(), v.payload.end());
        std::string own = e.name;
        out.enums.put(identity, e);
        if (!out.enums.contains(own)) out.enums.put(own, std::move(e));
        push_all(members);
        break;
      }
      case Kind::RecordInst: {
        std::string identity = nominal_instance_id(t.name(), t.args());
        const RecordInfo* info = entry_for(records, t, identity);
        if (!info || out.records.contains(identity)) break;
        ExportedRecord e = exported_record_from_info(*info);
        std::vector<Type> members;
        for (const ExportedRecordField& f : e.fields) members.push_back(f.ty);
        std::string own = e.name;
        out.records.put(identity, e);
        if (!out.records.contains(own)) out.records.put(own, std::move(e));
        push_all(members);
        break;
      }
      case Kind::NewtypeInst: {
        std::string identity = nominal_instance_id(t.name(), t.args());
        const NewtypeInfo* info = entry_for(newtypes, t, identity);
        if (!info || out.newtypes.contains(identity)) break;
        ExportedNewtype e = exported_newtype_from_info(*info);
        if (auto source = imported_newtype_source_base(t.name())) e.name = nominal_instance_id(*source, t.args());
        Type base = e.base;
        std::string own = e.name;
        out.newtypes.put(identity, e);
        if (!out.newtypes.contains(own)) out.newtypes.put(own, std::move(e));
        work.push_back(base);
        break;
      }
      default: break;
    }
  }
}

}  // namespace quarn::check
