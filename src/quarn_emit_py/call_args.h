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

// The run-time messages of calls that break the argument order.
inline constexpr std::string_view kPositionalAfterNamed = "positional arguments may not follow named arguments (§5)";
inline constexpr std::string_view kNamedAfterSpread = "named arguments must follow spread arguments (§5)";
inline constexpr std::string_view kSpreadSkipsFixed = "a spread argument cannot skip an unsatisfied fixed parameter (§5)";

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

// A free builtin (`print`, `Some`, `map`, ...), a row of free_builtins.def.
struct FreeBuiltin {
  std::string_view name;
  std::vector<std::string_view> params;
  int callback_slot;  // -1: none
  size_t callback_arity;
  bool spread_policy;
  std::string_view runtime;
  bool span;

  StaticParams static_params() const;
};
// The row of `name`, or null when `name` is no free builtin.
const FreeBuiltin* find_free_builtin(std::string_view name);
// The builtin's runtime call, `slot` writing each parameter's text; the
// higher-order ones through their cooperative twins when `cooperative`.
void write_free_builtin_call(const FreeBuiltin& row, diag::Span call_span, bool cooperative, PyOut& out,
                             const SlotWriter& slot);

// `qrn_call_order_fault([...], message, span)` for arguments that put a
// positional or spread argument after a named one; "call argument shape"
// at the call when they do not.
void emit_call_order_fault_py(const syntax::List<syntax::CallArg>& args, diag::Span call_span, Ctx& ctx, PyOut& out);
// `qrn_nonvariadic_static_spread_call(...)` for arguments holding a spread.
void emit_nonvariadic_static_spread_fault(const syntax::List<syntax::CallArg>& args, diag::Span call_span, Ctx& ctx,
                                          PyOut& out);
// The three lists of a spread into a callee without a variadic parameter:
// `[<positional>], [<tail>], [(<name>, <value>), ...]`, the positional
// arguments before the first spread, then up to the first named one.
// `leading` (a pipe stage's piped value) opens the positional list.
void emit_spread_call_lists(const syntax::List<syntax::CallArg>& args, Ctx& ctx, PyOut& out,
                            std::optional<std::string_view> leading = std::nullopt);
// `qrn_call(<callee>, (<positional>), {<python name>: <named>}, span)`, in
// a generator `(yield from qrn_call_cooperative(...))` while cooperative
// calls are written: the callee binds the named arguments itself. A
// positional argument after a named one is the run-time call-order fault.
// Spread arguments are the caller's to refuse or route first.
void emit_runtime_keyword_call(const std::function<void(PyOut&)>& callee, const syntax::List<syntax::CallArg>& args,
                               diag::Span call_span, Ctx& ctx, PyOut& out);
// Whether a positional or spread argument follows a named one.
bool has_call_order_violation(const syntax::List<syntax::CallArg>& args);
// The argument expressions when every argument is positional, else
// "call argument shape" at the first named (its name) or spread argument.
std::vector<const syntax::Expr*> positional_args(const syntax::List<syntax::CallArg>& args);

}  // namespace quarn::emit_py
