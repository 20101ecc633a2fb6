// Units of several modules. Every module but the entry becomes one `let` of
// its export record, in unit order, at the start of both generated bodies:
// its constants, import bindings, function cells and statements run inside
// an async block whose value is the record, and a fault raised there names
// the module and the chain of imports that reached it. Importers read the
// record: a namespace import clones it, a selected import reads one member.
#include "quarn_emit/modules.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "quarn_emit/const_eval.h"
#include "quarn_emit/rust_text.h"
#include "quarn_emit/type_ctx.h"
#include "quarn_syntax/short_name_set.h"

namespace quarn::emit {

using syntax::Expr;
using syntax::ExprKind;
using syntax::Stmt;
using syntax::StmtKind;

namespace {

// The refusal of an export whose shape names nothing.
[[noreturn]] void refuse_export_shape(const Stmt& decl) {
  if (const auto* l = decl.kind.get_if<StmtKind::Let>(); l && !l->pattern.kind.is<syntax::PatternKind::Wildcard>())
    refuse("binding pattern", l->pattern.span);
  refuse("export shape", decl.span);
}

}  // namespace

// A typed binding exports its name, so the module exports what the
// interpreter runs.
std::string_view export_name(const Stmt& decl, const Emitter& e) {
  if (!exports_a_value(decl)) refuse_export_shape(decl);
  if (const auto* f = decl.kind.get_if<StmtKind::Function>()) return e.text(f->value.name.span);
  if (const auto* c = decl.kind.get_if<StmtKind::Const>()) return e.text(c->name.span);
  const syntax::Pattern& p = decl.kind.get<StmtKind::Let>().pattern;
  if (const auto* b = p.kind.get_if<syntax::PatternKind::Binding>()) return e.text(b->value.span);
  return e.text(p.kind.get<syntax::PatternKind::Typed>().name.span);
}

namespace {

// The name of a record, newtype, alias or enum declaration; none for any
// other statement.
const syntax::Ident* type_declaration_name(const Stmt& s) {
  if (const auto* r = s.kind.get_if<StmtKind::Record>()) return &r->value.name;
  if (const auto* n = s.kind.get_if<StmtKind::Newtype>()) return &n->value.name;
  if (const auto* a = s.kind.get_if<StmtKind::TypeAlias>()) return &a->value.name;
  if (const auto* en = s.kind.get_if<StmtKind::Enum>()) return &en->value.name;
  return nullptr;
}

const Stmt& unwrapped(const Stmt& s) {
  return s.kind.is<StmtKind::Export>() ? *s.kind.get<StmtKind::Export>().value : s;
}

}  // namespace

ExportSurface export_surface(const syntax::Program& program, const Emitter& e) {
  ExportSurface surface;
  // Sized at once: a module exports a name per declaration, and the lists
  // grown an export at a time were copied over and over.
  const auto exports = static_cast<size_t>(std::count_if(
      program.items.begin(), program.items.end(), [](const Stmt& s) { return s.kind.is<StmtKind::Export>(); }));
  surface.names.reserve(exports);
  surface.values.reserve(exports);
  for (const Stmt& s : program.items) {
    const auto* ex = s.kind.get_if<StmtKind::Export>();
    if (!ex) continue;
    if (const syntax::Ident* type = type_declaration_name(*ex->value)) {
      surface.names.push_back(e.text(type->span));
      continue;
    }
    const std::string_view name = export_name(*ex->value, e);
    surface.names.push_back(name);
    surface.values.push_back(name);
  }
  return surface;
}

namespace {

constexpr std::string_view kPreludeNames[] = {"Ok",    "Err",   "map",    "Map",    "Set",     "None",
                                              "Some",  "open",  "toInt",  "input",  "print",   "Array",
                                              "filter", "reduce", "toFloat", "toIntRadix", "fromCodePoint"};
constexpr syntax::OrderedNames kPreludeList(kPreludeNames);

// Nearly every function a module declares shares no prelude name's length
// and first byte, and is told apart without a comparison.
constexpr syntax::ShortNameSet kPrelude(kPreludeList.kept());

// One module's `import` statements gathered: per path, the import that
// takes effect (the later of two of one path).
struct Import {
  bool selected = false;
  std::string binding;                                     // a namespace import's name
  std::vector<std::pair<std::string, std::string>> names;  // (exported, local)
  diag::Span span;
};
using ImportPlan = std::map<std::string, Import>;  // by path, in byte order

ImportPlan import_plan(const syntax::Program& program, const Emitter& e) {
  ImportPlan plan;
  for (const Stmt& s : program.items) {
    const auto* im = s.kind.get_if<StmtKind::Import>();
    if (!im) continue;
    const syntax::ImportItem& item = im->value;
    if (item.path.segments.empty()) internal_error("non-empty path");
    std::string key;
    for (const syntax::Ident& seg : item.path.segments) {
      if (!key.empty()) key += '.';
      key += e.text(seg.span);
    }
    key = std::string(syntax::imported_module(e.module().import_renames, key));
    Import entry;
    entry.span = s.span;
    if (const auto* ns = item.kind.get_if<syntax::ImportKind::Namespace>()) {
      entry.binding = std::string(e.text(ns->alias ? ns->alias->span : item.path.segments.back().span));
    } else {
      entry.selected = true;
      for (const syntax::ImportSpec& spec : item.kind.get<syntax::ImportKind::Selected>().specs)
        entry.names.emplace_back(e.text(spec.name.span), e.text(spec.alias ? spec.alias->span : spec.name.span));
    }
    plan.insert_or_assign(std::move(key), std::move(entry));
  }
  return plan;
}

}  // namespace

void refuse_prelude_named_top_functions(std::span<const Stmt* const> decls, const Emitter& e) {
  for (const Stmt* s : decls) {
    const auto* f = unwrapped(*s).kind.get_if<StmtKind::Function>();
    if (!f) continue;
    const std::string_view name = e.text(f->value.name.span);
    if (kPrelude.contains(name)) refuse("top-level function shadows a prelude name", f->value.name.span);
  }
}

namespace {

// The constants a module's selected imports bring, added to its table: the
// modules it imports were emitted before it, and their tables kept. Their
// local names, which the module's own constants may read.
std::vector<std::string> add_imported_constants(const Emitter& e, ConstTable& constants) {
  std::vector<std::string> added;
  const Emitter::ModuleConstants* all = e.unit_constants();
  if (!all) return added;
  for (const auto& [path, import] : import_plan(*e.module().program.tree, e)) {
    auto table = all->find(path);
    if (!import.selected || table == all->end()) continue;
    for (const auto& [name, local] : import.names)
      if (const value::Value* v = table->second.find(name)) {
        constants.add(local, *v);
        added.push_back(local);
      }
  }
  return added;
}

bool reads_any(const Expr& e, const Emitter& emitter, const std::vector<std::string>& names) {
  if (const auto* p = e.kind.get_if<ExprKind::Paren>()) return reads_any(*p->value, emitter, names);
  if (const auto* u = e.kind.get_if<ExprKind::Unary>()) return reads_any(*u->operand, emitter, names);
  if (const auto* b = e.kind.get_if<ExprKind::Binary>())
    return reads_any(*b->lhs, emitter, names) || reads_any(*b->rhs, emitter, names);
  return e.kind.is<ExprKind::Ident>() && std::find(names.begin(), names.end(), emitter.text(e.span)) != names.end();
}

}  // namespace

Rope top_constants(Emitter& e, std::span<const Stmt* const> stmts, Scope& scope, bool entry,
                   std::vector<const Stmt*>& decls, ConstTable& constants) {
  Arena& o = e.out();
  Rope text;
  // Sized at once: a module may declare many constants, and the scope and
  // table of them grown one at a time were rehashed over and over.
  const auto consts = static_cast<size_t>(
      std::count_if(stmts.begin(), stmts.end(), [](const Stmt* s) { return s->kind.is<StmtKind::Const>(); }));
  if (consts == 0) {
    decls.insert(decls.end(), stmts.begin(), stmts.end());
    return text;
  }
  constants.reserve(consts);
  const std::vector<std::string> imported = add_imported_constants(e, constants);
  for (const Stmt* s : stmts) {
    const auto* c = s->kind.get_if<StmtKind::Const>();
    if (!c) {
      decls.push_back(s);
      continue;
    }
    // Bound before its value is read: the value reads the constants' own
    // list, never this one.
    const std::string_view name = e.text(c->name.span);
    if (scope.push_unless_bound(name, Bind::Plain)) refuse("same-scope redeclaration", entry ? c->name.span : s->span);
    // Evaluated now: a failure becomes the fault the program raises when
    // its initialisation gets there. An initialiser that folds has the form
    // of a constant, so only one that does not is walked again for its form.
    value::Expected<value::Value, value::RtError> folded = const_eval(c->value, e, constants);
    if (!folded && !const_initializer_ok(c->value, e, constants.names()))
      refuse("non-constant const initializer", entry ? c->value.span : s->span);
    if (!folded) {
      const value::RtError& err = folded.error();
      o.put(text, "    let ", Mangled{name}, ": Value = return Err(fault(codes::GUARD_TYPE, ", quote(err.message), ", ",
            SpanText(err.span), "));\n");
      constants.add(name, value::Value());
    } else if (!imported.empty() && reads_any(c->value, e, imported)) {
      // An imported constant is not bound yet where the module's own are:
      // its folded value is written instead.
      o.put(text, "    let ", Mangled{name}, " = ", render_value_rust(*folded), ";\n");
      constants.add(name, std::move(*folded));
    } else {
      // Written in output order, the value after the text before it.
      o.put(text, "    let ", Mangled{name}, " = ");
      try {
        o.put(text, e.expr_inner(c->value, constants.names(), false));
      } catch (Stop& stop) {
        if (auto* err = std::get_if<EmitError>(&stop.failure); err && !err->span) err->span = c->value.span;
        throw;
      }
      o.put(text, ";\n");
      constants.add(name, std::move(*folded));
    }
  }
  return text;
}

Rope function_cells(Emitter& e, std::span<const Stmt* const> decls, Scope& scope) {
  Arena& o = e.out();
  Rope cells;
  for (const Stmt* s : decls) {
    const auto* f = s->kind.get_if<StmtKind::Function>();
    if (!f) continue;
    const std::string_view name = e.text(f->value.name.span);
    if (const Binding* held = scope.push_unless_bound(name, Bind::FunctionCell)) {
      if (held->kind == Bind::FunctionCell) refuse("same-scope redeclaration", f->value.name.span);
      continue;
    }
    // One piece of known length: a module declares a cell per function.
    static constexpr std::string_view kHead = "    let ", kTail = " = top_cell_of(&cx);\n";
    char* at = o.write_at_end(cells, kHead.size() + mangled_size(name) + kTail.size());
    at = std::copy(kHead.begin(), kHead.end(), at);
    mangle_into(at, name);
    std::copy(kTail.begin(), kTail.end(), at + mangled_size(name));
  }
  return cells;
}

Rope export_entries(Arena& o, std::span<const std::string_view> names, const Scope& scope) {
  // Written in place: a module exports a name per declaration, and each
  // entry built as strings cost several allocations.
  Rope entries;
  for (const std::string_view name : names) {
    const Binding* b = scope.lookup(name);
    const bool first = entries.empty();
    const bool cell = b && is_top_cell(b->kind);
    if (!quotes_as_is(name)) {
      const std::string_view open = first ? "(" : ", (";
      const std::string_view mid = cell ? ".to_string(), top_cell_value(&" : ".to_string(), ";
      const std::string_view close = cell ? "))" : ".clone())";
      o.put(entries, open, quote(name), mid, Mangled{name}, close);
      continue;
    }
    // A name quoted as it is makes an entry of known length: one piece,
    // its fixed parts copied as literals of known size.
    static constexpr char kOpen[] = ", (\"", kCellMid[] = "\".to_string(), top_cell_value(&",
                          kPlainMid[] = "\".to_string(), ", kCellClose[] = "))", kPlainClose[] = ".clone())";
    auto put = [](char* at, const auto& literal) { return std::copy(literal, literal + sizeof(literal) - 1, at); };
    const size_t fixed = (first ? sizeof(kOpen) - 3 : sizeof(kOpen) - 1) +
                         (cell ? sizeof(kCellMid) + sizeof(kCellClose) : sizeof(kPlainMid) + sizeof(kPlainClose)) - 2;
    char* at = o.write_at_end(entries, fixed + name.size() + mangled_size(name));
    at = first ? std::copy(kOpen + 2, kOpen + sizeof(kOpen) - 1, at) : put(at, kOpen);
    at = std::copy(name.begin(), name.end(), at);
    at = cell ? put(at, kCellMid) : put(at, kPlainMid);
    mangle_into(at, name);
    at += mangled_size(name);
    if (cell) put(at, kCellClose);
    else put(at, kPlainClose);
  }
  return entries;
}

namespace {

// Names a selected import may ask for, sorted at the first question: nearly
// every module exports a name per declaration and few are ever asked for,
// so a hash set of owned strings per module paid an allocation per name
// for nothing. The names are views of the modules' texts.
class SortedNames {
 public:
  void add(std::vector<std::string_view>&& names) {
    if (list_.empty()) list_ = std::move(names);
    else list_.insert(list_.end(), std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
    sorted_ = false;
  }
  bool contains(std::string_view name) const {
    if (!sorted_) {
      std::sort(list_.begin(), list_.end());
      sorted_ = true;
    }
    return std::binary_search(list_.begin(), list_.end(), name);
  }

 private:
  mutable std::vector<std::string_view> list_;
  mutable bool sorted_ = true;
};

struct NameIndex {
  SortedNames names, values;
};

// What importers may ask of the modules before them: export surfaces of
// every module, runtime exports of those already initialised.
struct UnitTables {
  std::unordered_map<std::string, NameIndex> surfaces;
  std::unordered_map<std::string, SortedNames> runtime;
};

// The bindings of one import of path `path`; `check_order` for a module
// other than the entry, which may only select from modules before it.
void import_bindings(const std::string& path, const Import& import, const UnitTables& tables, bool check_order,
                     Arena& o, Rope& text, Scope& scope) {
  const std::string record = canonical_module(path);
  const auto runtime = tables.runtime.find(path);
  if (!import.selected) {
    // A path no module before this one answers (only in a unit that did not
    // resolve) binds nothing: a use of the name is then refused as free
    // rather than emitted as Rust that reads an undefined record.
    if (check_order && runtime == tables.runtime.end()) return;
    o.put(text, "    let ", Mangled{import.binding}, " = ", record, ".clone();\n");
    scope.push(import.binding, Bind::NamespaceImport);
    return;
  }
  if (check_order && runtime == tables.runtime.end())
    refuse("selected import of a module built after the importer", import.span);
  const auto surface = tables.surfaces.find(path);
  for (const auto& [name, local] : import.names) {
    if (surface == tables.surfaces.end() || !surface->second.names.contains(name))
      refuse("selected import of a non-exported name", import.span);
    if (!surface->second.values.contains(name)) continue;  // a type binds nothing
    if (runtime == tables.runtime.end() || !runtime->second.contains(name))
      refuse("selected import of an unavailable runtime export", import.span);
    o.put(text, "    let ", Mangled{local}, " = member_value_required(&", record, ", ", QuotedText{name}, ", ",
          SpanLit{import.span}, ")?;\n");
    scope.push(local, Bind::Plain);
  }
}

// The record an extern module initialises to: one host-answered function
// value per exported function. The runtime's constructor gives the value
// itself, so it is not wrapped again.
Rope extern_module_value(const hir::LoweredModule& module, Emitter& e, std::vector<std::string_view>& exports) {
  Arena& o = e.out();
  Rope entries;
  for (const Stmt& s : module.program.tree->items) {
    const auto* ex = s.kind.get_if<StmtKind::Export>();
    if (!ex) continue;
    const auto* f = ex->value->kind.get_if<StmtKind::Function>();
    if (!f) continue;
    const std::string_view name = e.text(f->value.name.span);
    std::string params;
    for (const syntax::Param& p : f->value.params) {
      if (!params.empty()) params += ", ";
      append_quoted(params, e.text(p.name.span));
    }
    o.append(entries, entries.empty() ? "" : ", ");
    o.append(entries, "(" + quote(name) + ".to_string(), ExternFunction::new(" + quote(module.name) + ", " +
                          quote(name) + ", &[" + params + "], " + span_text(f->value.name.span) + "))");
    exports.emplace_back(name);
  }
  return o.cat("Value::record([", entries, "])");
}

// The lists of a module's top-level statements, kept from one module to
// the next: a unit of many modules otherwise allocated and freed them for
// each module, for a few hundred pointers each time.
struct TopLists {
  std::vector<const Stmt*> stmts, decls;
};

// The block an ordinary module initialises to, ending in its export record;
// `exports` holds its exported values, as its export surface lists them.
Rope ordinary_module_value(const hir::LoweredModule& module, Emitter& e, const UnitTables& tables,
                           std::vector<std::string_view>& exports, TopLists& lists) {
  Arena& o = e.out();
  const syntax::Program& program = *module.program.tree;
  // Exports unwrapped and listed; imports and exported aliases, enums and
  // newtypes leave nothing to run. Every function of the top level is
  // among them, in order, so the prelude's names are looked for there.
  std::vector<const Stmt*>& stmts = lists.stmts;
  stmts.clear();
  stmts.reserve(program.items.size());
  for (const Stmt& s : program.items) {
    if (s.kind.is<StmtKind::Import>()) continue;
    if (const auto* ex = s.kind.get_if<StmtKind::Export>()) {
      const Stmt& decl = *ex->value;
      if (decl.kind.is<StmtKind::TypeAlias>() || decl.kind.is<StmtKind::Enum>() || decl.kind.is<StmtKind::Newtype>())
        continue;
      stmts.push_back(&decl);
      continue;
    }
    stmts.push_back(&s);
  }
  refuse_prelude_named_top_functions(stmts, e);

  // Import bindings, in the plan's order of paths.
  Rope imports;
  Scope scope;
  scope.reserve(program.items.size());
  for (const auto& [path, import] : import_plan(program, e)) import_bindings(path, import, tables, true, o, imports, scope);

  std::vector<const Stmt*>& decls = lists.decls;
  decls.clear();
  decls.reserve(stmts.size());
  ConstTable const_table;
  Rope constants = top_constants(e, stmts, scope, false, decls, const_table);
  // Leaving takes `return` or `?`: a module that spells neither has
  // nothing to look for.
  if (source_may_spell(module.text, "?") || source_may_spell(module.text, "return"))
    for (const Stmt* s : decls)
      if (stmt_has_bare_return(*s, module.text)) refuse("return outside a function", s->span);
  Rope cells = function_cells(e, decls, scope);
  Rope impls = e.impl_prelude(decls, scope);
  e.set_constants(&const_table);
  SeqText seq = e.stmt_seq(decls, nullptr, scope, 0, false, true);
  e.set_constants(nullptr);
  // Kept for the modules after this one, whose records' defaults may read them.
  if (Emitter::ModuleConstants* all = e.unit_constants()) all->insert_or_assign(type_ctx_name(module), std::move(const_table));
  const ModuleTypeCtx* own = e.view().module_ctx();
  const std::string seeds = own ? self_runtime_default_seed_lines(*own) : std::string();
  // After the exports, the hidden fields through which importers' record
  // defaults read this module's lets and default thunks.
  Rope entries = export_entries(o, exports, scope);
  if (own) {
    for (const std::vector<std::string>& hidden :
         {hidden_self_runtime_default_fields(*own, module.name, exports), hidden_record_default_thunk_fields(*own)})
      for (const std::string& field : hidden) {
        o.append(entries, entries.empty() ? "" : ", ");
        o.append(entries, field);
      }
  }
  return o.cat("{ ", constants, imports, seeds, cells, impls, seq.stmts, "Value::record([", entries, "]) }");
}

}  // namespace

UnitPrelude imported_modules_prelude(const hir::LoweredUnit& unit, const hir::LoweredModule& entry, Arena& o,
                                     const Emitter& entry_emitter, const TypeCtx& types) {
  UnitPrelude prelude;
  const ImportPlan entry_plan = import_plan(*entry.program.tree, entry_emitter);
  // An export of any module that names nothing is refused before any
  // module is initialised.
  if (types.unexportable) refuse_export_shape(*types.unexportable);

  // Each module is walked once, at its turn: its export surface, its view
  // of the types and its text, while its tree is still in cache. An
  // importer asks only for the surfaces of modules initialised before it
  // (the entry for all of them, once they are), and read for every module
  // up front, each tree was out of cache again by its turn to be written.
  UnitTables tables;
  const std::vector<std::string> chains = unit.import_chains();
  Rope text;
  // Each module's line names its chain of imports, which in a deep unit is
  // long: the text is put together in one buffer, kept from module to
  // module, and quoted straight into the arena.
  std::string context;
  TopLists lists;
  for (size_t i = 0; i < unit.modules.size(); ++i) {
    const hir::LoweredModule& m = unit.modules[i];
    if (&m == &entry) continue;
    if (!m.program.tree) internal_error("a module has no emission tree");
    Emitter e(m, o);
    e.set_hybrid_plan(entry_emitter.hybrid_plan());
    e.set_record_expressions(entry_emitter.record_expressions());
    e.set_unit_constants(entry_emitter.unit_constants());
    // The module's exported values in its export record's order, as its
    // surface lists them: the names are read from the text once.
    ExportSurface surface = export_surface(*m.program.tree, e);
    std::vector<std::string_view> exports;
    if (!m.is_extern) exports = surface.values;
    NameIndex& index = tables.surfaces[m.name];
    index.names.add(std::move(surface.names));
    index.values.add(std::move(surface.values));
    Rope value;
    try {
      const Aliases view = Aliases::collect(*m.program.tree, m.text, types, type_ctx_name(m));
      e.set_view(&view);
      value = m.is_extern ? extern_module_value(m, e, exports) : ordinary_module_value(m, e, tables, exports, lists);
    } catch (Stop& stop) {
      if (auto* err = std::get_if<EmitError>(&stop.failure); err && !err->span) err->span = m.program.tree->span;
      throw;
    }
    context.assign("(during initialization of module `").append(m.name).append("`; ").append(chains[i]).append(")");
    o.append(text, o.cat("    let ", canonical_module(m.name), " = match (async { Ok::<Value, RtError>(", value,
                         ") }).await { Ok(__v) => __v, Err(__e) => return Err(RtError { code: __e.code, message: "
                         "format!(\"{} {}\", __e.message, ",
                         QuotedText{context}, "), span: __e.span }), };\n"));
    tables.runtime[m.name].add(std::move(exports));
  }

  // The entry binds what it imports in the unit's order of modules.
  for (const hir::LoweredModule& m : unit.modules) {
    if (&m == &entry) continue;
    if (auto it = entry_plan.find(m.name); it != entry_plan.end())
      import_bindings(it->first, it->second, tables, false, o, text, prelude.scope);
  }
  prelude.text = text;
  return prelude;
}

// ---- Members of imported modules.

Rope Emitter::module_member_call(const Expr& e, const ExprKind::Call& c, Scope& scope, bool in_loop) {
  const Expr& callee = *c.callee;
  const auto& m = callee.kind.get<ExprKind::Member>();
  Nest call(*this, e.span);
  Rope f = arena_.cat("member_value_required(&(", expr(*m.object, scope, in_loop), "), ",
                      quote(namespace_member_key(text(m.object->span), text(m.field.span))), ", ",
                      span_text(callee.span), ")?");
  return value_call(f, c.args, e.span, scope, in_loop);
}

}  // namespace quarn::emit
