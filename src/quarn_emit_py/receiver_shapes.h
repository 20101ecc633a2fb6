// The static shape of a value, from its syntax, the metadata of the
// bindings it reads, the functions it calls and the builtin namespaces'
// table: which runtime helper family a method call on it takes. Pure
// queries over the context; an expression no rule covers has no shape and
// its calls take the generic path.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "quarn_emit_py/context.h"
#include "quarn_emit_py/receiver_calls.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

// The value predicates: whether `e` is statically a value of `shape`.
bool value_has_shape(const syntax::Expr& e, ReceiverShape shape, const Ctx& ctx);
// The first shape whose predicate holds, in the order String, Template,
// Array, Map, Bytes, ByteBuffer, JSONValue, Option, Result.
OptShape receiver_shape_from_value(const syntax::Expr& e, const Ctx& ctx);
OptShape call_return_shape(const syntax::Expr& call, const Ctx& ctx);
OptShape try_result_ok_shape(const syntax::Expr& e, const Ctx& ctx);
// The shape of the payload of an option a call gives: `Some(v)`'s value, a
// known function's or a namespace function's declared `Option<T>`.
OptShape option_inner_shape_from_value(const syntax::Expr& e, const Ctx& ctx);
// `N.m` of a namespace no binding shadows: (N, m).
std::optional<std::pair<std::string_view, std::string_view>> static_member_name(const syntax::Expr& e, const Ctx& ctx);
// The builtin namespaces' (result shape, ok shape).
std::pair<OptShape, OptShape> namespace_builtin_call_metadata(std::string_view ns, std::string_view member);
// The receiver predicates, narrower than the value predicates: whether a
// method call on `e` takes the helpers of `shape`.
bool receiver_has_shape(const syntax::Expr& e, ReceiverShape shape, const Ctx& ctx);
OptShape receiver_shape_for_index_expr(const syntax::Expr& e, const Ctx& ctx);
// The shape every element of an array literal has (none for an empty one, a
// spread, or elements of differing or unknown shapes).
OptShape array_element_shape_from_value(const syntax::Expr& e, const Ctx& ctx);
// The shape of the elements a `for` takes from `e`: an array literal's, or
// what the metadata of the array binding `e` names records of them.
OptShape iterated_element_shape(const syntax::Expr& e, const Ctx& ctx);
// The receiver predicates as the member-call writers ask them.
ShapeQuery shapes_from_metadata(const Ctx& ctx);

}  // namespace quarn::emit_py
