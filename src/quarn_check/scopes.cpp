// The scopes of a module's check: every declaration sits on one stack, and
// each interned name keeps its innermost declaration, so a lookup costs one
// hash whatever the nesting depth and ending a scope costs what it declared.
#include <algorithm>

#include "quarn_check/codes.h"
#include "quarn_check/expr_checker.h"

namespace quarn::check {

void ExprChecker::push_scope() {
  scopes_.emplace_back();
  scopes_.back().first = static_cast<uint32_t>(declared_.size());
  scopes_.back().opened = capture_clock_;
}

void ExprChecker::pop_scope() {
  uint32_t first = scopes_.back().first;
  for (size_t i = declared_.size(); i-- > first;) innermost_of(declared_[i].name) = declared_[i].shadowed;
  declared_.resize(first);
  scopes_.pop_back();
  suggest_valid_ = std::min<size_t>(suggest_valid_, first);
}

const diag::SuggestionIndex& ExprChecker::names_in_scope() const {
  for (; suggest_ids_.size() > suggest_valid_; suggest_ids_.pop_back()) suggest_index_.remove(name_text(suggest_ids_.back()));
  for (size_t i = suggest_ids_.size(); i < declared_.size(); ++i) {
    suggest_ids_.push_back(declared_[i].name);
    suggest_index_.add(name_text(declared_[i].name));
  }
  suggest_valid_ = declared_.size();
  return suggest_index_;
}

uint32_t ExprChecker::name_id(std::string_view name) { return names_.intern(name); }

uint32_t ExprChecker::known_name_id(std::string_view name) const { return names_.find(name); }

const ExprChecker::Declared* ExprChecker::innermost(std::string_view name) const {
  const uint32_t id = names_.find(name);
  if (id == NameTable::kNone || names_.innermost(id) == kNoDecl) return nullptr;
  return &declared_[names_.innermost(id)];
}

ExprChecker::Declared* ExprChecker::visible_from(uint32_t id, size_t scope) {
  for (uint32_t d = innermost_of(id); d != kNoDecl; d = declared_[d].shadowed)
    if (declared_[d].scope <= scope) return &declared_[d];
  return nullptr;
}

std::pair<uint32_t, uint32_t> ExprChecker::scope_range(size_t i) const {
  uint32_t end = i + 1 < scopes_.size() ? scopes_[i + 1].first : static_cast<uint32_t>(declared_.size());
  return {scopes_[i].first, end};
}

const ExprChecker::Binding* ExprChecker::binding_of(std::string_view name) const {
  const Declared* d = innermost(name);
  return d ? &d->binding : nullptr;
}

const Type* ExprChecker::lookup(std::string_view name) const {
  const Declared* d = innermost(name);
  return d ? &d->binding.ty : nullptr;
}

std::optional<FnMeta> ExprChecker::fn_meta_of(std::string_view name) const {
  if (const FnMeta* meta = fn_meta_ref(name)) return *meta;
  return std::nullopt;
}

// The metadata the scope declaring the name holds for it: a name that
// hides a function hides its metadata too.
const FnMeta* ExprChecker::fn_meta_ref(std::string_view name) const {
  const Declared* d = innermost(name);
  return d ? fn_meta_at(*d) : nullptr;
}

const FnMeta* ExprChecker::fn_meta_at(const Declared& d) const {
  const auto& metas = scopes_[d.scope].fn_metas;
  if (metas.empty()) return nullptr;
  return metas.find(d.name);
}

// A name declared again in the same scope takes the new binding in place.
void ExprChecker::bind(std::string_view name, Type t, bool mutable_) { bind_id(name_id(name), t, mutable_); }

void ExprChecker::bind_id(uint32_t id, Type t, bool mutable_) {
  auto scope = static_cast<uint32_t>(scopes_.size() - 1);
  uint32_t& slot = innermost_of(id);
  uint32_t cur = slot;
  if (cur != kNoDecl && declared_[cur].scope == scope) {
    declared_[cur].binding = Binding{t, mutable_};
    return;
  }
  slot = static_cast<uint32_t>(declared_.size());
  declared_.push_back(Declared{Binding{t, mutable_}, id, scope, cur});
}

// A redeclaration is reported and still replaces the earlier binding; a
// name once mutable in a scope stays mutable there.
void ExprChecker::bind_decl(const std::string& name, Type t, bool mutable_, diag::Span span) {
  const uint32_t id = name_id(name);
  const Declared* earlier = innermost_of(id) == kNoDecl ? nullptr : &declared_[innermost_of(id)];
  bool taken = earlier && earlier->scope == scopes_.size() - 1;
  if (taken && earlier->binding.mutable_) mutable_ = true;
  // A body's top-level declaration may not take a parameter's name: the
  // engines run the body in the parameters' own scope.
  if (!taken && !body_params_.empty() && scopes_.size() == body_params_.back().first &&
      std::find(body_params_.back().second.begin(), body_params_.back().second.end(), name) !=
          body_params_.back().second.end())
    taken = true;
  if (taken)
    former.error(codes::REDECLARE, "`" + name + "` is already declared in this scope", span);
  else if (id < last_captured_read_.size() && last_captured_read_[id] != UINT32_MAX &&
           captured_reads_[last_captured_read_[id]].time > scopes_.back().opened)
    check_captured_shadow(id, name, span);
  bind_id(id, t, mutable_);
}

// The body of a `for` or `using` runs in the scope its binder opened (the
// innermost one now), so its top-level declarations may not take a name
// bound there, as a function body's may not take a parameter's.
Type ExprChecker::check_binder_body(const syntax::Block& body) {
  std::vector<std::string_view> bound;
  const auto [from, to] = scope_range(scopes_.size() - 1);
  for (uint32_t i = from; i < to; ++i) bound.push_back(name_text(declared_[i].name));
  body_params_.emplace_back(scopes_.size() + 1, std::move(bound));
  Type t = check_block_bare(body, false);
  body_params_.pop_back();
  return t;
}

void ExprChecker::bind_import(const std::string& local, const ExportedValue& value) {
  bind(local, value.ty);
  imported_constants_[local] = value.constant;
  FnMeta meta{value.vars, value.required, value.names, value.defaulted, value.bounds, {}};
  if (!value.demands.empty()) {
    meta.demand_slot = new_demand_slot(value.demands.size());
    std::copy(value.demands.begin(), value.demands.end(), demand_bits_.begin() + meta.demand_slot);
  }
  if (value.ty.kind() == Kind::Fn) scopes_.back().fn_metas.put(name_id(local), std::move(meta));
}

}  // namespace quarn::check
