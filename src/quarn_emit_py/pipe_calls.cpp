// The pipe stage dispatcher and the stage forms. Every form is the call
// writer of its kind (known functions, function values, builtin receivers,
// namespaces, typed JSON) handed the piped value as an already evaluated
// first argument; the stage's own arguments are rendered with `_` standing
// for `__qrn_piped`.
#include "quarn_emit_py/pipe_calls.h"

#include <string>
#include <vector>

#include "quarn_emit_py/call_args.h"
#include "quarn_emit_py/callables.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/functions.h"
#include "quarn_emit_py/json_schema.h"
#include "quarn_emit_py/known_calls.h"
#include "quarn_emit_py/metadata.h"
#include "quarn_emit_py/namespace_calls.h"
#include "quarn_emit_py/receiver_calls.h"
#include "quarn_emit_py/receiver_shapes.h"
#include "quarn_emit_py/receiver_tables.h"
#include "quarn_syntax/ast_queries.h"

namespace quarn::emit_py {

namespace {

using syntax::CallArg;
using syntax::ExprKind;

// These texts are passed to unsupported() to name the refused part of a stage; several routes
// share one text, so a changed wording shows up in all of them.
constexpr std::string_view kShape = "call argument shape";
constexpr std::string_view kCallTarget = "pipe stage call target";
constexpr std::string_view kStageArgument = "pipe stage argument";

// While it lives, `_` renders as the piped value.
struct PipedPlaceholder {
  // Pushing in the constructor and popping in the destructor keeps the context's placeholder stack
  // balanced on every way out, including the early returns below. The object must be constructed
  // before the arguments are rendered, since rendering is what reads the placeholder.
  explicit PipedPlaceholder(Ctx& c) : ctx(c) { ctx.push_pipe_placeholder(std::string(kPiped)); }
  ~PipedPlaceholder() { ctx.pop_pipe_placeholder(); }
  PipedPlaceholder(const PipedPlaceholder&) = delete;
  PipedPlaceholder& operator=(const PipedPlaceholder&) = delete;
  Ctx& ctx;
};

bool is_placeholder(const syntax::Expr& e) { return e.kind.is<ExprKind::Placeholder>(); }

bool has_spread(const syntax::List<CallArg>& args) {
  for (const CallArg& a : args)
    if (a.is<CallArg::Spread>()) return true;
  return false;
}

bool has_named(const syntax::List<CallArg>& args) {
  for (const CallArg& a : args)
    if (a.is<CallArg::Named>()) return true;
  return false;
}

// Whether a positional argument or a named value holds `_` (spreads are
// not looked at).
bool written_args_hold_placeholder(const syntax::List<CallArg>& args) {
  for (const CallArg& a : args) {
    if (const auto* p = a.get_if<CallArg::Positional>(); p && syntax::contains_placeholder(p->value)) return true;
    if (const auto* n = a.get_if<CallArg::Named>(); n && syntax::contains_placeholder(n->value)) return true;
  }
  return false;
}

// The piped value as the first argument, unless `_` stands for it.
std::optional<std::string_view> leading_unless(bool placeholder) {
  // With nullopt the call writers get no leading argument: the piped value then appears just where
  // `_` was written, instead of once in front and once more at the `_`.
  return placeholder ? std::nullopt : std::optional<std::string_view>(kPiped);
}

// One argument bound to builtin slot `slot`; answers its cooperative flag.
uint8_t emit_pipe_static_arg_expr(const syntax::Expr& arg, const syntax::Expr& lhs, size_t slot, CallbackSlot callback,
                                  Ctx& ctx, PyOut& out) {
  const bool callback_position = callback && callback->first == slot;
  // A bare `_` needs no placeholder on the stack. In the callback slot it means that the piped
  // value is itself the callback, so it takes the same form as a leading callback; in another slot
  // the variable is written as it is.
  if (is_placeholder(arg)) {
    if (callback_position)
      out.code(emit_pipe_leading_callback(lhs, callback->second, ctx));
    else
      out.plain(kPiped);
    return 0;
  }
  if (!syntax::contains_placeholder(arg)) {
    // The flag is 1 here when emit_callback_expr answers true; every other path through this
    // function answers 0.
    if (callback_position)
      return with_span(arg.span, [&] { return emit_callback_expr(arg, callback->second, ctx, out); }) ? 1 : 0;
    emit_expr(arg, ctx, out);
    return 0;
  }
  // A callback that merely contains `_` is refused: the callback slot takes either a bare `_`,
  // handled above, or an expression free of it.
  if (callback_position) unsupported("pipe placeholder", arg.span);
  PipedPlaceholder piped(ctx);
  emit_expr(arg, ctx, out);
  return 0;
}

void spread_value(const syntax::Expr& value, Ctx& ctx, PyOut& out) {
  // Writes `*qrn_spread_values(VALUE, SPAN)`. The leading star unpacks the result into the
  // surrounding list or argument list, so this text is valid Python only inside one.
  out.code("*qrn_spread_values(");
  emit_expr(value, ctx, out);
  out.plain(", ");
  out.span(value.span);
  out.code(")");
}

// ---- the routes of known functions, callable bindings and lambdas

// `f(values)` with values already rendered: a module function or callable
// binding by name, or a lambda written in the stage.
void emit_pipe_callable_call(const syntax::Expr& callee_in, const std::vector<std::string>& values,
                             diag::Span stage_span, Ctx& ctx, PyOut& out) {
  // Parentheses are dropped first, so that `(f)` resolves by name just like `f`.
  const syntax::Expr& callee = strip_parens(callee_in);
  if (callee.kind.is<ExprKind::Ident>()) {
    const FunctionInfo info = pipe_known_callable_info(callee, ctx);
    return out.code(emit_known_function_positional_values(info, values, stage_span, ctx));
  }
  // Beyond a name, a lambda is the one callee accepted here. The values are already Python text in
  // call order, so they are joined as they stand, with no binding to parameters.
  if (!callee.kind.is<ExprKind::Lambda>()) unsupported(kCallTarget, callee.span);
  emit_expr(callee, ctx, out);
  out.code("(");
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out.plain(", ");
    out.code(values[i]);
  }
  out.code(")");
}

// Positional arguments only: each rendered with the placeholder, the piped
// value first unless one of them holds `_`.
void emit_pipe_positional_stage(const syntax::Expr& callee, const syntax::List<CallArg>& args, diag::Span stage_span,
                                Ctx& ctx, PyOut& out) {
  std::vector<std::string> values;
  values.reserve(args.size() + 1);
  // The piped value is put in front provisionally, because whether an argument holds `_` is known
  // only after the loop. For `f(2, _)` the list grows to piped, 2, piped, and the erase below
  // leaves 2, piped; for `f(2)` it stays piped, 2.
  values.emplace_back(kPiped);
  bool placeholder = false;
  for (const CallArg& a : args) {
    // The dispatcher sends calls with named or spread arguments elsewhere before it gets here. The
    // two checks still matter, since the access to the positional alternative below is valid only
    // once both others are ruled out.
    if (const auto* n = a.get_if<CallArg::Named>()) unsupported(kStageArgument, n->name.span);
    if (const auto* s = a.get_if<CallArg::Spread>()) unsupported(kStageArgument, s->value.span);
    const syntax::Expr& value = a.get<CallArg::Positional>().value;
    // A nested `_`, as in `_ + 1`, counts as well as a bare one, and a single such argument is
    // enough to drop the leading piped value.
    placeholder = placeholder || syntax::contains_placeholder(value);
    PyOut text;
    emit_pipe_arg_expr(value, ctx, text);
    values.push_back(text.take());
  }
  if (placeholder) values.erase(values.begin());
  emit_pipe_callable_call(callee, values, stage_span, ctx, out);
}

// Named arguments into a known function: the call with keyword arguments.
void emit_pipe_callable_named_call(const syntax::Expr& callee, const syntax::List<CallArg>& args,
                                   diag::Span stage_span, Ctx& ctx, PyOut& out) {
  if (has_spread(args)) unsupported(kStageArgument, stage_span);
  const FunctionInfo info = pipe_known_callable_info(callee, ctx);
  // Named arguments are not combined with a variadic last parameter; such a callee is refused
  // before anything is written.
  if (!info.params.empty() && info.params.back().variadic) unsupported(kCallTarget, stage_span);
  const bool placeholder = written_args_hold_placeholder(args);
  // Without parameters the leading piped value would have no slot to go to. With `_` in an
  // argument there is no leading value, so the arguments are left for the call writer to judge.
  if (info.params.empty() && !placeholder) unsupported(kShape, stage_span);
  PipedPlaceholder piped(ctx);
  emit_known_function_call(info, args, stage_span, ctx, out, leading_unless(placeholder));
}

// Spread arguments into a known function: with a variadic parameter each
// argument is evaluated once before the call or its fault; without one the
// run-time spread fault.
void emit_pipe_callable_spread_call(const syntax::Expr& callee, const syntax::List<CallArg>& args,
                                    diag::Span stage_span, Ctx& ctx, PyOut& out) {
  const FunctionInfo info = pipe_known_callable_info(callee, ctx);
  // written_args_hold_placeholder would not do here: it passes over spreads, and this route always
  // has at least one, whose value may hold the `_`.
  const std::optional<std::string_view> leading = leading_unless(syntax::call_args_contain_placeholder(args));
  PipedPlaceholder piped(ctx);
  if (!info.params.empty() && info.params.back().variadic)
    return emit_variadic_call_with_evals(VariadicCallee{&info, {}, nullptr}, args, leading, stage_span, ctx, out);
  emit_nonvariadic_spread_call(args, info.params.size(), leading, stage_span, ctx, out);
}

}  // namespace

// The parameters known for a function held in a record field or an array
// element.
std::optional<ParamList> pipe_static_callable_value_params(const syntax::Expr& callee_in, const Ctx& ctx) {
  const syntax::Expr& callee = strip_parens(callee_in);
  if (const auto* m = callee.kind.get_if<ExprKind::Member>())
    return binding_record_callable_params_for_field(*m->object, ctx.text(m->field.span), ctx);
  // The second lookup runs only when the first one has no answer, so parameters found for the
  // given element win over those found for the array as a whole.
  if (const auto* ix = callee.kind.get_if<ExprKind::Index>()) {
    std::optional<ParamList> params = binding_array_callable_params_for_index(*ix->object, *ix->index, ctx);
    if (!params) params = binding_array_homogeneous_callable_params_for_dynamic_index(*ix->object, *ix->index, ctx);
    return params;
  }
  // Any other callee, or a field or element without known parameters, gives nullopt. The
  // dispatcher then goes on to the routes by name, which refuse a member or index callee as a call
  // target.
  return std::nullopt;
}

namespace {

// A function held in a record field or an array element, called through
// `qrn_call` with its arguments bound by its known parameters.
void emit_pipe_static_callable_value_call(const syntax::Expr& callee, const syntax::List<CallArg>& args,
                                          const ParamList& params, diag::Span stage_span, Ctx& ctx, PyOut& out) {
  const bool placeholder = syntax::call_args_contain_placeholder(args);
  const std::optional<std::string_view> leading = leading_unless(placeholder);
  const bool variadic = !params.empty() && params.back().variadic;
  if (!variadic && has_spread(args)) {
    // The callee is not evaluated: the call faults once the arguments ran.
    PipedPlaceholder piped(ctx);
    return emit_nonvariadic_spread_call(args, params.size(), leading, stage_span, ctx, out);
  }
  // The callee is rendered before the placeholder is pushed, so this stage's piped value stands
  // for `_` in the arguments but not in the callee.
  PyOut value;
  emit_callable_value_expr(callee, ctx, value);
  // The piped value needs a parameter to land in; an empty parameter list passes only if `_`
  // already gave that value its place in an argument.
  if (!variadic && params.empty() && !placeholder) unsupported(kShape, stage_span);
  PipedPlaceholder piped(ctx);
  emit_static_callable_value_call_with_callee_py(value.take(), args, params, stage_span, ctx, out, leading);
}

// ---- builtins

void write_row_call(const MethodRow& row, const PyOut& receiver, const BoundStaticArgs& bound, diag::Span stage_span,
                    const Ctx& ctx, PyOut& out) {
  render_bound_receiver_static_call(out, receiver, bound, RowRenderer{&row.form, stage_span, {}, ctx.cooperative_yields},
                                    stage_span);
}

// The typed decoders; false when the callee is none of them.
bool emit_pipe_typed_json(const syntax::Expr& lhs, const ExprKind::Call& c, diag::Span stage_span, Ctx& ctx,
                          PyOut& out) {
  // Returning false leaves `out` untouched, so the dispatcher can try its next route. Once the
  // method is recognised, a wrong number of type arguments is an error, not a reason to go on.
  if (c.type_args.empty()) return false;
  const std::optional<std::string_view> method = typed_json_call_method(*c.callee, ctx);
  if (!method) return false;
  if (c.type_args.size() != 1) unsupported(kTypedJsonError, stage_span);
  PyOut schema;
  emit_json_schema(c.type_args[0], ctx, schema);
  // The one-element lists serve both to count the slots and to match names: a named argument
  // `text` binds slot 0 of `parseAs`, and `value` binds slot 0 of the other decoders.
  static constexpr std::string_view kValue[] = {"value"};
  static constexpr std::string_view kText[] = {"text"};
  const BoundStaticArgs bound =
      bind_fixed_pipe_static_call_args(c.args, *method == "parseAs" ? kText : kValue, std::nullopt, lhs, stage_span, ctx);
  // The replacement must be tested first: with a spread argument it holds the whole expression,
  // and `values` is left empty, so reading values[0] would be out of bounds.
  if (bound.replacement)
    out.append(*bound.replacement);
  else
    render_typed_json_runtime_call(out, *method, bound.values[0], schema, stage_span);
  return true;
}

// `Ns.member(args)` of a builtin namespace: `Map.ofEntries` is written, the
// members without a Python form are refused; false for every other.
bool emit_pipe_namespace_builtin(const syntax::Expr& lhs, std::string_view ns, std::string_view member,
                                 const syntax::List<CallArg>& args, diag::Span stage_span, Ctx& ctx, PyOut& out) {
  // The refusal comes before the test for `Map.ofEntries`, so a refused member stops here and
  // cannot slip through to the receiver routes as an ordinary method.
  if (const std::optional<std::string_view> what = namespace_builtin_refusal(ns, member)) unsupported(*what, stage_span);
  if (ns != "Map" || member != "ofEntries") return false;
  const NamespaceRow* row = nullptr;
  for (const NamespaceRow& r : namespace_builtin_rows())
    if (r.ns == ns && r.member == member) row = &r;
  if (!row) return false;
  const BoundStaticArgs bound = bind_fixed_pipe_static_call_args(args, row->params, std::nullopt, lhs, stage_span, ctx);
  if (bound.replacement) {
    out.append(*bound.replacement);
    return true;
  }
  // Slots of the form index `bound.values`, which holds one rendered text per row parameter
  // because the binder refuses a call that leaves a slot open.
  write_call_form(out, row->form, [] {}, [&](size_t slot) { out.append(bound.values[slot]); }, stage_span, stage_span,
                  false);
  return true;
}

}  // namespace

// ---- arguments and binders

void emit_pipe_arg_expr(const syntax::Expr& arg, Ctx& ctx, PyOut& out) {
  // A caller need not push a placeholder of its own: a bare `_` is written directly, and a larger
  // argument holding `_` gets one for just its own rendering.
  if (is_placeholder(arg)) return out.plain(kPiped);
  if (!syntax::contains_placeholder(arg)) return emit_expr(arg, ctx, out);
  PipedPlaceholder piped(ctx);
  emit_expr(arg, ctx, out);
}

// Renders the piped value for a callback slot taking `arity` arguments. A module function named on
// the left is written as the function itself, wrapped for that arity; the evaluated `__qrn_piped`
// is the fallback and gets no adapter.
std::string emit_pipe_leading_callback(const syntax::Expr& lhs, size_t arity, const Ctx& ctx) {
  if (lhs.kind.is<ExprKind::Ident>()) {
    const std::string_view name = ctx.text(lhs.span);
    // A local binding hides a module function of the same name, so the function table is consulted
    // only for an unbound name.
    if (!ctx.binding_is_bound(name))
      if (auto it = ctx.functions.find(name); it != ctx.functions.end()) {
        if (it->second.is_extern) return render_host_callable(it->second);
        // The guard is passed as the argument of an outer lambda, giving `(lambda __qrn_target:
        // ADAPTER)(GUARD)`. Python thus evaluates the guard once, where the callback value is
        // made, and not again on every call of the adapter.
        if (std::optional<std::string> guard = ctx.early_function_guard(name, it->second.py_name, lhs.span))
          return "(lambda __qrn_target: " + render_callback_adapter("__qrn_target", true, arity) + ")(" + *guard +
                 ")";
        return render_callback_adapter(it->second.py_name, true, arity);
      }
  }
  return std::string(kPiped);
}

// Binds the stage's arguments to the slots of `params`. `values` and `flags` are indexed by slot,
// while `source_order` lists the slots as written. With parameters a and b, naming b for `_` and
// then a for 2 gives the source order 1, 0.
BoundStaticArgs bind_pipe_static_call_args(const syntax::List<CallArg>& args, std::span<const std::string_view> params,
                                           CallbackSlot callback, const syntax::Expr& lhs, diag::Span stage_span,
                                           Ctx& ctx) {
  BoundStaticArgs bound;
  bound.values.resize(params.size());
  bound.flags.assign(params.size(), 0);
  std::vector<bool> filled(params.size(), false);
  const auto fill = [&](size_t slot, PyOut& text, uint8_t flag, diag::Span span) {
    // This one test catches both surplus and repeated arguments. With a single parameter the piped
    // value takes slot 0, so one more positional argument asks for slot 1 and is refused; so is a
    // named argument for a slot already taken.
    if (slot >= params.size() || filled[slot]) unsupported(kShape, span);
    filled[slot] = true;
    bound.values[slot] = std::move(text);
    bound.flags[slot] = flag;
    bound.source_order.push_back(slot);
  };
  // Counts positional slots only, the leading piped value included; named arguments find their
  // slot by name and do not move it.
  size_t next = 0;
  if (!written_args_hold_placeholder(args)) {
    PyOut piped;
    if (callback && callback->first == 0)
      piped.code(emit_pipe_leading_callback(lhs, callback->second, ctx));
    else
      piped.plain(kPiped);
    fill(next++, piped, 0, stage_span);
  }
  bool named_seen = false;
  for (const CallArg& a : args) {
    if (const auto* p = a.get_if<CallArg::Positional>()) {
      // A positional argument after a named one is refused, because `next` does not know which
      // slots the names have taken.
      if (named_seen) unsupported(kShape, p->value.span);
      PyOut text;
      // `next` may already be past the last slot here. That does no harm, as the slot is merely
      // compared with the callback's, and fill refuses it right after.
      const uint8_t flag = emit_pipe_static_arg_expr(p->value, lhs, next, callback, ctx, text);
      fill(next++, text, flag, p->value.span);
      continue;
    }
    // Calls coming through bind_fixed_pipe_static_call_args have no spread left at this point; the
    // receiver builtins call this binder directly, and for them a spread is refused here.
    if (const auto* s = a.get_if<CallArg::Spread>()) unsupported(kStageArgument, s->value.span);
    const auto& n = a.get<CallArg::Named>();
    const std::string_view name = ctx.text(n.name.span);
    size_t slot = 0;
    while (slot < params.size() && params[slot] != name) ++slot;
    if (slot == params.size()) unsupported(kShape, n.name.span);
    PyOut text;
    const uint8_t flag = emit_pipe_static_arg_expr(n.value, lhs, slot, callback, ctx, text);
    fill(slot, text, flag, n.name.span);
    named_seen = true;
  }
  // There are no defaults: every slot must have been filled, so callers may read any of them
  // without a further check.
  for (bool f : filled)
    if (!f) unsupported(kShape, stage_span);
  return bound;
}

BoundStaticArgs bind_fixed_pipe_static_call_args(const syntax::List<CallArg>& args,
                                                 std::span<const std::string_view> params, CallbackSlot callback,
                                                 const syntax::Expr& lhs, diag::Span stage_span, Ctx& ctx) {
  if (!has_spread(args)) return bind_pipe_static_call_args(args, params, callback, lhs, stage_span, ctx);
  // A named argument (before or after a spread) has no place in the fault.
  if (has_named(args)) unsupported(kShape, stage_span);
  // Only a bare positional `_` keeps the piped value from leading here. An argument such as `_ +
  // 1` leaves it in front and is rendered with the placeholder as well.
  bool exact = false;
  for (const CallArg& a : args)
    if (const auto* p = a.get_if<CallArg::Positional>(); p && is_placeholder(p->value)) exact = true;
  BoundStaticArgs bound;
  PyOut& text = bound.replacement.emplace();
  // The first list takes what stands before the first spread, the second everything from that
  // spread on. For a, a spread of xs, and b the text is
  // `qrn_nonvariadic_static_spread_call([__qrn_piped, a], [*qrn_spread_values(xs, SPAN), b], [],
  // SPAN)`.
  text.code("qrn_nonvariadic_static_spread_call([");
  size_t slot = 0;
  bool first = true;
  if (!exact) {
    if (callback && callback->first == 0)
      text.code(emit_pipe_leading_callback(lhs, callback->second, ctx));
    else
      text.plain(kPiped);
    first = false;
    // The piped value has used slot 0, so the first written argument is compared with the callback
    // position as slot 1.
    slot = 1;
  }
  bool tail = false;
  for (const CallArg& a : args) {
    // The early return for calls without a spread guarantees that this branch is taken, and `tail`
    // limits it to one time. The closing text below relies on the second list being open.
    if (a.is<CallArg::Spread>() && !tail) {
      text.code("], [");
      tail = true;
      // The new list starts empty, so its first element must not be preceded by a comma.
      first = true;
    }
    if (!first) text.plain(", ");
    first = false;
    if (const auto* p = a.get_if<CallArg::Positional>()) {
      // Spreads do not advance `slot`: a positional argument after one is numbered by its place
      // among the positional arguments. The cooperative flag is dropped, since the replacement
      // text has no slots to attach it to.
      emit_pipe_static_arg_expr(p->value, lhs, slot++, callback, ctx, text);
      continue;
    }
    const syntax::Expr& value = a.get<CallArg::Spread>().value;
    if (syntax::contains_placeholder(value)) unsupported("pipe placeholder", value.span);
    spread_value(value, ctx, text);
  }
  text.code("], [], ");
  text.span(stage_span);
  text.code(")");
  return bound;
}

FunctionInfo pipe_known_callable_info(const syntax::Expr& callee_in, const Ctx& ctx) {
  const syntax::Expr& callee = strip_parens(callee_in);
  if (!callee.kind.is<ExprKind::Ident>()) unsupported(kCallTarget, callee.span);
  const std::string_view name = ctx.text(callee.span);
  // A local binding decides the matter even when it has no callable information: the name is then
  // refused and not looked up among the module functions it hides.
  if (ctx.binding_is_bound(name)) {
    std::optional<FunctionInfo> info = binding_callable_info_at(name, callee.span, ctx);
    // The dereference below is valid only because unsupported() does not return.
    if (!info) unsupported(kCallTarget, callee.span);
    return std::move(*info);
  }
  auto it = ctx.functions.find(name);
  if (it == ctx.functions.end()) unsupported(kCallTarget, callee.span);
  // The guarded description, where there is one, takes the place of the plain entry, so callers
  // write the call the same way in both cases.
  if (std::optional<FunctionInfo> guarded = ctx.guarded_function(name, it->second, callee.span)) return *guarded;
  return it->second;
}

// ---- receiver builtins

bool emit_pipe_receiver_callback_builtin_call(const syntax::Expr& lhs, const syntax::Expr& recv,
                                              std::string_view method, const syntax::List<CallArg>& args,
                                              diag::Span stage_span, Ctx& ctx, PyOut& out) {
  // Answers true once the call is written. On false nothing has reached `out`, because the
  // receiver is rendered into a buffer of its own, and the dispatcher may try another route.
  const ShapeQuery shapes = shapes_from_metadata(ctx);
  // String and Array methods: bound, then the receiver rendered.
  const MethodRow* row = string_method_row(method);
  // A matching method name is not enough: with a receiver of another shape the row is dropped, and
  // the array table and then the higher-order rows get their turn.
  if (row && !shapes(recv, ReceiverShape::String)) row = nullptr;
  if (!row) {
    row = array_method_row(method);
    if (row && !shapes(recv, ReceiverShape::Array)) row = nullptr;
  }
  if (row) {
    const BoundStaticArgs bound = bind_pipe_static_call_args(args, row->params, std::nullopt, lhs, stage_span, ctx);
    PyOut receiver;
    emit_expr(recv, ctx, receiver);
    write_row_call(*row, receiver, bound, stage_span, ctx, out);
    return true;
  }
  // The higher-order builtins by the receiver's shape. The rows of `map`
  // and of `flatMap` share their parameters: the receiver renders before
  // their shapes are tested.
  const std::span<const MethodRow> rows = callback_method_rows(method);
  if (rows.empty()) return false;
  // The first fitting row wins, and a row without a shape fits every receiver, so the order of the
  // rows in the table matters.
  const auto pick = [&]() -> const MethodRow* {
    for (const MethodRow& r : rows)
      if (!r.shape || shapes(recv, *r.shape)) return &r;
    return nullptr;
  };
  PyOut receiver;
  const bool shape_last = method == "map" || method == "flatMap";
  if (shape_last) emit_expr(recv, ctx, receiver);
  row = pick();
  if (!row) return false;
  const BoundStaticArgs bound = bind_pipe_static_call_args(args, row->params, row->callback, lhs, stage_span, ctx);
  // Together with the earlier branch this renders the receiver exactly once on either path.
  if (!shape_last) emit_expr(recv, ctx, receiver);
  write_row_call(*row, receiver, bound, stage_span, ctx, out);
  return true;
}

// ---- the dispatcher

void emit_pipe_stage(const syntax::Expr& lhs, const syntax::Expr& rhs_in, diag::Span span, Ctx& ctx, PyOut& out) {
  // The order of the routes below is part of the meaning: each one either writes the call, refuses
  // it or leaves `out` to the next.
  const syntax::Expr& rhs = strip_parens(rhs_in);
  const diag::Span stage_span = rhs.span;
  const auto* call = rhs.kind.get_if<ExprKind::Call>();
  // A stage without an argument list, such as a bare `f`, is a call with the piped value alone. It
  // reports the span of the whole pipe, while the routes below use the stage's own.
  if (!call) return emit_pipe_callable_call(rhs, {std::string(kPiped)}, span, ctx, out);
  if (emit_pipe_typed_json(lhs, *call, stage_span, ctx, out)) return;
  const syntax::Expr& callee = *call->callee;
  const syntax::List<CallArg>& args = call->args;
  if (const auto* m = callee.kind.get_if<ExprKind::Member>()) {
    const std::string_view method = ctx.text(m->field.span);
    const syntax::Expr& object = *m->object;
    // A namespace is recognised only by an unbound name: with a local binding called `Map`,
    // `Map.ofEntries(...)` is treated as a method on that value.
    if (object.kind.is<ExprKind::Ident>() && !ctx.binding_is_bound(ctx.text(object.span)) &&
        emit_pipe_namespace_builtin(lhs, ctx.text(object.span), method, args, stage_span, ctx, out))
      return;
    // Builtin methods come before functions held in fields, so a field that shares a builtin's
    // name is reached only when the receiver's shape fits none of the builtin's rows.
    if (emit_pipe_receiver_callback_builtin_call(lhs, object, method, args, stage_span, ctx, out)) return;
  } else if (const auto* o = callee.kind.get_if<ExprKind::OptionalAccess>()) {
    // If this answers false, no later route accepts an optional access as callee, and the stage
    // ends in a refusal.
    if (emit_pipe_optional_receiver_callback_builtin_call(lhs, *o->object, ctx.text(o->field.span), args, stage_span,
                                                          ctx, out))
      return;
  }
  if (std::optional<ParamList> params = pipe_static_callable_value_params(callee, ctx))
    return emit_pipe_static_callable_value_call(callee, args, *params, stage_span, ctx, out);
  // Spreads are tested before names, so a call with both goes to the spread writer.
  if (has_spread(args)) return emit_pipe_callable_spread_call(callee, args, stage_span, ctx, out);
  if (has_named(args)) return emit_pipe_callable_named_call(callee, args, stage_span, ctx, out);
  // This is the one route with an argument list that accepts a lambda as callee; the spread and
  // named routes need a function or binding found by name.
  emit_pipe_positional_stage(callee, args, stage_span, ctx, out);
}

}  // namespace quarn::emit_py
