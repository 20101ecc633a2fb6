// Binding a builtin call's arguments (positional, named, spread) to the
// builtin's parameter names, and writing the call: directly when the
// arguments come in parameter order, through a lambda that keeps their
// source order when named ones do not, or as the run-time fault that
// replaces a call breaking the argument rules. Every argument is rendered
// once, in source order.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_emit_py/context.h"
#include "quarn_emit_py/text.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

// A builtin's parameter list as the binder sees it.
struct StaticParams {
  std::span<const std::string_view> names;
  // The slot that takes a callback, and the callback's arity.
  std::optional<std::pair<size_t, size_t>> callback_slot;
  // On: a spread argument turns the call into the run-time spread fault.
  // Off: it is unsupported "call argument shape".
  bool spread_policy = true;
};

// How the arguments of a call match its parameters, found before anything
// is rendered, so that the text can be written in the order Python reads it.
struct ArgBinding {
  enum class Form : uint8_t {
    Direct,      // every argument in its parameter's place
    Reordered,   // named arguments out of parameter order
    CallOrder,   // a positional (or spread) argument after a named one
    SpreadFault, // a spread argument where no variadic parameter takes it
    Refused,     // "call argument shape": after the arguments before `refused_at`
  };
  Form form = Form::Direct;
  std::vector<size_t> slot_of_arg;  // Direct and Reordered: per argument, its slot
  size_t refused_at = 0;            // Refused: how many arguments render first
  diag::Span refused_span;
};
ArgBinding bind_static_call_args(const syntax::List<syntax::CallArg>& args, const StaticParams& params,
                                 diag::Span call_span, const Ctx& ctx);

// Writes the value of parameter `slot` where the call renderer wants it.
using SlotWriter = std::function<void(size_t slot)>;
// Writes one builtin's call text, asking `slot` for each parameter's value.
using CallRenderer = std::function<void(PyOut& out, const SlotWriter& slot)>;

// Binds and writes the call (the binder and `render_bound_static_call`).
void emit_bound_static_call(const syntax::List<syntax::CallArg>& args, const StaticParams& params,
                            diag::Span call_span, Ctx& ctx, PyOut& out, const CallRenderer& render);

// `qrn_call_order_fault([...], message, span)` for arguments that put a
// positional or spread argument after a named one; "call argument shape"
// at the call when they do not.
void emit_call_order_fault_py(const syntax::List<syntax::CallArg>& args, diag::Span call_span, Ctx& ctx, PyOut& out);
// `qrn_nonvariadic_static_spread_call(...)` for arguments holding a spread.
void emit_nonvariadic_static_spread_fault(const syntax::List<syntax::CallArg>& args, diag::Span call_span, Ctx& ctx,
                                          PyOut& out);
// The argument expressions when every argument is positional, else
// "call argument shape" at the first named (its name) or spread argument.
std::vector<const syntax::Expr*> positional_args(const syntax::List<syntax::CallArg>& args);

}  // namespace quarn::emit_py
