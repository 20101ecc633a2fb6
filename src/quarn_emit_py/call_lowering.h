// Calls whose arguments, receiver or callee need statements, written as
// Python statements that end by assigning the call's value to a target:
// the router (call_lowering.cpp), the argument binders and the call faults
// every statement-form call writer shares (call_binding.cpp), constructors
// (constructor_lowering.cpp), callable values and variadic functions
// (callable_call_lowering.cpp), and free, namespace and receiver builtins
// (builtin_call_lowering.cpp).
//
// Final writers end with one assignment to the target or raise. Offering
// writers answer false when the call is none of theirs; they have then
// written nothing and taken no temporary.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_emit_py/bound_args.h"
#include "quarn_emit_py/context.h"
#include "quarn_emit_py/text.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

using CallArgs = syntax::List<syntax::CallArg>;

// Argument texts joined by ", ".
std::string join_call_texts(const std::vector<std::string>& items);
// The parameter of that source name, or `params.size()`.
size_t find_param_named(const ParamList& params, std::string_view name);

// ---- the router (call_lowering.cpp)

void emit_statement_lowered_call_to_target(const syntax::Expr& callee, const CallArgs& args, diag::Span call_span,
                                           std::string_view target, Ctx& ctx, int indent, PyOut& out);
// "<target> = <py_name>(<args>)", or "<target> = yield from <variant>(<args>)"
// while cooperative yields are on and the function has a cooperative variant.
void write_known_function_call_to_target(const FunctionInfo& info, const std::vector<std::string>& args,
                                         std::string_view target, Ctx& ctx, int indent, PyOut& out);

// ---- binders and call faults (call_binding.cpp)

// A builtin call's arguments bound to its parameter names: one text per
// parameter, statements of the arguments that need them written first, in
// source order. `callback` is the (slot, arity) of a callback parameter.
struct StatementBoundArgs {
  std::vector<std::string> values;
  std::vector<uint8_t> flags;
};
// The bound values as the receiver renderers read them: `texts` refer into
// `pieces`, so the two are made and kept together.
struct BoundTexts {
  explicit BoundTexts(const StatementBoundArgs& bound);
  BoundTexts(const BoundTexts&) = delete;
  BoundTexts& operator=(const BoundTexts&) = delete;
  std::vector<PyOut> pieces;
  std::vector<Text> texts;
};
StatementBoundArgs bind_statement_lowered_static_call_args(const CallArgs& args,
                                                           const std::vector<std::string_view>& params,
                                                           std::optional<std::pair<size_t, size_t>> callback,
                                                           diag::Span call_span, Ctx& ctx, int indent, PyOut& out);
// The argument's value in a `call_arg` temporary of its own; its name.
std::string bind_statement_lowered_call_arg_expr(const syntax::Expr& e, Ctx& ctx, int indent, PyOut& out);
struct SpreadFaultParts {
  std::vector<std::string> positional;
  std::vector<std::string> spread_tail;
  std::vector<std::string> named;
};
SpreadFaultParts bind_statement_lowered_spread_fault_parts(const CallArgs& args, diag::Span call_span, Ctx& ctx,
                                                           int indent, PyOut& out);
void emit_statement_lowered_nonvariadic_static_spread_fault_to_target(const CallArgs& args, diag::Span call_span,
                                                                      std::string_view target, Ctx& ctx,
                                                                      int indent, PyOut& out);
void emit_statement_lowered_call_order_fault_to_target(const CallArgs& args, diag::Span call_span,
                                                       std::string_view target, Ctx& ctx, int indent, PyOut& out);

// ---- constructors (constructor_lowering.cpp)

void emit_statement_lowered_enum_construct_to_target(const EnumDef& def, std::string_view variant,
                                                     const EnumVariantDef& vdef, const CallArgs& args,
                                                     diag::Span call_span, std::string_view target, Ctx& ctx,
                                                     int indent, PyOut& out);
void emit_statement_lowered_newtype_unwrap_to_target(const syntax::Expr& receiver, const CallArgs& args,
                                                     diag::Span call_span, std::string_view target, Ctx& ctx,
                                                     int indent, PyOut& out);

// `Name { ...base, field: value }` for a nominal record of the module: the
// spread base and each field value in a thunk of its own, written before
// the assignment in source order, which the runtime routine calls.
void emit_statement_lowered_nominal_record_construct_to_target(const NominalRecordDef& def,
                                                               const syntax::Expr* spread,
                                                               const syntax::List<syntax::FieldInit>& fields,
                                                               diag::Span span, std::string_view target, Ctx& ctx,
                                                               int indent, PyOut& out);
// A nested function named by a fresh temporary of `kind` that returns the
// value of `e` (a generator in cooperative code); its name.
std::string emit_statement_lowered_operand_thunk(const syntax::Expr& e, std::string_view kind, Ctx& ctx, int indent,
                                                 PyOut& out);

// ---- callable values and variadic functions (callable_call_lowering.cpp)

void emit_statement_lowered_static_callable_value_call_to_target(const syntax::Expr& callee, const CallArgs& args,
                                                                 const ParamList& params, diag::Span call_span,
                                                                 std::string_view target, Ctx& ctx, int indent,
                                                                 PyOut& out);
void emit_statement_lowered_positional_callable_value_call_to_target(const syntax::Expr& callee,
                                                                     const CallArgs& args, diag::Span call_span,
                                                                     std::string_view target, Ctx& ctx,
                                                                     int indent, PyOut& out);
void emit_statement_lowered_variadic_known_function_call_to_target(const FunctionInfo& info, const CallArgs& args,
                                                                   diag::Span call_span, std::string_view target,
                                                                   Ctx& ctx, int indent, PyOut& out);

// ---- builtins (builtin_call_lowering.cpp); offering writers

bool emit_statement_lowered_free_builtin_call_to_target(std::string_view name, const CallArgs& args,
                                                        diag::Span call_span, std::string_view target, Ctx& ctx,
                                                        int indent, PyOut& out);
// A call of the binding `name`, which holds the builtin method `kind` read as
// a value (bound_methods.h).
void emit_statement_lowered_bound_builtin_call_to_target(std::string_view name, value::Builtin kind,
                                                         const CallArgs& args, diag::Span call_span,
                                                         std::string_view target, Ctx& ctx, int indent, PyOut& out);
bool emit_statement_lowered_namespace_builtin_call_to_target(std::string_view ns, std::string_view member,
                                                             const CallArgs& args, diag::Span call_span,
                                                             std::string_view target, Ctx& ctx, int indent,
                                                             PyOut& out);
bool emit_statement_lowered_receiver_builtin_call_to_target(const syntax::Expr& receiver, std::string_view method,
                                                            const CallArgs& args, diag::Span call_span,
                                                            std::string_view target, Ctx& ctx, int indent,
                                                            PyOut& out);

// ---- receiver builtins (receiver_call_lowering.cpp, which also holds the
// receiver dispatcher declared above)

// One builtin method as the receiver writer calls it: the parameter names
// its arguments bind to, its callback parameter (slot, arity), and the
// renderer of its runtime call over the receiver text and the argument
// texts in parameter order.
struct ReceiverCallInstance {
  std::vector<std::string_view> params;
  std::optional<std::pair<size_t, size_t>> callback;
  ReceiverRenderer renderer;
};
// The receiver's statements, the arguments' statements, then
// "<target> = <call>"; with a spread argument or a positional argument after
// a named one, the receiver in a `call_recv` temporary and then the fault.
void emit_statement_lowered_receiver_static_call_to_target_with_bound(const syntax::Expr& receiver,
                                                                      const CallArgs& args, diag::Span call_span,
                                                                      std::string_view target, Ctx& ctx, int indent,
                                                                      PyOut& out,
                                                                      const ReceiverCallInstance& instance);

// In cooperative code: whether a receiver method call the dispatcher takes
// must be written as statements, because one expression would hold a
// generator's `yield from` inside a lambda (a spread or argument-order fault
// over its arguments, or named arguments out of order with a cooperative
// twin). The expression scan of needs_statements asks it.
bool receiver_call_needs_statements_in_cooperative_code(const syntax::ExprKind::Call& call, const Ctx& ctx);

// `JSON.decode<T>(value)` and `JSON.parseAs<T>(text)` (builtin_call_lowering.cpp):
// false, nothing written, unless the call has type arguments and names one
// of them; then "typed JSON type arguments" for more than one, else the
// schema's runtime call assigned to the target.
bool emit_statement_lowered_typed_json_call_to_target(const syntax::Expr& callee, const CallArgs& args,
                                                     const syntax::List<syntax::Type>& type_args,
                                                     diag::Span call_span, std::string_view target, Ctx& ctx,
                                                     int indent, PyOut& out);

// ---- optional-receiver builtins (optional_call_lowering.cpp)

// `recv?.method(args)` for a builtin method of the value inside the
// optional receiver: false, nothing written and no temporary taken, when the
// inner shape is not known or has no such method; else the if/else block of
// the one writer below.
bool emit_statement_lowered_optional_receiver_builtin_call_to_target(const syntax::Expr& receiver,
                                                                     std::string_view method, const CallArgs& args,
                                                                     diag::Span call_span, std::string_view target,
                                                                     Ctx& ctx, int indent, PyOut& out);
// The receiver once into an `optional_receiver` temporary; `None` gives
// `None`; a `Some` gives the wrapped call on its payload, any other value
// the call on itself, each branch running the arguments' statements of its
// own. A spread argument makes each branch the spread fault, unwrapped.
// `repeated`: the arguments bind as written and the call writes each, so
// that all the first branch writes stands again in the second (the count of
// text_budget.h doubles while it is written).
void emit_statement_lowered_optional_receiver_static_call_to_target_with_bound(
    const syntax::Expr& receiver, const CallArgs& args, diag::Span call_span, std::string_view target, Ctx& ctx,
    int indent, PyOut& out, const ReceiverCallInstance& instance, bool unit, bool repeated);
// "<target> = qrn_wrap_optional(<call>)" (`qrn_wrap_optional_unit` for a
// unit method). A call that is one whole "(yield from <inner>)" is first
// driven into an `optional_value` temporary, which is wrapped; any other
// `yield from` in the call is refused "statement-lowered expression shape".
void emit_statement_lowered_optional_wrapped_assignment(std::string_view target, bool unit, const PyOut& call,
                                                        Ctx& ctx, int indent, PyOut& out);
// In cooperative code: whether an optional-receiver builtin call must be
// written as statements, because its callback or an argument drives a
// generator, whose `yield from` the one expression would hold in a lambda.
bool optional_call_needs_statements_in_cooperative_code(const syntax::ExprKind::Call& call, const Ctx& ctx);

// A stage `lhs |> recv?.method(args)` into a builtin of the value inside the
// option: the if/else block above, each branch binding its arguments with
// the pipe binder below; a spread makes each branch's call the spread fault,
// wrapped in the `Some` branch as the call would be. False, nothing written
// and no temporary taken, for an unknown inner shape, a String, Bytes or
// JSON value, or a method that has no stage form.
bool emit_statement_lowered_pipe_optional_receiver_callback_builtin_call_to_target(
    const syntax::Expr& lhs, std::string_view piped, const syntax::Expr& receiver, std::string_view method,
    const CallArgs& args, diag::Span stage_span, std::string_view target, Ctx& ctx, int indent, PyOut& out);
void emit_statement_lowered_pipe_optional_receiver_static_call_to_target_with_bound(
    const syntax::Expr& lhs, std::string_view piped, const syntax::Expr& receiver, const CallArgs& args,
    diag::Span stage_span, std::string_view target, Ctx& ctx, int indent, PyOut& out,
    const ReceiverCallInstance& instance, bool unit, bool repeated);

// ---- pipe stages (pipe_lowering.cpp)

// A stage's arguments and the piped value (the temporary `piped`) bound to
// a builtin's parameters: the piped value takes the first slot unless a
// positional argument or a named value holds `_`; every value, the piped
// one included, is copied into a `pipe_arg` temporary of its own in source
// order, and the slot gets the temporary's name. A spread is "pipe stage
// argument"; a positional argument after a named one, an unknown name, a
// slot filled twice or left empty is "call argument shape".
StatementBoundArgs bind_statement_lowered_pipe_static_call_args(const CallArgs& args,
                                                                const std::vector<std::string_view>& params,
                                                                std::optional<std::pair<size_t, size_t>> callback,
                                                                const syntax::Expr& lhs, std::string_view piped,
                                                                diag::Span stage_span, Ctx& ctx, int indent,
                                                                PyOut& out);
// A stage with a spread into a builtin without a variadic parameter: the
// text "qrn_nonvariadic_static_spread_call([<fixed>], [<tail>], [], <span>)"
// that raises the fault once evaluated, the piped value first unless a
// positional argument is exactly `_`. Each spread's values are taken by a
// line of its own first. A named argument is "call argument shape" at the
// stage; a spread holding `_` is "pipe placeholder".
std::string bind_statement_lowered_pipe_static_spread_fault_expr(const CallArgs& args, const syntax::Expr& lhs,
                                                                 std::string_view piped,
                                                                 std::optional<std::pair<size_t, size_t>> callback,
                                                                 diag::Span stage_span, Ctx& ctx, int indent,
                                                                 PyOut& out);

// The stage `rhs` of `lhs |> rhs` (not the `.field` form, the pipe at
// `span`) with the piped value already in the temporary `piped`:
// "<target> = <call>" after the statements of the stage's receiver and
// arguments, or the call's fault; a stage without an argument list is
// called at the pipe's span.
void emit_statement_lowered_pipe_stage_to_target(const syntax::Expr& lhs, const syntax::Expr& rhs, diag::Span span,
                                                 std::string_view piped, std::string_view target, Ctx& ctx,
                                                 int indent, PyOut& out);

}  // namespace quarn::emit_py
