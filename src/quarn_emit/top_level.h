// What building the type context (type_ctx.cpp) and a module's view of it
// (type_view.cpp) both read off a module's top level: the text of a name,
// the module path an import names, and which kinds of declaration the top
// level holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quarn_emit/emitter.h"
#include "quarn_hir/lowered.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit {

inline std::string_view atom(const hir::emission::LoweredText& text, diag::Span span) {
  std::optional<std::string_view> t = text.get(span);
  if (!t) internal_error(std::string(LEXICAL_ATOM_MISSING));
  return *t;
}

// The module an import's path names: as written, or as the module's
// `renames` say (a dependency's own modules carry its name).
inline std::string module_path(const syntax::ModulePath& path, const hir::emission::LoweredText& text,
                               const syntax::ImportRenames* renames = nullptr) {
  if (path.segments.empty()) internal_error("non-empty path");
  std::string out;
  for (const syntax::Ident& seg : path.segments) {
    if (!out.empty()) out += '.';
    out += atom(text, seg.span);
  }
  if (renames) return std::string(syntax::imported_module(*renames, out));
  return out;
}

// Which kinds of declaration a module's top level holds (`export` looked
// through): most modules declare no types at all, and each table built for
// a kind the module does not declare would be built empty after a walk of
// every top-level statement.
struct TopKinds {
  bool records = false, enums = false, newtypes = false, aliases = false, impls = false, protocols = false;
  bool imports = false, namespace_imports = false;
  bool methods = false;                // an impl declares a method
  const syntax::Stmt* unexportable = nullptr;  // the first export naming nothing
  bool types() const { return records || enums || newtypes || aliases; }
};

}  // namespace quarn::emit
