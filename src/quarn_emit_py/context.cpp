// The emission context's scopes, names, temporaries and tables.
#include "quarn_emit_py/context.h"

#include <charconv>

#include "quarn_emit_py/error.h"
#include "quarn_emit_py/text.h"
#include "quarn_syntax/ast_queries.h"

namespace quarn::emit_py {

using syntax::ExprKind;

// Peels nested parentheses in a loop, so `((a))` takes two steps and yields the node of `a`, while
// an expression without parentheses comes back as itself. The result is a reference into the
// syntax tree and lives only as long as the tree does.
const syntax::Expr& strip_parens(const syntax::Expr& e) {
  const syntax::Expr* at = &e;
  while (const auto* p = at->kind.get_if<ExprKind::Paren>()) at = p->value.get();
  return *at;
}

// The tables are moved in, but the source map is kept as a pointer, so it must outlive the
// context. The scope stack is not set here: its member initializers already hold one module scope
// with id 0.
Ctx::Ctx(const diag::SourceMap& map, TextMap<NominalRecordDef> nominal_records_, TextMap<NewtypeDef> newtypes_,
         TextMap<EnumDef> enums_, TextMap<TypeAliasDef> type_aliases_,
         TextMap<check::ExportedAlias> checked_aliases_)
    : nominal_records(std::move(nominal_records_)),
      newtypes(std::move(newtypes_)),
      enums(std::move(enums_)),
      type_aliases(std::move(type_aliases_)),
      checked_aliases(std::move(checked_aliases_)),
      source_map(&map) {}

// The reference points into the cached index, or at a static empty list for an unknown variant. Do
// not hold it across `enums_changed` or a later call that rebuilds the index.
const std::vector<std::string>& Ctx::enum_owners_of(std::string_view variant) const {
  static const std::vector<std::string> none;
  const std::pair<size_t, size_t> sizes{enums.size(), namespace_exports.size()};
  // The sizes catch added or removed entries only. Replacing an entry leaves both sizes equal, so
  // that kind of change depends on `enums_changed`.
  if (!variant_owners_ || variant_owners_sizes_ != sizes) {
    TextMap<TextSet> owners;
    // Owners are gathered in sets, which sort them and merge an enum name found both here and
    // among the namespace exports. A variant with two names in its list is thus ambiguous between
    // differently named enums.
    for (const auto& [_, def] : enums)
      for (const auto& [name, _v] : def.variants) owners[name].insert(def.name);
    for (const auto& [_, exports] : namespace_exports)
      for (const auto& [_e, e] : *exports)
        if (const auto* en = std::get_if<ModuleRuntimeExport::Enum>(&e.kind))
          for (const auto& [name, _v] : en->def.variants) owners[name].insert(en->def.name);
    variant_owners_.emplace();
    for (auto& [name, set] : owners) variant_owners_->emplace(name, std::vector<std::string>(set.begin(), set.end()));
    variant_owners_sizes_ = sizes;
  }
  auto it = variant_owners_->find(variant);
  return it == variant_owners_->end() ? none : it->second;
}

void Ctx::enums_changed() { variant_owners_.reset(); }

// `scopes` and `scope_ids` grow together, so the last id belongs to the innermost scope. The first
// scope pushed gets id 1, the next 2, and a popped id is not handed out again unless a `CtxCopy`
// puts the counter back.
void Ctx::push_scope() {
  scopes.emplace_back();
  scope_ids.push_back(next_scope_id++);
}

void Ctx::pop_scope(bool shared) {
  // A block inside a function: what its bindings were called stays taken.
  if (shared && scopes.size() > 2)
    for (const auto& [name, info] : scopes.back()) {
      // A binding without a recorded Python name was written under its mangled source name, so
      // that is the name to reserve. Only names new to the set go into the vector, which lets
      // `CtxCopy` take back exactly those added since it began.
      std::string py = info.py_name ? *info.py_name : mangle(name);
      if (closed_py_name_set.insert(py).second) closed_py_names.push_back(std::move(py));
    }
  if (!scopes.empty()) scopes.pop_back();
  // Back at module scope the function is finished, and its reserved names mean nothing to the next
  // one.
  if (scopes.size() == 1) {
    closed_py_names.clear();
    closed_py_name_set.clear();
  }
  if (!scope_ids.empty()) scope_ids.pop_back();
  // Popping the last scope puts an empty module scope with id 0 in its place, so code that reads
  // `scopes.back()` afterwards still finds one.
  if (scopes.empty()) {
    scopes.emplace_back();
    scope_ids.assign(1, 0);
  }
}

// At run level the suffix is added without looking for a shadowed name: in a scope with id 7, `x`
// becomes its mangled name followed by `__s7`. Elsewhere the suffix depends on the checks in
// `new_binding_py_name`.
std::string Ctx::new_local_py_name(std::string_view name) const {
  if (!run_level) return new_binding_py_name(name);
  if (scope_ids.empty()) throw Stop{PyEmitError{PyEmitError::Kind::Unsupported, "binding scope id", std::nullopt}};
  return mangle(name) + "__s" + std::to_string(scope_ids.back());
}

// Must run before the binding changes, since it saves the current state. With no copy open the
// floor is 0 and nothing is logged; scopes at or above the floor were opened inside the copy and
// are dropped whole, so they need no log.
void Ctx::note_write(size_t scope, std::string_view name) {
  if (scope >= copy_floor_) return;
  auto it = scopes[scope].find(name);
  undo_log_.push_back(Undo{scope, std::string(name),
                           it == scopes[scope].end() ? std::nullopt : std::optional<BindingInfo>(it->second)});
}

DeclineMark::DeclineMark(const Ctx& ctx)
    : scopes_(ctx.scopes.size()),
      floor_(ctx.copy_floor_),
      loops_(ctx.loop_kinds.size()),
      placeholders_(ctx.pipe_placeholders.size()),
      concurrent_(ctx.concurrent_mutation_roots.size()),
      capture_floor_(ctx.capture_floor),
      text_repeats_(ctx.text_repeats),
      conditional_depth_(ctx.conditional_depth),
      chain_depth_(ctx.chain_depth),
      walk_depth_(ctx.walk_depth),
      record_default_depth_(ctx.record_default_depth),
      block_depth_(ctx.block_depth),
      cooperative_yields_(ctx.cooperative_yields),
      raw_cooperative_lambda_(ctx.raw_cooperative_lambda),
      run_level_(ctx.run_level) {}

// Unlike the end of a `CtxCopy`, this leaves the temporary counter, the next scope id and the
// closed names as they are, so code written after a declined statement continues with fresh
// numbers.
void DeclineMark::restore(Ctx& c) const {
  if (c.scopes.size() > scopes_) {
    c.scopes.resize(scopes_);
    c.scope_ids.resize(scopes_);
  }
  c.copy_floor_ = floor_;
  c.loop_kinds.resize(loops_);
  c.pipe_placeholders.resize(placeholders_);
  c.concurrent_mutation_roots.resize(concurrent_);
  c.capture_floor = capture_floor_;
  c.text_repeats = text_repeats_;
  c.conditional_depth = conditional_depth_;
  c.chain_depth = chain_depth_;
  c.walk_depth = walk_depth_;
  c.record_default_depth = record_default_depth_;
  c.block_depth = block_depth_;
  c.cooperative_yields = cooperative_yields_;
  c.raw_cooperative_lambda = raw_cooperative_lambda_;
  c.run_level = run_level_;
}

// Looks through one `export` to the statement inside. Kinds other than `let` and functions give an
// empty list; `written_or_declined` registers the names returned, so a declined statement does not
// make its later uses look unbound.
std::vector<std::string> statement_bound_names(const syntax::Stmt& s, const Ctx& ctx) {
  const syntax::Stmt& inner = s.kind.is<syntax::StmtKind::Export>() ? *s.kind.get<syntax::StmtKind::Export>().value : s;
  std::vector<std::string> names;
  if (const auto* let = inner.kind.get_if<syntax::StmtKind::Let>())
    syntax::pattern_bindings(let->pattern, [&](const syntax::Ident& id) { names.emplace_back(ctx.text(id.span)); });
  else if (const auto* f = inner.kind.get_if<syntax::StmtKind::Function>())
    names.emplace_back(ctx.text(f->value.name.span));
  return names;
}

// `ctx.declines` must be set. Two errors count as the same when both text and span match, so the
// same construct declined at another place gets its own entry.
void log_decline(Ctx& ctx, PyEmitError error) {
  for (const PyEmitError& seen : *ctx.declines)
    if (seen.what == error.what && seen.span == error.span) return;
  ctx.declines->push_back(std::move(error));
}

// Copies may nest: each remembers the log length and the floor it found, so an inner copy undoes
// only its own entries and then hands the outer floor back.
CtxCopy::CtxCopy(Ctx& ctx)
    : ctx_(ctx),
      scopes_(ctx.scopes.size()),
      undo_at_(ctx.undo_log_.size()),
      floor_(ctx.copy_floor_),
      loops_(ctx.loop_kinds.size()),
      placeholders_(ctx.pipe_placeholders.size()),
      concurrent_(ctx.concurrent_mutation_roots.size()),
      closed_(ctx.closed_py_names.size()),
      next_scope_id_(ctx.next_scope_id),
      temp_counter_(ctx.temp_counter),
      conditional_depth_(ctx.conditional_depth),
      chain_depth_(ctx.chain_depth),
      block_depth_(ctx.block_depth),
      cooperative_yields_(ctx.cooperative_yields),
      run_level_(ctx.run_level) {
  // From here on, a write to any scope that already exists is logged. With three scopes open the
  // floor is 3, so writes to scopes 0 to 2 are logged and those to a fourth are not.
  ctx.copy_floor_ = ctx.scopes.size();
}

CtxCopy::~CtxCopy() {
  Ctx& c = ctx_;
  // Scopes opened in the copy go first; the writes to older ones are undone
  // newest first, so each binding ends as it was before its first write.
  if (c.scopes.size() > scopes_) {
    c.scopes.resize(scopes_);
    c.scope_ids.resize(scopes_);
  }
  // If a binding went from A to B to C, the log holds A and then B. Undoing from the back restores
  // B first and A last; the other direction would leave B.
  while (c.undo_log_.size() > undo_at_) {
    Ctx::Undo& u = c.undo_log_.back();
    if (u.scope < c.scopes.size()) {
      Scope& scope = c.scopes[u.scope];
      if (u.before)
        scope.insert_or_assign(std::move(u.name), std::move(*u.before));
      else if (auto it = scope.find(u.name); it != scope.end())
        scope.erase(it);
    }
    c.undo_log_.pop_back();
  }
  c.copy_floor_ = floor_;
  c.loop_kinds.resize(loops_);
  c.pipe_placeholders.resize(placeholders_);
  c.concurrent_mutation_roots.resize(concurrent_);
  // The vector keeps the order of closing, which the sorted set cannot, so it tells which names to
  // remove from the set.
  while (c.closed_py_names.size() > closed_) {
    c.closed_py_name_set.erase(c.closed_py_names.back());
    c.closed_py_names.pop_back();
  }
  // Scope ids and temporary numbers used inside the copy become available again, so names
  // generated there may recur in code written later.
  c.next_scope_id = next_scope_id_;
  c.temp_counter = temp_counter_;
  c.conditional_depth = conditional_depth_;
  c.chain_depth = chain_depth_;
  c.block_depth = block_depth_;
  c.cooperative_yields = cooperative_yields_;
  c.run_level = run_level_;
}

std::string Ctx::binding_name(const syntax::Pattern& pattern) const {
  if (const auto* b = pattern.kind.get_if<syntax::PatternKind::Binding>()) return std::string(text(b->value.span));
  if (const auto* t = pattern.kind.get_if<syntax::PatternKind::Typed>()) return std::string(text(t->name.span));
  unsupported("binding pattern", pattern.span);
}

// The pointer refers into the scope's map: it ends when that binding is erased or its scope is
// popped, and a later write to the binding shows through it.
const BindingInfo* Ctx::innermost_binding(std::string_view name) const {
  for (size_t i = scopes.size(); i-- > 0;) {
    auto it = scopes[i].find(name);
    if (it != scopes[i].end()) return &it->second;
  }
  return nullptr;
}

// An empty result does not prove the name is unbound, because a binding may simply have no Python
// name recorded. Use `binding_is_bound` to ask that question.
std::optional<std::string> Ctx::binding_py_name(std::string_view name) const {
  if (const BindingInfo* b = innermost_binding(name); b && b->py_name) return b->py_name;
  auto it = module_value_names.find(name);
  if (it != module_value_names.end()) return it->second;
  return std::nullopt;
}

// Returns a copy, so changing the result leaves the scope untouched; `set_innermost_binding` puts
// a changed one back.
std::optional<BindingInfo> Ctx::current_binding_info(std::string_view name) const {
  if (scopes.empty()) return std::nullopt;
  auto it = scopes.back().find(name);
  if (it == scopes.back().end()) return std::nullopt;
  return it->second;
}

bool Ctx::binding_is_bound(std::string_view name) const {
  return innermost_binding(name) != nullptr || module_value_names.find(name) != module_value_names.end();
}

// Gives the plain mangled name unless it could collide with something the code around it still
// reads. If `x` is bound in an outer scope and the innermost scope has id 4, the result is the
// mangled name followed by `__s4`.
std::string Ctx::new_binding_py_name(std::string_view name) const {
  std::string m = mangle(name);
  if (scopes.size() < 2) return m;
  if (scope_ids.empty()) throw Stop{PyEmitError{PyEmitError::Kind::Unsupported, "binding scope id", std::nullopt}};
  bool shadows = false;
  // The innermost scope is left out, so binding a name again in the same scope does not count as
  // shadowing.
  for (size_t i = 0; i + 1 < scopes.size() && !shadows; ++i) shadows = scopes[i].find(name) != scopes[i].end();
  // Closed names are compared in mangled form because they are Python names; the definition tables
  // are keyed by source name.
  shadows = shadows || closed_py_name_set.contains(m) || functions.find(name) != functions.end() ||
            namespace_exports.find(name) != namespace_exports.end() ||
            nominal_records.find(name) != nominal_records.end() || newtypes.find(name) != newtypes.end() ||
            enums.find(name) != enums.end();
  if (!shadows) return m;
  return m + "__s" + std::to_string(scope_ids.back());
}

void Ctx::set_binding_py_name(std::string_view name, std::string py_name) {
  for (size_t i = scopes.size(); i-- > 0;) {
    auto it = scopes[i].find(name);
    if (it == scopes[i].end()) continue;
    // The log entry has to be taken before the name changes, or an open copy would restore the new
    // name instead of the old one.
    note_write(i, name);
    it->second.py_name = std::move(py_name);
    return;
  }
}

// A scope count of 1 means the module scope. Assigning a bare name inside a Python function would
// create a local, while writing through `globals()` reaches the module's variable from any
// function.
std::string Ctx::new_binding_target_py_name(size_t scope_count, std::string_view py_name) const {
  if (scope_count == 1) return "globals()[" + py_string(py_name) + "]";
  return std::string(py_name);
}

std::string Ctx::assignment_target_py_name(std::string_view name) const {
  for (size_t i = scopes.size(); i-- > 0;) {
    auto it = scopes[i].find(name);
    if (it == scopes[i].end()) continue;
    std::string py = it->second.py_name ? *it->second.py_name : mangle(name);
    // Index 0 is the module scope, so the target follows the same rule as in
    // `new_binding_target_py_name`. A name bound nowhere falls through to its plain mangled form.
    if (i == 0) return "globals()[" + py_string(py) + "]";
    return py;
  }
  return mangle(name);
}

// One counter serves every kind: with the counter at 3, kind `t` gives `__qrn_t_3`, and the next
// temporary of any kind ends in 4.
std::string Ctx::fresh_temp(std::string_view kind) {
  std::string out = "__qrn_";
  out.append(kind);
  out.push_back('_');
  out.append(std::to_string(temp_counter++));
  return out;
}

void Ctx::register_function_info(std::string name, FunctionInfo info) {
  functions.insert_or_assign(std::move(name), std::move(info));
}

// Methods of the same name accumulate here, one entry per registration, where
// `register_function_info` replaces the earlier entry.
void Ctx::register_receiver_method_info(std::string method_name, FunctionInfo info) {
  receiver_methods[std::move(method_name)].push_back(std::move(info));
}

// Answers by method name alone, so it gives a result only when all methods of that name take equal
// parameter lists; the rest of the returned info is the first method's. The pointer goes into a
// vector and may dangle once another method of that name is registered.
const FunctionInfo* Ctx::receiver_method_info(std::string_view method_name) const {
  auto it = receiver_methods.find(method_name);
  if (it == receiver_methods.end() || it->second.empty()) return nullptr;
  const std::vector<FunctionInfo>& all = it->second;
  const FunctionInfo& first = all.front();
  // How many of the methods were already found to share the first one's
  // parameters: a name called at many sites is compared once per method.
  auto seen = receiver_methods_uniform_.find(method_name);
  if (seen == receiver_methods_uniform_.end())
    seen = receiver_methods_uniform_.emplace(std::string(method_name), size_t{1}).first;
  if (seen->second > all.size()) seen->second = 1;
  // The count resumes where the last call stopped. For lists A, A, B the first call stops at 2 and
  // returns null, and later calls compare only the third entry again. Appending methods keeps the
  // checked prefix valid.
  for (; seen->second < all.size(); ++seen->second)
    if (all[seen->second].params != first.params) return nullptr;
  return &first;
}

const FunctionInfo* Ctx::function_info_for_call_callee(const syntax::Expr& callee) const {
  const syntax::Expr& c = strip_parens(callee);
  if (c.kind.is<ExprKind::Ident>()) {
    const std::string_view name = text(c.span);
    // A binding or module value of this name hides the function, so the function's parameters must
    // not be applied to the call.
    if (binding_is_bound(name)) return nullptr;
    auto it = functions.find(name);
    return it == functions.end() ? nullptr : &it->second;
  }
  if (const auto* m = c.kind.get_if<ExprKind::Member>()) {
    const syntax::Expr& object = *m->object;
    // Only a direct `ns.member` can name an exported function; for `a.b.c` the object is itself a
    // member access, and nothing is known.
    if (!object.kind.is<ExprKind::Ident>()) return nullptr;
    const ModuleRuntimeExport* e = namespace_export(text(object.span), text(m->field.span));
    if (!e) return nullptr;
    if (const auto* f = std::get_if<ModuleRuntimeExport::Function>(&e->kind)) return &f->info;
  }
  return nullptr;
}

// The innermost binding decides, even if outer ones exist. With a capture floor of 2, a binding in
// scope 1 is outside the body and one in scope 2 is inside; an unbound name gives false.
bool Ctx::binding_outside_body(std::string_view name) const {
  for (size_t i = scopes.size(); i-- > 0;)
    if (scopes[i].find(name) != scopes[i].end()) return i < capture_floor;
  return false;
}

const ModuleRuntimeExport* Ctx::namespace_export(std::string_view ns, std::string_view member) const {
  const BindingInfo* b = innermost_binding(ns);
  // A local that reuses the namespace's name hides it, so the export table is consulted only when
  // the innermost binding is the namespace itself.
  if (!b || !b->namespace_binding) return nullptr;
  auto table = namespace_exports.find(ns);
  if (table == namespace_exports.end()) return nullptr;
  auto it = table->second->find(member);
  return it == table->second->end() ? nullptr : &it->second;
}

std::optional<std::string> Ctx::receiver_method_module_value_py_name(std::string_view name) const {
  // Visits every scope but the module's: with three scopes it looks at 2 and then 1. A local hides
  // the module value, while a module-scope binding does not stop the lookup.
  for (size_t i = scopes.size(); i-- > 1;)
    if (scopes[i].find(name) != scopes[i].end()) return std::nullopt;
  if (!receiver_method_module_values) return std::nullopt;
  auto it = receiver_method_module_values->find(name);
  if (it == receiver_method_module_values->end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Ctx::later_module_value_py_name(std::string_view name) const {
  // Here a module-scope binding does stop the lookup, since its presence means the value's
  // declaration has already been registered.
  if (!later_module_values || innermost_binding(name)) return std::nullopt;
  auto it = later_module_values->find(name);
  if (it == later_module_values->end()) return std::nullopt;
  return it->second;
}

std::string Ctx::forward_function_value_py(std::string_view name, std::string_view py_value, diag::Span span) const {
  return "__qrn_forward_function(" + std::string(py_value) + ", " + py_string(name) + ", " + span_text(span) + ")";
}

// For a function `f` with flag `g` this writes `(f if g else __qrn_self_default(...))`. Python
// tests the condition first, so `f` is not read while `g` is false. The parentheses let the text
// stand as a callee or inside a larger expression.
std::optional<std::string> Ctx::early_function_guard(std::string_view name, std::string_view py_value,
                                                     diag::Span span) const {
  auto it = early_functions.find(name);
  if (it == early_functions.end()) return std::nullopt;
  std::string out = "(";
  out += py_value;
  out += " if ";
  out += it->second;
  out += " else __qrn_self_default(__qrn_missing, ";
  append_py_string(out, name);
  out += ", ";
  out += span_text(span);
  out += "))";
  return out;
}

// The copy's names are whole Python expressions, fit for reading or calling but not for use as an
// identifier or an assignment target. The original info stays as it was.
std::optional<FunctionInfo> Ctx::guarded_function(std::string_view name, const FunctionInfo& info,
                                                  diag::Span span) const {
  std::optional<std::string> plain = early_function_guard(name, info.py_name, span);
  if (!plain) return std::nullopt;
  FunctionInfo guarded = info;
  guarded.py_name = std::move(*plain);
  if (info.cooperative_py_name) guarded.cooperative_py_name = early_function_guard(name, *info.cooperative_py_name, span);
  return guarded;
}

void Ctx::register_binding(std::string name) {
  if (scopes.empty())
    throw Stop{PyEmitError{PyEmitError::Kind::Unsupported, "binding scope", std::nullopt}};
  note_write(scopes.size() - 1, name);
  // Both notes read `name`, so they must come before the move into the scope.
  note_module_binding_change(name);
  scopes.back().insert_or_assign(std::move(name), BindingInfo{});
}

void Ctx::set_innermost_binding(std::string name, std::optional<BindingInfo> info) {
  if (scopes.empty())
    throw Stop{PyEmitError{PyEmitError::Kind::Unsupported, "binding scope", std::nullopt}};
  // Logged even when the name is about to be removed, so an open copy can put the binding back.
  // Removing it uncovers any binding of the same name in an outer scope.
  note_write(scopes.size() - 1, name);
  note_module_binding_change(name);
  if (info)
    scopes.back().insert_or_assign(std::move(name), std::move(*info));
  else if (auto it = scopes.back().find(name); it != scopes.back().end())
    scopes.back().erase(it);
}

std::string_view Ctx::text(diag::Span span) const {
  std::string_view src = source_map->file(span.file).src();
  // Spans are half-open, so 4 to 7 covers three bytes. A reversed span or one past the end of the
  // file gives an empty view rather than an out-of-range read.
  if (span.lo > span.hi || span.hi > src.size()) return {};
  return src.substr(span.lo, span.hi - span.lo);
}

std::optional<uint64_t> Ctx::static_usize_index(const syntax::Expr& index) const {
  // A unary plus or minus is an operator, not part of the literal.
  const syntax::Expr& e = strip_parens(index);
  if (!e.kind.is<ExprKind::Int>()) return std::nullopt;
  std::string digits;
  // Digit separators are dropped first, so `1_000` is read as 1000.
  for (char c : text(e.span))
    if (c != '_') digits.push_back(c);
  std::string_view d = digits;
  if (!d.empty() && d.front() == '+') d.remove_prefix(1);
  if (d.empty()) return std::nullopt;
  // Only plain decimal digits pass; a literal such as `0x10` stops at the `x` and gives no static
  // index.
  for (char c : d)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(d.data(), d.data() + d.size(), value);
  // A value beyond 64 bits, such as 18446744073709551616, is reported as out of range and yields
  // nothing instead of a wrapped index.
  if (ec != std::errc() || end != d.data() + d.size()) return std::nullopt;
  return value;
}

}  // namespace quarn::emit_py
