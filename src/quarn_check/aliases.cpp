// Type aliases: eager structural expansion of a use, one validation per
// frame (in name order), cycle detection through the stack of aliases whose
// bodies are being formed, and aliases travelling through export surfaces.
#include <algorithm>

#include "quarn_check/codes.h"
#include "quarn_check/former.h"
#include "quarn_check/plural.h"
#include "quarn_diag/str_cat.h"

namespace quarn::check {

using diag::str_cat;

Type Former::expand_alias(std::string_view name, diag::Span use, std::span<const syntax::Type> written,
                          const TypeEnv& env) {
  if (std::find(alias_stack.begin(), alias_stack.end(), name) != alias_stack.end()) {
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
  // Forming the arguments may register nothing in the frames, but copy what
  // is needed anyway: the definition lives in a table that may grow.
  std::vector<std::string> params = def->params;
  const syntax::Type* body = def->body;
  std::optional<Type> validated = def->validated;
  std::vector<Type> args = form_list(written, env);
  if (validated) return substitute(*validated, args);

  // Forming the body afresh gives the same type and the same diagnostics
  // whenever the alias, its arguments and the aliases being formed around it
  // are the same, so such repeats replay the first one instead of forming
  // again: aliases that double at every step stay linear.
  if (alias_stack.empty()) {
    expansions_.clear();
    replayed_ = 0;
  }
  std::string key;
  for (const std::string& open : alias_stack) key.append(open).push_back('\0');
  key.push_back('\1');
  key.append(name).push_back('\0');
  for (Type a : args) key.append(std::to_string(reinterpret_cast<uintptr_t>(a.node()))).push_back(',');
  if (auto it = expansions_.find(key); it != expansions_.end()) {
    for (const diag::Diagnostic& d : it->second.diagnostics) {
      if (replayed_ >= MAX_REPLAYED_DIAGNOSTICS) break;
      diagnostics.push_back(d);
      ++replayed_;
    }
    return it->second.result;
  }
  size_t reported = diagnostics.size();
  TypeEnv inner = alias_env;
  for (size_t i = 0; i < params.size(); ++i) inner.put(params[i], args[i]);
  alias_stack.emplace_back(name);
  Type result = form(*body, inner);
  alias_stack.pop_back();
  Expansion& memo = expansions_[key];
  memo.result = result;
  memo.diagnostics.assign(diagnostics.begin() + static_cast<std::ptrdiff_t>(reported), diagnostics.end());
  return result;
}

void Former::validate_aliases_in(const TypeEnv& env) {
  alias_env = env;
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
    alias_stack.push_back(name);
    Type formed = form(*body, inner);
    alias_stack.pop_back();
    alias_frames.back().find(name)->validated = formed;
  }
  alias_env = TypeEnv{};
  expansions_.clear();
}

std::optional<ExportedAlias> Former::exported_alias(std::string_view name) const {
  const AliasDef* def = alias_frames.front().find(name);
  if (!def) return std::nullopt;
  return ExportedAlias{def->validated.value_or(Type::unknown()), static_cast<uint32_t>(def->params.size())};
}

Type Former::apply_exported_alias(std::string_view display_name, const ExportedAlias& alias, std::vector<Type> args,
                                  diag::Span span) {
  if (args.size() == alias.params) return substitute_params(alias.ty, args);
  error(codes::MALFORMED_TYPE,
        str_cat({"`", display_name, "` takes ", std::to_string(alias.params), " type argument", plural_s(alias.params),
                 ", found ", std::to_string(args.size())}),
        span);
  return Type::unknown();
}

}  // namespace quarn::check
