// What a module sees of the unit's declared types: its view of the type
// context (`Aliases`) with the declarations its selected imports bring, the
// views nested bodies and a type's defining module are read in, and a
// generic alias's written type instantiated with the arguments it is given.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_emit/rust_text.h"
#include "quarn_emit/top_level.h"
#include "quarn_emit/type_ctx.h"
#include "quarn_syntax/ast_queries.h"
#include "quarn_syntax/ast_walk.h"

namespace quarn::emit {

using syntax::Program;
using syntax::Stmt;
using syntax::StmtKind;
using Text = hir::emission::LoweredText;
using Item = syntax::TopItem;

// ---- Views.

const ModuleTypeCtx* Aliases::module_ctx() const {
  if (!type_ctx) return nullptr;
  if (found_ && found_in_ == type_ctx && found_->first == module_name) return &found_->second;
  auto it = type_ctx->modules.find(module_name);
  if (it == type_ctx->modules.end()) return nullptr;
  found_in_ = type_ctx;
  found_ = &*it;
  return &it->second;
}

Aliases Aliases::collect(const Program& program, const Text& text, const TypeCtx& type_ctx, std::string module_name) {
  Aliases v;
  v.type_ctx = &type_ctx;
  v.module_name = std::move(module_name);
  const ModuleTypeCtx* own = v.module_ctx();
  // The imports and which other kinds the top level holds, in one walk: the
  // view is made as its module's turn comes, and a second walk of a large
  // module's statements meant a second pass of cache misses over its tree.
  TopKinds has;
  std::vector<const syntax::ImportItem*> imports;
  bool selects = false;
  for (const Stmt& top : program.items) {
    const Stmt& s = top.kind.is<StmtKind::Export>() ? *top.kind.get<StmtKind::Export>().value : top;
    if (const auto* im = s.kind.get_if<StmtKind::Import>()) {
      imports.push_back(&im->value);
      selects |= im->value.kind.is<syntax::ImportKind::Selected>();
    }
    has.impls |= s.kind.is<StmtKind::Impl>();
    has.protocols |= s.kind.is<StmtKind::Protocol>();
  }
  // 1. The module's own tables: those of its type context when it has one.
  // Only a selected import adds to them; without one the view reads the
  // context's own, which outlive it as the context does, instead of a copy
  // of every definition of the module.
  v.alias_tables = own ? own->alias_tables : std::make_shared<const AliasTables>(collect_table_poison(program, text));
  const bool shares = own && !selects;
  std::shared_ptr<NameMap<EnumDef>> enums;
  std::shared_ptr<NameMap<RecordDef>> records;
  std::shared_ptr<NameMap<NewtypeDef>> newtypes;
  std::shared_ptr<SchemaDecls> schema;
  if (shares) {
    const std::shared_ptr<const void> unowned;
    v.enums = std::shared_ptr<const NameMap<EnumDef>>(unowned, &own->enums);
    v.records = std::shared_ptr<const NameMap<RecordDef>>(unowned, &own->records);
    v.newtypes = std::shared_ptr<const NameMap<NewtypeDef>>(unowned, &own->newtypes);
    v.schema = own->schema;
  } else {
    enums = std::make_shared<NameMap<EnumDef>>(own ? own->enums : collect_enum_defs(program, text, v.module_name));
    records =
        std::make_shared<NameMap<RecordDef>>(own ? own->records : collect_record_defs(program, text, v.module_name));
    newtypes = std::make_shared<NameMap<NewtypeDef>>(own ? own->newtypes
                                                         : collect_newtype_defs(program, text, v.module_name));
    schema = std::make_shared<SchemaDecls>(own ? *own->schema : collect_schema_decls(program, text));
  }
  auto origins = std::make_shared<Origins>();
  // 2, 3. What selected imports bring, the first import of a name winning
  // and a local declaration winning over every import.
  for (const syntax::ImportItem* im : imports) {
    const auto* sel = im->kind.get_if<syntax::ImportKind::Selected>();
    if (!sel) continue;
    auto mod = type_ctx.modules.find(module_path(im->path, text, own ? own->import_renames : nullptr));
    if (mod == type_ctx.modules.end()) continue;
    const ModuleTypeCtx& from = mod->second;
    for (const syntax::ImportSpec& spec : sel->specs) {
      const std::string_view n = atom(text, spec.name.span);
      const std::string local(atom(text, spec.alias ? spec.alias->span : spec.name.span));
      if (auto e = from.exported_enums.find(n); e != from.exported_enums.end()) enums->try_emplace(local, e->second);
      if (auto r = from.exported_records.find(n); r != from.exported_records.end())
        records->try_emplace(local, r->second);
      if (auto t = from.exported_newtypes.find(n); t != from.exported_newtypes.end())
        newtypes->try_emplace(local, t->second);
      if (from.exported_records.contains(n))
        if (auto d = from.schema->records.find(n); d != from.schema->records.end())
          if (schema->records.try_emplace(local, d->second).second) origins->records.try_emplace(local, mod->first);
      if (from.exported_enums.contains(n))
        if (auto d = from.schema->enums.find(n); d != from.schema->enums.end())
          if (schema->enums.try_emplace(local, d->second).second) origins->enums.try_emplace(local, mod->first);
      if (from.exported_newtypes.contains(n))
        if (auto d = from.schema->newtypes.find(n); d != from.schema->newtypes.end())
          if (schema->newtypes.try_emplace(local, d->second).second)
            origins->newtypes.try_emplace(local, mod->first);
    }
  }
  // 4. Receiver-method names: those of the whole unit, exported or not. A
  // call dispatches on the identity its receiver carries at run time, and a
  // value of another module's type reaches this module whatever the import
  // calls the type, or with no import at all (a function's result, a field,
  // a payload, a callback's argument), its module's unexported methods with
  // it. A module the context does not hold adds its own.
  std::shared_ptr<const NameSetT> method_names = type_ctx.method_names;
  if (has.impls && !own) {
    auto names = std::make_shared<NameSetT>(*method_names);
    for (const Item& it : syntax::top_items(program))
      if (const auto* im = it.stmt->kind.get_if<StmtKind::Impl>(); im && !im->value.target)
        for (const syntax::ImplMethod& m : im->value.methods) names->emplace(atom(text, m.decl.name.span));
    method_names = std::move(names);
  }
  // 5, 6. Method definitions and protocol names.
  v.method_defs = std::make_shared<const NameMap<std::vector<MethodDef>>>(
      has.impls ? collect_method_defs(program, text) : NameMap<std::vector<MethodDef>>{});
  auto protocols = std::make_shared<NameSetT>(NameSetT{"Show", "Eq", "Order"});
  if (has.protocols)
    for (const Item& it : syntax::top_items(program))
      if (const auto* p = it.stmt->kind.get_if<StmtKind::Protocol>())
        protocols->emplace(atom(text, p->value.name.span));
  if (!shares) {
    v.enums = std::move(enums);
    v.records = std::move(records);
    v.newtypes = std::move(newtypes);
    v.schema = std::move(schema);
  }
  v.origins = std::move(origins);
  v.method_names = std::move(method_names);
  v.protocol_names = std::move(protocols);
  v.index = std::make_shared<const ViewIndex>(ViewIndex{NamedEntries(v.enums), NamedEntries(v.records),
                                                        NamedEntries(v.newtypes), NamedEntries(v.method_names)});
  return v;
}

namespace {

// The entry of `table` named `name`, through the view's index when it was
// built over that table.
template <class Table>
const typename Table::mapped_type* find_in(const Table& table, const NamedEntries<Table>* index,
                                           std::string_view name) {
  if (index && index->source() == &table) {
    const auto* entry = index->find(name);
    return entry ? &entry->second : nullptr;
  }
  auto it = table.find(name);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace

const EnumDef* Aliases::find_enum(std::string_view name) const {
  return find_in(*enums, index ? &index->enums : nullptr, name);
}

const RecordDef* Aliases::find_record(std::string_view name) const {
  return find_in(*records, index ? &index->records : nullptr, name);
}

const NewtypeDef* Aliases::find_newtype(std::string_view name) const {
  return find_in(*newtypes, index ? &index->newtypes : nullptr, name);
}

bool Aliases::has_method_name(std::string_view name) const {
  if (index && index->method_names.source() == method_names.get()) return index->method_names.find(name) != nullptr;
  return method_names->contains(name);
}

Aliases Aliases::with_body(std::vector<std::string> params, bool flag) const {
  Aliases v = *this;
  v.type_params = std::move(params);
  v.body_flag = flag;
  return v;
}

Aliases Aliases::with_def_module(const ModuleTypeCtx& def) const {
  Aliases v = *this;
  auto tables = std::make_shared<AliasTables>(*def.alias_tables);
  tables->poisoned.insert(alias_tables->poisoned.begin(), alias_tables->poisoned.end());
  v.alias_tables = std::move(tables);
  v.enums = std::make_shared<const NameMap<EnumDef>>(def.enums);
  v.records = std::make_shared<const NameMap<RecordDef>>(def.records);
  v.newtypes = std::make_shared<const NameMap<NewtypeDef>>(def.newtypes);
  v.schema = def.schema;
  v.origins = std::make_shared<const Origins>();
  v.type_params.clear();
  return v;
}

std::vector<std::string> enums_declaring_variant(const Aliases& view, std::string_view variant) {
  NameSetT names;
  for (const auto& [name, def] : *view.enums)
    if (def.variants.contains(variant)) names.insert(def.name);
  if (const ModuleTypeCtx* own = view.module_ctx())
    for (const auto& [binding, path] : own->namespace_imports())
      if (auto mod = view.type_ctx->modules.find(path); mod != view.type_ctx->modules.end())
        for (const auto& [name, def] : mod->second.exported_enums)
          if (def.variants.contains(variant)) names.insert(def.name);
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const std::string& n : names) out.push_back(quote(n));
  return out;
}

// ---- Written types.

namespace {

std::optional<size_t> param_index(std::string_view name, std::span<const std::string> params) {
  for (size_t i = 0; i < params.size(); ++i)
    if (params[i] == name) return i;
  return std::nullopt;
}

// Rewrites `t` in place; false when the rewrite is refused.
bool substitute_in(syntax::Type& t, std::span<const std::string> params, std::span<const syntax::Type> args,
                   const Text& text) {
  using syntax::TypeKind;
  auto each = [&](auto& list, auto&& type_of) {
    for (auto& item : list)
      if (!substitute_in(type_of(item), params, args, text)) return false;
    return true;
  };
  auto self = [](syntax::Type& x) -> syntax::Type& { return x; };
  if (t.kind.is<TypeKind::Named>()) {
    auto& n = t.kind.get<TypeKind::Named>();
    if (std::optional<size_t> i = param_index(atom(text, n.name.span), params)) {
      if (!n.args.empty()) return false;
      t = args[*i];
      return true;
    }
    return each(n.args, self);
  }
  if (t.kind.is<TypeKind::Qualified>()) return each(t.kind.get<TypeKind::Qualified>().args, self);
  if (t.kind.is<TypeKind::Record>())
    return each(t.kind.get<TypeKind::Record>().value, [](syntax::FieldType& f) -> syntax::Type& { return f.ty; });
  if (t.kind.is<TypeKind::Function>()) {
    auto& f = t.kind.get<TypeKind::Function>();
    return each(f.params, [](syntax::FunctionTypeParam& p) -> syntax::Type& { return p.ty; }) &&
           substitute_in(*f.ret, params, args, text);
  }
  if (t.kind.is<TypeKind::Union>()) return each(t.kind.get<TypeKind::Union>().value, self);
  return true;  // literal and unit types
}

}  // namespace

std::optional<syntax::Type> substitute_alias_type_args(const syntax::Type& ty, std::span<const std::string> params,
                                                       std::span<const syntax::Type> args, const Text& text) {
  if (params.size() != args.size()) return std::nullopt;
  syntax::Type out = ty;
  if (!substitute_in(out, params, args, text)) return std::nullopt;
  return out;
}

bool type_mentions_params(const syntax::Type& ty, std::span<const std::string> params, const Text& text) {
  using syntax::TypeKind;
  if (const auto* n = ty.kind.get_if<TypeKind::Named>())
    if (param_index(atom(text, n->name.span), params)) return true;
  bool found = false;
  syntax::for_each_nearest<syntax::Type>(ty, [&](const syntax::Type& inner) {
    found = found || type_mentions_params(inner, params, text);
  });
  return found;
}

}  // namespace quarn::emit
