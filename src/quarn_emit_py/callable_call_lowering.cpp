// Calls of callable values and of variadic functions in statement form.
// A callable value is called through `qrn_call`, its callee evaluated
// first; a variadic callee gets every argument in a temporary of its own,
// in source order, regrouped into its fixed parameters and one list for the
// variadic one. Argument-order violations are run-time faults written after
// every argument before the violation ran once.
#include "quarn_emit_py/call_lowering.h"

#include "quarn_emit_py/call_args.h"
#include "quarn_emit_py/callables.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/known_calls.h"
#include "quarn_emit_py/lowering.h"
#include "quarn_emit_py/statements.h"

namespace quarn::emit_py {

namespace {

using syntax::CallArg;

// Text for calls whose arguments cannot be matched to the parameters (unknown name, slot filled
// twice, required slot left empty). It goes to unsupported while the Python is being written,
// unlike the order faults, which become lines of the written program.
constexpr std::string_view kShape = "call argument shape";

// The callee's value in a `call_callee` temporary; its name.
std::string bind_callee(const syntax::Expr& callee, Ctx& ctx, int indent, PyOut& out) {
  // Both branches put the callee in a temporary before any argument is written, so argument
  // statements that rebind a name used in the callee cannot change which value is called.
  if (needs_statements(callee, ctx)) return bind_statement_lowered_expr_value(callee, "call_callee", ctx, indent, out);
  std::string temp = ctx.fresh_temp("call_callee");
  PyOut value;
  emit_callable_value_expr(callee, ctx, value);
  write_line(indent, temp + " = " + value.take(), out);
  return temp;
}

// For arguments that already sit in temporaries. The shared
// emit_statement_lowered_call_order_fault_to_target takes the raw argument list instead, so using
// it after bind_variadic_args would write the arguments a second time.
void order_fault_line(const std::vector<std::string>& evaluated, std::string_view message, diag::Span call_span,
                      std::string_view target, int indent, PyOut& out) {
  write_line(indent,
             std::string(target) + " = qrn_call_order_fault([" + join_call_texts(evaluated) + "], " +
                 py_string(message) + ", " + span_text(call_span) + ")",
             out);
}

// The arguments of a variadic callee bound in source order: its fixed
// slots, the tail that goes to the variadic parameter, and, when an
// argument broke the order rules, the fault's message (the arguments after
// the violation are not bound).
struct VariadicBinding {
  struct Slot {
    // Name of the temporary that holds the value.
    std::string text;
    // Decides in static_variadic_call whether the value goes into the positional tuple or the
    // keyed group; the known-function writer passes every slot by keyword and does not read it.
    bool named = false;
  };
  // One entry per fixed parameter, in declaration order; an empty entry means the call gave no
  // value for it.
  std::vector<std::optional<Slot>> slots;
  std::vector<VariadicTailPiece> tail;
  // Temporaries in source order, whatever slot they went to; only the fault line reads them.
  std::vector<std::string> evaluated;
  // A view, so it has to refer to text that outlives the binding, such as a constant.
  std::optional<std::string_view> fault;
};

VariadicBinding bind_variadic_args(const ParamList& params, const CallArgs& args, Ctx& ctx, int indent, PyOut& out) {
  // The last parameter must be the variadic one; an empty list would wrap this subtraction.
  const size_t fixed = params.size() - 1;
  VariadicBinding b;
  b.slots.resize(fixed);
  size_t next = 0;
  bool named_seen = false, spread_seen = false, skips_fixed = false;
  for (const CallArg& a : args) {
    if (const auto* p = a.get_if<CallArg::Positional>()) {
      std::string temp = bind_statement_lowered_call_arg_expr(p->value, ctx, indent, out);
      b.evaluated.push_back(temp);
      if (named_seen) {
        // The offending argument has already been written and is listed in the fault; only those
        // after it are dropped.
        b.fault = kPositionalAfterNamed;
        return b;
      }
      // Once a spread has been seen, later positional values go to the tail even if fixed slots
      // are still open, because a spread never fills a fixed slot.
      if (next < fixed && !spread_seen) {
        if (b.slots[next]) unsupported(kShape, p->value.span);
        b.slots[next] = VariadicBinding::Slot{std::move(temp), false};
      } else {
        b.tail.push_back(VariadicTailPiece{false, std::move(temp)});
      }
      ++next;
      continue;
    }
    if (const auto* s = a.get_if<CallArg::Spread>()) {
      const std::string temp = bind_statement_lowered_call_arg_expr(s->value, ctx, indent, out);
      // A spread after a named argument ends the binding here. Its value is listed as it stands,
      // without going through qrn_spread_values.
      if (named_seen) {
        b.evaluated.push_back(temp);
        b.fault = kNamedAfterSpread;
        return b;
      }
      // Checked at the first spread only. With fixed parameters a and b, the call (1, ...xs)
      // arrives with next = 1: if b has no default, the call is marked as a fault, and a later
      // named b does not clear the mark; if b has one, b is left out and xs goes wholly to the
      // tail.
      if (!spread_seen)
        for (size_t k = next; k < fixed && !skips_fixed; ++k) skips_fixed = !b.slots[k] && !params[k].has_default;
      // The spread's values are taken before the next argument is written, so its effects and
      // failures keep their place in source order.
      std::string values = ctx.fresh_temp("call_spread");
      write_line(indent, values + " = qrn_spread_values(" + temp + ", " + span_text(s->value.span) + ")", out);
      b.evaluated.push_back(values);
      b.tail.push_back(VariadicTailPiece{true, std::move(values)});
      spread_seen = true;
      named_seen = false;
      continue;
    }
    const auto& n = a.get<CallArg::Named>();
    const size_t slot = find_param_named(params, ctx.text(n.name.span));
    // Catches the variadic parameter's own name as well as unknown ones: with parameters a, b,
    // rest, fixed is 2, rest is found at 2 and an unknown name gives 3.
    if (slot >= fixed || b.slots[slot]) unsupported(kShape, n.name.span);
    std::string temp = bind_statement_lowered_call_arg_expr(n.value, ctx, indent, out);
    b.evaluated.push_back(temp);
    b.slots[slot] = VariadicBinding::Slot{std::move(temp), true};
    named_seen = true;
  }
  // Set only after the loop, so all arguments have run by then, and an order violation found on
  // the way takes precedence.
  if (skips_fixed) b.fault = kSpreadSkipsFixed;
  return b;
}

void static_variadic_call(const syntax::Expr& callee, const CallArgs& args, const ParamList& params,
                          diag::Span call_span, std::string_view target, Ctx& ctx, int indent, PyOut& out) {
  const std::string fn = bind_callee(callee, ctx, indent, out);
  const VariadicBinding b = bind_variadic_args(params, args, ctx, indent, out);
  if (b.fault) return order_fault_line(b.evaluated, *b.fault, call_span, target, indent, out);
  std::vector<std::string> positional, named;
  for (size_t k = 0; k < b.slots.size(); ++k) {
    if (!b.slots[k]) {
      if (!params[k].has_default) unsupported(kShape, call_span);
      continue;
    }
    // Positional values always form an unbroken run from slot 0, since one after a named argument
    // is a fault and one after a spread goes to the tail. The tuple therefore needs no
    // placeholders for omitted defaults.
    if (b.slots[k]->named)
      named.push_back(py_string(params[k].py_name) + ": " + b.slots[k]->text);
    else
      positional.push_back(b.slots[k]->text);
  }
  // The tail is passed under the variadic parameter's name even when it is empty.
  named.push_back(py_string(params.back().py_name) + ": " + render_variadic_tail(b.tail));
  write_line(indent,
             std::string(target) + " = qrn_call(" + fn + ", " + py_tuple(positional) + ", {" +
                 join_call_texts(named) + "}, " + span_text(call_span) + ")",
             out);
}

}  // namespace

void emit_statement_lowered_static_callable_value_call_to_target(const syntax::Expr& callee, const CallArgs& args,
                                                                 const ParamList& params, diag::Span call_span,
                                                                 std::string_view target, Ctx& ctx, int indent,
                                                                 PyOut& out) {
  if (!params.empty() && params.back().variadic)
    return static_variadic_call(callee, args, params, call_span, target, ctx, indent, out);
  // Looked for across the whole list first, so a spread anywhere wins over an order violation or a
  // shape mismatch.
  for (const CallArg& a : args)
    if (a.is<CallArg::Spread>())
      return emit_statement_lowered_nonvariadic_static_spread_fault_to_target(args, call_span, target, ctx, indent,
                                                                              out);
  // The arguments matched to the parameters before anything is written. A
  // positional argument after a named one: the callee, then every argument
  // up to the violation once, then the fault.
  std::vector<bool> filled(params.size(), false);
  // Runs parallel to args: entry i is the parameter that argument i fills.
  std::vector<size_t> slot_of_arg;
  size_t next = 0;
  bool named_seen = false;
  for (const CallArg& a : args) {
    if (const auto* p = a.get_if<CallArg::Positional>()) {
      if (named_seen) {
        // The returned name is not needed by the fault; the call is made for the line it writes,
        // so that the callee still runs before the arguments.
        bind_callee(callee, ctx, indent, out);
        return emit_statement_lowered_call_order_fault_to_target(args, call_span, target, ctx, indent, out);
      }
      if (next >= params.size() || filled[next]) unsupported(kShape, p->value.span);
      filled[next] = true;
      slot_of_arg.push_back(next++);
      continue;
    }
    const auto& n = a.get<CallArg::Named>();
    const size_t slot = find_param_named(params, ctx.text(n.name.span));
    if (slot == params.size() || filled[slot]) unsupported(kShape, n.name.span);
    filled[slot] = true;
    slot_of_arg.push_back(slot);
    named_seen = true;
  }
  // The last check that can refuse the call before the callee is written.
  for (size_t k = 0; k < params.size(); ++k)
    if (!filled[k] && !params[k].has_default) unsupported(kShape, call_span);
  const std::string fn = bind_callee(callee, ctx, indent, out);
  std::vector<const syntax::Expr*> operands;
  for (const CallArg& a : args) operands.push_back(&arg_expr(a));
  const std::vector<std::string> values = emit_statement_lowered_operands(operands, ctx, indent, out);
  std::vector<std::string> positional, named;
  // For parameters a, b, c and a call giving 1, then c, then b, slot_of_arg is 0, 2, 1: the tuple
  // holds the first value and the keyed group holds c, then b, under their Python names.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].is<CallArg::Named>())
      named.push_back(py_string(params[slot_of_arg[i]].py_name) + ": " + values[i]);
    else
      positional.push_back(values[i]);
  }
  write_line(indent,
             std::string(target) + " = qrn_call(" + fn + ", " + py_tuple(positional) + ", {" +
                 join_call_texts(named) + "}, " + span_text(call_span) + ")",
             out);
}

// For a callee without a parameter list to match against: all values go in the tuple, the keyed
// group stays empty, and the argument count is not checked here.
void emit_statement_lowered_positional_callable_value_call_to_target(const syntax::Expr& callee,
                                                                     const CallArgs& args, diag::Span call_span,
                                                                     std::string_view target, Ctx& ctx,
                                                                     int indent, PyOut& out) {
  const std::string fn = bind_callee(callee, ctx, indent, out);
  const std::vector<std::string> values = emit_statement_lowered_operands(positional_args(args), ctx, indent, out);
  write_line(indent,
             std::string(target) + " = qrn_call(" + fn + ", " + py_tuple(values) + ", {}, " + span_text(call_span) +
                 ")",
             out);
}

void emit_statement_lowered_variadic_known_function_call_to_target(const FunctionInfo& info, const CallArgs& args,
                                                                   diag::Span call_span, std::string_view target,
                                                                   Ctx& ctx, int indent, PyOut& out) {
  const VariadicBinding b = bind_variadic_args(info.params, args, ctx, indent, out);
  if (b.fault) return order_fault_line(b.evaluated, *b.fault, call_span, target, indent, out);
  std::vector<std::string> texts;
  // Has to come first, because everything after it is passed by keyword and Python allows no
  // positional argument after a keyword one.
  if (info.declared) texts.emplace_back("host");
  // Keywords let a defaulted parameter in the middle be omitted: with a, b (defaulted) and rest, a
  // call giving only a and a spread becomes a=..., rest=.... Parameter order is harmless here,
  // since the values were already evaluated into temporaries in source order.
  for (size_t k = 0; k < b.slots.size(); ++k) {
    if (b.slots[k])
      texts.push_back(info.params[k].py_name + "=" + b.slots[k]->text);
    else if (!info.params[k].has_default)
      unsupported(kShape, call_span);
  }
  texts.push_back(info.params.back().py_name + "=" + render_variadic_tail(b.tail));
  write_known_function_call_to_target(info, texts, target, ctx, indent, out);
}

}  // namespace quarn::emit_py
