// The names the language provides without a declaration or an import: the
// builtin types, and the builtin values (free functions, constants and
// namespaces). Read from the same tables the checker builds its signatures
// from, so that name resolution can tell a builtin from a name that denotes
// nothing without knowing what either means.
#pragma once

#include <string_view>

namespace quarn::syntax {

// Whether `name`, written in type position, is a builtin type.
bool is_builtin_type_name(std::string_view name);

// Whether `name`, written as a value, is a builtin free function, constant
// or namespace.
bool is_builtin_value_name(std::string_view name);

}  // namespace quarn::syntax
