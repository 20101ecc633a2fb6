// Protocol bounds of generic functions: whether a type satisfies a bound
// such as `T: Show`, the message for type arguments given to a callee that
// takes none, and the rewriting of types reached through an imported
// namespace into the importing module's names. Call checking asks
// `ExprChecker::check_protocol_bounds` once it has solved a call's type
// arguments; the answers here never report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quarn_check/former.h"
#include "quarn_check/type.h"

namespace quarn::check {

enum class BoundAnswer : uint8_t { Satisfies, Violates, Undecided };

// The protocols bounding the rigid type parameters of each enclosing
// generic function, by rigid id, innermost function last.
using BoundFrame = std::unordered_map<uint32_t, std::vector<std::string>>;
using BoundFrames = std::vector<BoundFrame>;

// Builtin types never satisfy a bound, and records, enums, newtypes and
// opaque names exactly when the module knows their conformance; a protocol
// the module does not know, and a type still holding `?` or a variable, are
// Undecided.
BoundAnswer type_satisfies_protocol_bound(Type t, std::string_view protocol, const Former& former,
                                          const BoundFrames& bounds);

// "this call is not generic, but {n} type argument{s} {was|were} supplied"
std::string no_type_args_message(size_t count);

// A type taken from the surface of the module imported as `ns`, with its
// enums, records and newtypes named as the importer knows them.
Type qualify_namespace_type(std::string_view ns, Type t, const Former& former);

}  // namespace quarn::check
