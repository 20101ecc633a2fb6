// The receiver builtin routes of a member call. Every route decides from the
// method name and the receiver's static shape before it renders anything
// (the higher-order `map` and `flatMap` excepted), binds and renders the
// arguments, then the receiver, and joins them through the row's renderer.
#include "quarn_emit_py/receiver_calls.h"

#include <algorithm>
#include <vector>

#include "quarn_emit_py/analyses.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/receiver_tables.h"

namespace quarn::emit_py {

namespace {

using syntax::CallArg;

bool holds(const ShapeQuery& shapes, const syntax::Expr& receiver, OptShape shape) {
  return !shape || shapes(receiver, *shape);
}

StaticParams row_params(const MethodRow& row) {
  StaticParams params;
  params.names = row.params;
  params.callback_slot = row.callback;
  params.spread_policy = true;
  return params;
}

BoundStaticArgs bind_row(const MethodRow& row, const syntax::List<CallArg>& args, diag::Span span, Ctx& ctx,
                         const CallbackWriter& callback) {
  return bind_static_call_args_with_spread_policy(args, row_params(row), span, ctx, callback);
}

void render_row(const MethodRow& row, const PyOut& receiver, const BoundStaticArgs& bound, diag::Span span,
                const Ctx& ctx, PyOut& out) {
  render_bound_receiver_static_call(out, receiver, bound, RowRenderer{&row.form, span, {}, ctx.cooperative_yields},
                                    span);
}

// The call of a row without a callback: its arguments bound, then the
// receiver, joined by the row's renderer.
void write_plain_row_call(const MethodRow& row, const syntax::Expr& receiver, const syntax::List<CallArg>& args,
                          diag::Span span, Ctx& ctx, PyOut& out) {
  // Arguments the row cannot take are refused; a receiver the target does
  // not write, which runs before them, is refused first.
  if (bind_static_call_args(args, row_params(row), span, ctx).form == ArgBinding::Form::Refused) {
    PyOut first;
    emit_expr(receiver, ctx, first);
  }
  const BoundStaticArgs bound = bind_row(row, args, span, ctx, emit_plain_callback_expr);
  PyOut recv;
  emit_expr(receiver, ctx, recv);
  render_row(row, recv, bound, span, ctx, out);
}

// Whether every named argument names a parameter of `row`.
bool names_fit(const MethodRow& row, const syntax::List<CallArg>& args, const Ctx& ctx) {
  for (const CallArg& a : args)
    if (const auto* n = a.get_if<CallArg::Named>())
      if (std::find(row.params.begin(), row.params.end(), ctx.text(n->name.span)) == row.params.end()) return false;
  return true;
}

}  // namespace

const MethodRow* first_fitting_row(std::span<const MethodRow> rows, const syntax::Expr& receiver,
                                   const syntax::List<CallArg>& args, const ShapeQuery& shapes, const Ctx& ctx) {
  const MethodRow* first = nullptr;
  for (const MethodRow& r : rows) {
    if (!holds(shapes, receiver, r.shape)) continue;
    // A receiver whose shape a row names takes that row, named as it may.
    if (r.shape || names_fit(r, args, ctx)) return &r;
    if (!first) first = &r;
  }
  return first;
}

ShapeQuery shapes_without_metadata(const Ctx& ctx) {
  return [&ctx](const syntax::Expr& e, ReceiverShape shape) {
    return shape == ReceiverShape::Template && template_value(e, ctx);
  };
}

bool emit_receiver_readonly_builtin_call(const syntax::Expr& receiver, std::string_view method,
                                         const syntax::List<CallArg>& args, diag::Span span, Ctx& ctx,
                                         const ShapeQuery& shapes, PyOut& out) {
  if (shapes(receiver, ReceiverShape::Template)) unsupported("member call", span);
  const MethodRow* row = string_method_row(method);
  if (row && !shapes(receiver, ReceiverShape::String)) row = nullptr;
  if (!row) {
    row = array_method_row(method);
    if (row && !shapes(receiver, ReceiverShape::Array)) row = nullptr;
  }
  if (!row) row = first_fitting_row(receiver_method_rows(method), receiver, args, shapes, ctx);
  if (!row) return false;
  write_plain_row_call(*row, receiver, args, span, ctx, out);
  return true;
}

bool emit_receiver_callback_builtin_call(const syntax::Expr& receiver, std::string_view method,
                                         const syntax::List<CallArg>& args, diag::Span span, Ctx& ctx,
                                         const ShapeQuery& shapes, const CallbackWriter& callback, PyOut& out) {
  const std::span<const MethodRow> rows = callback_method_rows(method);
  if (rows.empty()) return false;
  const auto pick = [&]() -> const MethodRow* {
    for (const MethodRow& r : rows)
      if (holds(shapes, receiver, r.shape)) return &r;
    return nullptr;
  };
  // The rows of `map` and of `flatMap` share one parameter list: their
  // shapes are tested after the arguments and the receiver rendered.
  const bool shape_last = method == "map" || method == "flatMap";
  const MethodRow* row = shape_last ? &rows.front() : pick();
  if (!row) return false;
  const BoundStaticArgs bound = bind_row(*row, args, span, ctx, callback);
  PyOut recv;
  emit_expr(receiver, ctx, recv);
  if (shape_last && !(row = pick())) return false;
  render_row(*row, recv, bound, span, ctx, out);
  return true;
}

void emit_positional_receiver_form(const syntax::Expr& receiver, std::string_view method,
                                   std::span<const syntax::Expr* const> arg_exprs, std::span<const PyOut> arg_texts,
                                   diag::Span span, diag::Span member_span, Ctx& ctx, const ShapeQuery& shapes,
                                   const CallbackWriter& callback, PyOut& out) {
  const PositionalRow* row = nullptr;
  for (const PositionalRow& r : positional_rows(method))
    if (r.count == arg_exprs.size() && holds(shapes, receiver, r.test)) {
      row = &r;
      break;
    }
  if (!row || arg_texts.size() != arg_exprs.size()) unsupported("member call", member_span);
  std::vector<Text> texts(arg_texts.begin(), arg_texts.end());
  PyOut callback_text;
  if (row->arity) {
    const syntax::Expr& f = *arg_exprs.back();
    with_span(f.span, [&] { return callback(f, *row->arity, ctx, callback_text); });
    texts.back() = Text(callback_text);
  }
  PyOut recv;
  emit_expr(receiver, ctx, recv);
  RowRenderer{&row->form, span, member_span, ctx.cooperative_yields}(out, recv, texts);
}

bool emit_receiver_named_mutating_builtin_call(const syntax::Expr& receiver, std::string_view method,
                                               const syntax::List<CallArg>& args, diag::Span span, Ctx& ctx,
                                               const ShapeQuery& shapes, PyOut& out) {
  if (std::none_of(args.begin(), args.end(), [](const CallArg& a) { return a.is<CallArg::Named>(); }) ||
      std::any_of(args.begin(), args.end(), [](const CallArg& a) { return a.is<CallArg::Spread>(); }))
    return false;
  const MethodRow* row = nullptr;
  for (const MethodRow& r : receiver_mutating_method_rows(method))
    if (holds(shapes, receiver, r.shape) && names_fit(r, args, ctx)) {
      row = &r;
      break;
    }
  if (!row) return false;
  write_plain_row_call(*row, receiver, args, span, ctx, out);
  return true;
}

bool emit_receiver_mutating_spread_builtin_call(const syntax::Expr& receiver, std::string_view method,
                                                const syntax::List<CallArg>& args, diag::Span span, Ctx& ctx,
                                                PyOut& out) {
  if (std::none_of(args.begin(), args.end(), [](const CallArg& a) { return a.is<CallArg::Spread>(); }))
    return false;
  if (receiver.kind.is<syntax::ExprKind::Ident>() && !ctx.binding_is_bound(ctx.text(receiver.span))) return false;
  if (!is_mutating_spread_method(method)) return false;
  StaticParams params;
  params.spread_policy = true;
  const BoundStaticArgs bound = bind_static_call_args_with_spread_policy(args, params, span, ctx);
  PyOut recv;
  emit_expr(receiver, ctx, recv);
  // A spread is present, so the binder's answer is the fault that replaces
  // the call, and the renderer is never asked.
  render_bound_receiver_static_call(out, recv, bound, ReceiverRenderer(), span);
  return true;
}

}  // namespace quarn::emit_py
