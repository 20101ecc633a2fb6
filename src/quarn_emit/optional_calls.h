// Method calls through an optional receiver, `o?.m(args)`: the call runs
// only when `o` holds a value, on the payload of a `Some`, and its result is
// wrapped again. The callback renderers are shared with pipe stages, which
// pass the name of the variable holding the piped value in `piped`.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quarn_emit/emitter.h"

namespace quarn::emit {

// The whole call `e` whose callee is an optional member access.
Rope emit_optional_call(Emitter& em, const syntax::Expr& e, const syntax::ExprKind::Call& c, Scope& scope,
                        bool in_loop);

// The `let mut` gate of an in-place method on an optional receiver: no text
// without a root or for a mutable root, the immutability fault statement at
// `member_span` for an immutable one; a root nothing in scope binds is
// refused.
std::optional<std::string> optional_mutator_fault(std::optional<std::string_view> root, const Scope& scope,
                                                  std::string_view member_span);

// The bodies of callback methods over a receiver already bound to `__recv`:
// a member value of the method's name is called when there is one, else the
// builtin runs. `member_span` and `call_span` are span texts.
//
// `okOrElse`, `map`, `filter`, `mapValues`, `sortedBy`, `flatMap`, `sortBy`
// and `retain`; `root` is the mutated receiver's root (for `sortBy` and
// `retain`).
Rope emit_optional_one_callback_dispatch(Emitter& em, std::string_view name, std::span<const syntax::CallArg> args,
                                         std::optional<std::string_view> piped,
                                         std::optional<std::string_view> root, Scope& scope, bool in_loop,
                                         std::string_view member_span, std::string_view call_span);
Rope emit_optional_reduce_dispatch(Emitter& em, std::span<const syntax::CallArg> args,
                                   std::optional<std::string_view> piped, Scope& scope, bool in_loop,
                                   std::string_view member_span, std::string_view call_span);
Rope emit_optional_update_dispatch(Emitter& em, std::span<const syntax::CallArg> args,
                                   std::optional<std::string_view> piped, std::optional<std::string_view> root,
                                   Scope& scope, bool in_loop, std::string_view member_span,
                                   std::string_view call_span);

}  // namespace quarn::emit
