// Read-only questions about syntax trees that the checker, the interpreter and
// the emitters must answer identically, so they are answered once, here.
#pragma once

#include <span>
#include <string_view>

#include "quarn_syntax/ast.h"

namespace quarn::syntax {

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

}  // namespace quarn::syntax
