// Read-only questions about syntax trees that the checker, the interpreter and
// the emitters must answer identically, so they are answered once, here.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quarn_syntax/ast.h"
#include "quarn_syntax/ast_walk.h"

namespace quarn::syntax {

// A module's top-level statement with its `export` looked through: exported
// and unexported declarations are read alike.
struct TopItem {
  const Stmt* stmt;
  bool exported;
};
std::vector<TopItem> top_items(const Program& program);

// Whether the pipeline placeholder `_` occurs in `expr` as a pipe stage sees
// it: through operators, calls, member and index access, literals of
// collections and records, comprehension clauses and bodies, lambda bodies and
// the left-hand side of a nested pipe; never inside blocks, control flow,
// string interpolations or the right-hand side of a nested pipe.
bool contains_placeholder(const Expr& expr);

// Whether some argument's expression (positional, spread or named) contains
// the placeholder.
bool call_args_contain_placeholder(std::span<const CallArg> args);

// Whether a value crossing a function boundary declared with `ty` is tested
// against it at run time: scalars (`int`, `float`, `string`, `bool`), `Option`,
// `Array` and `Set` of one guardable type, `Result` of two, and records and
// unions of guardable types. `src` is the text the spans of `ty` and of
// `type_params` (the enclosing function's type parameters) index into; a name
// that is a type parameter is never guardable. A span outside `src` makes the
// answer false.
bool boundary_guardable(const Type& ty, std::string_view src, std::span<const Ident> type_params);

// The same rule with names read by `name_of`, for a reader that keeps names
// elsewhere than in the source text. Nothing as soon as a name the rule
// needs cannot be read (the caller decides what that means).
using NameOf = std::function<std::optional<std::string_view>(const Ident&)>;
std::optional<bool> boundary_guardable(const Type& ty, const NameOf& name_of, std::span<const Ident> type_params);

// Whether `s` is an untagged string literal without interpolations: its
// text is known without running any code.
inline bool plain_string(const StringLit& s) {
  if (s.tag) return false;
  for (const StringPart& p : s.parts)
    if (p.is<StringPart::Interpolation>()) return false;
  return true;
}

// Calls f(decl) for every function `block` declares among its own statements
// (an `export` looked through), in source order. Such a function is in scope
// throughout its block, ahead of its declaration, so that a body may call one
// declared further down (mutual recursion among nested functions): every
// reader of names enters these when the block opens, the first of a name
// when several share it, and a later declaration in the block replaces the
// entry as usual. Functions of inner blocks are not among them.
template <class F>
void for_each_block_function(const Block& block, F&& f) {
  for (const Stmt& s : block.stmts) {
    const Stmt& inner = s.kind.is<StmtKind::Export>() ? *s.kind.get<StmtKind::Export>().value : s;
    if (const auto* function = inner.kind.get_if<StmtKind::Function>()) f(function->value);
  }
}

// Calls f(ident) for every name `pattern` binds, in source order: binding and
// typed names and the shorthand fields of record patterns (`{ x }`), through
// constructor, list and record patterns. Literal and range patterns bind
// nothing. When f accepts `(const Ident&, NodeId)` it also gets the id of the
// pattern that declares the name (kNoNode for a shorthand field). An
// or-pattern is handed to f whole when f accepts `const PatternKind::Or&`;
// otherwise every alternative's names are visited.
template <class F>
void pattern_bindings(const Pattern& pattern, F&& f) {
  auto name = [&f](const Ident& ident, NodeId declared_by) {
    if constexpr (std::is_invocable_v<F&, const Ident&, NodeId>) f(ident, declared_by);
    else f(ident);
  };
  const PatternKind& kind = pattern.kind;
  if (const auto* binding = kind.get_if<PatternKind::Binding>()) return name(binding->value, pattern.id);
  if (const auto* typed = kind.get_if<PatternKind::Typed>()) return name(typed->name, pattern.id);
  if constexpr (std::is_invocable_v<F&, const PatternKind::Or&>) {
    if (const auto* alternatives = kind.get_if<PatternKind::Or>()) return static_cast<void>(f(*alternatives));
  }
  // Constructor and record names are no bindings; expressions bind nothing.
  for_each_nearest<Pattern, RecordPatternField, Ident, Expr>(
      pattern, Overloaded{[&f](const Pattern& inner) { pattern_bindings(inner, f); },
                          [&f, &name](const RecordPatternField& field) {
                            if (field.pattern)
                              pattern_bindings(*field.pattern, f);
                            else
                              name(field.name, kNoNode);
                          },
                          [](const auto&) {}});
}

}  // namespace quarn::syntax
