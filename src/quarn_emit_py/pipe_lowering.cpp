// Pipe stages `lhs |> stage` whose left side, arguments or receiver need
// statements. The left side is already in a `pipe_value` temporary; the
// stage is then the call it names with `_` standing for that temporary and,
// when no argument holds `_`, a leading `_` argument for the piped value.
// Each call form is written by its statement-form call writer (known
// functions, function values, receiver and namespace builtins, typed JSON);
// this file only chooses the form, in the order the expression form of a
// stage chooses it, and refuses what a stage cannot name.
#include <algorithm>
#include <string>
#include <vector>

#include "quarn_emit_py/call_lowering.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/known_calls.h"
#include "quarn_emit_py/lowering.h"
#include "quarn_emit_py/namespace_calls.h"
#include "quarn_emit_py/pipe_calls.h"
#include "quarn_emit_py/receiver_shapes.h"
#include "quarn_emit_py/receiver_tables.h"
#include "quarn_syntax/ast_queries.h"

namespace quarn::emit_py {

namespace {

using syntax::CallArg;
using syntax::ExprKind;

constexpr std::string_view kCallTarget = "pipe stage call target";

// While it lives, `_` renders as the piped value's temporary.
struct PipedTemp {
  PipedTemp(Ctx& c, std::string_view piped) : ctx(c) { ctx.push_pipe_placeholder(std::string(piped)); }
  ~PipedTemp() { ctx.pop_pipe_placeholder(); }
  PipedTemp(const PipedTemp&) = delete;
  PipedTemp& operator=(const PipedTemp&) = delete;
  Ctx& ctx;
};

// Whether a positional argument or a named value holds `_` (a builtin's
// arguments; spreads are not looked at).
bool written_args_hold_placeholder(const CallArgs& args) {
  for (const CallArg& a : args) {
    if (const auto* p = a.get_if<CallArg::Positional>(); p && syntax::contains_placeholder(p->value)) return true;
    if (const auto* n = a.get_if<CallArg::Named>(); n && syntax::contains_placeholder(n->value)) return true;
  }
  return false;
}

// The stage's arguments as the call writers take them: as written when one
// holds `_`, else with a leading `_` at the stage's span, so that a refusal
// of the piped value (no parameter left for it) points at the stage.
class StageArgs {
 public:
  StageArgs(const CallArgs& args, bool placeholder, diag::Span stage_span) : written_(args) {
    if (placeholder) return;
    with_piped_.reserve(args.size() + 1);
    with_piped_.push_back(CallArg::Positional{syntax::Expr{ExprKind::Placeholder{}, stage_span}});
    for (const CallArg& a : args) with_piped_.push_back(a);
    leading_ = true;
  }
  const CallArgs& get() const { return leading_ ? with_piped_ : written_; }

 private:
  const CallArgs& written_;
  CallArgs with_piped_;
  bool leading_ = false;
};

// A receiver method a stage may name in statement form: an Array method
// on an array, or a higher-order builtin by the receiver's shape.
const MethodRow* pipe_receiver_row(const syntax::Expr& recv, std::string_view method, const Ctx& ctx) {
  const ShapeQuery shapes = shapes_from_metadata(ctx);
  if (const MethodRow* row = array_method_row(method); row && shapes(recv, ReceiverShape::Array)) return row;
  for (const MethodRow& row : callback_method_rows(method))
    if (!row.shape || shapes(recv, *row.shape)) return &row;
  return nullptr;
}

// A stage with no argument list, or a lambda called with values: the
// callee called with the values already rendered.
void pipe_callable_values_to_target(const syntax::Expr& callee_in, const std::vector<std::string>& values,
                                    diag::Span stage_span, std::string_view target, Ctx& ctx, int indent,
                                    PyOut& out) {
  const syntax::Expr& callee = strip_parens(callee_in);
  std::string call;
  if (callee.kind.is<ExprKind::Ident>()) {
    call = emit_known_function_positional_values(pipe_known_callable_info(callee, ctx), values, stage_span, ctx);
  } else if (callee.kind.is<ExprKind::Lambda>()) {
    call = "(" + emit_statement_lowered_expr_value(callee, ctx, indent, out) + ")(";
    for (size_t i = 0; i < values.size(); ++i) call += (i ? ", " : "") + values[i];
    call += ")";
  } else {
    unsupported(kCallTarget, callee.span);
  }
  write_line(indent, std::string(target) + " = " + call, out);
}

}  // namespace

void emit_statement_lowered_pipe_stage_to_target(const syntax::Expr& /*lhs*/, const syntax::Expr& rhs_in,
                                                 std::string_view piped, std::string_view target, Ctx& ctx,
                                                 int indent, PyOut& out) {
  const syntax::Expr& rhs = strip_parens(rhs_in);
  const diag::Span stage_span = rhs.span;
  const PipedTemp placeholder(ctx, piped);
  const auto* call = rhs.kind.get_if<ExprKind::Call>();
  if (!call) return pipe_callable_values_to_target(rhs, {std::string(piped)}, stage_span, target, ctx, indent, out);
  const syntax::Expr& callee = strip_parens(*call->callee);
  const CallArgs& args = call->args;
  const StageArgs builtin_args(args, written_args_hold_placeholder(args), stage_span);
  if (emit_statement_lowered_typed_json_call_to_target(callee, builtin_args.get(), call->type_args, stage_span, target,
                                                       ctx, indent, out))
    return;
  if (const auto* m = callee.kind.get_if<ExprKind::Member>()) {
    const std::string_view method = ctx.text(m->field.span);
    const syntax::Expr& object = *m->object;
    if (object.kind.is<ExprKind::Ident>() && !ctx.binding_is_bound(ctx.text(object.span))) {
      const std::string_view ns = ctx.text(object.span);
      if (const std::optional<std::string_view> what = namespace_builtin_refusal(ns, method))
        unsupported(*what, stage_span);
      if (ns == "Map" && method == "ofEntries" &&
          emit_statement_lowered_namespace_builtin_call_to_target(ns, method, builtin_args.get(), stage_span, target,
                                                                  ctx, indent, out))
        return;
    }
    if (const MethodRow* row = pipe_receiver_row(object, method, ctx))
      return emit_statement_lowered_receiver_static_call_to_target_with_bound(
          object, builtin_args.get(), stage_span, target, ctx, indent, out,
          ReceiverCallInstance{row->params, row->callback,
                               RowRenderer{&row->form, stage_span, stage_span, ctx.cooperative_yields}});
  } else if (callee.kind.is<ExprKind::OptionalAccess>()) {
    not_built_yet("pipe stages", stage_span);
  }
  const StageArgs call_args(args, syntax::call_args_contain_placeholder(args), stage_span);
  if (std::optional<ParamList> params = pipe_static_callable_value_params(callee, ctx))
    return emit_statement_lowered_static_callable_value_call_to_target(callee, call_args.get(), *params, stage_span,
                                                                       target, ctx, indent, out);
  if (callee.kind.is<ExprKind::Lambda>()) {
    // A lambda written in the stage takes positional values only.
    std::vector<const syntax::Expr*> operands;
    for (const CallArg& a : call_args.get()) {
      const auto* p = a.get_if<CallArg::Positional>();
      if (!p) unsupported(kCallTarget, callee.span);
      operands.push_back(&p->value);
    }
    return pipe_callable_values_to_target(callee, emit_statement_lowered_operands(operands, ctx, indent, out),
                                          stage_span, target, ctx, indent, out);
  }
  // Module functions and callable bindings by name; every other name (a
  // free builtin among them) is no stage.
  const FunctionInfo info = pipe_known_callable_info(callee, ctx);
  const bool has_spread =
      std::any_of(args.begin(), args.end(), [](const CallArg& a) { return a.is<CallArg::Spread>(); });
  // A variadic function takes its values from a spread only.
  if (!has_spread && !info.params.empty() && info.params.back().variadic) unsupported(kCallTarget, stage_span);
  emit_statement_lowered_call_to_target(callee, call_args.get(), stage_span, target, ctx, indent, out);
}

}  // namespace quarn::emit_py
