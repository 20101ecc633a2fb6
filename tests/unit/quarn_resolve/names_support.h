// Helpers for the name-check tests: resolving small units from memory,
// assembling units by hand for trees resolution would refuse, and one-line
// text forms of diagnostics and name facts that a reader can check against
// the source by eye (positions are line:col, 1-based).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "quarn_resolve/module_parse.h"
#include "quarn_resolve/names.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"

namespace quarn::resolve::testing {

using Files = std::vector<std::pair<std::string, std::string>>;

// Resolves `main.qrn` over the files at language line 5.10.
inline ResolveOutput resolve_unit(const Files& files) {
  InMemoryProvider provider;
  for (const auto& [path, text] : files) provider.add_file(path, text);
  return resolve_with_version(provider, "main.qrn", std::nullopt, syntax::LangVersion::V5_10);
}

struct HandModule {
  std::string name;
  std::string text;
  bool is_entry = false;
};

// A unit of the given modules in the given order, parsed at 5.10 and name
// checked directly, bypassing resolution's own checks (so that, for example,
// a module of bare protocols can be imported). `edit` may change a parsed
// program before the check (a copy: a module's tree is immutable once held).
template <class Edit>
ResolveOutput hand_unit(const std::vector<HandModule>& modules, Edit edit) {
  ResolveOutput out;
  for (const HandModule& m : modules) {
    diag::AddFileResult added = out.source_map.add_file(m.name + ".qrn", m.text);
    ModuleParse parsed = parse_module(added.id, m.text, syntax::LangVersion::V5_10);
    out.diagnostics.insert(out.diagnostics.end(), parsed.diagnostics.begin(), parsed.diagnostics.end());
    syntax::Program tree = *parsed.program;
    edit(tree);
    ResolvedModule rm{m.name, m.name + ".qrn", {}, {}, std::move(tree), std::nullopt, added.id, m.is_entry, false};
    out.modules.push_back(std::move(rm));
  }
  names::check(out);
  return out;
}
inline ResolveOutput hand_unit(const std::vector<HandModule>& modules) {
  return hand_unit(modules, [](syntax::Program&) {});
}

inline std::string position(const ResolveOutput& out, diag::Span span) {
  const diag::SourceFile& f = out.source_map.file(span.file);
  diag::LineCol a = f.line_col(span.lo);
  return std::to_string(a.line) + ":" + std::to_string(a.col);
}

inline std::string file_name(const ResolveOutput& out, diag::FileId file) {
  std::string name = out.source_map.file(file).name();
  return name.substr(0, name.find('.'));  // main.qrn -> main
}

// "QRN3008 main:2:5 message"
inline std::vector<std::string> diagnostics(const ResolveOutput& out) {
  std::vector<std::string> v;
  for (const diag::Diagnostic& d : out.diagnostics)
    v.push_back(std::string(d.code.as_str()) + " " + file_name(out, d.primary.span.file) + ":" +
                position(out, d.primary.span) + " " + d.message);
  return v;
}

// The source text under diagnostic `i`'s label.
inline std::string labelled(const ResolveOutput& out, size_t i) {
  const diag::Span s = out.diagnostics.at(i).primary.span;
  return out.source_map.file(s.file).src().substr(s.lo, s.len());
}

// "main#2<1 block 3:5-4:6"
inline std::string scope_line(const ResolveOutput& out, const ResolvedScopeFact& f) {
  const diag::SourceFile& src = out.source_map.file(f.file);
  diag::LineCol a = src.line_col(f.span.lo), b = src.line_col(f.span.hi);
  return file_name(out, f.file) + "#" + std::to_string(f.id) + "<" +
         (f.parent ? std::to_string(*f.parent) : std::string("-")) + " " + std::string(as_str(f.kind)) + " " +
         std::to_string(a.line) + ":" + std::to_string(a.col) + "-" + std::to_string(b.line) + ":" +
         std::to_string(b.col);
}

// "main#1 x parameter value 1:12" with " exported" and " -> m.x" when set.
inline std::string declaration_line(const ResolveOutput& out, const ResolvedDeclarationFact& f) {
  std::string s = file_name(out, f.file) + "#" + std::to_string(f.scope) + " " + f.name + " " +
                  std::string(as_str(f.kind)) + " " + std::string(as_str(f.name_namespace)) + " " +
                  position(out, f.span);
  if (f.exported) s += " exported";
  if (f.target_module) s += " -> " + *f.target_module + (f.target_name ? "." + *f.target_name : "");
  return s;
}

// "main#1 x read value 2:3 -> main.x @main:1:5 value", or "-> none".
inline std::string reference_line(const ResolveOutput& out, const ResolvedReferenceFact& f) {
  std::string s = file_name(out, f.file) + "#" + std::to_string(f.scope) + " " + f.name + " " +
                  std::string(as_str(f.role)) + " " + std::string(as_str(f.name_namespace)) + " " +
                  position(out, f.span) + " -> ";
  if (!f.target_namespace) return s + "none";
  s += f.target_module.value_or("?");
  if (f.target_name) s += "." + *f.target_name;
  if (f.target_file && f.target_span)
    s += " @" + file_name(out, *f.target_file) + ":" + position(out, *f.target_span);
  return s + " " + std::string(as_str(*f.target_namespace));
}

inline std::vector<std::string> scope_lines(const ResolveOutput& out) {
  std::vector<std::string> v;
  for (const auto& f : out.facts.scopes) v.push_back(scope_line(out, f));
  return v;
}
inline std::vector<std::string> declaration_lines(const ResolveOutput& out) {
  std::vector<std::string> v;
  for (const auto& f : out.facts.declarations) v.push_back(declaration_line(out, f));
  return v;
}
inline std::vector<std::string> reference_lines(const ResolveOutput& out) {
  std::vector<std::string> v;
  for (const auto& f : out.facts.references) v.push_back(reference_line(out, f));
  return v;
}
inline std::vector<std::string> export_lines(const ResolveOutput& out) {
  std::vector<std::string> v;
  for (const auto& f : out.facts.exports)
    v.push_back(file_name(out, f.file) + " " + f.name + " " + std::string(as_str(f.name_namespace)) + " " +
                position(out, f.span));
  return v;
}

}  // namespace quarn::resolve::testing
