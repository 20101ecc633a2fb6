// The unit driver and module checking: the import tables
// each module is formed and checked with, the import diagnostics, the
// module's export surface and the entry's `main` signature.
#include "quarn_check/unit.h"

#include <algorithm>
#include <set>
#include <span>
#include <unordered_map>

#include "quarn_check/codes.h"
#include "quarn_check/expr_checker.h"
#include "quarn_check/import_names.h"
#include "quarn_check/projection.h"
#include "quarn_check/surface.h"
#include "quarn_diag/str_cat.h"
#include "quarn_diag/suggest.h"

namespace quarn::check {

namespace {

using syntax::StmtKind;

std::string_view slice(std::string_view source, diag::Span s) { return source.substr(s.lo, s.len()); }

std::string module_path(const syntax::ImportItem& item, std::string_view source) {
  std::string path;
  for (const syntax::Ident& seg : item.path.segments) {
    if (!path.empty()) path += '.';
    path += slice(source, seg.span);
  }
  return path;
}

// Calls `f(item, target)` per import item of `m`, with the position of the
// module it names (`kOutsideUnit` for none).
template <class F>
void for_each_import(const UnitModule& m, F&& f) {
  size_t k = 0;
  for (const syntax::Stmt& s : m.program->items) {
    const auto* imp = s.kind.get_if<StmtKind::Import>();
    if (!imp) continue;
    f(imp->value, k < m.imports.size() ? m.imports[k] : kOutsideUnit);
    ++k;
  }
}

// The names of the records, enums and newtypes the module declares.
std::set<std::string, std::less<>> declared_nominal_names(const UnitModule& m) {
  std::set<std::string, std::less<>> out;
  for (const syntax::Stmt& s : m.program->items) {
    const syntax::Stmt* item = &s;
    if (const auto* ex = s.kind.get_if<StmtKind::Export>()) item = ex->value.get();
    if (const auto* r = item->kind.get_if<StmtKind::Record>()) out.emplace(slice(m.source, r->value.name.span));
    else if (const auto* e = item->kind.get_if<StmtKind::Enum>()) out.emplace(slice(m.source, e->value.name.span));
    else if (const auto* n = item->kind.get_if<StmtKind::Newtype>()) out.emplace(slice(m.source, n->value.name.span));
  }
  return out;
}

struct ModuleCheck {
  diag::Diagnostics diagnostics;
  ModuleExports exports;
  OrderedTable<ExportedAlias> aliases;
  std::vector<TypedLocal> locals;
  std::vector<TypedNode> nodes;
};

// Every alias the module declares, exported or not, as its importers would
// see it.
OrderedTable<ExportedAlias> module_aliases(const UnitModule& m, const Former& former) {
  OrderedTable<ExportedAlias> out;
  for (const syntax::Stmt& s : m.program->items) {
    const syntax::Stmt& inner = s.kind.is<StmtKind::Export>() ? *s.kind.get<StmtKind::Export>().value : s;
    const auto* alias = inner.kind.get_if<StmtKind::TypeAlias>();
    if (!alias) continue;
    std::string name(slice(m.source, alias->value.name.span));
    if (std::optional<ExportedAlias> a = former.exported_alias(name)) out.put(std::move(name), *a);
  }
  return out;
}

// `before` holds the surfaces of the modules checked before `m`, by
// position in `modules`, and `by_name` the same by module name; an import
// of any other module sees an ambient surface.
ModuleCheck check_module(const UnitModule& m, const std::vector<UnitModule>& modules,
                         std::span<const ModuleExports> before, const ImportNames::Surfaces& by_name, bool typed,
                         syntax::LangVersion version) {
  ModuleExports ambient;
  ambient.ambient = true;
  auto surface_of = [&](uint32_t target) -> const ModuleExports& {
    return target < before.size() ? before[target] : ambient;
  };
  auto spec_names = [&](const syntax::ImportSpec& spec) {
    std::string name(slice(m.source, spec.name.span));
    std::string local = spec.alias ? std::string(slice(m.source, spec.alias->span)) : name;
    return std::pair{name, local};
  };

  // Rename tables: per imported module, the nominal names its selected types
  // had there -> their local names here; the first selection of a name wins.
  std::unordered_map<uint32_t, RenameTable> renames;
  for_each_import(m, [&](const syntax::ImportItem& item, uint32_t target) {
    const auto* sel = item.kind.get_if<syntax::ImportKind::Selected>();
    if (!sel || target >= before.size()) return;
    const ModuleExports& found = before[target];
    RenameTable& table = renames[target];
    for (const syntax::ImportSpec& spec : sel->specs) {
      auto [name, local] = spec_names(spec);
      const std::string* key = nullptr;
      if (const ExportedRecord* r = found.records.find(name)) key = &r->name;
      else if (const ExportedEnum* e = found.enums.find(name)) key = &e->name;
      else if (const ExportedNewtype* n = found.newtypes.find(name)) key = &n->name;
      if (key) table.put_new(*key, local);
    }
  });

  ModuleContext context;
  context.module = m.name;
  const std::set<std::string, std::less<>> own_nominals = declared_nominal_names(m);

  // The key this module knows each declaration by: its own by their names,
  // selected ones by their local names, a namespace's as `ns.Name`; any
  // other that an imported type mentions gets one when it is met.
  auto names = std::make_shared<ImportNames>(by_name);
  for (const std::string& n : own_nominals) names->claim(diag::str_cat({m.name, "::", n}), n);
  for_each_import(m, [&](const syntax::ImportItem& item, uint32_t target) {
    const ModuleExports& surface = surface_of(target);
    if (surface.ambient) return;
    if (const auto* sel = item.kind.get_if<syntax::ImportKind::Selected>()) {
      for (const syntax::ImportSpec& spec : sel->specs) {
        auto [name, local] = spec_names(spec);
        if (const ExportedRecord* r = surface.records.find(name)) names->claim(r->origin, local);
        else if (const ExportedEnum* e = surface.enums.find(name)) names->claim(e->origin, local);
        else if (const ExportedNewtype* n = surface.newtypes.find(name)) names->claim(n->origin, local);
      }
      return;
    }
    const auto& ns = item.kind.get<syntax::ImportKind::Namespace>();
    std::string binding = ns.alias ? std::string(slice(m.source, ns.alias->span))
                                   : std::string(slice(m.source, item.path.segments.back().span));
    for (const auto& [n, r] : surface.records) names->claim(r.origin, diag::str_cat({binding, ".", n}));
    for (const auto& [n, e] : surface.enums) names->claim(e.origin, diag::str_cat({binding, ".", n}));
    for (const auto& [n, t] : surface.newtypes) names->claim(t.origin, diag::str_cat({binding, ".", n}));
  });
  auto local_methods = [&](const OrderedTable<ExportedReceiverMethod>& methods, const ModuleExports& from) {
    OrderedTable<ExportedReceiverMethod> out;
    for (const auto& [name, method] : methods)
      out.put(name, ExportedReceiverMethod{names->localize(method.info, from), method.owner});
    return out;
  };
  auto local_table = [&](const auto& table, const ModuleExports& from) {
    std::decay_t<decltype(table)> out;
    for (const auto& [name, decl] : table) out.put(name, names->localize(decl, from));
    return out;
  };
  std::vector<std::pair<std::string, diag::Span>> hidden;
  std::vector<std::pair<std::string, ExportedValue>> selected;
  std::vector<std::pair<std::string, diag::Span>> not_exported;
  std::vector<std::tuple<std::string, std::string, diag::Span>> replay_errors;
  OrderedTable<const ModuleExports*> namespaces;
  std::map<std::string, std::string, std::less<>> namespace_paths;
  const std::string ambient_path;
  for_each_import(m, [&](const syntax::ImportItem& item, uint32_t target) {
    const ModuleExports& surface = surface_of(target);
    // Only a surface checked before has a path to name in a message.
    const std::string& path = surface.ambient ? ambient_path : modules[target].name;
    if (surface.is_extern && surface.extern_replay_error)
      replay_errors.emplace_back(path, *surface.extern_replay_error, item.path.span);
    if (const auto* sel = item.kind.get_if<syntax::ImportKind::Selected>()) {
      auto rename = renames.find(target);
      for (const syntax::ImportSpec& spec : sel->specs) {
        auto [name, local] = spec_names(spec);
        if (const ExportedValue* v = surface.values.find(name)) {
          ExportedValue copy = *v;
          copy.ty = names->localize(copy.ty, surface);
          selected.emplace_back(local, std::move(copy));
        } else if (const ExportedAlias* a = surface.aliases.find(name)) {
          // An alias names the declaring module's types as a value's type
          // does, so the same renames apply.
          ExportedAlias copy = *a;
          if (rename != renames.end()) copy.ty = remap_selected_nominals(copy.ty, rename->second);
          // The alias means the declaring module's type, which this module
          // could not tell from its own of the same name.
          auto own = [&](Type t) { return own_nominals.count(t.name()) != 0; };
          if (std::optional<Type> t = first_instance(copy.ty, own)) {
            hidden.emplace_back(diag::str_cat({hidden_alias_message(local, path, t->name()), "; import `", t->name(),
                                         "` from `", path, "` under another name"}),
                                spec.span);
            copy.ty = Type::unknown();
          } else {
            // Otherwise it names what the module's values do.
            copy.ty = names->localize(a->ty, surface);
          }
          context.imported_aliases.put(local, std::move(copy));
        } else if (const ExportedRecord* r = surface.records.find(name)) {
          context.imported_records.put(local, names->localize(*r, surface));
        } else if (const ExportedEnum* e = surface.enums.find(name)) {
          context.imported_enums.put(local, names->localize(*e, surface));
        } else if (const ExportedNewtype* n = surface.newtypes.find(name)) {
          context.imported_newtypes.put(local, names->localize(*n, surface));
        } else if (!surface.ambient) {
          std::vector<std::string_view> candidates;
          for (const auto& [n, v] : surface.values) candidates.push_back(n);
          for (const auto& [n, v] : surface.aliases) candidates.push_back(n);
          for (const auto& [n, v] : surface.records) candidates.push_back(n);
          for (const auto& [n, v] : surface.enums) candidates.push_back(n);
          for (const auto& [n, v] : surface.newtypes) candidates.push_back(n);
          not_exported.emplace_back("`" + name + "` is not exported by `" + path + "` (§17)" +
                                        diag::did_you_mean(name, candidates),
                                    spec.span);
        }
        // Selecting a type brings its receiver methods and conformances,
        // under the local name.
        if (const auto* methods = surface.receiver_methods.find(name))
          context.imported_methods.put(local, local_methods(*methods, surface));
        if (const auto* hidden = surface.private_methods.find(name))
          for (const std::string& method : *hidden) context.hidden_methods.emplace(std::pair{local, method}, path);
        for (const auto& [protocol, type] : surface.conformances)
          if (type == name) context.imported_conformances.emplace(protocol, local);
      }
    } else {
      const auto& ns = item.kind.get<syntax::ImportKind::Namespace>();
      std::string binding = ns.alias ? std::string(slice(m.source, ns.alias->span))
                                     : std::string(slice(m.source, item.path.segments.back().span));
      if (!surface.ambient) namespace_paths.emplace(binding, path);
      namespaces.put(std::move(binding), &surface);
    }
  });
  std::set<std::string, std::less<>> namespace_names;
  // A type that arrives only inside an imported value keeps its declaring
  // module's name, and its conformances come with it unless that name is
  // this module's own or one an import binds.
  std::set<std::string, std::less<>> taken = own_nominals;
  for (const auto& [local, _] : context.imported_records) taken.insert(local);
  for (const auto& [local, _] : context.imported_enums) taken.insert(local);
  for (const auto& [local, _] : context.imported_newtypes) taken.insert(local);
  for_each_import(m, [&](const syntax::ImportItem&, uint32_t target) {
    for (const auto& [protocol, type] : surface_of(target).conformances)
      if (!taken.count(type)) context.imported_conformances.emplace(protocol, type);
  });
  for (const auto& [binding, surface] : namespaces) {
    for (const auto& [protocol, type] : surface->conformances)
      context.imported_conformances.emplace(protocol, binding + "." + type);
    context.ns_aliases.put(binding, surface->aliases);
    context.ns_records.put(binding, local_table(surface->records, *surface));
    context.ns_enums.put(binding, local_table(surface->enums, *surface));
    context.ns_newtypes.put(binding, local_table(surface->newtypes, *surface));
    OrderedTable<OrderedTable<ExportedReceiverMethod>> methods;
    for (const auto& [type, by_method] : surface->receiver_methods) methods.put(type, local_methods(by_method, *surface));
    context.ns_methods.put(binding, std::move(methods));
    for (const auto& [type, hidden] : surface->private_methods)
      for (const std::string& method : hidden)
        context.hidden_methods.emplace(std::pair{binding + "." + type, method}, namespace_paths[binding]);
    if (surface->ambient) context.ambient_namespaces.insert(binding);
    namespace_names.insert(binding);
  }

  Former former = Former::with_module_context(m.source, *m.program, version, std::move(context));
  names->register_into(former);
  former.validate_aliases_in(TypeEnv{});
  ExprChecker checker(std::move(former));
  checker.import_names = names;
  checker.resolved_bindings = m.bindings;
  checker.resolved_functions = m.functions;
  checker.namespaces = std::move(namespace_names);
  for (const auto& [binding, surface] : namespaces) checker.namespace_surfaces.emplace(binding, surface);
  checker.namespace_paths = std::move(namespace_paths);
  if (typed) {
    checker.enable_typed_logs();
    // A typed node per few bytes of source and a binding per line or so, as
    // generated code has them; neither log copies itself while growing up to
    // that, and room never used is never touched.
    checker.typed_nodes.reserve(m.source.size() / 4);
    checker.typed_nodes.index_nodes(m.program->span.file, m.program->node_count);
    checker.typed_locals.reserve(m.source.size() / 16);
  }
  for (const auto& [local, value] : selected) checker.bind_import(local, value);
  for (const auto& [message, span] : not_exported) checker.former.error(codes::UNBOUND, message, span);
  for (const auto& [message, span] : hidden) checker.former.error(codes::REDECLARE, message, span);
  for (const auto& [path, error, span] : replay_errors)
    checker.former.error(codes::REPLAY,
                         "extern module `" + path + "` has an invalid deterministic replay binding: " + error, span);
  checker.check_items({m.program->items.data(), m.program->items.size()});

  ModuleCheck out;
  out.exports = export_surface(checker, m);
  out.aliases = module_aliases(m, checker.former);
  out.exports.conformances = checker.former.exportable_conformances();
  out.diagnostics = std::move(checker.former.diagnostics);
  out.locals = std::move(checker.typed_locals);
  out.nodes = checker.typed_nodes.take();
  return out;
}

// Only the first `export function main` is examined.
void validate_explicit_main_signature(const UnitModule& m, const ModuleExports& exports,
                                      diag::Diagnostics& diagnostics) {
  for (const syntax::Stmt& s : m.program->items) {
    const auto* ex = s.kind.get_if<StmtKind::Export>();
    if (!ex) continue;
    const auto* fn = ex->value->kind.get_if<StmtKind::Function>();
    if (!fn || slice(m.source, fn->value.name.span) != "main") continue;
    const ExportedValue* v = exports.values.find("main");
    if (!v) return;
    Type str = Type::prim(PrimKind::String);
    Type expected = Type::fn(std::vector<Type>{Type::ctor(CtorKind::Array, {str}), str}, std::nullopt,
                             Type::ctor(CtorKind::Result, {Type::prim(PrimKind::Int), str}));
    const std::string want = display(expected);
    // A generic `main` or one with defaults can display exactly as the
    // expected type: the message then names what differs instead.
    std::string message;
    if (v->vars != 0)
      message = "`export function main` must be non-generic: remove its type parameters (its signature is `" + want +
                "`)";
    else if (v->ty == expected && v->defaulted != std::vector<bool>{false, false})
      message = "`export function main` must have signature `" + want + "` without parameter defaults: remove them";
    else if (v->ty != expected || v->required != 2)
      message = "`export function main` must be non-generic and have signature `" + want + "`; found `" +
                display(v->ty) + "`";
    if (!message.empty())
      diagnostics.push_back(diag::Diagnostic::error(codes::MALFORMED_TYPE, std::move(message),
                                                    diag::Label{fn->value.name.span, ""}));
    return;
  }
}

// Moves `from` to the end of `to`; a first module's log with at least the
// room the unit's log was given is moved whole.
template <class T>
void append(std::vector<T>& to, std::vector<T>&& from) {
  if (to.empty() && from.capacity() >= to.capacity()) {
    to = std::move(from);
    return;
  }
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

void link_imports_by_name(std::vector<UnitModule>& modules) {
  for (size_t i = 0; i < modules.size(); ++i) {
    UnitModule& m = modules[i];
    m.imports.clear();
    for_each_import(m, [&](const syntax::ImportItem& item, uint32_t) {
      const std::string path = module_path(item, m.source);
      uint32_t target = kOutsideUnit;
      for (size_t j = i; j-- > 0;)
        if (modules[j].name == path) {
          target = static_cast<uint32_t>(j);
          break;
        }
      m.imports.push_back(target);
    });
  }
}

CheckOutput check_unit_with_version(const std::vector<UnitModule>& modules, syntax::LangVersion version, bool typed) {
  CheckOutput out;
  if (typed) {
    // The unit's logs get the room every module's log gets, summed: they
    // never copy themselves while the modules' logs are appended.
    size_t bytes = 0;
    for (const UnitModule& m : modules)
      if (!m.is_extern) bytes += m.source.size();
    out.nodes.reserve(bytes / 4);
    out.locals.reserve(bytes / 16);
  }
  // Every module's surface by its position: a module sees those before it.
  std::vector<ModuleExports> surfaces;
  surfaces.reserve(modules.size());  // never moves: `by_name` points into it
  ImportNames::Surfaces by_name;
  for (const UnitModule& m : modules) {
    ModuleCheck r;
    if (m.is_extern) {
      ExternSurface ext = extern_module_surface(m, version);
      r.diagnostics = std::move(ext.diagnostics);
      r.exports = std::move(ext.exports);
    } else {
      r = check_module(m, modules, surfaces, by_name, typed, version);
    }
    if (m.is_entry) validate_explicit_main_signature(m, r.exports, r.diagnostics);
    for (auto& d : r.diagnostics) out.diagnostics.push_back(std::move(d));
    append(out.locals, std::move(r.locals));
    append(out.nodes, std::move(r.nodes));
    surfaces.push_back(std::move(r.exports));
    by_name.insert_or_assign(m.name, &surfaces.back());
    if (!m.is_extern) out.aliases.insert_or_assign(m.name, std::move(r.aliases));
  }
  // A name listed twice (only in a hand-built list) keeps its last surface.
  for (size_t i = 0; i < modules.size(); ++i) out.exports.insert_or_assign(modules[i].name, std::move(surfaces[i]));
  if (typed && !diag::has_errors(out.diagnostics)) out.typed = typed_unit(modules, out.locals, out.nodes);
  return out;
}

}  // namespace quarn::check
