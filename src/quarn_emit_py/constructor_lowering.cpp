// Enum, newtype and record constructions whose arguments need statements.
#include "quarn_emit_py/call_lowering.h"

#include "quarn_emit_py/call_args.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/functions.h"
#include "quarn_emit_py/lowering.h"
#include "quarn_emit_py/nominals.h"
#include "quarn_emit_py/scans.h"
#include "quarn_emit_py/statements.h"

namespace quarn::emit_py {

// Payloads are lowered first and in argument order, so their statements stand ahead of the line
// that builds the value.
void emit_statement_lowered_enum_construct_to_target(const EnumDef& def, std::string_view variant,
                                                     const EnumVariantDef& vdef, const CallArgs& args,
                                                     diag::Span call_span, std::string_view target, Ctx& ctx,
                                                     int indent, PyOut& out) {
  const std::vector<std::string> payloads = emit_statement_lowered_operands(positional_args(args), ctx, indent, out);
  // A wrong payload count is the run-time fault, after the payloads ran.
  write_line(indent, std::string(target) + " = " + render_enum_construct(def, variant, vdef, payloads, call_span),
             out);
}

// The unwrap is bound against an empty parameter list. A spread anywhere among the arguments sends
// the call down a separate path that faults at run time, whereas a refused argument shape stops
// the emission.
void emit_statement_lowered_newtype_unwrap_to_target(const syntax::Expr& receiver, const CallArgs& args,
                                                     diag::Span call_span, std::string_view target, Ctx& ctx,
                                                     int indent, PyOut& out) {
  for (const syntax::CallArg& a : args)
    if (a.is<syntax::CallArg::Spread>()) {
      // The receiver runs, then the arguments, then the call faults.
      const std::string recv = emit_statement_lowered_expr_value(receiver, ctx, indent, out);
      // The temporary is not read again. The assignment is there to make the receiver run at this
      // point, before the arguments.
      write_line(indent, ctx.fresh_temp("call_recv") + " = " + recv, out);
      return emit_statement_lowered_nonvariadic_static_spread_fault_to_target(args, call_span, target, ctx, indent,
                                                                              out);
    }
  // Checked before the receiver is lowered, so a refusal comes before any line of this call.
  const ArgBinding none = bind_static_call_args(args, StaticParams{}, call_span, ctx);
  if (none.form == ArgBinding::Form::Refused) unsupported("call argument shape", none.refused_span);
  const std::string recv = emit_statement_lowered_expr_value(receiver, ctx, indent, out);
  write_line(indent, std::string(target) + " = qrn_newtype_unwrap(" + recv + ", " + span_text(call_span) + ")", out);
}

// Wraps an operand in a function without parameters and returns the function's name, not its
// value: writing it evaluates nothing, and whoever receives the name decides when the operand
// runs.
std::string emit_statement_lowered_operand_thunk(const syntax::Expr& e, std::string_view kind, Ctx& ctx, int indent,
                                                 PyOut& out) {
  std::string name = ctx.fresh_temp(kind);
  // The `yield None` below sits at indent + 8, the deepest line written here directly.
  check_python_indent(indent + 8, e.span);
  TextSet nonlocals;
  {
    NestedForwardScope frames;
    frames.push();
    collect_nonlocal_assignments_in_expr(e, ctx, frames, nonlocals);
  }
  write_line(indent, "def " + name + "():", out);
  const int body = indent + 4;
  emit_nonlocal_declarations(nonlocals, body, out);
  // In cooperative code every thunk has to be a generator function, including one whose operand
  // never hands control on.
  if (ctx.cooperative_yields) {
    write_line(body, "if False:", out);
    write_line(body + 4, "yield None", out);
  }
  {
    NestedDefLevel level(ctx);
    // A fixed name is enough, as each thunk is a Python function with its own local variables.
    emit_statement_lowered_expr_to_target(e, "__qrn_result", ctx, body, out);
  }
  write_line(body, "return __qrn_result", out);
  return name;
}

// The spread and the field values are passed as thunks, so the runtime call and not the emitted
// order of lines settles when each one runs.
void emit_statement_lowered_nominal_record_construct_to_target(const NominalRecordDef& def,
                                                               const syntax::Expr* spread,
                                                               const syntax::List<syntax::FieldInit>& fields,
                                                               diag::Span span, std::string_view target, Ctx& ctx,
                                                               int indent, PyOut& out) {
  PyOut declared;
  // Rendered into its own buffer before any thunk is written, then placed in the middle of the
  // final call.
  write_nominal_record_decl_fields(def, spread != nullptr, fields, span, ctx, declared);
  const std::string base = spread ? emit_statement_lowered_operand_thunk(*spread, "nominal_spread", ctx, indent, out)
                                  : std::string("None");
  std::string entries;
  for (const syntax::FieldInit& f : fields) {
    const std::string thunk = emit_statement_lowered_operand_thunk(f.value, "nominal_field", ctx, indent, out);
    const std::string_view name = ctx.text(f.name.span);
    // Each entry is a triple of the mangled name, the source name and the thunk, such as `(M, N,
    // F)`, separated by commas in source order.
    entries += (entries.empty() ? "(" : ", (") + py_string(mangle(name)) + ", " + py_string(name) + ", " + thunk + ")";
  }
  // Must follow the same flag as the thunks: with it set they are generator functions, and only
  // the `__co` form is driven by `yield from`.
  const bool cooperative = ctx.cooperative_yields;
  write_line(indent,
             std::string(target) + (cooperative ? " = yield from qrn_nominal_record__co(" : " = qrn_nominal_record(") +
                 def.class_name + ", " + py_string(def.name) + ", [" + declared.take() + "], " + base + ", [" +
                 entries + "], " + span_text(span) + ")",
             out);
}

}  // namespace quarn::emit_py
