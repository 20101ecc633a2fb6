// Builtin methods called through an optional receiver, `recv?.m(args)`: the
// one expression that evaluates the receiver once, gives `None` for an
// empty option without evaluating any argument, applies the method to the
// payload of a `Some` (wrapping the result) and to any other present value
// directly; and the renderers the optional-receiver dispatchers hand it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "quarn_diag/span.h"
#include "quarn_emit_py/bound_args.h"
#include "quarn_emit_py/call_args.h"
#include "quarn_emit_py/call_forms.h"
#include "quarn_emit_py/context.h"
#include "quarn_emit_py/receiver_tables.h"
#include "quarn_emit_py/text.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

// For a method that returns a value:
// "(lambda __qrn_obj: None if __qrn_obj is None else
//   (qrn_wrap_optional(CALL1) if isinstance(__qrn_obj, Some) else CALL2))(RECV)"
// (on one line), CALL1 and CALL2 the receiver call (bound_args.h) on
// "__qrn_obj.value" and on "__qrn_obj". The receiver renders after the
// arguments the caller bound. In cooperative code a branch holding
// `yield from` would make the lambda a generator: the call needs
// statements, and stops with the not-yet-built line.
void render_optional_receiver_static_call(const syntax::Expr& receiver, const BoundStaticArgs& bound, Ctx& ctx,
                                          const ReceiverRenderer& renderer, PyOut& out);
// For a method that changes its receiver and returns unit: the same with
// `qrn_wrap_optional_unit`; a branch holding `yield from` is refused with
// unsupported "optional receiver unit call yield".
void render_optional_receiver_unit_call(const syntax::Expr& receiver, const BoundStaticArgs& bound, Ctx& ctx,
                                        const ReceiverRenderer& renderer, PyOut& out);

// What a dispatcher needs to call a builtin method through an optional
// receiver whose inner value has a given shape: the parameters to bind (and
// the callback's slot and arity), whether the unit form applies, and the
// renderer, which holds the call's span and reads the context's
// cooperative-yields flag when it runs.
struct OptionalCallPlan {
  const MethodRow* row = nullptr;
  RowRenderer renderer;
  bool unit = false;
};
// Where the call stands: a call `recv?.m(args)`, or a pipe stage
// `x |> recv?.m(args)`, which has no form for the read-only rows of
// optional_readonly_methods.def.
enum class OptionalCallSite : uint8_t { Call, Stage };

// The plan of `method` on an inner value of shape `inner`: a String or
// Array method of their own table (string_array_methods.def), else (for a
// call) the read-only row of that shape (optional_readonly_methods.def),
// else the higher-order row or `okOr` of that shape; none for any other
// (shape, method), which is declined before anything renders.
std::optional<OptionalCallPlan> optional_receiver_builtin(ReceiverShape inner, std::string_view method,
                                                          diag::Span span, const Ctx& ctx,
                                                          OptionalCallSite site = OptionalCallSite::Call);

// The inner shape a call `receiver?.method(...)` is written for: the
// receiver's (optional_receiver_inner_shape), else, when the inner value's
// kind is not known, the shape of a read-only row of `method` whose runtime
// routine every owner of the name shares (`asString`, `get`, `length`, ...:
// the routine picks by the value's kind as it runs). None when owners
// differ (`slice`), for higher-order methods, and for a name a method
// declaration or a record field of the unit may carry.
OptShape optional_call_inner_shape(const syntax::Expr& receiver, std::string_view method, const Ctx& ctx);

// Binds `args` to the plan's parameters (the spread policy on, a callback
// at its slot written by `callback`), then writes the value form or, for a
// unit-returning method, the unit form.
void emit_optional_receiver_planned_call(const syntax::Expr& receiver, const OptionalCallPlan& plan,
                                         const syntax::List<syntax::CallArg>& args, diag::Span span, Ctx& ctx,
                                         const CallbackWriter& callback, PyOut& out);

// How `args` bind to the plan's parameters, read from their shape alone: a
// call's spread makes the spread fault; with `piped`, the piped value takes
// the first parameter unless an argument holds `_`, and a spread or a `_`
// inside an argument gives Refused. Refused also when the plan's call leaves
// out a parameter's text. A caller whose binding writes each argument once
// into both branches doubles the text's count (text_budget.h) while they
// render.
ArgBinding::Form optional_call_binding(const OptionalCallPlan& plan, const syntax::List<syntax::CallArg>& args,
                                       bool piped, diag::Span span, const Ctx& ctx);

}  // namespace quarn::emit_py
