// The unit driver and module checking: the check order, the import tables
// each module is formed and checked with, the import diagnostics, the
// module's export surface and the entry's `main` signature.
#include "quarn_check/unit.h"

#include <algorithm>
#include <unordered_map>

#include "quarn_check/codes.h"
#include "quarn_check/expr_checker.h"
#include "quarn_check/projection.h"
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

template <class F>
void for_each_import(const UnitModule& m, F&& f) {
  for (const syntax::Stmt& s : m.program->items)
    if (const auto* imp = s.kind.get_if<StmtKind::Import>()) f(imp->value);
}

struct ModuleCheck {
  diag::Diagnostics diagnostics;
  ModuleExports exports;
  std::vector<TypedLocal> locals;
  std::vector<TypedNode> nodes;
  std::optional<std::string> unsupported;
};

// The module's exported values and type names, from its checked bindings.
ModuleExports export_surface(const ExprChecker& checker, const UnitModule& m) {
  ModuleExports out;
  for (const syntax::Stmt& s : m.program->items) {
    const auto* ex = s.kind.get_if<StmtKind::Export>();
    if (!ex) continue;
    const syntax::Stmt& inner = *ex->value;
    auto value = [&](diag::Span name_span) {
      std::string name(slice(m.source, name_span));
      const Type* t = checker.lookup(name);
      if (!t) return;
      ExportedValue v{*t, 0, 0, {}, std::nullopt};
      if (auto meta = checker.fn_meta_of(name)) {
        v.vars = meta->vars;
        v.required = meta->required;
        v.defaulted = meta->defaulted;
        v.names = meta->names;
      }
      out.values.put(std::move(name), std::move(v));
    };
    switch (inner.kind.tag()) {
      case StmtKind::Tag::Function: value(inner.kind.get<StmtKind::Function>().value.name.span); break;
      case StmtKind::Tag::Const: value(inner.kind.get<StmtKind::Const>().name.span); break;
      case StmtKind::Tag::Let: {
        const syntax::Pattern& p = inner.kind.get<StmtKind::Let>().pattern;
        if (const auto* b = p.kind.get_if<syntax::PatternKind::Binding>()) value(b->value.span);
        else if (const auto* t = p.kind.get_if<syntax::PatternKind::Typed>()) value(t->name.span);
        break;
      }
      case StmtKind::Tag::TypeAlias:
        out.types.emplace_back(slice(m.source, inner.kind.get<StmtKind::TypeAlias>().value.name.span));
        break;
      case StmtKind::Tag::Record:
        out.types.emplace_back(slice(m.source, inner.kind.get<StmtKind::Record>().value.name.span));
        break;
      case StmtKind::Tag::Enum:
        out.types.emplace_back(slice(m.source, inner.kind.get<StmtKind::Enum>().value.name.span));
        break;
      case StmtKind::Tag::Newtype:
        out.types.emplace_back(slice(m.source, inner.kind.get<StmtKind::Newtype>().value.name.span));
        break;
      default: break;
    }
  }
  return out;
}

ModuleCheck check_module(const UnitModule& m, const std::unordered_map<std::string, ModuleExports>& exports,
                         bool typed, syntax::LangVersion version) {
  const ModuleExports ambient{{}, {}, true, false, std::nullopt};
  std::vector<std::pair<std::string, ExportedValue>> selected;
  std::vector<std::pair<std::string, diag::Span>> not_exported;
  std::vector<std::tuple<std::string, std::string, diag::Span>> replay_errors;
  std::set<std::string, std::less<>> namespaces;
  std::optional<std::string> unsupported;
  for_each_import(m, [&](const syntax::ImportItem& item) {
    std::string path = module_path(item, m.source);
    auto found = exports.find(path);
    const ModuleExports& surface = found == exports.end() ? ambient : found->second;
    if (surface.is_extern && surface.extern_replay_error)
      replay_errors.emplace_back(path, *surface.extern_replay_error, item.path.span);
    if (const auto* sel = item.kind.get_if<syntax::ImportKind::Selected>()) {
      for (const syntax::ImportSpec& spec : sel->specs) {
        std::string name(slice(m.source, spec.name.span));
        std::string local = spec.alias ? std::string(slice(m.source, spec.alias->span)) : name;
        if (const ExportedValue* v = surface.values.find(name)) {
          selected.emplace_back(local, *v);
        } else if (std::find(surface.types.begin(), surface.types.end(), name) != surface.types.end()) {
          if (!unsupported) unsupported = "imported types";
        } else if (!surface.ambient) {
          std::vector<std::string_view> candidates;
          for (const auto& [n, v] : surface.values) candidates.push_back(n);
          for (const std::string& n : surface.types) candidates.push_back(n);
          not_exported.emplace_back("`" + name + "` is not exported by `" + path + "` (§17)" +
                                        diag::did_you_mean(name, candidates),
                                    spec.span);
        }
      }
    } else {
      const auto& ns = item.kind.get<syntax::ImportKind::Namespace>();
      std::string binding = ns.alias ? std::string(slice(m.source, ns.alias->span))
                                     : std::string(slice(m.source, item.path.segments.back().span));
      namespaces.insert(binding);
    }
  });

  ModuleContext context;
  Former former = Former::with_module_context(m.source, *m.program, version, std::move(context));
  former.validate_aliases_in(TypeEnv{});
  ExprChecker checker(std::move(former));
  checker.namespaces = std::move(namespaces);
  if (typed) checker.enable_typed_logs();
  for (const auto& [local, value] : selected) checker.bind_import(local, value);
  for (const auto& [message, span] : not_exported) checker.former.error(codes::UNBOUND, message, span);
  for (const auto& [path, error, span] : replay_errors)
    checker.former.error(codes::REPLAY,
                         "extern module `" + path + "` has an invalid deterministic replay binding: " + error, span);
  checker.check_items({m.program->items.data(), m.program->items.size()});

  ModuleCheck out;
  out.exports = export_surface(checker, m);
  out.diagnostics = std::move(checker.former.diagnostics);
  out.locals = std::move(checker.typed_locals);
  out.nodes = std::move(checker.typed_nodes);
  out.unsupported = unsupported ? unsupported : checker.first_unsupported;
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
    bool ok = v->vars == 0 && v->required == 2 && v->defaulted == std::vector<bool>{false, false} && v->ty == expected;
    if (!ok)
      diagnostics.push_back(diag::Diagnostic::error(
          codes::MALFORMED_TYPE,
          "`export function main` must be non-generic and have signature `" + display(expected) + "`; found `" +
              display(v->ty) + "`",
          diag::Label{fn->value.name.span, ""}));
    return;
  }
}

}  // namespace

std::vector<size_t> dependency_order(const std::vector<UnitModule>& modules) {
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < modules.size(); ++i) index[modules[i].name] = i;
  enum class Mark : uint8_t { Unvisited, InProgress, Done };
  std::vector<Mark> marks(modules.size(), Mark::Unvisited);
  std::vector<size_t> order;
  // An explicit stack: an import chain may be as long as the unit.
  struct Frame {
    size_t module;
    std::vector<size_t> targets;
    size_t next = 0;
  };
  for (size_t start = 0; start < modules.size(); ++start) {
    if (marks[start] != Mark::Unvisited) continue;
    std::vector<Frame> stack;
    auto enter = [&](size_t i) {
      marks[i] = Mark::InProgress;
      Frame f{i, {}, 0};
      for_each_import(modules[i], [&](const syntax::ImportItem& item) {
        auto it = index.find(module_path(item, modules[i].source));
        if (it != index.end()) f.targets.push_back(it->second);
      });
      stack.push_back(std::move(f));
    };
    enter(start);
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next < top.targets.size()) {
        size_t j = top.targets[top.next++];
        if (marks[j] == Mark::Unvisited) enter(j);
        continue;
      }
      marks[top.module] = Mark::Done;
      order.push_back(top.module);
      stack.pop_back();
    }
  }
  return order;
}

CheckOutput check_unit_with_version(const std::vector<UnitModule>& modules, syntax::LangVersion version, bool typed) {
  CheckOutput out;
  std::unordered_map<std::string, ModuleExports> table;
  for (size_t i : dependency_order(modules)) {
    const UnitModule& m = modules[i];
    ModuleCheck r;
    if (m.is_extern) {
      r.exports.is_extern = true;
      r.exports.extern_replay_error = m.extern_replay_error;
      r.unsupported = "extern modules";
    } else {
      r = check_module(m, table, typed, version);
    }
    if (m.is_entry) validate_explicit_main_signature(m, r.exports, r.diagnostics);
    for (auto& d : r.diagnostics) out.diagnostics.push_back(std::move(d));
    for (auto& l : r.locals) out.locals.push_back(std::move(l));
    for (auto& n : r.nodes) out.nodes.push_back(n);
    if (!out.unsupported) out.unsupported = std::move(r.unsupported);
    table.insert_or_assign(m.name, std::move(r.exports));
  }
  for (auto& [name, surface] : table) out.exports.emplace(name, std::move(surface));
  if (typed && !diag::has_errors(out.diagnostics)) out.typed = typed_unit(modules, out.locals, out.nodes);
  return out;
}

}  // namespace quarn::check
