// What the emitter knows of a unit's declared types before it writes a line:
// per module its enums, records and newtypes with their method identities,
// its type aliases and the names that must never be expanded through them,
// the declarations decode schemas read, what it exports, its namespace
// imports and where record-field defaults run. Built once per unit and never
// changed afterwards; each module reads it through its view (`Aliases`),
// whose copies for nested bodies share every table.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quarn_hir/lowered.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit {

using NameSetT = std::set<std::string, std::less<>>;
template <class V>
using NameMap = std::map<std::string, V, std::less<>>;
// For tables only ever asked whether they hold a name, never walked in
// order: a module's top-level names, one per line of a long module.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using NameHashSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;
template <class V>
using NameHashMap = std::unordered_map<std::string, V, NameHash, std::equal_to<>>;

// The name an identity begins with: the module's, or `__entry__` for the
// entry module (whose name in the type context is empty).
std::string identity_prefix(std::string_view module);

struct EnumDef {
  std::string name;
  std::optional<std::string> method_identity;
  struct Variant {
    uint32_t arity = 0;
    uint32_t index = 0;
  };
  // `Ok`, `Err`, `None` and `Some` are left out, though they keep their index.
  NameMap<Variant> variants;
};

struct RecordField {
  std::string name;
  bool has_default = false;
  const syntax::RecordFieldDecl* decl = nullptr;
};

struct RecordDef {
  std::string name;
  std::string module;  // empty for the entry module
  std::vector<RecordField> fields;
  std::optional<std::string> method_identity;
};

struct NewtypeDef {
  std::string name;
  std::optional<std::string> method_identity;
};

// A record field whose default runs as code, through a top cell.
struct RecordDefaultThunk {
  std::string field;
  std::string cell;   // "__quarn_record_default_{module}_{record}_{field}", mangled parts
  std::string key;    // "__quarn_record_default::{module}::{record}::{field}"
  std::string label;  // "{record}.{field} default"
  diag::Span span;
};

// A module's type aliases: plain ones, generic ones, and the names no
// consumer may expand through either table.
struct AliasTables {
  NameMap<const syntax::Type*> aliases;
  NameMap<const syntax::TypeAlias*> generic_aliases;
  NameSetT poisoned;
};

// The declarations decode schemas consult, by declared name.
struct SchemaDecls {
  NameMap<const syntax::TypeAlias*> aliases;
  NameMap<const syntax::RecordDecl*> records;
  NameMap<const syntax::EnumDecl*> enums;
  NameMap<const syntax::NewtypeDecl*> newtypes;
};

using SelfDefault = std::pair<std::string, std::string>;  // (let name, top cell or hidden key)

// How often a module's top level binds each name, the names kept as views
// of the module's own text (which outlives the type context), each once in
// an open table: a long module binds a name per line, and a table of owned
// strings paid an allocation and a byte-wise hash for each. A name may also
// be marked, and asked whether it is (an immutable `let` bound once).
class NameCounts {
 public:
  void reserve(size_t names);
  void add(std::string_view name);
  // One binding of `name` fewer; none below zero.
  void take(std::string_view name);
  uint32_t count(std::string_view name) const;
  bool contains(std::string_view name) const { return count(name) > 0; }
  void mark(std::string_view name);
  bool marked(std::string_view name) const;

 private:
  struct Slot {
    std::string_view name;
    uint32_t count = 0;
    bool used = false;
    bool marked = false;
  };
  static uint64_t hash(std::string_view name);
  // The slot holding `name`, or the free one where it would go.
  size_t slot_of(std::string_view name) const;
  Slot& slot_for(std::string_view name);
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

struct ModuleTypeCtx {
  std::shared_ptr<const AliasTables> alias_tables;
  NameMap<EnumDef> enums;
  NameMap<RecordDef> records;
  NameMap<NewtypeDef> newtypes;
  std::shared_ptr<const SchemaDecls> schema;
  NameSetT exported_types;
  NameMap<EnumDef> exported_enums;
  NameMap<RecordDef> exported_records;
  NameMap<NewtypeDef> exported_newtypes;
  NameMap<NameSetT> exported_methods;
  // Binding name -> module path of each namespace import whose name the
  // top level binds once. Gathered at the first question: only typed
  // bindings, written types and record defaults ask, and counting a
  // module's top-level names for its imports was a walk of every module.
  const NameMap<std::string>& namespace_imports() const;
  NameSetT exported_values;
  // Every name the top level binds, with how often it does; marked: the
  // immutable `let`s of a name bound once. Counted at the first question:
  // only record defaults and the defaults of importers ask, and counting
  // every name of every module was most of building the context.
  const NameCounts& top_names() const;
  bool unique_let(std::string_view name) const { return top_names().marked(name); }
  // How often the top level binds `name`, without counting the other names
  // when the table is not made yet.
  uint32_t top_count(std::string_view name) const;
  NameMap<std::vector<SelfDefault>> self_defaults;
  NameMap<std::vector<RecordDefaultThunk>> record_default_thunks;
  std::vector<SelfDefault> self_default_exports;
  const hir::emission::LoweredText* text = nullptr;
  const syntax::Program* program = nullptr;
  const syntax::ImportRenames* import_renames = nullptr;  // the module's
  mutable std::optional<NameCounts> top_names_;
  mutable std::optional<NameMap<std::string>> namespace_imports_;
  mutable uint32_t single_counts_ = 0;
};

struct TypeCtx {
  // Keyed by the module's name; the entry module's is empty.
  NameMap<ModuleTypeCtx> modules;
  // Gathered on the same walk of every module's top level, the one made
  // before emission: a second walk of a large unit's trees was a second
  // pass of cache misses over all of them.
  // Whether an impl of any module declares methods (the unit's receiver-
  // method registry is real then).
  bool declares_methods = false;
  // The names of the methods of every inherent impl of the unit, exported
  // or not: a receiver call dispatches on the identity its value carries at
  // run time, and a value of any module's type may reach any module.
  std::shared_ptr<const NameSetT> method_names = std::make_shared<const NameSetT>();
  // The first export, in unit order, of a module other than the entry whose
  // shape names neither a value nor a type: refused before any module is
  // initialised.
  const syntax::Stmt* unexportable = nullptr;
};

// Whether `member` is a binding module `path` keeps to itself that a
// record-field default of an importer may still read through a namespace
// (an immutable `let` of a name bound once, not exported): the module's
// export record carries it under its hidden key.
bool namespace_private_let(const TypeCtx& ctx, std::string_view path, std::string_view member);

// Whether an `export` of the value declaration `decl` names it: a function,
// a constant, or a `let` of one name (typed or not); not a wildcard, a
// destructuring or a statement that declares no value. The kinds alone
// decide, so the walk that asks reads no name.
bool exports_a_value(const syntax::Stmt& decl);

// The name the type context keys `module` by.
std::string type_ctx_name(const hir::LoweredModule& module);

TypeCtx build_type_ctx(const std::vector<hir::LoweredModule>& modules);

// Whether the module's source may spell `word`: false only when its text is
// at hand and holds no such bytes. A construct whose syntax needs a keyword
// or token cannot occur in a module that never spells it, so a walk of the
// whole tree looking for one is skipped there.
bool source_may_spell(const hir::emission::LoweredText& text, std::string_view word);

// ---- The declaration walkers (top-level statements; `export` looked through).
// `inherent`, when given, names the types the module's inherent impls are
// for (a caller collecting several kinds gathers them once).
NameMap<EnumDef> collect_enum_defs(const syntax::Program& program, const hir::emission::LoweredText& text,
                                   std::string_view module, const NameSetT* inherent = nullptr);
NameMap<RecordDef> collect_record_defs(const syntax::Program& program, const hir::emission::LoweredText& text,
                                       std::string_view module, const NameSetT* inherent = nullptr);
NameMap<NewtypeDef> collect_newtype_defs(const syntax::Program& program, const hir::emission::LoweredText& text,
                                         std::string_view module, const NameSetT* inherent = nullptr);
SchemaDecls collect_schema_decls(const syntax::Program& program, const hir::emission::LoweredText& text);
// Every name bound at top level by the statements from `from` on, in order,
// repetitions kept.
std::vector<std::string> module_top_bound_names(const syntax::Program& program,
                                                const hir::emission::LoweredText& text, size_t from = 0);
// Appends the names `pattern` binds, depth first; an or-pattern's names once,
// in first-seen order.
void pattern_binds(const syntax::Pattern& pattern, const hir::emission::LoweredText& text,
                   std::vector<std::string>& out);
AliasTables collect_table_poison(const syntax::Program& program, const hir::emission::LoweredText& text);

// ---- Impl methods: per key (`User`, `Show<User>`) its methods in source order.
struct MethodDef {
  const syntax::FunctionDecl* decl = nullptr;
  bool exported = false;
};
NameMap<std::vector<MethodDef>> collect_method_defs(const syntax::Program& program,
                                                    const hir::emission::LoweredText& text);
// "M::P<T>" for a key "P<T>", else "M::key"; M is `__entry__` for the entry.
std::string emitted_method_registry_identity(std::string_view module, std::string_view key);

// ---- Views' tables by name.

// An open table over the names of one ordered table, each to its entry. A
// view's tables are asked by name on every construction, variant call and
// typed pattern, and a search of an ordered map of a thousand declarations
// compared a dozen strings. The table it was built over is held and
// recorded, so a view whose tables were replaced searches those instead (and
// no other table can take the held one's address).
template <class Table>
class NamedEntries {
 public:
  using Entry = typename Table::value_type;

  NamedEntries() = default;
  explicit NamedEntries(std::shared_ptr<const Table> held) : held_(std::move(held)) {
    const Table& table = *held_;
    // Half full at most, so a probe stays short.
    size_t size = 8;
    while (size < 2 * table.size()) size *= 2;
    slots_.resize(size);
    for (const Entry& entry : table) {
      const std::string_view name = key_of(entry);
      size_t at = hash(name) & (size - 1);
      while (slots_[at].entry) at = (at + 1) & (size - 1);
      slots_[at] = Slot{name, &entry};
    }
  }

  const Table* source() const { return held_.get(); }

  const Entry* find(std::string_view name) const {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash(name) & mask;; at = (at + 1) & mask) {
      const Slot& s = slots_[at];
      if (!s.entry) return nullptr;
      if (s.name == name) return s.entry;
    }
  }

 private:
  struct Slot {
    std::string_view name;
    const Entry* entry = nullptr;
  };
  static size_t hash(std::string_view name) { return std::hash<std::string_view>{}(name); }
  static std::string_view key_of(const std::string& name) { return name; }
  template <class V>
  static std::string_view key_of(const std::pair<const std::string, V>& entry) {
    return entry.first;
  }
  std::vector<Slot> slots_;
  std::shared_ptr<const Table> held_;
};

struct ViewIndex {
  NamedEntries<NameMap<EnumDef>> enums;
  NamedEntries<NameMap<RecordDef>> records;
  NamedEntries<NameMap<NewtypeDef>> newtypes;
  NamedEntries<NameSetT> method_names;
};

// ---- A module's view of the type context.
struct Aliases {
  std::shared_ptr<const AliasTables> alias_tables;
  std::vector<std::string> type_params;
  const TypeCtx* type_ctx = nullptr;
  std::string module_name;  // as the type context keys it
  std::shared_ptr<const NameMap<EnumDef>> enums;
  std::shared_ptr<const NameMap<RecordDef>> records;
  std::shared_ptr<const NameMap<NewtypeDef>> newtypes;
  std::shared_ptr<const NameMap<std::vector<MethodDef>>> method_defs;
  std::shared_ptr<const NameSetT> method_names;
  std::shared_ptr<const NameSetT> protocol_names;
  std::shared_ptr<const SchemaDecls> schema;
  struct Origins {
    NameMap<std::string> records, enums, newtypes;
  };
  std::shared_ptr<const Origins> origins;
  bool body_flag = false;
  // The tables above by name, shared by the copies made for nested bodies.
  std::shared_ptr<const ViewIndex> index;

  // The entries named `name` in the tables above, or null.
  const EnumDef* find_enum(std::string_view name) const;
  const RecordDef* find_record(std::string_view name) const;
  const NewtypeDef* find_newtype(std::string_view name) const;
  bool has_method_name(std::string_view name) const;

  static Aliases collect(const syntax::Program& program, const hir::emission::LoweredText& text,
                         const TypeCtx& type_ctx, std::string module_name);
  // A nested body's view: every table shared (the alias tables too; nothing
  // writes them once collected, so no body pays for a copy).
  Aliases with_body(std::vector<std::string> type_params, bool flag) const;
  // The view in which a type declared in module `def` is read.
  Aliases with_def_module(const ModuleTypeCtx& def) const;
  const ModuleTypeCtx* module_ctx() const;

 private:
  // The entry `module_ctx` found last, and in which context: asked for once
  // per top-level `let`, and a search of a large unit's map of names cost
  // several string comparisons each time. Kept only while the view still
  // names that module of that context (a copy may be pointed elsewhere).
  mutable const TypeCtx* found_in_ = nullptr;
  mutable const std::pair<const std::string, ModuleTypeCtx>* found_ = nullptr;
};

// A written type with the type parameters `params` replaced by `args`, or
// nothing when the lists differ in length or a parameter is written with
// type arguments of its own. One structural rewrite: other aliases are not
// looked into, so it cannot loop.
std::optional<syntax::Type> substitute_alias_type_args(const syntax::Type& ty, std::span<const std::string> params,
                                                       std::span<const syntax::Type> args,
                                                       const hir::emission::LoweredText& text);
// Whether a named type anywhere in `ty` is one of `params`.
bool type_mentions_params(const syntax::Type& ty, std::span<const std::string> params,
                          const hir::emission::LoweredText& text);

// The enums that declare `variant`, each as a Rust string literal, sorted,
// each once: the view's own and those of its namespace-imported modules.
std::vector<std::string> enums_declaring_variant(const Aliases& view, std::string_view variant);

// ---- Record-field defaults.
bool imported_nominal_record_default_is_self_contained(const syntax::Expr& e);
bool record_default_requires_execution_thunk(const syntax::Expr& e);
// The texts a module's record defaults need: the seed cells, and the hidden
// entries of its export record.
std::string self_runtime_default_seed_lines(const ModuleTypeCtx& m);
std::vector<std::string> hidden_self_runtime_default_fields(const ModuleTypeCtx& m, std::string_view module,
                                                            const std::vector<std::string_view>& exported);
std::vector<std::string> hidden_record_default_thunk_fields(const ModuleTypeCtx& m);
// U+0000 and "quarn.self-default.{module}.{name}".
std::string self_default_hidden_key(std::string_view module, std::string_view name);

}  // namespace quarn::emit
