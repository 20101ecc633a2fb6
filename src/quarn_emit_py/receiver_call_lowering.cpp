// Builtin methods called on a receiver, `recv.m(args)`, when the receiver or
// an argument needs statements. The dispatcher chooses the method's row of
// the receiver tables (receiver_tables.h) by the method name and the
// receiver's static shape, exactly once, before anything is written; one
// writer then writes every row: the receiver's statements, the arguments'
// statements in source order, and "<target> = <call>".
#include <algorithm>

#include "quarn_emit_py/call_args.h"
#include "quarn_emit_py/call_lowering.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/lowering.h"
#include "quarn_emit_py/metadata.h"
#include "quarn_emit_py/receiver_shapes.h"
#include "quarn_emit_py/receiver_tables.h"
#include "quarn_emit_py/statements.h"

namespace quarn::emit_py {

namespace {

using syntax::CallArg;

// The row a call of `method` on `receiver` takes: a String method on a
// string, an Array method on an array, else the first row of the name whose
// shape the receiver has (a row without a shape takes any receiver; one
// whose parameters the named arguments name first), among the read-only,
// the higher-order and the mutating methods. None: the call
// is no builtin method this writer knows.
const MethodRow* receiver_call_row(const syntax::Expr& receiver, std::string_view method, const CallArgs& args,
                                   const ShapeQuery& shapes, const Ctx& ctx) {
  if (const MethodRow* row = string_method_row(method); row && shapes(receiver, ReceiverShape::String)) return row;
  if (const MethodRow* row = array_method_row(method); row && shapes(receiver, ReceiverShape::Array)) return row;
  for (const std::span<const MethodRow> rows :
       {receiver_method_rows(method), callback_method_rows(method), receiver_mutating_method_rows(method)})
    if (const MethodRow* row = first_fitting_row(rows, receiver, args, shapes, ctx)) return row;
  return nullptr;
}

// Whether reading `e` in the call's line instead of first could change what
// the program does: the argument has statements or effects of its own.
bool argument_runs_code(const CallArg& arg, const Ctx& ctx) {
  const syntax::Expr& e = arg_expr(arg);
  return needs_statements(e, ctx) || !lowering_reads_stable(e, ctx);
}

// The row the dispatcher takes for `receiver.method(...)`, or none when it
// declines the call.
const MethodRow* dispatched_row(const syntax::Expr& receiver, std::string_view method, const CallArgs& args,
                                const ShapeQuery& shapes, const Ctx& ctx) {
  if (shapes(receiver, ReceiverShape::Template)) return nullptr;
  // A record whose field of that name holds a function has no builtin
  // method of the name: the field is called, as in one expression.
  if (binding_record_callable_params_for_field(receiver, method, ctx)) return nullptr;
  return receiver_call_row(receiver, method, args, shapes, ctx);
}

// How the call's arguments meet the row's parameters, as one expression
// reads them.
ArgBinding::Form argument_shape(const CallArgs& args, const MethodRow& row, diag::Span call_span,
                                const Ctx& ctx) {
  StaticParams params;
  params.names = row.params;
  params.callback_slot = row.callback;
  return bind_static_call_args(args, params, call_span, ctx).form;
}

}  // namespace

bool receiver_call_needs_statements_in_cooperative_code(const syntax::ExprKind::Call& call, const Ctx& ctx) {
  const auto* member = strip_parens(*call.callee).kind.get_if<syntax::ExprKind::Member>();
  if (!member) return false;
  const syntax::Expr& receiver = *member->object;
  const MethodRow* row =
      dispatched_row(receiver, ctx.text(member->field.span), call.args, shapes_from_metadata(ctx), ctx);
  if (!row) return false;
  // One expression would put the fault over the arguments, or a generator
  // twin's `yield from`, inside the lambda that keeps their order.
  switch (argument_shape(call.args, *row, member->field.span, ctx)) {
    case ArgBinding::Form::SpreadFault:
    case ArgBinding::Form::CallOrder: return true;
    case ArgBinding::Form::Reordered: return row->form.twin;
    default: return false;
  }
}

bool emit_statement_lowered_receiver_builtin_call_to_target(const syntax::Expr& receiver, std::string_view method,
                                                            const CallArgs& args, diag::Span call_span,
                                                            std::string_view target, Ctx& ctx, int indent,
                                                            PyOut& out) {
  const ShapeQuery shapes = shapes_from_metadata(ctx);
  // No method of a template value is a builtin the target writes.
  if (shapes(receiver, ReceiverShape::Template)) unsupported("member call", call_span);
  const MethodRow* row = dispatched_row(receiver, method, args, shapes, ctx);
  if (!row) return false;
  emit_statement_lowered_receiver_static_call_to_target_with_bound(
      receiver, args, call_span, target, ctx, indent, out,
      ReceiverCallInstance{row->params, row->callback,
                           RowRenderer{&row->form, call_span, call_span, ctx.cooperative_yields}});
  return true;
}

void emit_statement_lowered_receiver_static_call_to_target_with_bound(const syntax::Expr& receiver,
                                                                      const CallArgs& args, diag::Span call_span,
                                                                      std::string_view target, Ctx& ctx, int indent,
                                                                      PyOut& out,
                                                                      const ReceiverCallInstance& instance) {
  StaticParams shape;
  shape.names = instance.params;
  shape.callback_slot = instance.callback;
  const ArgBinding::Form form = bind_static_call_args(args, shape, call_span, ctx).form;
  if (form == ArgBinding::Form::SpreadFault || form == ArgBinding::Form::CallOrder) {
    // A spread into the method's fixed parameters, or a positional argument
    // after a named one met before any argument the binder refuses: the
    // receiver runs, then the arguments, and the call faults once they all
    // ran, as the interpreter does. The receiver's value is not read again.
    const std::string recv = emit_statement_lowered_expr_value(receiver, ctx, indent, out);
    write_line(indent, ctx.fresh_temp("call_recv") + " = " + recv, out);
    if (form == ArgBinding::Form::SpreadFault)
      return emit_statement_lowered_nonvariadic_static_spread_fault_to_target(args, call_span, target, ctx, indent,
                                                                              out);
    return emit_statement_lowered_call_order_fault_to_target(args, call_span, target, ctx, indent, out);
  }
  // The receiver runs first. Read inline in the call's line it would run
  // after the arguments' statements and effects, so unless it is a literal
  // or an immutable binding it is bound first then.
  const bool bind_first = !needs_statements(receiver, ctx) && !lowering_reads_stable(receiver, ctx) &&
                          std::any_of(args.begin(), args.end(),
                                      [&](const CallArg& a) { return argument_runs_code(a, ctx); });
  PyOut recv;
  recv.code(bind_first ? bind_statement_lowered_expr_value(receiver, "expr_value", ctx, indent, out)
                       : emit_statement_lowered_expr_value(receiver, ctx, indent, out));
  const StatementBoundArgs bound = bind_statement_lowered_static_call_args(args, instance.params, instance.callback,
                                                                           call_span, ctx, indent, out);
  const BoundTexts texts(bound);
  out.indent(indent);
  out.plain(target);
  out.plain(" = ");
  instance.renderer(out, recv, texts.texts);
  out.plain("\n");
}

}  // namespace quarn::emit_py
