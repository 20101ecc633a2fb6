// The declarations a module registers before its first statement runs: type
// aliases, enums, nominal records (with where their field defaults run),
// newtypes and the methods of its `impl` blocks, plus what imports make of
// them known to another module. Each declaration is stored once, as its own
// identity; a module names declarations through its own table (its
// declarations, then its imports under their local names), and a value
// leads back to its declaration through the identity text it carries.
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
  ModuleCode& code = *code_;
  code.nominals.clear();
  code.declared.clear();
  ++nominal_epoch_;
  auto method_id = [&](std::string_view name) {
    return inherent.contains(name) || shared_nominal_names.contains(name) ? value::Text(str_cat({prefix, "::", name}))
                                                                          : value::Text();
  };
  // A declaration is known by its name here, to the run by its identity
  // text, and as the last of its name for values whose text no declaration made.
  auto known = [&](std::string_view name, const value::Text& id, auto field, const auto* info) {
    const NameId n = intern(name);
    code.declared[n].*field = info;
    code.nominals[n].*field = info;
    last_named_[n].*field = info;
    by_identity_[id.payload()].*field = info;
  };
  for (const Item& it : items) {
    if (const auto* a = it.stmt->kind.get_if<StmtKind::TypeAlias>())
      aliases.insert_or_assign(std::string(text(a->value.name.span)), AliasInfo{&a->value, code_, it.exported});
  }
  for (const Item& it : items) {
    const auto* e = it.stmt->kind.get_if<StmtKind::Enum>();
    if (!e) continue;
    const EnumDecl& decl = e->value;
    EnumInfo& info = enum_decls_.emplace_back();
    info.at = static_cast<uint32_t>(enum_decls_.size() - 1);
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
    known(info.id, info.id_text, &NominalRef::e, &info);
  }
  for (const Item& it : items) {
    const auto* r = it.stmt->kind.get_if<StmtKind::Record>();
    if (!r) continue;
    const RecordDecl& decl = r->value;
    std::string_view name = text(decl.name.span);
    RecordInfo& info = record_decls_.emplace_back();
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
    known(name, info.id, &NominalRef::r, &info);
  }
  for (const Item& it : items) {
    const auto* n = it.stmt->kind.get_if<StmtKind::Newtype>();
    if (!n) continue;
    std::string_view name = text(n->value.name.span);
    NewtypeInfo& info = newtype_decls_.emplace_back(NewtypeInfo{value::Text(name), method_id(name), &n->value, code_,
                                                                static_cast<uint32_t>(newtype_decls_.size())});
    known(name, info.id, &NominalRef::n, &info);
  }

  for (const Item& it : items) {
    if (const auto* p = it.stmt->kind.get_if<StmtKind::Protocol>()) protocols_.emplace(text(p->value.name.span));
    const auto* impl = it.stmt->kind.get_if<StmtKind::Impl>();
    if (!impl) continue;
    const ImplDecl& decl = impl->value;
    std::string identity;
    if (decl.target) {
      identity = str_cat({prefix, "::", text(decl.name.span), "<", text(decl.target->span), ">"});
    } else {
      // The module's own type of that name; an `impl` of another module's
      // type (which only an unchecked run meets) means the last one of its
      // name registered.
      std::string_view t = text(decl.name.span);
      identity = std::string(t);
      const NameId n = intern(t);
      auto own = code.declared.find(n);
      const NominalRef* ref = own != code.declared.end() ? &own->second : nullptr;
      if (!ref)
        if (auto last = last_named_.find(n); last != last_named_.end()) ref = &last->second;
      if (!ref) {
      } else if (ref->e && ref->e->method_id.present()) {
        identity = std::string(ref->e->method_id.view());
      } else if (ref->r && ref->r->method_id.present()) {
        identity = std::string(ref->r->method_id.view());
      } else if (ref->n && ref->n->method_id.present()) {
        identity = std::string(ref->n->method_id.view());
      }
    }
    for (const ImplMethod& m : decl.methods)
      impl_methods_[identity].insert_or_assign(std::string(text(m.decl.name.span)), make_function(m.decl));
  }
}

void Machine::import_nominals(const std::string& path, std::string_view name, std::string_view local) {
  auto from = module_codes_.find(path);
  if (from == module_codes_.end()) return;
  const ModuleCode& source = *from->second;
  auto ref = source.declared.find(intern(name));
  if (ref != source.declared.end()) {
    ++nominal_epoch_;
    code_->nominals.insert_or_assign(intern(local), ref->second);
  }
  // An imported alias joins the importer's own table under its local name,
  // still expanding in the text that declared it; a local alias of the same
  // name keeps its place.
  if (auto table = source_aliases_.find(&source); table != source_aliases_.end())
    if (auto a = table->second.find(name); a != table->second.end() && a->second.exported)
      source_aliases_[code_].try_emplace(std::string(local), AliasInfo{a->second.decl, a->second.code, false});
}

namespace {

// For a value whose identity text no declaration made: the declaration of
// one kind its name denotes in `code`, else the last of that name.
template <class Info>
const Info* named_elsewhere(const Info* NominalRef::*field, const ModuleCode* code, const NominalNames& last,
                            NameId name) {
  if (code)
    if (auto it = code->nominals.find(name); it != code->nominals.end() && it->second.*field) return it->second.*field;
  auto it = last.find(name);
  return it == last.end() ? nullptr : it->second.*field;
}

}  // namespace

const EnumInfo* Machine::enum_of(const value::EnumData& v) {
  if (auto it = by_identity_.find(v.enum_id.payload()); it != by_identity_.end()) return it->second.e;
  return named_elsewhere(&NominalRef::e, code_, last_named_, intern(v.enum_id.view()));
}

const RecordInfo* Machine::record_of(const value::NominalData& v) {
  if (auto it = by_identity_.find(v.record_id.payload()); it != by_identity_.end()) return it->second.r;
  return named_elsewhere(&NominalRef::r, code_, last_named_, intern(v.record_id.view()));
}

const NewtypeInfo* Machine::newtype_of(const value::NewtypeData& v) {
  if (auto it = by_identity_.find(v.newtype_id.payload()); it != by_identity_.end()) return it->second.n;
  return named_elsewhere(&NominalRef::n, code_, last_named_, intern(v.newtype_id.view()));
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
