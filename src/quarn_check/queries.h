// Read-only questions about a type that the expression checker asks before
// deciding what to do with it, the two rewrites that remove projection
// placeholders, optional unwrapping and the overlap test. None reports.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "quarn_check/type.h"

namespace quarn::check {

bool type_has_var(Type t);
bool contains_true_unknown(Type t);
// A named type counts on sight (its arguments are not searched).
bool contains_rigid(Type t);
// The type itself is named or rigid, or a union with such a member.
bool is_rigid_or_union_rigid(Type t);
// A rigid parameter, `?` or a variable occurs: no decode schema can be built.
bool type_has_schema_variable(Type t);
bool contains_projection(Type t, std::span<const uint32_t> projection_ids);
Type strip_projections(Type t, std::span<const uint32_t> projection_ids);
std::optional<Type> unwrap_optional(Type t);
bool type_overlap(Type a, Type b);
// Whether a value of type `actual` can be one of `open`, a type that still
// holds inference variables: every variable takes any part of the other
// type at its place, and the rest is compared as subtyping compares.
bool fits_open_type(Type actual, Type open);

}  // namespace quarn::check
