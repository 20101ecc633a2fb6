// The two places where the call dispatcher meets the builtin library calls:
// a member call `recv.m(args)` asks `emit_member_builtin_routes` at its
// builtin step, and an optional call `recv?.m(args)` asks
// `emit_optional_receiver_builtin_routes` after the record-field route.
// Each writes one Python expression and answers true, answers false with
// nothing written so that the dispatcher goes on, or stops with a
// `PyEmitError`. Typed JSON (`JSON.decode<T>`, `JSON.parseAs<T>`) is a call
// with type arguments and has its own entry, `emit_typed_json_call`
// (json_schema.h).
#pragma once

#include <optional>
#include <string_view>

#include "quarn_emit_py/bound_args.h"
#include "quarn_emit_py/receiver_calls.h"

namespace quarn::emit_py {

// The builtin routes of a member call in their order: for an identifier
// object the namespace builtins (`Math.max`, `Set.of`, ...; refused
// `Codec` members stop here), then the read-only receiver methods, the
// higher-order methods and the spread calls of mutating methods. A member
// call that none of them takes goes on to the record-field callables and
// the user methods; the positional forms (`emit_positional_receiver_form`)
// close the chain.
bool emit_member_builtin_routes(const syntax::Expr& object, std::string_view method,
                                const syntax::List<syntax::CallArg>& args, diag::Span span, Ctx& ctx,
                                const ShapeQuery& shapes, const CallbackWriter& callback, PyOut& out);

// The builtin methods through an optional receiver, chosen by the shape of
// the value inside the option (`inner`, none when unknown): the String and
// Array methods of their tables, the read-only methods of maps, bytes, JSON
// values and `codePointAt`, the higher-order methods and `okOr`; those that
// change their receiver (`push`, `sort`, `update`, ...) in the unit form.
// The arguments bind against the row's parameters with the spread policy
// on, a callback at its slot and arity. Declined (false), with nothing
// rendered, for any other (method, shape): the dispatcher's "call target"
// follows.
bool emit_optional_receiver_builtin_routes(const syntax::Expr& object, std::string_view method,
                                           const syntax::List<syntax::CallArg>& args, diag::Span span,
                                           std::optional<ReceiverShape> inner, Ctx& ctx,
                                           const CallbackWriter& callback, PyOut& out);

}  // namespace quarn::emit_py
