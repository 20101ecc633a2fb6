// Static receiver shapes that declared types and a function's lone tail call
// show: what a function's return value is, so that its call sites can pick
// the runtime helper family of a method called on it.
#pragma once

#include <optional>
#include <utility>

#include "quarn_check/type.h"
#include "quarn_emit_py/context.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

// The checker's type of an alias (of this module, selected from another or
// named through an import namespace) written without type arguments and
// declared without type parameters; none for every other type.
std::optional<check::Type> checked_alias_for_ast_type(const syntax::Type& t, const Ctx& ctx);
// The shape of a declared type (`string`, `Array<T>`, `Map<K, V>`,
// `Option<T>`, `Result<T, E>`, `JSONValue`, `Bytes`, `ByteBuffer`, or an
// alias of one); no declared type is a Template.
OptShape receiver_shape_from_type(const syntax::Type& t, const Ctx& ctx);
// The shape of an `Option<T>`'s payload.
OptShape option_inner_shape_from_type(const syntax::Type& t, const Ctx& ctx);
// The shape of an `Array<T>`'s elements.
OptShape array_element_shape_from_type(const syntax::Type& t, const Ctx& ctx);

// (return shape, `Ok` payload shape) of a function whose body is a lone call
// of a builtin namespace member (`JSON.parse(s)`, `Map.new()`, ...) that no
// module-level name in `names` and no parameter shadows; absent otherwise.
std::optional<std::pair<OptShape, OptShape>> direct_tail_namespace_metadata(const syntax::Expr& tail,
                                                                            const syntax::FunctionDecl& f,
                                                                            const Ctx& ctx, const TextSet& names);

}  // namespace quarn::emit_py
