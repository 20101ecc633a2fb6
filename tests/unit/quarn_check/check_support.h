// Helpers for the checker's tests: short builders of checker types, and a
// module parsed from a small source with its formation state, with a compact
// rendering of diagnostics ("QRN5022 `Map` message": code, the source text
// at the primary span, message).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_check/former.h"
#include "quarn_check/type.h"
#include "quarn_syntax/ast.h"

namespace quarn::check::testing {

using Lines = std::vector<std::string>;

inline Type I() { return Type::prim(PrimKind::Int); }
inline Type F() { return Type::prim(PrimKind::Float); }
inline Type S() { return Type::prim(PrimKind::String); }
inline Type B() { return Type::prim(PrimKind::Bool); }
inline Type Unit() { return Type::prim(PrimKind::Unit); }
inline Type Q() { return Type::unknown(); }
inline Type lit(int64_t v) { return Type::lit_int(v); }
inline Type lits(std::string_view s) { return Type::lit_string(s); }
inline Type litf(std::string_view s) { return Type::lit_float(s); }
inline Type null() { return Type::lit_null(); }
inline Type var(uint32_t i) { return Type::var(i); }
inline Type arr(Type t) { return Type::ctor(CtorKind::Array, {t}); }
inline Type opt(Type t) { return Type::ctor(CtorKind::Option, {t}); }
inline Type set(Type t) { return Type::ctor(CtorKind::Set, {t}); }
inline Type map(Type k, Type v) { return Type::ctor(CtorKind::Map, {k, v}); }
inline Type result(Type a, Type b) { return Type::ctor(CtorKind::Result, {a, b}); }
inline Type range(Type t) { return Type::ctor(CtorKind::Range, {t}); }
inline Type uni(std::initializer_list<Type> ts) { return Type::union_of(ts); }
Type rec(std::initializer_list<std::pair<std::string_view, Type>> fields);
Type fn(std::initializer_list<Type> params, std::optional<Type> rest, Type res);
inline Type named(std::string_view n, std::initializer_list<Type> args = {}) {
  return Type::named(n, std::span(args.begin(), args.size()));
}
inline Type param(std::string_view n, uint32_t id, std::string_view owner = "source:0:1:2") {
  return Type::param(n, id, owner);
}
inline Type inst(Kind k, std::string_view n, std::initializer_list<Type> args = {}) {
  return Type::inst(k, n, std::span(args.begin(), args.size()));
}
inline Type leaf(Kind k) { return Type::leaf(k); }

// One parsed module and its formation state. The tree is kept alive (and in
// place) for as long as the state borrows from it.
struct Module {
  std::string source;
  std::unique_ptr<syntax::Program> program;
  std::unique_ptr<Former> former;

  Lines diagnostics() const;
  // Forms the annotation of the `let` named `name` (top level), as written.
  Type form_let(std::string_view name);
  std::string display_let(std::string_view name) { return display(form_let(name)); }
  // The written annotation of the top-level `let` named `name`.
  const syntax::Type& annotation(std::string_view name) const;
};

// Parses on the current language line; a parse error fails the test.
Module with_version(std::string_view src);
Module with_context(std::string_view src, ModuleContext ctx);
// A module whose last line is `let probe: {annotation} = 0`; the state is
// built from it and the probe formed once more: its type and every line.
struct Probe {
  std::string display;
  Lines diagnostics;
};
Probe probe(std::string_view annotation, std::string_view prelude = "");

Lines diag_lines(const diag::Diagnostics& diags, std::string_view src);

}  // namespace quarn::check::testing
