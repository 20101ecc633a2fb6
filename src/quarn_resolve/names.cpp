// The name check: tables for the whole unit first, then per module its
// module-level records and checks and the scoped walk.
#include "quarn_resolve/names.h"

#include <algorithm>
#include <string>
#include <vector>

#include "quarn_diag/suggest.h"
#include "quarn_diag/str_cat.h"
#include "quarn_resolve/codes.h"
#include "quarn_resolve/module_table.h"
#include "quarn_resolve/scope_walk.h"

namespace quarn::resolve::names {

namespace {

using syntax::StmtKind;


// Turns the tables of a unit into name facts and diagnostics. `check` builds the table of every
// module before it checks the first, because imports and exported types are judged against other
// modules' tables. It then runs one ModuleCheck per module, in module order, and all of them
// append to the same facts, so record numbers run on from one module to the next. Within a module,
// top-level declarations are recorded first, and the scope walk comes last because it takes their
// record numbers as input.
class ModuleCheck {
 public:
  ModuleCheck(const ResolvedModule& module, std::string_view source, const UnitTables& unit,
              diag::Diagnostics& diagnostics, NameResolutionFacts& facts)
      : module_(module),
        source_(source),
        unit_(unit),
        table_(unit.table(module.name)),
        diagnostics_(diagnostics),
        facts_(facts) {}

  // Moves the list out, so call it once and only after `run`, which fills it.
  std::vector<uint32_t> take_entry_declarations() { return std::move(entry_declarations_); }

  void run(std::vector<NodeBinding>& bindings, std::vector<uint32_t>& functions) {
    // Every module pushes a scope numbered 0, the number `record_bindings` writes into its
    // declarations. The number alone therefore does not tell two modules apart; the file stored
    // beside it is needed as well.
    facts_.scopes.push_back(ResolvedScopeFact{0, std::nullopt, module_.file, module_.program->span, ScopeKind::Module});
    // Must precede `walk_module`, which is handed `entry_declarations_` and `first_entry_record_`;
    // both are set here.
    record_bindings();
    record_exports();
    record_protocols();
    check_imports();
    check_exported_surfaces();
    walk_module(WalkedModule{module_.name, module_.file, source_, *module_.program, entry_declarations_,
                             first_entry_record_},
                unit_, diagnostics_, facts_, bindings, functions);
  }

 private:
  // Appends one declaration record per table entry in source order, while `entry_declarations_`
  // stays indexed by binding order. For example, if `a` at offset 10 was bound before `b` at
  // offset 4 and 7 records already exist, `b` becomes record 7 and `a` record 8, and
  // `entry_declarations_` holds {8, 7}.
  void record_bindings() {
    std::vector<const ModuleTable::Entry*> entries;
    entries.reserve(table_.bindings().size());
    for (const ModuleTable::Entry& entry : table_.bindings()) entries.push_back(&entry);
    // The name settles ties between equal spans. A table holds each name once, so no two entries
    // compare equal and the unstable `std::sort` still gives one fixed order.
    auto before = [](const ModuleTable::Entry* a, const ModuleTable::Entry* b) {
      if (a->span.lo != b->span.lo) return a->span.lo < b->span.lo;
      if (a->span.hi != b->span.hi) return a->span.hi < b->span.hi;
      return a->name < b->name;
    };
    // Items bind in source order, so the list is nearly always sorted already.
    if (!std::is_sorted(entries.begin(), entries.end(), before)) std::sort(entries.begin(), entries.end(), before);
    entry_declarations_.assign(entries.size(), kNoFact);
    // Read before the loop appends anything, so it is the number of the first entry's record.
    first_entry_record_ = static_cast<uint32_t>(facts_.declarations.size());
    for (const ModuleTable::Entry* entry : entries) {
      // The pointers lead into the table's own contiguous vector, so the subtraction gives the
      // entry's binding position even after sorting. The value is the list's size before the
      // append below, which is the index the new record will get.
      entry_declarations_[static_cast<size_t>(entry - table_.bindings().data())] =
          static_cast<uint32_t>(facts_.declarations.size());
      ResolvedDeclarationFact& fact = facts_.declarations.emplace_back();
      fact.name = entry->name;
      fact.file = module_.file;
      fact.scope = 0;
      fact.span = entry->span;
      // Asks the export list and not `binding.exported`, which is set only for type aliases and
      // nominal types and would miss exported functions, lets and constants.
      fact.exported = table_.export_kind(entry->name).has_value();
      const Binding& b = entry->binding;
      switch (b.kind) {
        case Binding::Kind::Namespace:
          fact.kind = DeclarationKind::NamespaceImport;
          fact.name_namespace = NameNamespace::Module;
          fact.target_module = b.module;
          break;
        case Binding::Kind::Imported:
          fact.kind = DeclarationKind::SelectedImport;
          // Needs the target's table, one reason all tables are built first. A name the target
          // does not export yields an empty optional, which never equals `Type`, so it is recorded
          // as a value.
          fact.name_namespace =
              unit_.table(b.module).exports_type(b.selected) ? NameNamespace::Type : NameNamespace::Value;
          fact.target_module = b.module;
          fact.target_name = b.selected;
          break;
        case Binding::Kind::Function:
          fact.kind = DeclarationKind::Function;
          fact.name_namespace = NameNamespace::Value;
          break;
        case Binding::Kind::TypeAlias:
          fact.kind = DeclarationKind::TypeAlias;
          fact.name_namespace = NameNamespace::Type;
          break;
        case Binding::Kind::Nominal:
          fact.kind = DeclarationKind::NominalType;
          fact.name_namespace = NameNamespace::Type;
          break;
        case Binding::Kind::Let:
          fact.kind = DeclarationKind::Let;
          fact.name_namespace = NameNamespace::Value;
          break;
        case Binding::Kind::Const:
          fact.kind = DeclarationKind::Const;
          fact.name_namespace = NameNamespace::Value;
          break;
      }
    }
  }

  void record_exports() {
    for (const ModuleTable::Export& e : table_.exports()) {
      const ModuleTable::Entry* binding = table_.find(e.name);
      if (!binding) continue;  // every export is bound; defensive only
      // An export carries no position of its own, so the record takes the span of the declaring
      // identifier. Lets, functions and constants all fall under `Value`.
      facts_.exports.push_back(ResolvedExportFact{FactText(e.name), module_.file, binding->span,
                                                  e.kind == ExportKind::Type ? NameNamespace::Type
                                                                             : NameNamespace::Value});
    }
  }

  // Protocols live outside the module table but are declarations all the same.
  void record_protocols() {
    for (const syntax::Stmt& item : module_.program->items) {
      // `declaration_of` looks through an `export` wrapper, so exported and private protocols are
      // both recorded.
      const auto* protocol = declaration_of(item).kind.get_if<StmtKind::Protocol>();
      if (!protocol) continue;
      ResolvedDeclarationFact fact;
      fact.name = text(source_, protocol->value.name.span);
      fact.file = module_.file;
      fact.span = protocol->value.name.span;
      fact.name_namespace = NameNamespace::Type;
      fact.kind = DeclarationKind::Protocol;
      // Appended after all entry records, which keeps those one unbroken run starting at
      // `first_entry_record_`.
      facts_.declarations.push_back(std::move(fact));
    }
  }

  void check_imports() {
    for (const syntax::Stmt& item : module_.program->items) {
      const auto* import = item.kind.get_if<StmtKind::Import>();
      if (!import) continue;
      const syntax::ImportItem& it = import->value;
      const std::string path = dotted_path(it.path, source_);
      // The lookup uses the renamed module, while the messages below quote the path as the source
      // spells it.
      auto found = unit_.tables.find(syntax::imported_module(module_.import_renames, path));
      // An import with no table in the unit is passed over without a diagnostic here.
      if (found == unit_.tables.end()) continue;
      const ModuleTable& target = found->second;
      if (target.exports().empty()) {
        report(codes::EXPORTS_NOTHING, diag::backquoted(path) + " exports nothing; v5.2 has no side-effect-only imports",
               it.path.span);
        // One report on the path stands for the whole import; going on would add another for each
        // selected name.
        continue;
      }
      const auto* selected = it.kind.get_if<syntax::ImportKind::Selected>();
      // A namespace import names nothing to look up, so a target with at least one export is
      // enough.
      if (!selected) continue;
      for (const syntax::ImportSpec& spec : selected->specs) {
        const std::string_view name = text(source_, spec.name.span);
        if (!target.export_kind(name))
          report(codes::NOT_EXPORTED,
                 diag::backquoted(name) + " is not exported by " + diag::backquoted(path) + diag::did_you_mean(name, target.export_names()),
                 spec.name.span);
      }
    }
  }

  // Every type an importer can see through an exported declaration must be
  // nameable by the importer.
  void check_exported_surfaces() {
    for (const syntax::Stmt& item : module_.program->items) {
      const auto* wrapper = item.kind.get_if<StmtKind::Export>();
      if (!wrapper) continue;
      const StmtKind& kind = wrapper->value->kind;
      switch (kind.tag()) {
        case StmtKind::Tag::Record:
          for (const syntax::RecordFieldDecl& field : kind.get<StmtKind::Record>().value.fields) surface(field.ty);
          break;
        case StmtKind::Tag::Newtype:
          surface(kind.get<StmtKind::Newtype>().value.base);
          break;
        case StmtKind::Tag::Let: {
          // `export let v: T = ...` keeps its annotation in a typed pattern
          // (an exported let binds one name); it is the declared type all
          // the same.
          const auto& let = kind.get<StmtKind::Let>();
          // A let with neither form of annotation has no written type, so nothing is checked for
          // it.
          if (let.ty)
            surface(*let.ty);
          else if (const auto* typed = let.pattern.kind.get_if<syntax::PatternKind::Typed>())
            surface(typed->ty);
          break;
        }
        case StmtKind::Tag::Function: {
          const syntax::FunctionDecl& fn = kind.get<StmtKind::Function>().value;
          for (const syntax::Param& param : fn.params) surface(param.ty);
          if (fn.return_type) surface(*fn.return_type);
          break;
        }
        case StmtKind::Tag::TypeAlias:
          surface(kind.get<StmtKind::TypeAlias>().value.ty);
          break;
        case StmtKind::Tag::Enum:
          for (const syntax::EnumVariant& variant : kind.get<StmtKind::Enum>().value.variants)
            if (variant.payload)
              for (const syntax::Type& t : *variant.payload) surface(t);
          break;
        default:
          break;  // constants, protocols and impls have no surface to check
      }
    }
  }

  // Reports each private type named anywhere in `type`, including inside type arguments, at the
  // place it is named. A private record used in two parameters thus gives two diagnostics. Names
  // without an entry in this module's table are skipped.
  void surface(const syntax::Type& type) {
    named_types(type, [&](const syntax::TypeKind::Named& named) {
      const std::string_view name = text(source_, named.name.span);
      const ModuleTable::Entry* entry = table_.find(name);
      if (!entry || entry->binding.exported) return;
      // Imported names also have `exported` false, so the kind test is what keeps them from being
      // reported as private types.
      if (entry->binding.kind != Binding::Kind::TypeAlias && entry->binding.kind != Binding::Kind::Nominal) return;
      report(codes::PRIVATE_TYPE_EXPORTED,
             diag::backquoted(name) +
                 " is a module-private type and may not appear in an exported public surface; export the type or "
                 "use an inline structural type",
             named.name.span);
    });
  }

  void report(diag::Code code, std::string message, diag::Span span) {
    diagnostics_.push_back(diag::Diagnostic::error(code, std::move(message), diag::Label{span, ""}));
  }

  // The references and the source view are borrowed, so the unit, the module and both output lists
  // must outlive this object; `check` creates a fresh one in each loop iteration.
  const ResolvedModule& module_;
  const std::string_view source_;
  const UnitTables& unit_;
  const ModuleTable& table_;
  diag::Diagnostics& diagnostics_;
  NameResolutionFacts& facts_;
  // Per entry of the table, in binding order: its declaration's record.
  std::vector<uint32_t> entry_declarations_;
  // Where the entries' records start; they follow one another by the start
  // of the declaring name.
  uint32_t first_entry_record_ = 0;
};

}  // namespace

void check(ResolveOutput& output) {
  UnitTables unit;
  unit.module_files.reserve(output.modules.size());
  unit.tables.reserve(output.modules.size());
  // `emplace` leaves an existing key alone, so a repeated name keeps the position of its first
  // module. The comparison with `i` in the last loop relies on this.
  for (size_t i = 0; i < output.modules.size(); ++i)
    unit.module_files.emplace(output.modules[i].name,
                              UnitTables::ModuleAt{output.modules[i].file, static_cast<uint32_t>(i)});
  // One slot per module position. Slots are filled only after a module's own run, so while module
  // 2 is walked, only slots 0 and 1 can hold records.
  unit.entry_declarations.resize(output.modules.size());

  diag::Diagnostics table_diagnostics;
  for (const ResolvedModule& m : output.modules) {
    const std::string_view source = output.source_map.file(m.file).src();
    // Module names are distinct in a resolved unit; a repeat keeps the first.
    if (!unit.tables.contains(m.name))
      unit.tables.emplace(m.name, build_table(*m.program, source, table_diagnostics, m.import_renames));
  }

  diag::Diagnostics module_diagnostics;
  NameResolutionFacts facts;
  // Every declaration and every reference sits on an identifier token of its
  // own, so their count bounds both lists: reserving it spares the large
  // records from being moved again and again as the lists grow. Pages the
  // lists never reach are never touched.
  size_t identifiers = 0;
  for (const ResolvedModule& m : output.modules) identifiers += m.identifiers;
  // The total is reserved for both lists, since the split is not known yet: modules with 120 and
  // 80 identifiers give each list room for 200.
  facts.declarations.reserve(identifiers);
  facts.references.reserve(identifiers);
  for (size_t i = 0; i < output.modules.size(); ++i) {
    ResolvedModule& m = output.modules[i];
    ModuleCheck check(m, output.source_map.file(m.file).src(), unit, module_diagnostics, facts);
    check.run(m.bindings, m.functions);
    // A repeated module name keeps the first module's records, as its table does.
    if (unit.module_files.find(m.name)->second.position == i)
      unit.entry_declarations[i] = check.take_entry_declarations();
  }

  // Replaces earlier facts, whereas the diagnostics below are added behind those already present.
  output.facts = std::move(facts);
  output.diagnostics.reserve(output.diagnostics.size() + table_diagnostics.size() + module_diagnostics.size());
  for (diag::Diagnostic& d : table_diagnostics) output.diagnostics.push_back(std::move(d));
  for (diag::Diagnostic& d : module_diagnostics) output.diagnostics.push_back(std::move(d));
}

}  // namespace quarn::resolve::names
