// The top-level namespace of one module: which names its items bind, what
// each denotes, and which of them the module exports; with the pattern and
// type walks that the name check and the initialisation-order rule share.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quarn_diag/diagnostic.h"
#include "quarn_resolve/name_index.h"
#include "quarn_syntax/ast.h"
#include "quarn_syntax/import_names.h"

namespace quarn::resolve {

// What a module-level name denotes.
struct Binding {
  enum class Kind : uint8_t {
    Namespace,  // import a.b / import a.b as n: `module` is the dotted path
    Imported,   // each name of import a.b { x, y as z }: `module` and `selected`
    Function,
    TypeAlias,  // `exported`
    Nominal,    // enum, record, newtype; `exported`
    Let,        // `mutable_`
    Const,
  };
  Kind kind = Kind::Function;
  bool exported = false;  // TypeAlias, Nominal
  bool mutable_ = false;  // Let
  std::string module;     // Namespace, Imported
  std::string selected;   // Imported: the name as the exporting module spells it
  const char* nominal = nullptr;  // Nominal: "a record", "an enum" or "a newtype"

  static Binding of(Kind kind) {
    Binding b;
    b.kind = kind;
    return b;
  }
  static Binding type(Kind kind, bool exported) {
    Binding b = of(kind);
    b.exported = exported;
    return b;
  }
  static Binding let(bool mutable_) {
    Binding b = of(Kind::Let);
    b.mutable_ = mutable_;
    return b;
  }
  static Binding import(Kind kind, std::string module, std::string selected = {}) {
    Binding b = of(kind);
    b.module = std::move(module);
    b.selected = std::move(selected);
    return b;
  }
};

// The value stored for an exported name; readers only ever ask whether it is
// `Type` (type alias, enum, record, newtype).
enum class ExportKind : uint8_t { Let, Function, Type, Const };

// One module's table. Names are views into the module's source text, which
// the unit's source map owns and keeps alive longer than any table. Lookups
// are by hash; the key-ordered views are built once by `finish`.
class ModuleTable {
 public:
  struct Entry {
    std::string_view name;
    Binding binding;
    diag::Span span;  // the declaring identifier
  };
  struct Export {
    std::string_view name;
    ExportKind kind;
  };

  // The entry already bound under `name`, if any; otherwise binds it.
  const Entry* bind(std::string_view name, Binding binding, diag::Span span);
  // Room for `names` bindings, so that binding never regrows the table.
  void reserve(size_t names);
  // A later export of the same name overwrites the kind.
  void set_export(std::string_view name, ExportKind kind);
  // Orders the exports by the bytes of their names; call once the table is
  // complete and before reading `exports`.
  void finish();

  const Entry* find(std::string_view name) const;
  // The same, with the name's NameIndex hash worked out already.
  const Entry* find(std::string_view name, uint64_t hash) const;
  std::optional<ExportKind> export_kind(std::string_view name) const;
  bool exports_type(std::string_view name) const { return export_kind(name) == ExportKind::Type; }
  // Bound as an immutable `let` and not exported: the one kind of private
  // name a record-field default may read through a namespace.
  bool has_private_immutable_runtime_let(std::string_view name) const;

  // In binding order.
  const std::vector<Entry>& bindings() const { return entries_; }
  // In ascending byte order of the names.
  const std::vector<Export>& exports() const { return exports_; }
  // The exported names in the same order: candidates for a suggestion.
  const std::vector<std::string_view>& export_names() const { return export_names_; }

 private:
  std::vector<Entry> entries_;
  NameIndex index_;
  // Name to position in `exports_`.
  NameIndex export_index_;
  std::vector<Export> exports_;
  std::vector<std::string_view> export_names_;
};

// The bytes of `span` in `source`; empty when the span does not lie in it
// (a tree of another text, never produced by resolution).
std::string_view text(std::string_view source, diag::Span span);

// An import's module path with its segments joined by `.`.
std::string dotted_path(const syntax::ModulePath& path, std::string_view source);

// Appends the span of every name `pattern` binds, in pattern order. An `Or`
// contributes each name once, at its first alternative that binds it. With
// `nodes`, also appends each name's binding or typed pattern (kNoNode for a
// record field's shorthand, which has no pattern of its own).
void collect_pattern(const syntax::Pattern& pattern, std::string_view source, std::vector<diag::Span>& out,
                     std::vector<syntax::NodeId>* nodes = nullptr);

// Calls `visit` on every `Named` type inside `type` (itself included) before
// descending into its arguments.
void named_types(const syntax::Type& type, const std::function<void(const syntax::TypeKind::Named&)>& visit);

// The declaration an item declares: the statement inside one `export`
// wrapper, else the item itself. `exported` tells which.
const syntax::Stmt& declaration_of(const syntax::Stmt& item, bool* exported = nullptr);

// Builds the table of one module from its items, in source order, appending
// QRN3008 (a name bound twice) and QRN3011 (`export let mut`) to `diagnostics`.
// An import binds the module `renames` says its path names.
ModuleTable build_table(const syntax::Program& program, std::string_view source, diag::Diagnostics& diagnostics,
                        const syntax::ImportRenames& renames = {});

}  // namespace quarn::resolve
