// Pipe stages `lhs |> stage` whose left side, arguments or receiver need
// statements. The left side is already in a `pipe_value` temporary; the
// stage is then the call it names with `_` standing for that temporary and,
// when no argument holds `_`, a leading `_` argument for the piped value.
// Each call form is written by its statement-form call writer (known
// functions, function values, receiver and namespace builtins, typed JSON);
// this file chooses the form, in the order the expression form of a stage
// chooses it, and refuses what a stage cannot name. It also holds the
// binders of the stages into builtins through `?.`, which copy every bound
// value, the piped value included, into a `pipe_arg` temporary of its own.
#include <algorithm>
#include <string>
#include <vector>

#include "quarn_emit_py/call_lowering.h"
#include "quarn_emit_py/callables.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/known_calls.h"
#include "quarn_emit_py/lowering.h"
#include "quarn_emit_py/namespace_calls.h"
#include "quarn_emit_py/pipe_calls.h"
#include "quarn_emit_py/receiver_shapes.h"
#include "quarn_emit_py/receiver_tables.h"
#include "quarn_emit_py/scans.h"
#include "quarn_emit_py/statements.h"
#include "quarn_syntax/ast_queries.h"

namespace quarn::emit_py {

namespace {

using syntax::CallArg;
using syntax::ExprKind;

constexpr std::string_view kCallTarget = "pipe stage call target";
constexpr std::string_view kShape = "call argument shape";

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

// The piped value where a callback is due: an adapter when the left side
// names a module function, else the piped value's temporary.
std::string piped_callback(const syntax::Expr& lhs, std::string_view piped, size_t arity, const Ctx& ctx) {
  std::string text = emit_pipe_leading_callback(lhs, arity, ctx);
  if (text == kPiped) text = std::string(piped);
  return text;
}

// One argument bound to builtin slot `slot`: its text (statements it needs
// written first) and whether it is a callback that may drive a generator.
struct PipeArgValue {
  std::string text;
  uint8_t flag = 0;
};
PipeArgValue emit_statement_lowered_pipe_static_arg_expr(const syntax::Expr& arg, const syntax::Expr& lhs,
                                                         std::string_view piped, size_t slot,
                                                         std::optional<std::pair<size_t, size_t>> callback,
                                                         Ctx& ctx, int indent, PyOut& out) {
  const bool callback_position = callback && callback->first == slot;
  if (arg.kind.is<ExprKind::Placeholder>())
    return {callback_position ? piped_callback(lhs, piped, callback->second, ctx) : std::string(piped)};
  if (syntax::contains_placeholder(arg)) {
    if (callback_position) unsupported("pipe placeholder", arg.span);
    const PipedTemp placeholder(ctx, piped);
    return {emit_statement_lowered_expr_value(arg, ctx, indent, out)};
  }
  if (callback_position && !needs_statements(arg, ctx) && !expr_contains_cooperative_optional_receiver_hof(arg, ctx)) {
    PyOut rendered;
    const bool cooperative = with_span(arg.span, [&] { return emit_callback_expr(arg, callback->second, ctx, rendered); });
    return {rendered.take(), static_cast<uint8_t>(cooperative ? 1 : 0)};
  }
  return {emit_statement_lowered_expr_value(arg, ctx, indent, out)};
}

// The value in a fresh `pipe_arg` temporary; the temporary's name.
std::string materialize_statement_lowered_pipe_arg(const PipeArgValue& value, Ctx& ctx, int indent, PyOut& out) {
  std::string temp = ctx.fresh_temp("pipe_arg");
  assign_line(temp, value.text, indent, out);
  return temp;
}

}  // namespace

StatementBoundArgs bind_statement_lowered_pipe_static_call_args(const CallArgs& args,
                                                                const std::vector<std::string_view>& params,
                                                                std::optional<std::pair<size_t, size_t>> callback,
                                                                const syntax::Expr& lhs, std::string_view piped,
                                                                diag::Span stage_span, Ctx& ctx, int indent,
                                                                PyOut& out) {
  StatementBoundArgs bound;
  bound.values.resize(params.size());
  bound.flags.assign(params.size(), 0);
  std::vector<uint8_t> filled(params.size(), 0);
  const auto fill = [&](size_t slot, const PipeArgValue& value, diag::Span span) {
    std::string temp = materialize_statement_lowered_pipe_arg(value, ctx, indent, out);
    if (slot >= params.size() || filled[slot]) unsupported(kShape, span);
    filled[slot] = 1;
    bound.values[slot] = std::move(temp);
    bound.flags[slot] = value.flag;
  };
  size_t next = 0;
  if (!written_args_hold_placeholder(args)) {
    const bool leading_callback = callback && callback->first == 0;
    fill(next++, {leading_callback ? piped_callback(lhs, piped, callback->second, ctx) : std::string(piped)},
         stage_span);
  }
  bool named_seen = false;
  for (const CallArg& a : args) {
    if (const auto* p = a.get_if<CallArg::Positional>()) {
      if (named_seen) unsupported(kShape, p->value.span);
      const size_t slot = next++;
      fill(slot, emit_statement_lowered_pipe_static_arg_expr(p->value, lhs, piped, slot, callback, ctx, indent, out),
           p->value.span);
      continue;
    }
    if (const auto* s = a.get_if<CallArg::Spread>()) unsupported("pipe stage argument", s->value.span);
    const auto& n = a.get<CallArg::Named>();
    const auto it = std::find(params.begin(), params.end(), ctx.text(n.name.span));
    if (it == params.end()) unsupported(kShape, n.name.span);
    const size_t slot = static_cast<size_t>(it - params.begin());
    fill(slot, emit_statement_lowered_pipe_static_arg_expr(n.value, lhs, piped, slot, callback, ctx, indent, out),
         n.name.span);
    named_seen = true;
  }
  if (std::find(filled.begin(), filled.end(), 0) != filled.end()) unsupported(kShape, stage_span);
  return bound;
}

std::string bind_statement_lowered_pipe_static_spread_fault_expr(const CallArgs& args, const syntax::Expr& lhs,
                                                                 std::string_view piped,
                                                                 std::optional<std::pair<size_t, size_t>> callback,
                                                                 diag::Span stage_span, Ctx& ctx, int indent,
                                                                 PyOut& out) {
  // Named arguments have no place in the fault's lists.
  bool spread = false;
  for (const CallArg& a : args) {
    if (a.is<CallArg::Named>()) unsupported(kShape, stage_span);
    spread = spread || a.is<CallArg::Spread>();
  }
  if (!spread) unsupported(kShape, stage_span);
  std::vector<std::string> fixed;
  std::vector<std::string> tail;
  size_t slot = 0;
  const bool exact = std::any_of(args.begin(), args.end(), [](const CallArg& a) {
    const auto* p = a.get_if<CallArg::Positional>();
    return p && p->value.kind.is<ExprKind::Placeholder>();
  });
  if (!exact) {
    fixed.push_back(callback && callback->first == 0 ? piped_callback(lhs, piped, callback->second, ctx)
                                                     : std::string(piped));
    slot = 1;
  }
  // The spreads' values are taken by lines of their own before the fault's
  // call is read; a positional argument read inline there whose reading has
  // effects or sees a later change is taken into a `call_arg` temporary
  // where it stands, so that the arguments still run in source order. So is
  // a callback that drives a generator (a lambda holding `yield from`): the
  // `Some` branch wraps the fault's call, which may hold no `yield from`.
  bool in_tail = false;
  for (const CallArg& a : args) {
    if (const auto* s = a.get_if<CallArg::Spread>()) {
      if (syntax::contains_placeholder(s->value)) unsupported("pipe placeholder", s->value.span);
      const std::string value = emit_statement_lowered_expr_value(s->value, ctx, indent, out);
      const std::string temp = ctx.fresh_temp("call_spread");
      assign_line(temp, "qrn_spread_values(" + value + ", " + span_text(s->value.span) + ")", indent, out);
      tail.push_back("*" + temp);
      in_tail = true;
      continue;
    }
    const syntax::Expr& value = a.get<CallArg::Positional>().value;
    std::string text =
        emit_statement_lowered_pipe_static_arg_expr(value, lhs, piped, slot++, callback, ctx, indent, out).text;
    if ((!lowering_reads_stable(value, ctx) && !needs_statements(value, ctx)) ||
        contains_yield_from_outside_strings(text)) {
      std::string temp = ctx.fresh_temp("call_arg");
      assign_line(temp, text, indent, out);
      text = std::move(temp);
    }
    (in_tail ? tail : fixed).push_back(std::move(text));
  }
  return "qrn_nonvariadic_static_spread_call([" + join_call_texts(fixed) + "], [" + join_call_texts(tail) +
         "], [], " + span_text(stage_span) + ")";
}

void emit_statement_lowered_pipe_stage_to_target(const syntax::Expr& lhs, const syntax::Expr& rhs_in, diag::Span span,
                                                 std::string_view piped, std::string_view target, Ctx& ctx,
                                                 int indent, PyOut& out) {
  const syntax::Expr& rhs = strip_parens(rhs_in);
  const diag::Span stage_span = rhs.span;
  const PipedTemp placeholder(ctx, piped);
  const auto* call = rhs.kind.get_if<ExprKind::Call>();
  if (!call) return pipe_callable_values_to_target(rhs, {std::string(piped)}, span, target, ctx, indent, out);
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
  } else if (const auto* o = callee.kind.get_if<ExprKind::OptionalAccess>()) {
    // A builtin of the value inside the option; any other method (and every
    // one of a String, Bytes or JSON value) is no stage of its own and falls
    // to the callee forms below, which refuse it.
    if (emit_statement_lowered_pipe_optional_receiver_callback_builtin_call_to_target(
            lhs, piped, *o->object, ctx.text(o->field.span), args, stage_span, target, ctx, indent, out))
      return;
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
