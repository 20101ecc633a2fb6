// Building a module's formation state: the module's own declarations are
// registered before anything imported, and member types are formed after the
// imports are in, so local declarations may name imported types and are never
// displaced by them.
#include "quarn_check/former.h"

#include <algorithm>

#include "quarn_diag/str_cat.h"

namespace quarn::check {

namespace {

// The span borrows the program's own statement list, so the tree must stay alive and unchanged
// while a collector walks it.
std::span<const syntax::Stmt> items_of(const syntax::Program& program) {
  return {program.items.data(), program.items.size()};
}

}  // namespace

Former Former::seed(std::string_view source, syntax::LangVersion version) {
  Former f;
  // The outermost alias frame: pop_alias_frame leaves the last frame in place, so a lookup finds
  // at least this one.
  f.alias_frames.emplace_back();
  // Only a view is kept, so the caller's text must outlive the Former; text() slices it on demand.
  f.source = source;
  f.version = version;
  return f;
}

Former Former::with_version(std::string_view source, const syntax::Program& program, syntax::LangVersion version,
                            std::string_view module) {
  Former f = seed(source, version);
  f.module = module;
  f.collect_frame(items_of(program));
  // The pending members point into the syntax tree and are formed once the names are collected.
  NominalNames names = f.collect_nominal_names(items_of(program));
  f.form_nominal_members(std::move(names));
  f.collect_protocols(items_of(program));
  f.collect_methods(items_of(program));
  // A derive asks a capability of the member types, so it waits until they are formed.
  f.collect_derives(items_of(program));
  return f;
}

// A bare key goes to its first claimant: the module's own declaration, then a selected import,
// then a namespace import.
Former Former::with_module_context(std::string_view source, const syntax::Program& program,
                                   syntax::LangVersion version, ModuleContext ctx) {
  Former f = seed(source, version);
  f.module = std::move(ctx.module);
  f.collect_frame(items_of(program));
  NominalNames names = f.collect_nominal_names(items_of(program));
  f.collect_protocols(items_of(program));

  f.ns_aliases = std::move(ctx.ns_aliases);
  f.ns_records = std::move(ctx.ns_records);
  f.ns_enums = std::move(ctx.ns_enums);
  f.ns_newtypes = std::move(ctx.ns_newtypes);
  f.imported_aliases = std::move(ctx.imported_aliases);
  f.module_context = true;
  // Copied, not moved, because the loops below still consume the context's entries; the copies
  // also keep the names they had before the renaming.
  f.imported_enums = ctx.imported_enums;
  f.imported_newtypes = ctx.imported_newtypes;
  // The name is noted even if a local declaration of the same kind later keeps the import out of
  // its table.
  for (const auto& [name, _] : ctx.imported_records) f.imported_nominals.insert(name);
  for (const auto& [name, _] : ctx.imported_enums) f.imported_nominals.insert(name);
  for (const auto& [name, _] : ctx.imported_newtypes) f.imported_nominals.insert(name);
  f.ambient_namespaces = std::move(ctx.ambient_namespaces);
  for (const Conformance& c : ctx.imported_conformances) f.conformances.insert(c);

  // Selected imports carry their local name.
  for (auto& [local, rec] : ctx.imported_records) {
    rec.name = local;
    f.insert_exported_record(local, std::move(rec));
  }
  for (auto& [local, en] : ctx.imported_enums) {
    en.name = local;
    f.insert_exported_enum(local, std::move(en));
  }
  for (auto& [local, nt] : ctx.imported_newtypes) {
    nt.name = local;
    f.insert_exported_newtype(local, std::move(nt));
  }
  f.hidden_methods = std::move(ctx.hidden_methods);
  // Assignment replaces an entry with the same key, and the module's own methods are collected
  // only after these are in.
  for (const auto& [type_name, by_method] : ctx.imported_methods)
    for (const auto& [method, m] : by_method) f.methods[MethodKey(type_name, method)] = m.info;

  // Namespace imports: sorted by namespace and name, so the first to claim a
  // bare name is fixed whatever the tables' order.
  auto register_ns = [&](const auto& table, auto insert) {
    using Exported = std::decay_t<decltype(table.begin()->second.begin()->second)>;
    // The list owns copies, so setting a qualified name leaves the namespace tables in the Former
    // untouched.
    std::vector<std::tuple<std::string, std::string, Exported>> list;
    for (const auto& [ns, items] : table)
      for (const auto& [name, e] : items) list.emplace_back(ns, name, e);
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
    });
    // If `a` and `b` both export a record `Point`, `a.Point` sorts first and also takes the bare
    // key `Point`; `b.Point` is then refused the bare key but still gets its qualified one.
    for (auto& [ns, name, e] : list) {
      std::string qualified = diag::str_cat({ns, ".", name});
      e.name = qualified;
      insert(name, e);
      insert(qualified, std::move(e));
    }
  };
  register_ns(f.ns_records, [&](std::string key, ExportedRecord e) { f.insert_exported_record(std::move(key), std::move(e)); });
  register_ns(f.ns_enums, [&](std::string key, ExportedEnum e) { f.insert_exported_enum(std::move(key), std::move(e)); });
  register_ns(f.ns_newtypes,
              [&](std::string key, ExportedNewtype e) { f.insert_exported_newtype(std::move(key), std::move(e)); });
  // These methods are keyed by the qualified type name alone, such as `a.Point`, with no bare
  // twin.
  for (const auto& [ns, by_type] : ctx.ns_methods)
    for (const auto& [type_name, by_method] : by_type)
      for (const auto& [method, m] : by_method)
        f.methods[MethodKey(diag::str_cat({ns, ".", type_name}), method)] = m.info;

  f.form_nominal_members(std::move(names));
  f.collect_methods(items_of(program));
  f.collect_derives(items_of(program));
  return f;
}

// Module `shapes` and name `Point` give `shapes::Point`; an empty module gives `::Point`.
std::string Former::origin_of(std::string_view name) const { return diag::str_cat({module, "::", name}); }

std::string_view Former::text(diag::Span span) const {
  // The end is exclusive: 3 to 7 yields four bytes. A reversed or overlong span yields an empty
  // view, and the check keeps substr from throwing.
  if (span.lo > span.hi || span.hi > source.size()) return {};
  return source.substr(span.lo, span.hi - span.lo);
}

void Former::error(diag::Code code, std::string message, diag::Span span) {
  diagnostics.push_back(diag::Diagnostic::error(code, std::move(message), diag::Label{span, ""}));
}

void Former::insert_exported_record(std::string key, ExportedRecord e) {
  // put() overwrites an existing key, so this test is what makes the first registration win.
  if (records.contains(key)) return;
  records.put(std::move(key), record_info_from_export(std::move(e)));
}

void Former::insert_exported_enum(std::string key, ExportedEnum e) {
  // Only the enum table is consulted, so a record under the same key does not block the enum.
  if (enums.contains(key)) return;
  enums.put(std::move(key), enum_info_from_export(std::move(e)));
}

void Former::insert_exported_newtype(std::string key, ExportedNewtype e) {
  if (newtypes.contains(key)) return;
  newtypes.put(std::move(key), newtype_info_from_export(std::move(e)));
}

}  // namespace quarn::check
