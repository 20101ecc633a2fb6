// Module name tables: binding and exporting module-level names, and the
// pattern and type walks the name checks share.
#include "quarn_resolve/module_table.h"

#include <algorithm>
#include <unordered_set>

#include "quarn_diag/str_cat.h"
#include "quarn_resolve/codes.h"
#include "quarn_syntax/ast_queries.h"

namespace quarn::resolve {

using syntax::PatternKind;
using syntax::StmtKind;
using syntax::TypeKind;

// Builds the table of names a module binds at its top level and of those it exports, and holds
// helpers that read names out of patterns, types and module paths. `build_table` runs a
// `TableBuilder` over the items in source order; each is unwrapped from its `export`, its exports
// are recorded and its names bound, with refusals reported as diagnostics. Functions, types,
// values and imports share one index, so any two with the same name collide and the first stays.
// `finish` must follow the last export, because it sorts the exports and renumbers their index.
const ModuleTable::Entry* ModuleTable::bind(std::string_view name, Binding binding, diag::Span span) {
  auto [index, inserted] = index_.try_emplace(name, static_cast<uint32_t>(entries_.size()));
  // A non-null result is the earlier entry that keeps the name; null means the name was new. Use
  // the pointer before the next `bind`, which may grow the list and move its entries.
  if (!inserted) return &entries_[*index];
  entries_.push_back(Entry{name, std::move(binding), span});
  return nullptr;
}

void ModuleTable::reserve(size_t names) {
  entries_.reserve(names);
  index_.reserve(names);
}

// A repeated name keeps its one slot and takes the latest kind, unlike `bind`, where the first
// binding stays.
void ModuleTable::set_export(std::string_view name, ExportKind kind) {
  auto [at, inserted] = export_index_.try_emplace(name, static_cast<uint32_t>(exports_.size()));
  if (inserted)
    exports_.push_back(Export{name, kind});
  else
    exports_[*at].kind = kind;
}

void ModuleTable::finish() {
  std::sort(exports_.begin(), exports_.end(), [](const Export& a, const Export& b) { return a.name < b.name; });
  // Sorting moved the entries, so the stored positions are rewritten. After exporting `b` then `a`
  // the index says b = 0 and a = 1, but the sorted list is a, b; without this pass `export_kind`
  // would answer for `a` with the kind of `b`.
  for (uint32_t i = 0; i < exports_.size(); ++i) *export_index_.find(exports_[i].name) = i;
  export_names_.clear();
  export_names_.reserve(exports_.size());
  for (const Export& e : exports_) export_names_.push_back(e.name);
}

const ModuleTable::Entry* ModuleTable::find(std::string_view name) const {
  const uint32_t* index = index_.find(name);
  return index ? &entries_[*index] : nullptr;
}

const ModuleTable::Entry* ModuleTable::find(std::string_view name, uint64_t hash) const {
  const uint32_t* index = index_.find(name, hash);
  return index ? &entries_[*index] : nullptr;
}

std::optional<ExportKind> ModuleTable::export_kind(std::string_view name) const {
  const uint32_t* at = export_index_.find(name);
  if (!at) return std::nullopt;
  return exports_[*at].kind;
}

// Judges the first binding of the name, but exports are tracked by name alone: a private `let x`
// followed by a refused `export function x` counts as exported, so the answer is false.
bool ModuleTable::has_private_immutable_runtime_let(std::string_view name) const {
  const Entry* entry = find(name);
  return entry && entry->binding.kind == Binding::Kind::Let && !entry->binding.mutable_ && !export_kind(name);
}

std::string_view text(std::string_view source, diag::Span span) {
  // Rejecting `lo > hi` keeps the subtraction below from wrapping. A bad span reads as empty text:
  // with 5 bytes of source, 4..5 gives the last byte and 4..6 gives nothing.
  if (span.lo > span.hi || span.hi > source.size()) return {};
  return source.substr(span.lo, span.hi - span.lo);
}

// Appends the spans of the names the pattern binds. If `nodes` is given, each span's node is
// appended in the same step, so two lists that start at equal length stay parallel.
void collect_pattern(const syntax::Pattern& pattern, std::string_view source, std::vector<diag::Span>& out,
                     std::vector<syntax::NodeId>* nodes) {
  auto add = [&](diag::Span name, syntax::NodeId node) {
    out.push_back(name);
    if (nodes) nodes->push_back(node);
  };
  syntax::pattern_bindings(
      pattern,
      syntax::Overloaded{[&](const syntax::Ident& name, syntax::NodeId node) { add(name.span, node); },
                         // Every alternative binds the same names; each counts once, where it
                         // first appears.
                         [&](const PatternKind::Or& alternatives) {
                           std::unordered_set<std::string_view> earlier;
                           std::vector<diag::Span> names;
                           std::vector<syntax::NodeId> named;
                           for (const syntax::Pattern& alternative : alternatives.value) {
                             names.clear();
                             named.clear();
                             collect_pattern(alternative, source, names, nodes ? &named : nullptr);
                             for (size_t i = 0; i < names.size(); ++i)
                               if (!earlier.contains(text(source, names[i])))
                                 add(names[i], nodes ? named[i] : syntax::kNoNode);
                             // Names are marked only after the whole alternative is done, so an
                             // alternative that binds `a` twice passes both on and the second is
                             // refused when bound, while `a` in a later alternative is dropped.
                             for (diag::Span s : names) earlier.insert(text(source, s));
                           }
                         }});
}

// Visits the type itself before the types nested in it, and goes on below a named type, so named
// types inside it are reached too.
void named_types(const syntax::Type& type, const std::function<void(const TypeKind::Named&)>& visit) {
  if (const auto* named = type.kind.get_if<TypeKind::Named>()) visit(*named);
  syntax::for_each_nearest<syntax::Type>(type, [&visit](const syntax::Type& inner) { named_types(inner, visit); });
}

// Removes one `export` wrapper if there is one. The result refers into `item`, so it is valid only
// as long as the tree is.
const syntax::Stmt& declaration_of(const syntax::Stmt& item, bool* exported) {
  const auto* wrapper = item.kind.get_if<StmtKind::Export>();
  if (exported) *exported = wrapper != nullptr;
  return wrapper ? *wrapper->value : item;
}

std::string dotted_path(const syntax::ModulePath& path, std::string_view source) {
  std::string out;
  for (const syntax::Ident& segment : path.segments) {
    if (!out.empty()) out.push_back('.');
    out.append(text(source, segment.span));
  }
  return out;
}

namespace {

class TableBuilder {
 public:
  TableBuilder(std::string_view source, diag::Diagnostics& diagnostics, const syntax::ImportRenames& renames)
      : source_(source), diagnostics_(diagnostics), renames_(renames) {}

  // Good for one call per builder, since the finished table is moved out.
  ModuleTable build(const syntax::Program& program) {
    // Most items bind one name each.
    table_.reserve(program.items.size());
    for (const syntax::Stmt& item : program.items) add_item(item);
    table_.finish();
    return std::move(table_);
  }

 private:
  void bind(diag::Span span, Binding binding) {
    const std::string_view name = text(source_, span);
    if (const ModuleTable::Entry* first = table_.bind(name, std::move(binding), span))
      diagnostics_.push_back(diag::Diagnostic::error(
          codes::DUPLICATE_BINDING,
          diag::str_cat({diag::backquoted(name), " is already bound at this module's top level (first binding at byte ",
                         std::to_string(first->span.lo), ")"}),
          diag::Label{span, ""}));
  }

  // The exports entry comes before the binding is attempted, so a refused
  // duplicate still leaves its export behind.
  void declare(diag::Span span, Binding binding, bool exported, ExportKind kind) {
    if (exported) table_.set_export(text(source_, span), kind);
    bind(span, std::move(binding));
  }

  static Binding nominal_binding(const char* what, bool exported) {
    Binding b = Binding::type(Binding::Kind::Nominal, exported);
    b.nominal = what;
    return b;
  }

  void add_item(const syntax::Stmt& item) {
    bool exported = false;
    const StmtKind& kind = declaration_of(item, &exported).kind;
    switch (kind.tag()) {
      case StmtKind::Tag::Import:
        // The `export` flag is not passed on: an import adds no entry to the exports.
        add_import(kind.get<StmtKind::Import>().value);
        return;
      case StmtKind::Tag::Function:
        declare(kind.get<StmtKind::Function>().value.name.span, Binding::of(Binding::Kind::Function), exported,
                ExportKind::Function);
        return;
      case StmtKind::Tag::TypeAlias:
        declare(kind.get<StmtKind::TypeAlias>().value.name.span, Binding::type(Binding::Kind::TypeAlias, exported),
                exported, ExportKind::Type);
        return;
      case StmtKind::Tag::Enum:
        declare(kind.get<StmtKind::Enum>().value.name.span, nominal_binding("an enum", exported), exported,
                ExportKind::Type);
        return;
      case StmtKind::Tag::Record:
        declare(kind.get<StmtKind::Record>().value.name.span, nominal_binding("a record", exported), exported,
                ExportKind::Type);
        return;
      case StmtKind::Tag::Newtype:
        declare(kind.get<StmtKind::Newtype>().value.name.span, nominal_binding("a newtype", exported),
                exported, ExportKind::Type);
        return;
      case StmtKind::Tag::Let: {
        const auto& let = kind.get<StmtKind::Let>();
        names_.clear();
        collect_pattern(let.pattern, source_, names_);
        for (diag::Span span : names_) {
          Binding binding = Binding::let(let.mutable_);
          // Each name of the pattern gets its own error. It is still bound, so lookups find it,
          // but it goes straight to `bind` and leaves no export entry.
          if (exported && let.mutable_) {
            diagnostics_.push_back(
                diag::Diagnostic::error(codes::EXPORTED_MUTABLE,
                                        "`export let mut` is a static error: exported bindings are immutable views",
                                        diag::Label{span, ""}));
            bind(span, std::move(binding));
          } else {
            declare(span, std::move(binding), exported, ExportKind::Let);
          }
        }
        return;
      }
      case StmtKind::Tag::Const:
        declare(kind.get<StmtKind::Const>().name.span, Binding::of(Binding::Kind::Const), exported, ExportKind::Const);
        return;
      default:
        return;  // impl, protocol and statements bind nothing at module level
    }
  }

  void add_import(const syntax::ImportItem& import) {
    std::string path(syntax::imported_module(renames_, dotted_path(import.path, source_)));
    // Without an alias the name bound is the last segment: `a.b` binds `b`. The binding itself
    // keeps the whole path, with renames applied.
    if (const auto* ns = import.kind.get_if<syntax::ImportKind::Namespace>()) {
      diag::Span at;
      if (ns->alias)
        at = ns->alias->span;
      else if (!import.path.segments.empty())
        at = import.path.segments.back().span;
      else
        return;  // no path: the parser reported it
      bind(at, Binding::import(Binding::Kind::Namespace, std::move(path)));
      return;
    }
    for (const syntax::ImportSpec& spec : import.kind.get<syntax::ImportKind::Selected>().specs) {
      // The local name is the alias if there is one, while the binding records the name as the
      // imported module spells it. `path` is not moved from here, because the next spec needs it
      // again.
      bind(spec.alias ? spec.alias->span : spec.name.span,
           Binding::import(Binding::Kind::Imported, path, std::string(text(source_, spec.name.span))));
    }
  }

  std::string_view source_;
  diag::Diagnostics& diagnostics_;
  const syntax::ImportRenames& renames_;
  ModuleTable table_;
  std::vector<diag::Span> names_;  // scratch for a `let`'s bound names
};

}  // namespace

ModuleTable build_table(const syntax::Program& program, std::string_view source, diag::Diagnostics& diagnostics,
                        const syntax::ImportRenames& renames) {
  return TableBuilder(source, diagnostics, renames).build(program);
}

}  // namespace quarn::resolve
