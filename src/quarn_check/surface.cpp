// Export surfaces of checked and extern modules, and the renaming of
// selected nominal types.
#include "quarn_check/surface.h"

#include <unordered_map>
#include <vector>

#include "quarn_check/codes.h"
#include "quarn_check/expr_checker.h"
#include "quarn_check/queries.h"

namespace quarn::check {

namespace {

using syntax::StmtKind;

// The text is copied, so a name stays usable once the source buffer is gone. `substr` throws if
// `s.lo` lies past the end of `source`, so the span must come from this same source.
std::string slice(std::string_view source, diag::Span s) { return std::string(source.substr(s.lo, s.len())); }

// The written protocol bounds of each type parameter of `f`.
std::vector<std::vector<std::string>> bounds_of(const syntax::FunctionDecl& f, std::string_view source) {
  // One list per type parameter, in declaration order. The bounds list may be shorter than the
  // parameter list, hence the double limit in the loop: with two parameters and bounds given only
  // for the first, the second keeps an empty list.
  std::vector<std::vector<std::string>> out(f.type_params.size());
  for (size_t i = 0; i < out.size() && i < f.type_param_bounds.size(); ++i)
    for (const syntax::Ident& b : f.type_param_bounds[i]) out[i].push_back(slice(source, b.span));
  return out;
}

// Every record, enum and newtype the surface's types mention, under the
// names the module's types give them.
void collect_surface_nominals(const Former& former, ModuleExports& out) {
  // Results go to `out.nominals` alone, while the loops below walk the other tables of `out`, so
  // nothing is inserted into a table during its own iteration.
  ExportedNominals& into = out.nominals;
  auto members = [&](std::span<const Type> types) {
    for (Type t : types) former.collect_type_nominals(t, into);
  };
  auto methods = [&](const MethodInfo& m) {
    members(m.params);
    former.collect_type_nominals(m.result, into);
    if (m.rest) former.collect_type_nominals(*m.rest, into);
  };
  for (const auto& [name, v] : out.values) former.collect_type_nominals(v.ty, into);
  for (const auto& [name, t] : out.private_values) former.collect_type_nominals(t, into);
  // The exported declarations under their own names (generic ones too,
  // which no instance type of a signature may name as such), then what
  // their members mention.
  for (const auto& [name, r] : out.records) {
    // An entry already gathered through a value's type is kept. The fields are walked either way,
    // since they can mention further types.
    if (!into.records.contains(name)) into.records.put(name, r);
    for (const ExportedRecordField& f : r.fields) former.collect_type_nominals(f.ty, into);
  }
  for (const auto& [name, e] : out.enums) {
    if (!into.enums.contains(name)) into.enums.put(name, e);
    for (const ExportedEnumVariant& v : e.variants) members(v.payload);
  }
  for (const auto& [name, n] : out.newtypes) {
    if (!into.newtypes.contains(name)) into.newtypes.put(name, n);
    former.collect_type_nominals(n.base, into);
  }
  for (const auto& [type, by_method] : out.receiver_methods)
    for (const auto& [name, m] : by_method) methods(m.info);
  for (const auto& [name, a] : out.aliases) former.collect_type_nominals(a.ty, into);
}

}  // namespace

// Walks the items three times: exported declarations, then methods, then private bindings. The
// method pass looks its types up in the tables the first pass fills, and the nominals are gathered
// last because they are read from all of those tables. Function metas in `checker` lose their
// `names` and `defaulted` lists to the surface, so nothing may count on those lists afterwards.
ModuleExports export_surface(ExprChecker& checker, const UnitModule& m) {
  ModuleExports out;
  const Former& former = checker.former;
  // The values are built in place, once each: a value carries several
  // lists, and a table regrowing would move them all again.
  size_t exported = 0;
  // Each comparison adds 0 or 1. The sum is an upper bound for `values`, because exported types
  // are counted too but go to other tables.
  for (const syntax::Stmt& s : m.program->items) exported += s.kind.is<StmtKind::Export>();
  out.values.reserve(exported);
  for (const syntax::Stmt& s : m.program->items) {
    const auto* ex = s.kind.get_if<StmtKind::Export>();
    if (!ex) continue;
    const syntax::Stmt& inner = *ex->value;
    // Shared by functions, constants and `let` bindings. A name for which the checker holds no
    // type gets no entry.
    auto value = [&](diag::Span name_span) {
      std::string name = slice(m.source, name_span);
      const Type* t = checker.lookup(name);
      if (!t) return;
      ExportedValue v;
      v.ty = *t;
      v.constant = inner.kind.is<StmtKind::Const>();
      former.collect_type_nominals(v.ty, v.nominals);
      if (const auto* fn = inner.kind.get_if<StmtKind::Function>()) v.bounds = bounds_of(fn->value, m.source);
      if (FnMeta* meta = checker.fn_meta_ref(name)) {
        v.vars = meta->vars;
        v.required = meta->required;
        // Asked before the moves below, because the call receives the whole meta.
        v.demands = checker.demands_of(*meta);
        // A name exported again finds its meta already moved into the
        // surface's first entry for it, which holds what the meta held.
        if (const ExportedValue* earlier = out.values.find(name)) {
          // Copied rather than moved, so the earlier entry stays whole until the `put` below. The
          // copy also has to precede that `put`, which may move entries and leave `earlier`
          // dangling.
          v.defaulted = earlier->defaulted;
          v.names = earlier->names;
        } else {
          v.defaulted = std::move(meta->defaulted);
          v.names = std::move(meta->names);
        }
      } else if (!inner.kind.is<StmtKind::Function>() && t->kind() == Kind::Fn) {
        // A `let` or `const` holding a function without known parameters:
        // every parameter is required.
        v.required = static_cast<uint32_t>(t->params().size());
      }
      out.values.put(std::move(name), std::move(v));
    };
    switch (inner.kind.tag()) {
      case StmtKind::Tag::Function: value(inner.kind.get<StmtKind::Function>().value.name.span); break;
      case StmtKind::Tag::Const: value(inner.kind.get<StmtKind::Const>().name.span); break;
      case StmtKind::Tag::Let: {
        const syntax::Pattern& p = inner.kind.get<StmtKind::Let>().pattern;
        // Only a pattern that binds a single name, bare or with a type, yields a value; other
        // patterns add nothing to the surface.
        if (const auto* b = p.kind.get_if<syntax::PatternKind::Binding>()) value(b->value.span);
        else if (const auto* t = p.kind.get_if<syntax::PatternKind::Typed>()) value(t->name.span);
        break;
      }
      case StmtKind::Tag::TypeAlias: {
        std::string name = slice(m.source, inner.kind.get<StmtKind::TypeAlias>().value.name.span);
        if (std::optional<ExportedAlias> a = former.exported_alias(name)) out.aliases.put(std::move(name), *a);
        break;
      }
      case StmtKind::Tag::Record: {
        std::string name = slice(m.source, inner.kind.get<StmtKind::Record>().value.name.span);
        if (const RecordInfo* info = former.record_info(name))
          out.records.put(std::move(name), exported_record_from_info(*info));
        break;
      }
      case StmtKind::Tag::Enum: {
        std::string name = slice(m.source, inner.kind.get<StmtKind::Enum>().value.name.span);
        if (const EnumInfo* info = former.enum_info(name)) out.enums.put(std::move(name), exported_enum_from_info(*info));
        break;
      }
      case StmtKind::Tag::Newtype: {
        std::string name = slice(m.source, inner.kind.get<StmtKind::Newtype>().value.name.span);
        if (const NewtypeInfo* info = former.newtype_info(name))
          out.newtypes.put(std::move(name), exported_newtype_from_info(*info));
        break;
      }
      default: break;
    }
  }
  // Only methods marked `export` on exported types: the marker keeps the
  // others module-local.
  for (const syntax::Stmt& s : m.program->items) {
    // An `impl` under `export` is unwrapped and then treated exactly like a bare one; what counts
    // is the marker on each method.
    const syntax::Stmt* item = &s;
    if (const auto* ex = s.kind.get_if<StmtKind::Export>()) item = ex->value.get();
    const auto* impl = item->kind.get_if<StmtKind::Impl>();
    if (!impl || impl->value.target) continue;
    std::string type = slice(m.source, impl->value.name.span);
    // The tables are complete by now, so an `impl` written above its type's declaration still
    // matches.
    if (!out.records.contains(type) && !out.enums.contains(type) && !out.newtypes.contains(type)) continue;
    for (const syntax::ImplMethod& method : impl->value.methods) {
      std::string name = slice(m.source, method.decl.name.span);
      if (!method.exported) {
        // Only the name is recorded here, without a signature.
        out.private_methods[type].push_back(std::move(name));
        continue;
      }
      auto found = former.methods.find(MethodKey(type, name));
      if (found == former.methods.end()) continue;
      // The second part qualifies the type with its module: type `Point` in module `geo` gives
      // `geo::Point`.
      out.receiver_methods[type].put(std::move(name), ExportedReceiverMethod{found->second, m.name + "::" + type});
    }
  }
  for (const syntax::Stmt& s : m.program->items) {
    // An exported `let` is wrapped in an `Export` statement and so fails this test; only
    // unexported, immutable top-level bindings get through.
    const auto* let = s.kind.get_if<StmtKind::Let>();
    if (!let || let->mutable_) continue;
    const syntax::Pattern& p = let->pattern;
    diag::Span name_span;
    if (const auto* b = p.kind.get_if<syntax::PatternKind::Binding>()) name_span = b->value.span;
    else if (const auto* t = p.kind.get_if<syntax::PatternKind::Typed>()) name_span = t->name.span;
    else continue;
    std::string name = slice(m.source, name_span);
    const Type* t = checker.lookup(name);
    if (!t) continue;
    Type ty = *t;
    if (contains_projection(ty, checker.projections)) {
      ty = strip_projections(ty, checker.projections);
      // The name is noted before it is moved into `private_values` below, which holds the stripped
      // type.
      out.private_projected.insert(name);
    }
    out.private_values.put(std::move(name), ty);
  }
  collect_surface_nominals(former, out);
  return out;
}

// Builds the surface from written signatures alone, with no `ExprChecker`. Only exported functions
// become values. The diagnostics are moved out at the very end, since forming each signature can
// still add to them.
ExternSurface extern_module_surface(const UnitModule& m, syntax::LangVersion version) {
  Former former = Former::with_version(m.source, *m.program, version, m.name);
  former.validate_aliases_in(TypeEnv{});
  ExternSurface out;
  out.exports.is_extern = true;
  out.exports.extern_replay_error = m.extern_replay_error;
  for (const syntax::Stmt& s : m.program->items) {
    const auto* ex = s.kind.get_if<StmtKind::Export>();
    if (!ex) continue;
    const auto* fn = ex->value->kind.get_if<StmtKind::Function>();
    if (!fn) continue;
    const syntax::FunctionDecl& f = fn->value;
    // A fresh environment per function, so variables are numbered from zero each time: type
    // parameters `T, U` become ?0 and ?1, and `vars` is 2.
    TypeEnv env;
    for (size_t i = 0; i < f.type_params.size(); ++i)
      env.put(slice(m.source, f.type_params[i].span), Type::var(static_cast<uint32_t>(i)));
    std::vector<Type> params;
    std::optional<Type> rest;
    ExportedValue v;
    // Engaged even for a function without parameters, which tells an empty name list from unknown
    // names.
    v.names.emplace();
    for (size_t i = 0; i < f.params.size(); ++i) {
      const syntax::Param& p = f.params[i];
      Type ty = former.form(p.ty, env);
      if (p.variadic) {
        // The misplaced parameter is reported but still taken as the rest type, and the loop goes
        // on, so the function keeps an entry.
        if (i + 1 != f.params.size())
          former.error(codes::VARIADIC_POSITION, "a variadic parameter must be final", p.span);
        rest = ty;
        // Skipping the pushes below keeps `names`, `defaulted` and `params` aligned index by
        // index. For a plain parameter, one with a default and a variadic one, each list has two
        // entries, `defaulted` is {false, true} and `required` is 1.
        continue;
      }
      v.names->push_back(slice(m.source, p.name.span));
      v.defaulted.push_back(p.default_.has_value());
      params.push_back(ty);
      if (!p.default_) ++v.required;
    }
    // An omitted return type becomes `?`, which subtyping accepts in both directions.
    Type result = f.return_type ? former.form(*f.return_type, env) : Type::unknown();
    v.ty = Type::fn(params, rest, result);
    v.vars = static_cast<uint32_t>(f.type_params.size());
    v.bounds = bounds_of(f, m.source);
    former.collect_type_nominals(v.ty, v.nominals);
    out.exports.values.put(slice(m.source, f.name.span), std::move(v));
  }
  collect_surface_nominals(former, out.exports);
  out.diagnostics = std::move(former.diagnostics);
  return out;
}

// Bottom-up over an explicit stack: a type nests as deep as the aliases
// that built it.
Type remap_selected_nominals(Type root, const RenameTable& renames) {
  // Maps each visited type to its renamed form, so a subtree shared by several parents is rebuilt
  // once.
  std::unordered_map<Type, Type> done;
  // The flag is false on the first visit, when children still have to be queued, and true once
  // they are finished and the type can be rebuilt.
  std::vector<std::pair<Type, bool>> work{{root, false}};
  auto mapped = [&](Type c) { return done.at(c); };
  while (!work.empty()) {
    auto [t, ready] = work.back();
    work.pop_back();
    // Several parents may queue the same type before it is finished; later copies are dropped
    // here.
    if (done.count(t)) continue;
    bool fn = t.kind() == Kind::Fn;
    std::vector<Type> kids;
    if (fn) {
      // The order is parameters, rest, result, and the rebuild below depends on it.
      for (Type p : t.params()) kids.push_back(p);
      if (std::optional<Type> r = t.rest()) kids.push_back(*r);
      kids.push_back(t.result());
    } else if (t.kind() != Kind::Param && t.kind() != Kind::Var) {
      for (Type c : t.children()) kids.push_back(c);
    }
    if (!ready) {
      // Pushed beneath its children: the stack is last in, first out, so all of them are in `done`
      // before this entry returns, and `mapped` can use `at` without a missing key.
      work.emplace_back(t, true);
      for (Type c : kids)
        if (!done.count(c)) work.emplace_back(c, false);
      continue;
    }
    std::vector<Type> out;
    for (Type c : kids) out.push_back(mapped(c));
    Type r = t;
    switch (t.kind()) {
      case Kind::EnumInst:
      case Kind::RecordInst:
      case Kind::NewtypeInst: {
        // Only instance types are renamed. A name absent from the table is kept, though the
        // arguments may still have changed.
        const std::string* to = renames.find(t.name());
        r = Type::inst(t.kind(), to ? std::string_view(*to) : t.name(), out);
        break;
      }
      // A `Named` type keeps its name even if the table lists it; only its arguments are
      // rewritten.
      case Kind::Named: r = Type::named(t.name(), out); break;
      case Kind::Union: r = Type::union_of(out); break;
      case Kind::Record: r = Type::record(t.field_names(), out); break;
      case Kind::Ctor: r = Type::ctor(t.ctor_kind(), out); break;
      case Kind::Fn: {
        // Taken off the back in reverse of the order above. For two parameters and a rest, `out`
        // holds four types: the result goes first, then the rest, leaving the two parameters.
        Type result = out.back();
        out.pop_back();
        std::optional<Type> rest;
        if (t.rest()) {
          rest = out.back();
          out.pop_back();
        }
        r = Type::fn(out, rest, result);
        break;
      }
      // Kinds without a case stay as they are, since `r` began as `t`.
      default: break;
    }
    done.emplace(t, r);
  }
  return done.at(root);
}

}  // namespace quarn::check
