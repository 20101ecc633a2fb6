// What a unit declares, gathered once before emission writes a line: the
// walkers of each module's top-level declarations, the counts of the names
// its top level binds, and the type context built from them (definitions,
// aliases, exports, namespace imports, and which record defaults run as code).
#include "quarn_emit/type_ctx.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "quarn_emit/emitter.h"
#include "quarn_emit/rust_text.h"
#include "quarn_emit/top_level.h"
#include "quarn_syntax/ast_queries.h"
#include "quarn_syntax/ast_walk.h"

namespace quarn::emit {

using syntax::Expr;
using syntax::ExprKind;
using syntax::Program;
using syntax::Stmt;
using syntax::StmtKind;
using Text = hir::emission::LoweredText;

namespace {

using Item = syntax::TopItem;

// The type names of the inherent `impl` blocks (those without a protocol).
// The walkers below take the module's top items as the caller listed them:
// building the type context lists them once for all of its tables.
NameSetT inherent_impl_names(std::span<const Item> items, const Text& text) {
  NameSetT names;
  for (const Item& it : items)
    if (const auto* im = it.stmt->kind.get_if<StmtKind::Impl>(); im && !im->value.target)
      names.emplace(atom(text, im->value.name.span));
  return names;
}

std::optional<std::string> method_identity(const NameSetT& inherent, std::string_view module, std::string_view name) {
  if (!inherent.contains(name)) return std::nullopt;
  return identity_prefix(module) + "::" + std::string(name);
}

const Expr& strip_parens(const Expr& e) {
  const Expr* x = &e;
  while (const auto* p = x->kind.get_if<ExprKind::Paren>()) x = p->value.get();
  return *x;
}

// A bare reading: a name, or members of members of one (`ns.x`, `ns.x.y`),
// in any parentheses.
bool reference_chain(const Expr& e) {
  const Expr* x = &strip_parens(e);
  while (const auto* m = x->kind.get_if<ExprKind::Member>()) x = &strip_parens(*m->object);
  return x->kind.is<ExprKind::Ident>();
}

// Whether a default that is no literal is written where the record is built
// without running code: a bare name (`None`, a constant, a `let`, an
// import), a chain of members (`cfg.port`, `ns.x`) but for a variant of an
// enum the module declares or imports by name (`Color.Red`), or literals
// and the module's constants under operators (folded then). Any other
// (`Color.Red`, `"v{BASE}"`, `LIMIT + 1`, `[n]`) runs as its module's
// thunk. `selected` holds the names the module's imports bind by name.
bool default_read_in_place(const Expr& d, const Text& text, const ModuleTypeCtx& m, const NameSetT& constants,
                           const NameSetT& selected) {
  const Expr& e = strip_parens(d);
  if (e.kind.is<ExprKind::Ident>()) return true;
  if (e.kind.is<ExprKind::Member>() && reference_chain(e)) {
    const Expr* root = &e;
    while (const auto* mem = root->kind.get_if<ExprKind::Member>()) root = &strip_parens(*mem->object);
    const std::string_view n = atom(text, root->span);
    return !m.enums.contains(n) && !selected.contains(n);
  }
  std::vector<const Expr*> todo{&e};
  while (!todo.empty()) {
    const Expr& x = strip_parens(*todo.back());
    todo.pop_back();
    using Tag = ExprKind::Tag;
    switch (x.kind.tag()) {
      case Tag::Int:
      case Tag::Float:
      case Tag::Bool:
      case Tag::Null:
      case Tag::Unit: break;
      case Tag::String:
        if (!syntax::plain_string(x.kind.get<ExprKind::String>().value)) return false;
        break;
      case Tag::Ident: {
        const std::string_view n = atom(text, x.span);
        if (n != "None" && !constants.contains(n)) return false;
        break;
      }
      case Tag::Unary: todo.push_back(&*x.kind.get<ExprKind::Unary>().operand); break;
      case Tag::Binary: {
        const auto& b = x.kind.get<ExprKind::Binary>();
        todo.push_back(&*b.lhs);
        todo.push_back(&*b.rhs);
        break;
      }
      default: return false;
    }
  }
  return true;
}

// The names a default expression reads, and those it binds itself (lambda
// parameters, patterns, nested declarations), and each member it reads of
// a bare name (`ns.x`, a namespace's value when `ns` is one).
struct ReadsAndBinds {
  NameSetT reads, binds;
  std::vector<std::pair<std::string_view, std::string_view>> members;
};

void reads_and_binds(const Text& text, ReadsAndBinds& out, const auto& node) {
  using N = std::decay_t<decltype(node)>;
  if constexpr (std::is_same_v<N, Expr>) {
    if (node.kind.template is<ExprKind::Ident>()) {
      out.reads.emplace(atom(text, node.span));
      return;
    }
    if (const auto* m = node.kind.template get_if<ExprKind::Member>())
      if (const Expr& object = strip_parens(*m->object); object.kind.template is<ExprKind::Ident>())
        out.members.emplace_back(atom(text, object.span), atom(text, m->field.span));
  } else if constexpr (std::is_same_v<N, syntax::Pattern>) {
    std::vector<std::string> names;
    pattern_binds(node, text, names);
    out.binds.insert(names.begin(), names.end());
    return;
  } else if constexpr (std::is_same_v<N, syntax::LambdaParam> || std::is_same_v<N, syntax::Param>) {
    out.binds.emplace(atom(text, node.name.span));
  } else if constexpr (std::is_same_v<N, syntax::FunctionDecl>) {
    out.binds.emplace(atom(text, node.name.span));
  } else if constexpr (std::is_same_v<N, syntax::ConcurrentArm>) {
    out.binds.emplace(atom(text, node.name.span));
  } else if constexpr (std::is_same_v<N, Stmt>) {
    if (const auto* u = node.kind.template get_if<StmtKind::Using>()) out.binds.emplace(atom(text, u->name.span));
    if (const auto* c = node.kind.template get_if<StmtKind::Const>()) out.binds.emplace(atom(text, c->name.span));
  } else if constexpr (std::is_same_v<N, syntax::Type>) {
    return;  // a written type reads no value
  }
  syntax::for_each_child(node, [&](const auto& child) { reads_and_binds(text, out, child); });
}

TopKinds top_kinds(const Program& program) {
  TopKinds k;
  for (const Stmt& top : program.items) {
    const bool exported = top.kind.is<StmtKind::Export>();
    const Stmt& s = exported ? *top.kind.get<StmtKind::Export>().value : top;
    using Tag = StmtKind::Tag;
    switch (s.kind.tag()) {
      case Tag::Record: k.records = true; continue;
      case Tag::Enum: k.enums = true; continue;
      case Tag::Newtype: k.newtypes = true; continue;
      case Tag::TypeAlias: k.aliases = true; continue;
      case Tag::Impl:
        k.impls = true;
        k.methods |= !s.kind.get<StmtKind::Impl>().value.methods.empty();
        break;
      case Tag::Protocol: k.protocols = true; break;
      case Tag::Import:
        k.imports = true;
        k.namespace_imports |= s.kind.get<StmtKind::Import>().value.kind.is<syntax::ImportKind::Namespace>();
        break;
      default: break;
    }
    // Type declarations went on above: each exports its name.
    if (exported && !k.unexportable && !exports_a_value(s)) k.unexportable = &s;
  }
  return k;
}

// Adds the names of the `type` declarations anywhere below `node`.
void nested_type_names(const Text& text, NameSetT& out, const auto& node) {
  using N = std::decay_t<decltype(node)>;
  if constexpr (std::is_same_v<N, Stmt>) {
    if (const auto* a = node.kind.template get_if<StmtKind::TypeAlias>()) out.emplace(atom(text, a->value.name.span));
    // Declarations other than functions and impls hold no block.
    if (node.kind.template is<StmtKind::Record>() || node.kind.template is<StmtKind::Enum>() ||
        node.kind.template is<StmtKind::Newtype>() || node.kind.template is<StmtKind::Protocol>() ||
        node.kind.template is<StmtKind::Import>() || node.kind.template is<StmtKind::TypeAlias>())
      return;
  } else if constexpr (std::is_same_v<N, syntax::Pattern> || std::is_same_v<N, syntax::Type>) {
    return;
  }
  syntax::for_each_child(node, [&](const auto& child) { nested_type_names(text, out, child); });
}

std::string_view namespace_binding(const syntax::ImportItem& item, const Text& text) {
  const auto& ns = item.kind.get<syntax::ImportKind::Namespace>();
  if (ns.alias) return atom(text, ns.alias->span);
  if (item.path.segments.empty()) internal_error("non-empty path");
  return atom(text, item.path.segments.back().span);
}

// The names `pattern` binds, as views, in `pattern_binds`' order: `add`
// takes each; an or-pattern's names go to it only when `known` says the
// list being built does not hold them yet (and `add` makes it hold them).
template <class Known, class Add>
void each_pattern_name(const syntax::Pattern& pattern, const Text& text, Known&& known, Add&& add);

void pattern_name_views(const syntax::Pattern& pattern, const Text& text, std::vector<std::string_view>& out) {
  each_pattern_name(
      pattern, text, [&out](std::string_view n) { return std::find(out.begin(), out.end(), n) != out.end(); },
      [&out](std::string_view n) { out.push_back(n); });
}

template <class Known, class Add>
void each_pattern_name(const syntax::Pattern& pattern, const Text& text, Known&& known, Add&& add) {
  syntax::pattern_bindings(pattern, syntax::Overloaded{
                                        [&](const syntax::Ident& id) { add(atom(text, id.span)); },
                                        [&](const syntax::PatternKind::Or& alternatives) {
                                          std::vector<std::string_view> names;
                                          for (const syntax::Pattern& alt : alternatives.value)
                                            pattern_name_views(alt, text, names);
                                          for (std::string_view n : names)
                                            if (!known(n)) add(n);
                                        },
                                    });
}

// The names the top-level statement `top` binds, as `module_top_bound_names`
// lists them, where `known` says which the list already holds.
template <class Known, class Add>
void each_top_name(const Stmt& top, const Text& text, Known&& known, Add&& add) {
  const Stmt& s = top.kind.is<StmtKind::Export>() ? *top.kind.get<StmtKind::Export>().value : top;
  const StmtKind& k = s.kind;
  if (const auto* im = k.get_if<StmtKind::Import>()) {
    if (im->value.kind.is<syntax::ImportKind::Namespace>()) {
      add(namespace_binding(im->value, text));
    } else {
      for (const syntax::ImportSpec& spec : im->value.kind.get<syntax::ImportKind::Selected>().specs)
        add(atom(text, spec.alias ? spec.alias->span : spec.name.span));
    }
  } else if (const auto* f = k.get_if<StmtKind::Function>()) {
    add(atom(text, f->value.name.span));
  } else if (const auto* a = k.get_if<StmtKind::TypeAlias>()) {
    add(atom(text, a->value.name.span));
  } else if (const auto* en = k.get_if<StmtKind::Enum>()) {
    add(atom(text, en->value.name.span));
  } else if (const auto* r = k.get_if<StmtKind::Record>()) {
    add(atom(text, r->value.name.span));
  } else if (const auto* n = k.get_if<StmtKind::Newtype>()) {
    add(atom(text, n->value.name.span));
  } else if (const auto* l = k.get_if<StmtKind::Let>()) {
    each_pattern_name(l->pattern, text, known, add);
  } else if (const auto* c = k.get_if<StmtKind::Const>()) {
    add(atom(text, c->name.span));
  }
}

// How often the top-level statements from `from` on bind each name, as
// `module_top_bound_names` lists them.
void count_top_names(const Program& program, const Text& text, size_t from, NameCounts& out) {
  out.reserve(program.items.size() - std::min(from, program.items.size()));
  for (size_t i = from; i < program.items.size(); ++i)
    each_top_name(
        program.items[i], text, [&out](std::string_view n) { return out.contains(n); },
        [&out](std::string_view n) { out.add(n); });
}

// The name a top-level `let` binds alone, if it binds one.
std::optional<std::string_view> top_let_name(const StmtKind::Let& l, const Text& text) {
  if (const auto* b = l.pattern.kind.get_if<syntax::PatternKind::Binding>()) return atom(text, b->value.span);
  if (const auto* t = l.pattern.kind.get_if<syntax::PatternKind::Typed>()) return atom(text, t->name.span);
  return std::nullopt;
}

}  // namespace

const NameCounts& ModuleTypeCtx::top_names() const {
  if (!top_names_) {
    if (!program || !text) internal_error("a module type context without its program");
    NameCounts counts;
    count_top_names(*program, *text, 0, counts);
    for (const Stmt& top : program->items) {
      const Stmt& s = top.kind.is<StmtKind::Export>() ? *top.kind.get<StmtKind::Export>().value : top;
      if (const auto* l = s.kind.get_if<StmtKind::Let>(); l && !l->mutable_)
        if (std::optional<std::string_view> n = top_let_name(*l, *text); n && counts.count(*n) == 1) counts.mark(*n);
    }
    top_names_ = std::move(counts);
  }
  return *top_names_;
}

uint32_t ModuleTypeCtx::top_count(std::string_view name) const {
  // A few names are counted alone; a module asked about more gets its table.
  if (top_names_ || ++single_counts_ > 4) return top_names().count(name);
  if (!program || !text) internal_error("a module type context without its program");
  // As `count_top_names` counts, for one name: an or-pattern's name counts
  // only while the name is not counted yet.
  uint32_t n = 0;
  for (const Stmt& top : program->items)
    each_top_name(
        top, *text, [&](std::string_view x) { return x == name && n > 0; },
        [&](std::string_view x) { n += x == name ? 1 : 0; });
  return n;
}

bool source_may_spell(const Text& text, std::string_view word) {
  const std::string_view source = text.source();
  if (source.empty() || word.empty()) return true;
  // The scan jumps between the occurrences of the word's rarest byte (by how
  // often a letter occurs in code; a sign other than `=` is rarer still), so
  // a module that never spells the word costs a pass of `memchr`.
  static constexpr std::string_view kFrequent = " etaoinsrlcdupmhgfbyvwkxjqz";
  size_t key = 0, rarest = 0;
  for (size_t i = 0; i < word.size(); ++i) {
    const size_t at = word[i] == '=' ? 0 : kFrequent.find(word[i]);
    const size_t rank = at == std::string_view::npos ? kFrequent.size() : at;
    if (rank > rarest) rarest = rank, key = i;
  }
  // Most occurrences of the key byte belong to other words: a byte of the
  // word next to the key (or, for a one-byte word, nothing) tells them
  // apart before a call compares the rest.
  const size_t other = key + 1 < word.size() ? key + 1 : key > 0 ? key - 1 : key;
  const char* const begin = source.data();
  const char* const end = begin + source.size();
  for (const char* p = begin + key; p < end;) {
    const auto* hit = static_cast<const char*>(std::memchr(p, word[key], static_cast<size_t>(end - p)));
    if (!hit) return false;
    const char* start = hit - key;
    if (static_cast<size_t>(end - start) >= word.size() && start[other] == word[other] &&
        std::memcmp(start, word.data(), word.size()) == 0)
      return true;
    p = hit + 1;
  }
  return false;
}

// ---- Name counts.

uint64_t NameCounts::hash(std::string_view name) {
  uint64_t h = 0xCBF29CE484222325u ^ name.size();
  for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9u;
  return h ^ (h >> 32);
}

void NameCounts::reserve(size_t names) {
  // Half full at most, so a probe stays short.
  size_t want = 8;
  while (want < 2 * names) want *= 2;
  if (want <= slots_.size()) return;
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(want, Slot{});
  for (const Slot& s : old)
    if (s.used) slots_[slot_of(s.name)] = s;
}

size_t NameCounts::slot_of(std::string_view name) const {
  const size_t mask = slots_.size() - 1;
  for (size_t at = hash(name) & mask;; at = (at + 1) & mask)
    if (!slots_[at].used || slots_[at].name == name) return at;
}

NameCounts::Slot& NameCounts::slot_for(std::string_view name) {
  if (2 * (used_ + 1) > slots_.size()) reserve(used_ + 1);
  Slot& s = slots_[slot_of(name)];
  if (!s.used) {
    s.used = true;
    s.name = name;
    ++used_;
  }
  return s;
}

void NameCounts::add(std::string_view name) { ++slot_for(name).count; }

void NameCounts::take(std::string_view name) {
  if (slots_.empty()) return;
  Slot& s = slots_[slot_of(name)];
  if (s.used && s.count > 0) --s.count;
}

uint32_t NameCounts::count(std::string_view name) const {
  if (slots_.empty()) return 0;
  const Slot& s = slots_[slot_of(name)];
  return s.used ? s.count : 0;
}

void NameCounts::mark(std::string_view name) { slot_for(name).marked = true; }

bool NameCounts::marked(std::string_view name) const {
  if (slots_.empty()) return false;
  const Slot& s = slots_[slot_of(name)];
  return s.used && s.marked;
}

std::string identity_prefix(std::string_view module) {
  return module.empty() ? std::string("__entry__") : std::string(module);
}

std::string type_ctx_name(const hir::LoweredModule& module) { return module.is_entry ? std::string() : module.name; }

std::string self_default_hidden_key(std::string_view module, std::string_view name) {
  std::string key(1, '\0');
  key += "quarn.self-default.";
  key += module;
  key += '.';
  key += name;
  return key;
}

// ---- Walkers.

namespace {

NameMap<EnumDef> enum_defs_of(std::span<const Item> items, const Text& text, std::string_view module,
                              const NameSetT& inherent) {
  NameMap<EnumDef> out;
  for (const Item& it : items) {
    const auto* en = it.stmt->kind.get_if<StmtKind::Enum>();
    if (!en) continue;
    EnumDef def;
    def.name = atom(text, en->value.name.span);
    def.method_identity = method_identity(inherent, module, def.name);
    uint32_t index = 0;
    for (const syntax::EnumVariant& v : en->value.variants) {
      const std::string_view name = atom(text, v.name.span);
      const uint32_t arity = v.payload ? static_cast<uint32_t>(v.payload->size()) : 0;
      if (name != "Ok" && name != "Err" && name != "None" && name != "Some")
        def.variants.insert_or_assign(std::string(name), EnumDef::Variant{arity, index});
      ++index;
    }
    std::string key = def.name;
    out.insert_or_assign(std::move(key), std::move(def));
  }
  return out;
}

NameMap<RecordDef> record_defs_of(std::span<const Item> items, const Text& text, std::string_view module,
                                  const NameSetT& inherent) {
  NameMap<RecordDef> out;
  for (const Item& it : items) {
    const auto* r = it.stmt->kind.get_if<StmtKind::Record>();
    if (!r) continue;
    RecordDef def;
    def.name = atom(text, r->value.name.span);
    def.module = module;
    def.method_identity = method_identity(inherent, module, def.name);
    def.fields.reserve(r->value.fields.size());
    for (const syntax::RecordFieldDecl& f : r->value.fields)
      def.fields.push_back(RecordField{std::string(atom(text, f.name.span)), f.default_.has_value(), &f});
    std::string key = def.name;
    out.insert_or_assign(std::move(key), std::move(def));
  }
  return out;
}

NameMap<NewtypeDef> newtype_defs_of(std::span<const Item> items, const Text& text, std::string_view module,
                                    const NameSetT& inherent) {
  NameMap<NewtypeDef> out;
  for (const Item& it : items) {
    const auto* n = it.stmt->kind.get_if<StmtKind::Newtype>();
    if (!n) continue;
    NewtypeDef def;
    def.name = atom(text, n->value.name.span);
    def.method_identity = method_identity(inherent, module, def.name);
    std::string key = def.name;
    out.insert_or_assign(std::move(key), std::move(def));
  }
  return out;
}

SchemaDecls schema_decls_of(std::span<const Item> items, const Text& text) {
  SchemaDecls out;
  for (const Item& it : items) {
    const StmtKind& k = it.stmt->kind;
    if (const auto* a = k.get_if<StmtKind::TypeAlias>())
      out.aliases.insert_or_assign(std::string(atom(text, a->value.name.span)), &a->value);
    else if (const auto* r = k.get_if<StmtKind::Record>())
      out.records.insert_or_assign(std::string(atom(text, r->value.name.span)), &r->value);
    else if (const auto* e = k.get_if<StmtKind::Enum>())
      out.enums.insert_or_assign(std::string(atom(text, e->value.name.span)), &e->value);
    else if (const auto* n = k.get_if<StmtKind::Newtype>())
      out.newtypes.insert_or_assign(std::string(atom(text, n->value.name.span)), &n->value);
  }
  return out;
}

}  // namespace

NameMap<EnumDef> collect_enum_defs(const Program& program, const Text& text, std::string_view module,
                                   const NameSetT* given) {
  const std::vector<Item> items = syntax::top_items(program);
  if (given) return enum_defs_of(items, text, module, *given);
  return enum_defs_of(items, text, module, inherent_impl_names(items, text));
}

NameMap<RecordDef> collect_record_defs(const Program& program, const Text& text, std::string_view module,
                                       const NameSetT* given) {
  const std::vector<Item> items = syntax::top_items(program);
  if (given) return record_defs_of(items, text, module, *given);
  return record_defs_of(items, text, module, inherent_impl_names(items, text));
}

NameMap<NewtypeDef> collect_newtype_defs(const Program& program, const Text& text, std::string_view module,
                                         const NameSetT* given) {
  const std::vector<Item> items = syntax::top_items(program);
  if (given) return newtype_defs_of(items, text, module, *given);
  return newtype_defs_of(items, text, module, inherent_impl_names(items, text));
}

SchemaDecls collect_schema_decls(const Program& program, const Text& text) {
  return schema_decls_of(syntax::top_items(program), text);
}

void pattern_binds(const syntax::Pattern& pattern, const Text& text, std::vector<std::string>& out) {
  syntax::pattern_bindings(pattern, syntax::Overloaded{
                                        [&](const syntax::Ident& id) { out.emplace_back(atom(text, id.span)); },
                                        [&](const syntax::PatternKind::Or& alternatives) {
                                          std::vector<std::string> names;
                                          for (const syntax::Pattern& alt : alternatives.value)
                                            pattern_binds(alt, text, names);
                                          NameSetT seen(out.begin(), out.end());
                                          for (std::string& n : names)
                                            if (seen.insert(n).second) out.push_back(std::move(n));
                                        },
                                    });
}

std::vector<std::string> module_top_bound_names(const Program& program, const Text& text, size_t from) {
  std::vector<std::string> out;
  NameCounts seen;
  for (size_t i = from; i < program.items.size(); ++i)
    each_top_name(
        program.items[i], text, [&seen](std::string_view n) { return seen.contains(n); },
        [&](std::string_view n) {
          seen.add(n);
          out.emplace_back(n);
        });
  return out;
}

AliasTables collect_table_poison(const Program& program, const Text& text) {
  AliasTables t;
  auto poison = [&t](const std::string& name) {
    t.aliases.erase(name);
    t.generic_aliases.erase(name);
    t.poisoned.insert(name);
  };
  NameSetT nested;
  // A nested declaration is spelt with its keyword.
  const bool walk_nested = source_may_spell(text, "type");
  for (const Stmt& top : program.items) {
    const Stmt& s = top.kind.is<StmtKind::Export>() ? *top.kind.get<StmtKind::Export>().value : top;
    if (const auto* a = s.kind.get_if<StmtKind::TypeAlias>()) {
      std::string name(atom(text, a->value.name.span));
      if (t.aliases.contains(name) || t.generic_aliases.contains(name) || t.poisoned.contains(name)) poison(name);
      else if (!a->value.type_params.empty()) t.generic_aliases.emplace(std::move(name), &a->value);
      else t.aliases.emplace(std::move(name), &a->value.ty);
      continue;
    }
    if (walk_nested) syntax::for_each_child(s, [&](const auto& child) { nested_type_names(text, nested, child); });
  }
  for (const std::string& name : nested) poison(name);
  return t;
}

NameMap<std::vector<MethodDef>> collect_method_defs(const Program& program, const Text& text) {
  NameMap<std::vector<MethodDef>> out;
  for (const Item& it : syntax::top_items(program)) {
    const auto* im = it.stmt->kind.get_if<StmtKind::Impl>();
    if (!im) continue;
    std::string key(atom(text, im->value.name.span));
    if (im->value.target) key += "<" + std::string(atom(text, im->value.target->span)) + ">";
    std::vector<MethodDef>& list = out[key];
    for (const syntax::ImplMethod& m : im->value.methods) list.push_back(MethodDef{&m.decl, m.exported});
  }
  return out;
}

std::string emitted_method_registry_identity(std::string_view module, std::string_view key) {
  const std::string m = identity_prefix(module);
  const size_t lt = key.find('<');
  if (lt != std::string_view::npos && lt + 1 < key.size() && key.back() == '>')
    return m + "::" + std::string(key.substr(0, lt)) + "<" + std::string(key.substr(lt + 1, key.size() - lt - 2)) +
           ">";
  return m + "::" + std::string(key);
}

// ---- The type context.

namespace {

// How often the top level binds the name of each namespace import, in the
// order of the imports. A module imports a few modules this way: their
// names are counted together in one walk of the module, where a count per
// name walked it once per import; a module importing many gets its table.
std::vector<uint32_t> namespace_binding_counts(const ModuleTypeCtx& m, std::span<const Item> items) {
  std::vector<std::string_view> names;
  for (const Item& it : items)
    if (const auto* im = it.stmt->kind.get_if<StmtKind::Import>(); im && im->value.kind.is<syntax::ImportKind::Namespace>())
      names.push_back(namespace_binding(im->value, *m.text));
  std::vector<uint32_t> counts(names.size(), 0);
  if (names.size() > 4 || m.top_names_) {
    for (size_t i = 0; i < names.size(); ++i) counts[i] = m.top_names().count(names[i]);
    return counts;
  }
  // As `count_top_names` counts: an or-pattern's name counts only while the
  // name is not counted yet. A name imported twice is counted at its first.
  // Nearly every name the walk meets is none of them: told apart by length
  // and first byte before any comparison of bytes.
  auto first = [&names](std::string_view x) {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i].size() == x.size() && (x.empty() || names[i][0] == x[0]) && names[i] == x) return i;
    return names.size();
  };
  for (const Stmt& top : m.program->items)
    each_top_name(
        top, *m.text,
        [&](std::string_view x) {
          const size_t i = first(x);
          return i < names.size() && counts[i] > 0;
        },
        [&](std::string_view x) {
          if (const size_t i = first(x); i < names.size()) ++counts[i];
        });
  for (size_t i = 0; i < names.size(); ++i) counts[i] = counts[first(names[i])];
  return counts;
}

}  // namespace

const NameMap<std::string>& ModuleTypeCtx::namespace_imports() const {
  if (!namespace_imports_) {
    if (!program || !text) internal_error("a module type context without its program");
    const std::vector<Item> items = syntax::top_items(*program);
    const std::vector<uint32_t> counts = namespace_binding_counts(*this, items);
    NameMap<std::string> imports;
    size_t namespace_import = 0;
    for (const Item& it : items)
      if (const auto* im = it.stmt->kind.get_if<StmtKind::Import>();
          im && im->value.kind.is<syntax::ImportKind::Namespace>() && counts[namespace_import++] == 1)
        imports.insert_or_assign(std::string(namespace_binding(im->value, *text)),
                                 module_path(im->value.path, *text, import_renames));
    namespace_imports_ = std::move(imports);
  }
  return *namespace_imports_;
}

bool namespace_private_let(const TypeCtx& ctx, std::string_view path, std::string_view member) {
  auto target = ctx.modules.find(path);
  return target != ctx.modules.end() && target->second.unique_let(member) &&
         !target->second.exported_values.contains(member);
}

bool exports_a_value(const Stmt& decl) {
  if (decl.kind.is<StmtKind::Function>() || decl.kind.is<StmtKind::Const>()) return true;
  const auto* l = decl.kind.get_if<StmtKind::Let>();
  return l && (l->pattern.kind.is<syntax::PatternKind::Binding>() || l->pattern.kind.is<syntax::PatternKind::Typed>());
}

namespace {

// A record, enum or newtype name that more than one module declares: each
// such declaration carries its module in its method identity, inherent
// methods or not, so that type tests tell its values from the other's (the
// interpreter gives such declarations the same identities).
void give_shared_names_identities(TypeCtx& ctx) {
  std::map<std::string_view, size_t> declaring;
  for (const auto& [module, m] : ctx.modules) {
    std::set<std::string_view> own;
    for (const auto& [name, def] : m.enums) own.insert(name);
    for (const auto& [name, def] : m.records) own.insert(name);
    for (const auto& [name, def] : m.newtypes) own.insert(name);
    for (std::string_view n : own) ++declaring[n];
  }
  auto give = [](auto& defs, std::string_view module, const std::map<std::string_view, size_t>& counts) {
    for (auto& [name, def] : defs)
      if (auto c = counts.find(name); c != counts.end() && c->second > 1 && !def.method_identity)
        def.method_identity = identity_prefix(module) + "::" + def.name;
  };
  for (auto& [module, m] : ctx.modules) {
    give(m.enums, module, declaring);
    give(m.records, module, declaring);
    give(m.newtypes, module, declaring);
    give(m.exported_enums, module, declaring);
    give(m.exported_records, module, declaring);
    give(m.exported_newtypes, module, declaring);
  }
}

}  // namespace

TypeCtx build_type_ctx(const std::vector<hir::LoweredModule>& modules) {
  TypeCtx ctx;
  bool entry_seen = false;  // emission takes the first entry module as the entry
  auto method_names = std::make_shared<NameSetT>();
  for (const hir::LoweredModule& lm : modules) {
    if (!lm.program.tree) internal_error("a module has no emission tree");
    const Program& program = *lm.program.tree;
    const TopKinds has = top_kinds(program);
    ctx.declares_methods |= has.methods;
    const bool entry = lm.is_entry && !entry_seen;
    entry_seen |= lm.is_entry;
    if (!entry && !ctx.unexportable) ctx.unexportable = has.unexportable;
    const Text& text = lm.text;
    const std::string name = type_ctx_name(lm);
    const std::string mangled_module = mangle(name);
    const std::vector<Item> items = syntax::top_items(program);
    if (has.methods)
      for (const Item& it : items)
        if (const auto* im = it.stmt->kind.get_if<StmtKind::Impl>(); im && !im->value.target)
          for (const syntax::ImplMethod& method : im->value.methods)
            method_names->emplace(atom(text, method.decl.name.span));
    ModuleTypeCtx m;
    m.text = &text;
    m.import_renames = &lm.import_renames;
    // 1. Aliases and definitions.
    m.alias_tables = std::make_shared<const AliasTables>(collect_table_poison(program, text));
    const NameSetT inherent =
        has.enums || has.records || has.newtypes ? inherent_impl_names(items, text) : NameSetT();
    if (has.enums) m.enums = enum_defs_of(items, text, name, inherent);
    if (has.records) m.records = record_defs_of(items, text, name, inherent);
    if (has.newtypes) m.newtypes = newtype_defs_of(items, text, name, inherent);
    // 2. Values exported.
    for (const Item& it : items) {
      if (!it.exported) continue;
      if (const auto* l = it.stmt->kind.get_if<StmtKind::Let>()) {
        std::vector<std::string> bound;
        pattern_binds(l->pattern, text, bound);
        if (bound.size() == 1) m.exported_values.insert(bound[0]);
      } else if (const auto* c = it.stmt->kind.get_if<StmtKind::Const>()) {
        m.exported_values.emplace(atom(text, c->name.span));
      }
    }
    // 3. Immutable `let`s of a name bound once at top level: `top_names`.
    m.program = &program;
    // 4. Defaults that read an earlier unique `let` (only records have defaults).
    // Only a default spelt as a bare name can, so the `let`s are walked for
    // those names alone, and not at all in a module without one.
    NameHashSet default_names;
    bool default_runs_code = false;
    for (size_t i = 0; has.records && i < items.size(); ++i) {
      const auto* r = items[i].stmt->kind.get_if<StmtKind::Record>();
      if (!r) continue;
      for (const syntax::RecordFieldDecl& f : r->value.fields) {
        if (!f.default_) continue;
        const Expr& d = strip_parens(*f.default_);
        if (d.kind.is<ExprKind::Ident>()) default_names.emplace(atom(text, d.span));
        default_runs_code = default_runs_code || !imported_nominal_record_default_is_self_contained(*f.default_);
      }
    }
    if (!default_names.empty()) {
      NameHashSet passed;
      for (const Item& it : items) {
        if (const auto* l = it.stmt->kind.get_if<StmtKind::Let>(); l && !l->mutable_) {
          if (std::optional<std::string_view> n = top_let_name(*l, text);
              n && default_names.contains(*n) && m.unique_let(*n))
            passed.emplace(*n);
          continue;
        }
        const auto* r = it.stmt->kind.get_if<StmtKind::Record>();
        if (!r) continue;
        std::vector<SelfDefault> list;
        for (const syntax::RecordFieldDecl& f : r->value.fields) {
          if (!f.default_) continue;
          const Expr& d = strip_parens(*f.default_);
          if (!d.kind.is<ExprKind::Ident>()) continue;
          const std::string_view n = atom(text, d.span);
          if (!passed.contains(n)) continue;
          if (std::none_of(list.begin(), list.end(), [n](const SelfDefault& p) { return p.first == n; }))
            list.emplace_back(std::string(n), "__quarn_self_default_" + mangled_module + "_" + mangle(n));
        }
        if (!list.empty()) m.self_defaults.insert_or_assign(std::string(atom(text, r->value.name.span)), std::move(list));
      }
    }
    // 5. Defaults that run as code. The names bound after a record and the
    // mutable names before it are each gathered in one pass over the module.
    {
      std::vector<size_t> record_positions;
      for (size_t i = 0; default_runs_code && i < program.items.size(); ++i)
        if (items[i].stmt->kind.is<StmtKind::Record>()) record_positions.push_back(i);
      if (!record_positions.empty()) {
        // Later names as counts, taken away as the walk passes them.
        NameCounts later;
        count_top_names(program, text, record_positions.front() + 1, later);
        size_t later_from = record_positions.front() + 1;
        std::vector<std::string_view> passing;
        NameSetT mutable_before, constants_before, selected;
        size_t mutable_upto = 0, constants_upto = 0;
        for (const Item& it : items)
          if (const auto* im = it.stmt->kind.get_if<StmtKind::Import>())
            if (const auto* sel = im->value.kind.get_if<syntax::ImportKind::Selected>())
              for (const syntax::ImportSpec& spec : sel->specs)
                selected.emplace(atom(text, spec.alias ? spec.alias->span : spec.name.span));
        for (size_t pos : record_positions) {
          for (; later_from <= pos; ++later_from) {
            // Listed as the statement alone lists them.
            passing.clear();
            each_top_name(
                program.items[later_from], text,
                [&passing](std::string_view n) {
                  return std::find(passing.begin(), passing.end(), n) != passing.end();
                },
                [&passing](std::string_view n) { passing.push_back(n); });
            for (std::string_view n : passing) later.take(n);
          }
          for (; mutable_upto < pos; ++mutable_upto)
            if (const auto* l = items[mutable_upto].stmt->kind.get_if<StmtKind::Let>(); l && l->mutable_) {
              std::vector<std::string> names;
              pattern_binds(l->pattern, text, names);
              mutable_before.insert(names.begin(), names.end());
            }
          for (; constants_upto < pos; ++constants_upto)
            if (const auto* c = items[constants_upto].stmt->kind.get_if<StmtKind::Const>())
              constants_before.emplace(atom(text, c->name.span));
          const syntax::RecordDecl& rd = items[pos].stmt->kind.get<StmtKind::Record>().value;
          const std::string rname(atom(text, rd.name.span));
          std::vector<RecordDefaultThunk> list;
          for (const syntax::RecordFieldDecl& f : rd.fields) {
            if (!f.default_ || imported_nominal_record_default_is_self_contained(*f.default_)) continue;
            ReadsAndBinds rb;
            reads_and_binds(text, rb, *f.default_);
            bool reads_mutable = false, reads_later = false;
            for (const std::string& n : rb.reads) {
              if (rb.binds.contains(n)) continue;
              reads_mutable |= mutable_before.contains(n);
              reads_later |= later.contains(n);
            }
            // A namespace's values are read where the default runs: a bare
            // reading (`ns.x`) from the module's export record, anything
            // more as code.
            bool reads_namespace = false;
            if (!reads_mutable && !reference_chain(*f.default_))
              for (const std::string& n : rb.reads)
                reads_namespace |= !rb.binds.contains(n) && m.namespace_imports().contains(n);
            if (!reads_mutable && !reads_namespace && !record_default_requires_execution_thunk(*f.default_) &&
                default_read_in_place(*f.default_, text, m, constants_before, selected))
              continue;
            if (reads_later) continue;
            const std::string field(atom(text, f.name.span));
            list.push_back(RecordDefaultThunk{
                field, "__quarn_record_default_" + mangled_module + "_" + mangle(rname) + "_" + mangle(field),
                "__quarn_record_default::" + name + "::" + rname + "::" + field, rname + "." + field + " default",
                f.default_->span});
          }
          if (!list.empty()) m.record_default_thunks.insert_or_assign(rname, std::move(list));
        }
      }
    }
    // 6. Schema declarations.
    m.schema = std::make_shared<const SchemaDecls>(has.types() ? schema_decls_of(items, text) : SchemaDecls{});
    // 7. Exported types. Namespace imports are gathered at the first
    // question; a module without one has none to gather.
    if (!has.namespace_imports) m.namespace_imports_.emplace();
    for (const Item& it : items) {
      const StmtKind& k = it.stmt->kind;
      if (!it.exported) continue;
      if (const auto* r = k.get_if<StmtKind::Record>()) {
        const std::string n(atom(text, r->value.name.span));
        m.exported_types.insert(n);
        m.exported_records.insert_or_assign(n, m.records.at(n));
      } else if (const auto* nt = k.get_if<StmtKind::Newtype>()) {
        const std::string n(atom(text, nt->value.name.span));
        m.exported_types.insert(n);
        m.exported_newtypes.insert_or_assign(n, m.newtypes.at(n));
      } else if (const auto* en = k.get_if<StmtKind::Enum>()) {
        const std::string n(atom(text, en->value.name.span));
        m.exported_types.insert(n);
        m.exported_enums.insert_or_assign(n, m.enums.at(n));
      } else if (const auto* a = k.get_if<StmtKind::TypeAlias>()) {
        m.exported_types.emplace(atom(text, a->value.name.span));
      }
    }
    for (const Item& it : items) {
      const auto* im = it.stmt->kind.get_if<StmtKind::Impl>();
      if (!im || im->value.target) continue;
      const std::string_view t = atom(text, im->value.name.span);
      if (!m.exported_enums.contains(t) && !m.exported_records.contains(t) && !m.exported_newtypes.contains(t))
        continue;
      NameSetT& methods = m.exported_methods[std::string(t)];
      for (const syntax::ImplMethod& method : im->value.methods)
        if (method.exported) methods.emplace(atom(text, method.decl.name.span));
    }
    // 8. Lets of namespace-imported modules that this module's defaults
    // read, wherever in the default (a block, a call's argument, ...).
    NameMap<std::vector<SelfDefault>> notes;
    for (const Item& it : items) {
      const auto* r = it.stmt->kind.get_if<StmtKind::Record>();
      if (!r || !has.namespace_imports) continue;
      for (const syntax::RecordFieldDecl& f : r->value.fields) {
        if (!f.default_) continue;
        ReadsAndBinds rb;
        reads_and_binds(text, rb, *f.default_);
        for (const auto& [ns, member] : rb.members) {
          auto imp = m.namespace_imports().find(ns);
          if (imp == m.namespace_imports().end()) continue;
          if (namespace_private_let(ctx, imp->second, member))
            notes[imp->second].emplace_back(std::string(member), self_default_hidden_key(imp->second, member));
        }
      }
    }
    for (auto& [path, list] : notes) {
      std::vector<SelfDefault>& exports = ctx.modules.at(path).self_default_exports;
      exports.insert(exports.end(), list.begin(), list.end());
      std::sort(exports.begin(), exports.end());
      exports.erase(std::unique(exports.begin(), exports.end()), exports.end());
    }
    // 9. Entered under the module's name.
    ctx.modules.insert_or_assign(name, std::move(m));
  }
  give_shared_names_identities(ctx);
  ctx.method_names = std::move(method_names);
  return ctx;
}

}  // namespace quarn::emit
