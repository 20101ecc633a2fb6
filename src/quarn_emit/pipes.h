// Pipe stages: what the receiver and optional-receiver renderers share with
// them. A stage's arguments may stand for the piped value through `_`, and
// callback methods with fixed parameter slots bind the piped value and the
// arguments to those slots here.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_emit/emitter.h"

namespace quarn::emit {

// The piped value and a stage's arguments bound to the parameters of a
// callback method whose parameters the generated code places itself
// (`reduce`: initial, f; `update`: k, initial, f). Each argument is evaluated
// once, in source order, into `__a<i>`, i its index among the arguments.
struct PipeStaticArgs {
  std::vector<std::string> slots;  // per parameter: the piped name or `__a<i>`
  Rope prelude;                    // the statements evaluating the arguments
  std::vector<std::string> positional;                     // bound by position
  std::vector<std::pair<std::string, std::string>> named;  // (parameter, text)
};
// Refuses every shape that binds no slot, or one slot twice, with "call
// argument shape".
PipeStaticArgs bind_pipe_static_args(Emitter& em, std::span<const syntax::CallArg> args,
                                     std::span<const std::string_view> params, std::string_view piped, Scope& scope,
                                     bool in_loop);

// The call of a member value `__field` with the bound arguments.
Rope render_bound_field_call(Arena& o, const PipeStaticArgs& bound, std::string_view call_span);
// `reduce` and `update` on `__recv` in a stage whose arguments name their
// parameters or place the piped value with `_`: the arguments bound to the
// slots are evaluated once, on whichever path the dispatch takes. `guard` is
// the in-place gate's fault of an immutable root, if any.
Rope emit_bound_reduce_dispatch(Emitter& em, std::span<const syntax::CallArg> args, std::string_view piped,
                                Scope& scope, bool in_loop, std::string_view member_span, std::string_view call_span);
Rope emit_bound_update_dispatch(Emitter& em, std::span<const syntax::CallArg> args, std::string_view piped,
                                const std::optional<std::string>& guard, Scope& scope, bool in_loop,
                                std::string_view member_span, std::string_view call_span);

// One argument of a stage whose piped value is `__piped`: a bare `_` is that
// value; any other use of `_` is refused.
Rope emit_pipe_arg_expr(Emitter& em, const syntax::Expr& e, Scope& scope, bool in_loop);

// A spread reaching a callback method of an optional receiver in a stage
// (`__recv` and `__piped` bound by the caller): the call of a member value
// `__field` of the method's name with the spread, and the block that
// evaluates the arguments and then stops with the spread fault.
Rope emit_call_value_with_pipe_spread_args(Emitter& em, std::span<const syntax::CallArg> args, diag::Span call_span,
                                           Scope& scope, bool in_loop);
Rope emit_nonvariadic_receiver_pipe_spread_fault(Emitter& em, std::span<const syntax::CallArg> args,
                                                 diag::Span call_span, Scope& scope, bool in_loop);
Rope emit_nonvariadic_receiver_pipe_hof_spread_dispatch(Emitter& em, std::string_view name,
                                                        std::span<const syntax::CallArg> args, diag::Span member_span,
                                                        diag::Span call_span, Scope& scope, bool in_loop);
Rope emit_nonvariadic_receiver_pipe_mutator_spread_dispatch(Emitter& em, std::string_view name,
                                                            std::optional<std::string_view> root,
                                                            std::span<const syntax::CallArg> args,
                                                            diag::Span member_span, diag::Span call_span, Scope& scope,
                                                            bool in_loop);

// The names a `recv.m(..)` stage calls as a builtin receiver method with the
// piped value first, and the callback methods of the stage forms.
bool is_pipe_receiver_method_name(std::string_view name);
bool is_pipe_higher_order_name(std::string_view name);

}  // namespace quarn::emit
