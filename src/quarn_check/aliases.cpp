// Type aliases: eager structural expansion of a use, one validation per
// frame (in name order), cycle detection through the stack of aliases whose
// bodies are being formed, and aliases travelling through export surfaces.
#include <algorithm>
#include <functional>
#include <unordered_set>

#include "quarn_check/codes.h"
#include "quarn_check/former.h"
#include "quarn_check/plural.h"
#include "quarn_diag/str_cat.h"

namespace quarn::check {

using diag::str_cat;

void Former::open_alias(std::string_view name) {
  size_t h = std::hash<std::string_view>{}(name);
  size_t below = open_hashes_.empty() ? 0 : open_hashes_.back();
  open_hashes_.push_back(below ^ (h + 0x9e3779b97f4a7c15ull + (below << 6) + (below >> 2)));
  ++open_count_[std::string(name)];
  alias_stack.emplace_back(name);
}

void Former::close_alias() {
  auto it = open_count_.find(alias_stack.back());
  if (--it->second == 0) open_count_.erase(it);
  alias_stack.pop_back();
  open_hashes_.pop_back();
}

void Former::forget_expansions() {
  expansions_.clear();
  clean_expansions_.clear();
  replayed_ = 0;
}

Type Former::expand_alias(std::string_view name, diag::Span use, std::span<const syntax::Type> written,
                          const TypeEnv& env) {
  if (open_count_.count(name)) {
    ++cycles_met_;
    error(codes::ALIAS_CYCLE, str_cat({"type alias `", name, "` refers to itself (alias cycle)"}), use);
    return Type::error_var();
  }
  const AliasDef* def = nullptr;
  for (size_t i = alias_frames.size(); i-- > 0 && !def;) def = alias_frames[i].find(name);
  if (!def) return Type::unknown();  // the caller found it; unreachable
  if (written.size() != def->params.size()) {
    error(codes::MALFORMED_TYPE,
          str_cat({"type alias `", name, "` takes ", std::to_string(def->params.size()), " type argument",
                   plural_s(def->params.size()), ", found ", std::to_string(written.size())}),
          use);
    return Type::error_var();
  }
  // Forming registers no alias, so `def` stays in place meanwhile.
  TypeList args = form_list(written, env);
  if (def->validated) return substitute(*def->validated, args.span());
  std::vector<std::string> params = def->params;
  const syntax::Type* body = def->body;

  // Forming a body afresh again gives the same type and the same
  // diagnostics, so repeats are answered from memory: an expansion that
  // reported nothing and met no cycle holds whatever aliases are open around
  // it; any other holds for the same open aliases, and its diagnostics are
  // replayed (up to a bound). Aliases that double at every step, and long
  // chains validated against their order, so stay linear.
  std::string key(name);
  key.push_back('\0');
  for (Type a : args) key.append(std::to_string(reinterpret_cast<uintptr_t>(a.node()))).push_back(',');
  if (auto it = clean_expansions_.find(key); it != clean_expansions_.end()) return it->second;
  if (alias_stack.empty()) {
    expansions_.clear();
    replayed_ = 0;
  }
  std::string scoped = std::to_string(open_hashes_.empty() ? 0 : open_hashes_.back());
  scoped.push_back('\1');
  scoped += key;
  if (auto it = expansions_.find(scoped); it != expansions_.end()) {
    for (const diag::Diagnostic& d : it->second.diagnostics) {
      if (replayed_ >= MAX_REPLAYED_DIAGNOSTICS) break;
      diagnostics.push_back(d);
      ++replayed_;
    }
    return it->second.result;
  }
  size_t reported = diagnostics.size();
  size_t cycles = cycles_met_;
  TypeEnv inner = alias_env;
  for (size_t i = 0; i < params.size(); ++i) inner.put(params[i], args[i]);
  open_alias(name);
  Type result = form(*body, inner);
  close_alias();
  if (diagnostics.size() == reported && cycles_met_ == cycles) {
    clean_expansions_.emplace(std::move(key), result);
    return result;
  }
  Expansion& memo = expansions_[scoped];
  memo.result = result;
  memo.diagnostics.assign(diagnostics.begin() + static_cast<std::ptrdiff_t>(reported), diagnostics.end());
  return result;
}

void Former::validate_aliases_in(const TypeEnv& env) {
  // Most blocks declare no alias: nothing to validate, and the environment
  // is left as every validation leaves it.
  if (alias_frames.back().empty()) {
    forget_expansions();
    return;
  }
  alias_env = env;
  forget_expansions();
  std::vector<std::string> names;
  for (const auto& [name, _] : alias_frames.back()) names.push_back(name);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const AliasDef* def = alias_frames.back().find(name);
    TypeEnv inner = env;
    for (size_t i = 0; i < def->params.size(); ++i) inner.put(def->params[i], Type::var(static_cast<uint32_t>(i)));
    const syntax::Type* body = def->body;
    expansions_.clear();
    replayed_ = 0;
    open_alias(name);
    Type formed = form(*body, inner);
    close_alias();
    alias_frames.back().find(name)->validated = formed;
  }
  alias_env = TypeEnv{};
  forget_expansions();
}

std::optional<ExportedAlias> Former::exported_alias(std::string_view name) const {
  const AliasDef* def = alias_frames.front().find(name);
  if (!def) return std::nullopt;
  return ExportedAlias{def->validated.value_or(Type::unknown()), static_cast<uint32_t>(def->params.size())};
}

Type Former::apply_exported_alias(std::string_view display_name, const ExportedAlias& alias, std::vector<Type> args,
                                  diag::Span span) {
  if (args.size() == alias.params) {
    Type t = substitute_params(alias.ty, args);
    register_alias_instances(t, span);
    return t;
  }
  error(codes::MALFORMED_TYPE,
        str_cat({"`", display_name, "` takes ", std::to_string(alias.params), " type argument", plural_s(alias.params),
                 ", found ", std::to_string(args.size())}),
        span);
  return Type::unknown();
}

std::optional<Type> first_instance(Type root, const std::function<bool(Type)>& pick) {
  if (!root.has_instance()) return std::nullopt;
  std::vector<Type> work{root};
  std::unordered_set<Type> seen;
  while (!work.empty()) {
    Type t = work.back();
    work.pop_back();
    if (!t.has_instance() || !seen.insert(t).second) continue;
    if (t.kind() == Kind::Fn) {
      for (Type p : t.params()) work.push_back(p);
      if (std::optional<Type> r = t.rest()) work.push_back(*r);
      work.push_back(t.result());
      continue;
    }
    if (t.is_instance() && pick(t)) return t;
    for (Type c : t.children()) work.push_back(c);
  }
  return std::nullopt;
}

// A generic record, enum or newtype applied inside an imported alias's body
// arrives already instantiated, while members are looked up among the
// instances this module formed; form each one here as if written out, so
// a field or variant reached through the alias is known.
void Former::register_alias_instances(Type root, diag::Span span) {
  first_instance(root, [&](Type t) {
    if (t.args().empty()) return false;
    std::string name(t.name());
    if (t.kind() == Kind::RecordInst) {
      if (const RecordInfo* tmpl = records.find(name)) record_instance_ref(name, name, *tmpl, t.args(), span);
    } else if (t.kind() == Kind::EnumInst) {
      if (const EnumInfo* tmpl = enums.find(name)) enum_instance_ref(name, name, *tmpl, t.args(), span);
    } else if (const NewtypeInfo* tmpl = newtypes.find(name)) {
      newtype_instance_ref(name, name, *tmpl, t.args(), span);
    }
    return false;
  });
}

std::string hidden_alias_message(std::string_view alias, std::string_view module, std::string_view type) {
  return str_cat({"`", alias, "` names `", type, "` of `", module, "`, which this module's own `", type, "` hides"});
}

bool Former::bare_namespace_nominal(std::string_view name, diag::Code code, diag::Span at) {
  const std::string* stored = nullptr;
  if (const RecordInfo* r = records.find(name)) stored = &r->name;
  else if (const EnumInfo* e = enums.find(name)) stored = &e->name;
  else if (const NewtypeInfo* n = newtypes.find(name)) stored = &n->name;
  if (!stored || *stored == name) return false;
  error(code, str_cat({"`", name, "` is not in scope in this module; its namespace import reaches it as `", *stored, "`"}),
        at);
  return true;
}

bool Former::declares_nominal(std::string_view name) const {
  if (imported_nominals.count(name)) return false;
  if (const RecordInfo* r = records.find(name)) return r->name == name;
  if (const EnumInfo* e = enums.find(name)) return e->name == name;
  if (const NewtypeInfo* n = newtypes.find(name)) return n->name == name;
  return false;
}

}  // namespace quarn::check
