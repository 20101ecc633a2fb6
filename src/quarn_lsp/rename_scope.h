// Whether renaming one binding reaches names that mean more than it.
#pragma once

#include <string_view>
#include <vector>

#include "quarn_diag/span.h"
#include "quarn_lsp/definition_search.h"
#include "quarn_syntax/ast.h"

namespace quarn::lsp {

// Sorts spans by (lo, hi) and drops repeats.
void sort_unique_spans(std::vector<diag::Span>& spans);

// Whether `spans` (the identifiers referring to `binding`, sorted, the
// binding included, as `index` of `text` answers) hold a name that means
// more than the binding the name search sees, so that renaming it changes
// the program: the name of an import without an alias (it also names what
// is imported) or of an impl (the type or protocol implemented), a method
// of a protocol or of a protocol's impl (each names the other), a type
// alias's or newtype's own name within its type (there it means what it
// shadows), a shorthand field of a record pattern (`{ x }` also names the
// field read), or a record field (a field is spelled wherever its record is
// built, matched or read, which the search does not all see). And whether a
// name the search cannot place may mean the binding: a member name spelled
// like an impl method or enum variant that names nothing the search knows,
// or a named argument spelled like a parameter that names none.
bool rename_reaches_past_binding(const syntax::Program& program, std::string_view text, diag::Span binding,
                                 const std::vector<diag::Span>& spans, const DefinitionIndex& index);

// Whether renaming `binding` to `new_name` declares that name twice where
// one declaration is all there may be: at the top level (beside another
// function, record, enum, type, newtype, protocol, `let`, `const` or
// imported name), among one enum's variants, one impl's methods or one
// function's parameters. The name search sees both declarations and no
// use that changes, but the file no longer checks.
bool rename_declares_twice(const syntax::Program& program, std::string_view text, diag::Span binding,
                           std::string_view new_name);

}  // namespace quarn::lsp
