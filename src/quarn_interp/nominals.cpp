// The declarations a module registers before its first statement runs: type
// aliases, enums, nominal records (with where their field defaults run),
// newtypes and the methods of its `impl` blocks, plus what imports copy of
// them into another module. The run-wide tables are keyed by the name a
// program writes; each module also keeps its own, for qualified types.
#include <string>

#include "quarn_diag/str_cat.h"
#include "quarn_interp/machine.h"
#include "quarn_syntax/ast_queries.h"

namespace quarn::interp {

using namespace syntax;
using diag::str_cat;

namespace {

using Item = syntax::TopItem;

}  // namespace

void Machine::register_nominals(const Program& program) {
  const std::string& key = code_->name;
  const std::string prefix = key.empty() ? std::string("__entry__") : key;
  const std::vector<Item> items = syntax::top_items(program);
  module_codes_[key] = code_;

  std::set<std::string, std::less<>>& lets = module_immutable_lets_[key];
  lets.clear();
  std::set<std::string, std::less<>> inherent;  // names heading an `impl T { … }`
  auto& exports = module_exports[key];
  for (const Item& it : items) {
    const StmtKind& k = it.stmt->kind;
    if (const auto* let = k.get_if<StmtKind::Let>(); let && !it.exported && !let->mutable_) {
      if (const auto* b = let->pattern.kind.get_if<PatternKind::Binding>()) lets.emplace(text(b->value.span));
      else if (const auto* t = let->pattern.kind.get_if<PatternKind::Typed>()) lets.emplace(text(t->name.span));
    }
    if (const auto* impl = k.get_if<StmtKind::Impl>(); impl && !impl->value.target)
      inherent.emplace(text(impl->value.name.span));
    if (!it.exported || key.empty()) continue;
    // Declarations are exported from the start; exported `let`s when they run.
    if (const auto* f = k.get_if<StmtKind::Function>()) exports.emplace(text(f->value.name.span));
    else if (const auto* e = k.get_if<StmtKind::Enum>()) exports.emplace(text(e->value.name.span));
    else if (const auto* r = k.get_if<StmtKind::Record>()) exports.emplace(text(r->value.name.span));
    else if (const auto* n = k.get_if<StmtKind::Newtype>()) exports.emplace(text(n->value.name.span));
    else if (const auto* a = k.get_if<StmtKind::TypeAlias>()) exports.emplace(text(a->value.name.span));
  }

  AliasTable& aliases = source_aliases_[code_];
  ModuleNominals own;
  ++nominal_epoch_;
  auto method_id = [&](std::string_view name) {
    return inherent.contains(name) ? value::Text(str_cat({prefix, "::", name})) : value::Text();
  };
  for (const Item& it : items) {
    if (const auto* a = it.stmt->kind.get_if<StmtKind::TypeAlias>())
      aliases.insert_or_assign(std::string(text(a->value.name.span)), AliasInfo{&a->value, code_, it.exported});
  }
  for (const Item& it : items) {
    const auto* e = it.stmt->kind.get_if<StmtKind::Enum>();
    if (!e) continue;
    const EnumDecl& decl = e->value;
    EnumInfo info;
    info.id = std::string(text(decl.name.span));
    info.id_text = value::Text(info.id);
    info.method_id = method_id(info.id);
    info.decl = &decl;
    info.code = code_;
    for (uint32_t i = 0; i < decl.variants.size(); ++i) {
      std::string_view v = text(decl.variants[i].name.span);
      // The prelude's variant names keep their meaning; the number is used up.
      if (v == "Ok" || v == "Err" || v == "None" || v == "Some") continue;
      const auto& payload = decl.variants[i].payload;
      info.variants.push_back(
          EnumVariant{std::string(v), payload ? static_cast<uint32_t>(payload->size()) : 0u, i, value::Text(v), {}});
      EnumVariant& added = info.variants.back();
      if (added.payloads == 0) added.unit = Value::enum_value(info.id_text, info.method_id, added.label, i, {});
    }
    own.enums[info.id] = info;
    enums_[info.id] = std::move(info);
  }
  for (const Item& it : items) {
    const auto* r = it.stmt->kind.get_if<StmtKind::Record>();
    if (!r) continue;
    const RecordDecl& decl = r->value;
    std::string name(text(decl.name.span));
    RecordInfo info;
    info.id = value::Text(name);
    info.method_id = method_id(name);
    info.decl = &decl;
    info.code = code_;
    for (const RecordFieldDecl& f : decl.fields) {
      RecordFieldInfo field{value::Text(text(f.name.span)), std::nullopt};
      if (f.default_) field.def = RecordDefault{&*f.default_, code_, env_};
      info.fields.push_back(std::move(field));
    }
    std::vector<value::Text> names;
    for (const RecordFieldInfo& f : info.fields) {
      for (const value::Text& before : names) info.distinct_names = info.distinct_names && before.view() != f.name.view();
      names.push_back(f.name);
    }
    info.layout = value::NominalLayout::make(info.id, info.method_id, std::move(names));
    own.records[name] = info;
    records_[name] = std::move(info);
  }
  for (const Item& it : items) {
    const auto* n = it.stmt->kind.get_if<StmtKind::Newtype>();
    if (!n) continue;
    std::string name(text(n->value.name.span));
    NewtypeInfo info{value::Text(name), method_id(name), &n->value, code_};
    own.newtypes[name] = info;
    newtypes_[name] = std::move(info);
  }
  module_nominals_[key] = std::move(own);

  for (const Item& it : items) {
    if (const auto* p = it.stmt->kind.get_if<StmtKind::Protocol>()) protocols_.emplace(text(p->value.name.span));
    const auto* impl = it.stmt->kind.get_if<StmtKind::Impl>();
    if (!impl) continue;
    const ImplDecl& decl = impl->value;
    std::string identity;
    if (decl.target) {
      identity = str_cat({prefix, "::", text(decl.name.span), "<", text(decl.target->span), ">"});
    } else {
      std::string_view t = text(decl.name.span);
      identity = std::string(t);
      if (auto e = enums_.find(t); e != enums_.end() && e->second.method_id.present())
        identity = std::string(e->second.method_id.view());
      else if (auto r = records_.find(t); r != records_.end() && r->second.method_id.present())
        identity = std::string(r->second.method_id.view());
      else if (auto n = newtypes_.find(t); n != newtypes_.end() && n->second.method_id.present())
        identity = std::string(n->second.method_id.view());
    }
    for (const ImplMethod& m : decl.methods)
      impl_methods_[identity].insert_or_assign(std::string(text(m.decl.name.span)), make_function(m.decl));
  }
}

void Machine::import_nominals(const std::string& path, std::string_view name, std::string_view local) {
  auto mod = module_nominals_.find(path);
  if (mod == module_nominals_.end()) return;
  const ModuleNominals& own = mod->second;
  ++nominal_epoch_;
  if (auto e = own.enums.find(name); e != own.enums.end()) enums_.insert_or_assign(std::string(local), e->second);
  if (auto r = own.records.find(name); r != own.records.end()) records_.insert_or_assign(std::string(local), r->second);
  if (auto n = own.newtypes.find(name); n != own.newtypes.end())
    newtypes_.insert_or_assign(std::string(local), n->second);
  // An imported alias joins the importer's own table under its local name,
  // still expanding in the text that declared it; a local alias of the same
  // name keeps its place.
  if (auto code = module_codes_.find(path); code != module_codes_.end())
    if (auto table = source_aliases_.find(code->second); table != source_aliases_.end())
      if (auto a = table->second.find(name); a != table->second.end() && a->second.exported)
        source_aliases_[code_].try_emplace(std::string(local), AliasInfo{a->second.decl, a->second.code, false});
}

void Machine::collect_block_aliases(const Block& b) {
  for (const Stmt& s : b.stmts) {
    const auto* a = s.kind.get_if<StmtKind::TypeAlias>();
    if (!a) continue;
    if (!env_->aliases) env_->aliases = std::make_unique<Scope::AliasMap>();
    env_->aliases->insert_or_assign(std::string(text(a->value.name.span)), std::pair(&a->value, code_));
  }
}

std::optional<Machine::AliasInfo> Machine::lookup_alias(const ModuleCode* code, std::string_view name) const {
  for (const Scope* s = env_.get(); s; s = s->parent.get()) {
    if (!s->aliases) continue;
    auto it = s->aliases->find(name);
    if (it == s->aliases->end()) continue;
    return AliasInfo{it->second.first, static_cast<ModuleCode*>(const_cast<void*>(it->second.second)), false};
  }
  auto table = source_aliases_.find(code);
  if (table == source_aliases_.end()) return std::nullopt;
  auto it = table->second.find(name);
  if (it == table->second.end()) return std::nullopt;
  return it->second;
}

const Value* Machine::impl_method(const Value& recv, std::string_view name) const {
  if (impl_methods_.empty()) return nullptr;
  std::optional<std::string_view> id = recv.method_dispatch_id();
  if (!id) return nullptr;
  auto table = impl_methods_.find(*id);
  if (table == impl_methods_.end()) return nullptr;
  auto it = table->second.find(name);
  return it == table->second.end() ? nullptr : &it->second;
}

}  // namespace quarn::interp
