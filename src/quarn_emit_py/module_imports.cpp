// Imported modules and import bindings.
#include "quarn_emit_py/module_imports.h"

#include <algorithm>

#include "quarn_emit_py/analyses.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/functions.h"
#include "quarn_emit_py/nominals.h"
#include "quarn_emit_py/record_defaults.h"
#include "quarn_emit_py/return_metadata.h"
#include "quarn_emit_py/statements.h"
#include "quarn_resolve/graph.h"

namespace quarn::emit_py {

namespace {

using syntax::StmtKind;

// Appends `text` for use inside a Python `#` comment. A line break would end the comment and leave
// the rest to be read as code, so each `\n` or `\r` becomes one space: "a\r\nb" gives "a", two
// spaces, "b".
void comment_text(std::string_view text, std::string& out) {
  for (char c : text) out.push_back(c == '\n' || c == '\r' ? ' ' : c);
}

// Values and functions are the exports that get a field in the namespace object; nominal types and
// aliases live only in the writer's tables. `finish` and `write_namespace_class` must both filter
// by this test, or constructor arguments and class fields stop lining up.
bool runtime_member(const ModuleRuntimeExport& e) {
  return std::holds_alternative<ModuleRuntimeExport::Value>(e.kind) ||
         std::holds_alternative<ModuleRuntimeExport::Function>(e.kind);
}

// Call only when `runtime_member(e)` holds: for any other kind the final `std::get` throws.
const std::string& runtime_py_name(const ModuleRuntimeExport& e) {
  if (const auto* v = std::get_if<ModuleRuntimeExport::Value>(&e.kind)) return v->py_name;
  return std::get<ModuleRuntimeExport::Function>(e.kind).info.py_name;
}

// The result points into `e` and is valid only as long as `e` is. Null for values, functions and
// aliases, which carry no methods.
const TextMap<FunctionInfo>* exported_methods(const ModuleRuntimeExport& e) {
  if (const auto* r = std::get_if<ModuleRuntimeExport::NominalRecord>(&e.kind)) return &r->methods;
  if (const auto* n = std::get_if<ModuleRuntimeExport::Newtype>(&e.kind)) return &n->methods;
  if (const auto* en = std::get_if<ModuleRuntimeExport::Enum>(&e.kind)) return &en->methods;
  return nullptr;
}

// Registers methods by method name alone, without the type they belong to. Does nothing for an
// export that has no method table.
void learn_methods(const ModuleRuntimeExport& e, Ctx& ctx) {
  if (const TextMap<FunctionInfo>* methods = exported_methods(e))
    for (const auto& [name, info] : *methods) ctx.register_receiver_method_info(name, info);
}

// Copies the static facts of a binding so that they outlive the module's `Ctx`. A null binding
// gives empty metadata, meaning nothing is known. A fact added to `BindingInfo` reaches importers
// only if it is copied here too.
ModuleValueMetadata value_metadata(const BindingInfo* b) {
  ModuleValueMetadata m;
  if (!b) return m;
  m.array_static_len = b->array_static_len;
  m.array_element_cooperative_targets = b->array_element_cooperative_targets;
  m.array_element_callable_params_list = b->array_element_callable_params_list;
  m.callable_params = b->callable_params;
  m.record_cooperative_targets = b->record_cooperative_targets;
  m.record_field_shapes = b->record_field_shapes;
  m.record_callable_params = b->record_callable_params;
  m.option_record_callable_params = b->option_record_callable_params;
  m.map_callable_params = b->map_callable_params;
  return m;
}

// The global assignment line "globals()[<py>] = <value>  # <comment>".
void global_line(PyOut& body, std::string_view py, std::string_view value, std::string_view comment) {
  // `value` goes out as it stands, so it must already be a Python expression.
  write_global_assignment(body, py, comment, [&] { body.plain(value); });
}

// Writes one imported module and is used once: `write_extern` or `write_ordinary` fills `body`
// with the initialising code and `exports` with what importers see, then `finish` appends both to
// `done`. `done` is shared by the writers of all modules, which is how a later module's imports
// find the exports of an earlier one.
struct ModuleWriter {
  const resolve::ResolveOutput& unit;
  const resolve::ResolvedModule& module;
  ImportedModules& done;
  Ctx ctx;
  PyOut body;
  ExportMap exports;
  std::vector<MethodRegistration> methods;
  // The module's nominal tables as its exported aliases name them, made
  // at the first such alias.
  std::shared_ptr<const NominalTables> alias_home;

  ModuleWriter(const resolve::ResolveOutput& u, const resolve::ResolvedModule& m, ImportedModules& d,
               TextMap<check::ExportedAlias> checked)
      : unit(u),
        module(m),
        done(d),
        ctx(u.source_map, {}, {}, {}, collect_type_alias_defs(m.program->items, u.source_map), std::move(checked)) {
    ctx.module_has_concurrent = items_contain_concurrent(items());
  }

  const syntax::List<syntax::Stmt>& items() const { return module.program->items; }

  // Fills the nominal tables before functions, methods and imports are registered. `stamp` is
  // false for extern modules, which write no methods.
  void collect(bool stamp) {
    ctx.nominal_records = collect_nominal_record_defs(items(), ctx, module.name);
    ctx.enums = collect_enum_defs(items(), ctx);
    ctx.enums_changed();
    ctx.newtypes = collect_newtype_defs(items(), ctx);
    if (stamp) stamp_receiver_method_identities(items(), module.name, ctx);
    // Records go to the shared list whether exported or not, in module order.
    for (const auto& [name, def] : ctx.nominal_records) done.records.push_back(def);
  }

  // `note` is the Python expression of the text a fault raised while the
  // module initialises gets appended.
  void finish(std::string_view note) {
    // Reads `exports`, so it must come before the map is moved away at the end of this method.
    write_namespace_class(module.name, exports, done.text);
    // The namespace object, last in the initialising code.
    std::string ns = "_qrn_mod_" + mangle(module.name);
    // The arguments are positional, in the map's iteration order, the same order in which the
    // class lists its fields. With a value `a`, a record `T` and a function `f` exported, the call
    // passes the globals of `a` and `f`, and `T` is skipped in both places.
    std::string value = "_qrn_ns_" + mangle(module.name) + "(";
    bool first = true;
    for (const auto& [name, e] : exports) {
      if (!runtime_member(e)) continue;
      if (!first) value += ", ";
      first = false;
      value += runtime_py_name(e);
    }
    value += ")";
    // Added to `body` after everything else, because the call reads the globals which the earlier
    // lines bind.
    global_line(body, ns, value, module.name);
    const std::string init = "_qrn_init_" + mangle(module.name);
    std::string& out = done.text;
    // The `def` is at column 0 and the `try` at 4, so all text in `body` must have been written at
    // indent 8 or deeper.
    out += "def " + init + "(host):\n    __qrn_defers = []\n";
    out += "    try:\n";
    out += body.text();
    PyOut run_defers;
    // The deferred calls run inside the `try`, so a fault raised by one of them gets the note as
    // well.
    emit_run_defers(run_defers, 8);
    out += run_defers.text();
    out += "    except QrnFault as __qrn_fault:\n";
    // The message is an argument of `format`, not part of the format string, so braces in it stay
    // plain text. Code and span are passed on unchanged.
    out += "        raise QrnFault(__qrn_fault.code, \"{}{}\".format(__qrn_fault.message, ";
    out += note;
    out += "), __qrn_fault.span)\n\n";
    // Moves `exports` out, so nothing may use the map after this. Importers share the one constant
    // copy.
    done.exports.insert_or_assign(module.name, std::make_shared<const ExportMap>(std::move(exports)));
    done.init_functions.push_back(init);
  }

  // An extern module has no bodies to write: each exported function becomes a global holding a
  // `qrn_extern_function` object made from module name, function name and span. Items that are not
  // exported are passed over, and an export other than a function is refused.
  void write_extern() {
    collect(false);
    register_module_functions(items(), module.name, ctx);
    for (const syntax::Stmt& item : items()) {
      const auto* ex = item.kind.get_if<StmtKind::Export>();
      if (!ex) continue;
      const auto* f = ex->value->kind.get_if<StmtKind::Function>();
      if (!f) unsupported("extern module export", item.span);
      const std::string name(ctx.text(f->value.name.span));
      // `at` throws for an unknown name, so `register_module_functions` must have run first.
      const FunctionInfo& info = ctx.functions.at(name);
      write_global_assignment(body, info.py_name, name, [&] {
        body.code("qrn_extern_function(");
        body.string_literal(module.name);
        body.plain(", ");
        body.string_literal(name);
        body.plain(", ");
        body.span(f->value.name.span);
        body.code(")");
      });
      exports.insert_or_assign(name, ModuleRuntimeExport{ModuleRuntimeExport::Function{info}});
    }
    // The note is the Python literal for an empty string, so a fault's message comes out
    // unchanged.
    finish("\"\"");
  }

  // Call after the item has been written, since the metadata is taken from the binding that
  // writing it registers. `constant` lets importing modules use the name inside their own `const`
  // initialisers.
  void export_value(const std::string& name, bool constant = false) {
    ModuleRuntimeExport::Value v;
    v.metadata = value_metadata(ctx.innermost_binding(name));
    v.py_name = ModuleLevel{module.name}.global(name);
    exports.insert_or_assign(name, ModuleRuntimeExport{std::move(v), constant});
  }

  void export_alias(std::string name) {
    auto it = ctx.checked_aliases.find(name);
    if (it == ctx.checked_aliases.end()) return;  // the checker did not take it
    // The three tables are copied once and shared by all exported aliases of the module. By the
    // time an alias is reached they are complete, as `collect` and the import bindings run before
    // the item loop.
    if (!alias_home)
      alias_home = std::make_shared<const NominalTables>(NominalTables{ctx.nominal_records, ctx.newtypes, ctx.enums});
    exports.insert_or_assign(std::move(name), ModuleRuntimeExport{ImportedAlias{it->second, alias_home}});
  }

  // Exports a type together with its exported methods from the impls that have no target.
  // `methods` must already be filled by `prepare_impl_methods`, or the type goes out without any.
  void export_nominal(std::string_view type, diag::Span span) {
    TextMap<FunctionInfo> mine;
    for (const syntax::Stmt& item : items()) {
      const auto* ex = item.kind.get_if<StmtKind::Export>();
      const auto* impl = (ex ? *ex->value : item).kind.get_if<StmtKind::Impl>();
      if (!impl || impl->value.target || ctx.text(impl->value.name.span) != type) continue;
      for (const syntax::ImplMethod& m : impl->value.methods) {
        if (!m.exported) continue;
        const std::string_view name = ctx.text(m.decl.name.span);
        // The method name alone is not enough: two types of the module may both have a `show`.
        // Comparing the Python name, which is built from the type as well, picks the right one.
        for (const MethodRegistration& r : methods)
          if (r.method_name == name && r.info.py_name == receiver_method_py_name(module.name, type, name))
            mine.insert_or_assign(std::string(name), r.info);
      }
    }
    ModuleRuntimeExport e;
    if (auto it = ctx.enums.find(type); it != ctx.enums.end())
      e.kind = ModuleRuntimeExport::Enum{it->second, std::move(mine)};
    else if (auto r = ctx.nominal_records.find(type); r != ctx.nominal_records.end())
      e.kind = ModuleRuntimeExport::NominalRecord{r->second, std::move(mine)};
    else if (auto n = ctx.newtypes.find(type); n != ctx.newtypes.end())
      e.kind = ModuleRuntimeExport::Newtype{n->second, std::move(mine)};
    else
      unsupported("imported module export", span);
    exports.insert_or_assign(std::string(type), std::move(e));
  }

  // Function and method definitions go to `functions`, at the top level of the Python text, while
  // statements that run go to `body`, inside the initialising function. Registration comes first
  // for the whole module, so an item can refer to a function or method declared further down.
  void write_ordinary(PyOut& functions) {
    collect(true);
    ctx.module_name = module.name;
    for (const syntax::Stmt& item : items()) {
      const syntax::Stmt& s = item.kind.is<StmtKind::Export>() ? *item.kind.get<StmtKind::Export>().value : item;
      if (const auto* p = s.kind.get_if<StmtKind::Protocol>()) ctx.protocols.emplace(ctx.text(p->value.name.span));
    }
    register_module_functions(items(), module.name, ctx);
    methods = prepare_impl_methods(items(), module.name, ctx);
    EarlyFunctionOrder early(ctx);
    early.write_flags(body);
    write_method_registrations(methods, 8, body);
    const TextMap<std::string> seeds = classify_record_defaults(items(), module.name, ctx);
    write_record_default_seed_resets(seeds, 8, body);
    // Imports are bound ahead of all other items, wherever they stand in the source. The constants
    // pass needs this: a `const` at the top may read a constant imported at the bottom.
    for (const syntax::Stmt& item : items())
      if (const auto* imp = item.kind.get_if<StmtKind::Import>())
        emit_import_binding(imp->value, done.exports, ctx, body, module.import_renames);
    ctx.run_level = true;
    ctx.block_depth = 1;
    ReturnMetadataDeriver return_metadata(items(), ctx);
    const ModuleLevel level{module.name, &seeds};
    const TextMap<std::string> module_values = receiver_method_module_value_names(items(), module.name, ctx);
    const TextSet module_mutables = module_mutable_value_names(items(), ctx);
    // Never read again, but it must stay a named local: it is in force until the method ends,
    // which covers the items and the record default helpers.
    const LaterModuleValuesInForce later_values(ctx, module_values, module_mutables);
    // Only constants are exported with the flag set; a `let` goes through `export_value` without
    // it.
    emit_module_consts(items(), level, ctx, body, [&](std::string name, bool exported) {
      if (exported) export_value(name, true);
    });
    for (const syntax::Stmt& item : items()) {
      const bool exported = item.kind.is<StmtKind::Export>();
      const syntax::Stmt& s = exported ? *item.kind.get<StmtKind::Export>().value : item;
      if (stmt_has_bare_return(s)) unsupported("return outside a function", s.span);
      using T = StmtKind::Tag;
      switch (s.kind.tag()) {
        // Both kinds were dealt with in the loops above and write nothing here.
        case T::Import:
        case T::Protocol: break;
        case T::TypeAlias:
          if (exported) export_alias(std::string(ctx.text(s.kind.get<StmtKind::TypeAlias>().value.name.span)));
          break;
        // Only the method bodies are written here, to `functions`; their registrations are already
        // in `body`.
        case T::Impl:
          return_metadata.refresh(ctx);
          early.with_all([&] {
            emit_impl_method_functions(s.kind.get<StmtKind::Impl>().value, module.name, module_values, ctx,
                                       functions);
          });
          break;
        // The order matters: `declare` comes before the function's text is written, and
        // `write_declared` adds to `body` at this item's place among the running statements. The
        // export copies the `FunctionInfo` as it stands after that.
        case T::Function: {
          return_metadata.refresh(ctx);
          const syntax::FunctionDecl& f = s.kind.get<StmtKind::Function>().value;
          early.declare(f);
          emit_function(f, ctx, functions);
          if (!ctx.lazy_functions) functions.plain("\n");
          early.write_declared(f, body);
          if (exported) {
            const std::string name(ctx.text(f.name.span));
            exports.insert_or_assign(name, ModuleRuntimeExport{ModuleRuntimeExport::Function{ctx.functions.at(name)}});
          }
          break;
        }
        case T::Enum:
        case T::Record:
        case T::Newtype:
          // A type declaration writes no Python at this point, so one that is not exported needs
          // nothing more.
          if (exported) {
            diag::Span name = s.kind.is<StmtKind::Enum>()     ? s.kind.get<StmtKind::Enum>().value.name.span
                              : s.kind.is<StmtKind::Record>() ? s.kind.get<StmtKind::Record>().value.name.span
                                                              : s.kind.get<StmtKind::Newtype>().value.name.span;
            export_nominal(ctx.text(name), item.span);
          }
          break;
        case T::Let:
          // One `let` can give several names, and each becomes an export of its own.
          for (const std::string& name : emit_module_let(s, s.kind.get<StmtKind::Let>(), level, ctx, body))
            if (exported) export_value(name);
          break;
        case T::Const: break;  // written before the other items
        case T::Return: unsupported("return outside a function", item.span);
        case T::Break: unsupported("break statement shape", item.span);
        case T::Continue: unsupported("continue statement shape", item.span);
        // Any other statement runs as part of initialisation, at the indent `finish` expects.
        default:
          if (exported) unsupported("imported module export", item.span);
          emit_stmt(s, ctx, 8, body);
      }
    }
    // The import chain is spelled out only when a fault needs it: written
    // into every module's code it would grow with the square of the depth.
    std::string note = "__qrn_init_note(" + py_string(module.name) + ")";
    // Written after all items, yet into `functions`, so the helpers still come out ahead of the
    // initialising function.
    early.with_all([&] { write_record_default_helpers(items(), ctx, functions); });
    // Methods, functions and default helpers come before the namespace
    // class and the initialising function.
    done.text += functions.text();
    // Must be last, as it closes the initialising function and gives `exports` away.
    finish(note);
  }
};

}  // namespace

// Inside a record default, a namespace member that is not exported can still be named, through the
// other module's global directly. Elsewhere the result is empty. It is also empty for an exported
// member, which `emit_namespace_member` handles, and when a nearer binding hides the namespace
// name.
std::optional<std::string> namespace_private_global(const syntax::Expr& object, std::string_view member,
                                                    const Ctx& ctx) {
  if (ctx.record_default_depth == 0 || !object.kind.is<syntax::ExprKind::Ident>()) return std::nullopt;
  const std::string_view ns = ctx.text(object.span);
  const BindingInfo* b = ctx.innermost_binding(ns);
  auto module = ctx.namespace_modules.find(ns);
  if (!b || !b->namespace_binding || module == ctx.namespace_modules.end() || ctx.namespace_export(ns, member))
    return std::nullopt;
  return ModuleLevel{module->second}.global(member);
}

// True means the member was written to `out`; false means nothing was written and the caller must
// handle the expression another way. Values and functions are named directly, without going
// through the namespace object. Exported types and aliases give false.
bool emit_namespace_member(const syntax::Expr& object, std::string_view member, Ctx& ctx, PyOut& out) {
  if (!object.kind.is<syntax::ExprKind::Ident>()) return false;
  const std::string_view ns = ctx.text(object.span);
  const BindingInfo* b = ctx.innermost_binding(ns);
  if (!b || !b->namespace_binding) return false;
  const ModuleRuntimeExport* e = ctx.namespace_export(ns, member);
  if (!e) {
    std::optional<std::string> global = namespace_private_global(object, member, ctx);
    if (global) out.plain(*global);
    return global.has_value();
  }
  if (const auto* v = std::get_if<ModuleRuntimeExport::Value>(&e->kind)) {
    out.plain(v->py_name);
    return true;
  }
  if (const auto* f = std::get_if<ModuleRuntimeExport::Function>(&e->kind)) {
    out.code(render_host_callable(f->info));
    return true;
  }
  return false;
}

void write_namespace_class(std::string_view module, const ExportMap& exports, std::string& out) {
  out += "@dataclass(frozen=True, slots=True)\nclass _qrn_ns_";
  append_mangled(out, module);
  out += ":\n";
  bool any = false;
  for (const auto& [name, e] : exports) {
    if (!runtime_member(e)) continue;
    any = true;
    out += "    ";
    append_mangled(out, name);
    out += ": object  # ";
    comment_text(name, out);
    out += "\n";
  }
  // Python does not accept an empty class body, which a module exporting only types would
  // otherwise leave.
  if (!any) out += "    pass\n";
  out += "\n";
}

namespace {

// The note of a fault while module `m` initialises:
// " (during initialization of module `m`; import chain: main -> a -> m)",
// or "imported from `main`" for a module the entry does not reach, from
// the breadth-first routes of the unit, written once.
void write_init_notes(const resolve::ResolveOutput& unit, std::string& out) {
  // `parents` maps a module to the one it was reached from. With a from main and m from a, the
  // chain for m grows to [m, a, main], ends at the entry, and is printed reversed as "main -> a ->
  // m". A module without a parent keeps a chain of one, which does not end at the entry, and gets
  // the "imported from" form.
  const resolve::ImportRoutes routes = resolve::import_routes(unit);
  out += "__qrn_import_routes = {";
  for (const auto& [module, from] : routes.parents) {
    out += "\n    ";
    append_py_string(out, module);
    out += ": ";
    append_py_string(out, from);
    out += ",";
  }
  out += "\n}\n\ndef __qrn_init_note(module):\n    chain = [module]\n"
         "    while chain[-1] in __qrn_import_routes:\n        chain.append(__qrn_import_routes[chain[-1]])\n"
         "    head = \" (during initialization of module `\" + module + \"`; \"\n"
         "    if chain[-1] != ";
  append_py_string(out, routes.entry);
  out += ":\n        return head + \"imported from `\" + ";
  append_py_string(out, routes.entry);
  out += " + \"`)\"\n    return head + \"import chain: \" + \" -> \".join(reversed(chain)) + \")\"\n\n";
}

}  // namespace

// Writes all modules but the entry, in the order of `unit.modules`. That order must put a module
// before those importing it, because `emit_import_binding` refuses a target whose exports are not
// yet in `done`.
ImportedModules emit_imported_modules(const resolve::ResolveOutput& unit, const CheckedAliases* aliases,
                                      const UnitFacts& facts) {
  ImportedModules done;
  // Extern modules never call `__qrn_init_note`, so a unit with no other imported module does
  // without it.
  if (std::any_of(unit.modules.begin(), unit.modules.end(),
                  [](const resolve::ResolvedModule& m) { return !m.is_entry && !m.is_extern; }))
    write_init_notes(unit, done.text);
  for (const resolve::ResolvedModule& m : unit.modules) {
    if (m.is_entry) continue;
    // Stays empty when there are no checked aliases for the module, and `export_alias` then
    // exports none.
    TextMap<check::ExportedAlias> checked;
    if (aliases)
      if (auto it = aliases->find(m.name); it != aliases->end())
        for (const auto& [name, alias] : it->second) checked.insert_or_assign(name, alias);
    ModuleWriter w(unit, m, done, std::move(checked));
    // These facts must be on `ctx` before writing starts; `write_ordinary` already consults
    // `lazy_functions`.
    w.ctx.unit_has_concurrent = facts.has_concurrent;
    w.ctx.lazy_functions = facts.lazy_functions;
    w.ctx.declines = facts.declines;
    if (m.is_extern) {
      w.write_extern();
      continue;
    }
    PyOut functions;
    w.write_ordinary(functions);
  }
  return done;
}

// Binds an import in both places: in `body`, as a global of the importing module where one is
// needed, and in `ctx`, so that later expressions resolve the name.
void emit_import_binding(const syntax::ImportItem& item, const ExportTable& exports, Ctx& ctx, PyOut& body,
                         const syntax::ImportRenames& renames) {
  std::string key;
  for (const syntax::Ident& seg : item.path.segments) {
    if (!key.empty()) key += ".";
    key += ctx.text(seg.span);
  }
  // The rename applies to the whole dotted path and decides which module is looked up. If `a.b` is
  // renamed to `c`, the exports and the namespace object are those of `c`, while the local name
  // without an alias is still `b`, the last segment as written.
  key = std::string(syntax::imported_module(renames, key));
  auto found = exports.find(key);
  if (found == exports.end()) unsupported("import target", item.span);
  const SharedExportMap& mod = found->second;
  if (const auto* ns = item.kind.get_if<syntax::ImportKind::Namespace>()) {
    const std::string local(ctx.text(ns->alias ? ns->alias->span : item.path.segments.back().span));
    // Reads the global which the imported module's initialising function sets last, so that
    // function must have run before this line does.
    global_line(body, mangle(local), "_qrn_mod_" + mangle(key), local);
    ctx.register_binding(local);
    BindingInfo info;
    info.namespace_binding = true;
    ctx.set_innermost_binding(local, info);
    ctx.namespace_exports.insert_or_assign(local, mod);
    ctx.namespace_modules.insert_or_assign(local, key);
    // Needed although `ctx.enums` itself is untouched: the namespace just added may export enums.
    ctx.enums_changed();
    for (const auto& [name, e] : *mod) learn_methods(e, ctx);
    return;
  }
  for (const syntax::ImportSpec& spec : item.kind.get<syntax::ImportKind::Selected>().specs) {
    auto e = mod->find(ctx.text(spec.name.span));
    // A name with no export entry is skipped without an error. This happens, for example, for an
    // alias that `export_alias` left out.
    if (e == mod->end()) continue;
    const std::string local(ctx.text(spec.alias ? spec.alias->span : spec.name.span));
    const ModuleRuntimeExport& x = e->second;
    if (const auto* v = std::get_if<ModuleRuntimeExport::Value>(&x.kind)) {
      // The value gets a second global under the importing module's local name, and expressions
      // use that one from here on.
      global_line(body, mangle(local), v->py_name, local);
      ctx.register_binding(local);
      ctx.set_binding_py_name(local, mangle(local));
      if (x.constant) ctx.imported_constants.insert(local);
    } else if (const auto* f = std::get_if<ModuleRuntimeExport::Function>(&x.kind)) {
      // No global is written: the local name maps to the exporter's `FunctionInfo`, Python name
      // included, so an alias costs nothing at run time.
      ctx.register_function_info(local, f->info);
    } else if (const auto* r = std::get_if<ModuleRuntimeExport::NominalRecord>(&x.kind)) {
      // Types add table entries under the local name and no Python text; the definition stays that
      // of the exporting module.
      ctx.nominal_records.insert_or_assign(local, r->def);
    } else if (const auto* n = std::get_if<ModuleRuntimeExport::Newtype>(&x.kind)) {
      ctx.newtypes.insert_or_assign(local, n->def);
    } else if (const auto* en = std::get_if<ModuleRuntimeExport::Enum>(&x.kind)) {
      ctx.enums.insert_or_assign(local, en->def);
      ctx.enums_changed();
    } else if (const auto* a = std::get_if<ImportedAlias>(&x.kind)) {
      ctx.imported_aliases.insert_or_assign(local, *a);
    }
    // Runs for every selected export, but has an effect only for records, newtypes and enums.
    // Their methods are registered by their own names even when the type is imported under an
    // alias.
    learn_methods(x, ctx);
  }
}

}  // namespace quarn::emit_py
