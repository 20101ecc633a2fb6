// Free, namespace and receiver builtin calls and typed JSON calls whose
// arguments need statements. The free and namespace builtins read the rows the expression
// form writes from (free_builtins.def, namespace_builtins.def) and one
// generic writer per call form: a spread anywhere is the run-time spread
// fault; otherwise the arguments are bound to the row's parameter names
// (their statements written first, in source order) and one line assigns
// the row's runtime call to the target.
#include <array>
#include <utility>

#include "quarn_emit_py/bound_methods.h"
#include "quarn_emit_py/call_args.h"
#include "quarn_emit_py/call_lowering.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/json_schema.h"
#include "quarn_emit_py/namespace_calls.h"

namespace quarn::emit_py {

namespace {

// Namespace members the expression form writes that have no statement
// form: a call of one whose arguments need statements is "call target".
// (`Set.of` and `Array.of` are no rows at all.)
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kExpressionFormOnly = {{
    {"ByteBuffer", "allocate"},
    {"ByteBuffer", "fromBytes"},
    {"Cli", "positionals"},
    {"Cli", "options"},
}};

// "<target> = <call>": with `faults` on, the spread fault when an argument
// is a spread and the call-order fault when a positional argument follows a
// named one before any argument the binder refuses (as the expression form
// writes them and the interpreter raises them); else the arguments bound to `params` and `render` writing the call,
// its slot writer placing each parameter's bound text. With `faults` off
// (`Some`, `Ok`, `Err`, which the interpreter refuses such arguments before
// evaluating any) the binder refuses those shapes.
template <class Render>
void write_static_call_to_target(const CallArgs& args, std::span<const std::string_view> params,
                                 std::optional<std::pair<size_t, size_t>> callback, bool faults,
                                 diag::Span call_span, std::string_view target, Ctx& ctx, int indent, PyOut& out,
                                 Render&& render) {
  if (faults) {
    // The expression form's reading of the shape: a spread anywhere, or a
    // misplaced positional argument met before any refused one.
    StaticParams shape;
    shape.names = params;
    shape.callback_slot = callback;
    switch (bind_static_call_args(args, shape, call_span, ctx).form) {
      case ArgBinding::Form::SpreadFault:
        return emit_statement_lowered_nonvariadic_static_spread_fault_to_target(args, call_span, target, ctx,
                                                                                indent, out);
      case ArgBinding::Form::CallOrder:
        return emit_statement_lowered_call_order_fault_to_target(args, call_span, target, ctx, indent, out);
      default: break;
    }
  }
  const StatementBoundArgs bound = bind_statement_lowered_static_call_args(
      args, std::vector<std::string_view>(params.begin(), params.end()), callback, call_span, ctx, indent, out);
  out.indent(indent);
  out.plain(target);
  out.plain(" = ");
  render(bound, [&](size_t slot) { out.code(bound.values[slot]); });
  out.plain("\n");
}

}  // namespace

bool emit_statement_lowered_free_builtin_call_to_target(std::string_view name, const CallArgs& args,
                                                        diag::Span call_span, std::string_view target, Ctx& ctx,
                                                        int indent, PyOut& out) {
  const FreeBuiltin* row = find_free_builtin(name);
  if (!row) return false;
  const StaticParams params = row->static_params();
  // The cooperative form of the higher-order builtins follows the flag
  // alone, not whether the callback is cooperative.
  const bool cooperative = ctx.cooperative_yields;
  write_static_call_to_target(args, params.names, params.callback_slot, params.spread_policy, call_span, target, ctx, indent, out,
                              [&](const StatementBoundArgs&, const SlotWriter& slot) {
                                write_free_builtin_call(*row, call_span, cooperative, out, slot);
                              });
  return true;
}

void emit_statement_lowered_bound_builtin_call_to_target(std::string_view name, value::Builtin kind,
                                                         const CallArgs& args, diag::Span call_span,
                                                         std::string_view target, Ctx& ctx, int indent, PyOut& out) {
  const std::optional<std::string> py = ctx.binding_py_name(name);
  const std::string callee = py ? *py : mangle(name);
  const bool cooperative = ctx.cooperative_yields;
  const StaticParams params = bound_builtin_params(kind);
  write_static_call_to_target(args, params.names, params.callback_slot, params.spread_policy, call_span, target, ctx,
                              indent, out, [&](const StatementBoundArgs&, const SlotWriter& slot) {
                                if (cooperative) out.code("(yield from ");
                                write_bound_builtin_call(callee, kind, call_span, cooperative, out, slot);
                                if (cooperative) out.code(")");
                              });
}

bool emit_statement_lowered_namespace_builtin_call_to_target(std::string_view ns, std::string_view member,
                                                             const CallArgs& args, diag::Span call_span,
                                                             std::string_view target, Ctx& ctx, int indent,
                                                             PyOut& out) {
  refuse_namespace_builtin_without_python_form(ns, member, call_span);
  for (const auto& [n, m] : kExpressionFormOnly)
    if (n == ns && m == member) return false;
  const NamespaceRow* row = find_namespace_builtin_row(ns, member, args.size());
  if (!row) return false;
  write_static_call_to_target(args, row->params, std::nullopt, true, call_span, target, ctx, indent, out,
                              [&](const StatementBoundArgs&, const SlotWriter& slot) {
                                write_call_form(out, row->form, [] {}, slot, call_span, call_span, false);
                              });
  return true;
}

bool emit_statement_lowered_typed_json_call_to_target(const syntax::Expr& callee, const CallArgs& args,
                                                     const syntax::List<syntax::Type>& type_args,
                                                     diag::Span call_span, std::string_view target, Ctx& ctx,
                                                     int indent, PyOut& out) {
  if (type_args.empty()) return false;
  const std::optional<std::string_view> method = typed_json_call_method(callee, ctx);
  if (!method) return false;
  if (type_args.size() != 1) unsupported(kTypedJsonError, call_span);
  PyOut schema;
  emit_json_schema(type_args[0], ctx, schema);
  static constexpr std::string_view kValue[] = {"value"};
  static constexpr std::string_view kText[] = {"text"};
  write_static_call_to_target(args, *method == "parseAs" ? kText : kValue, std::nullopt, true, call_span, target,
                              ctx, indent, out, [&](const StatementBoundArgs& bound, const SlotWriter&) {
                                PyOut value;
                                value.code(bound.values[0]);
                                render_typed_json_runtime_call(out, *method, value, schema, call_span);
                              });
  return true;
}

}  // namespace quarn::emit_py
