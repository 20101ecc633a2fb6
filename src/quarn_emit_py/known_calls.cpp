// Known-function calls. The arguments are matched to the parameters first,
// without rendering anything; then each is rendered once, in source order,
// straight into the output: as positional and keyword arguments of the
// call when they come in an order Python evaluates as the language does,
// through evaluation temporaries of a wrapping lambda for a variadic callee,
// or as the run-time fault that replaces a call breaking the rules.
#include "quarn_emit_py/known_calls.h"

#include <algorithm>

#include "quarn_emit_py/call_args.h"
#include "quarn_emit_py/callables.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/scans.h"

namespace quarn::emit_py {

namespace {

using syntax::CallArg;

constexpr std::string_view kShape = "call argument shape";

// How the arguments of a known call match the parameters.
struct KnownPlan {
  // Direct calls are rendered as they stand. CallOrder is a positional argument after a named one
  // and becomes a run-time fault. Refused is an argument that finds no free parameter, and Missing
  // is a parameter with neither argument nor default; both of these end in an error while
  // emitting.
  enum class Form : uint8_t { Direct, CallOrder, Refused, Missing };
  Form form = Form::Direct;
  size_t refused_at = 0;  // Refused: how many arguments render first
  diag::Span refused_span;
  // Direct, non-variadic callee: the parameter of each named argument.
  // Variadic callee: the fixed slot of each argument (npos: the tail).
  std::vector<size_t> slot_of_arg;
};
// The largest `size_t`, which no parameter index can reach.
constexpr size_t kTail = static_cast<size_t>(-1);

// `at` is the index of the offending argument and therefore also the number of arguments before
// it.
KnownPlan refused(KnownPlan plan, size_t at, diag::Span span) {
  plan.form = KnownPlan::Form::Refused;
  plan.refused_at = at;
  plan.refused_span = span;
  return plan;
}

// The first parameter of that source name, over all parameters.
size_t param_named(const ParamList& params, std::string_view name) {
  for (size_t i = 0; i < params.size(); ++i)
    if (params[i].name == name) return i;
  // The size stands for not found, so callers have to compare before they index with the result.
  return params.size();
}

// A callee without a variadic parameter and no spread among the arguments.
// `leading`: the first parameter already holds a value the arguments follow.
KnownPlan plan_fixed(const FunctionInfo& info, const syntax::List<CallArg>& args, bool leading, const Ctx& ctx) {
  KnownPlan plan;
  std::vector<bool> filled(info.params.size(), false);
  size_t cursor = 0;
  // The value already held takes parameter 0 and the cursor moves to 1. For parameters (a, b) with
  // a leading value, a positional argument fills b, and a following `b=2` is refused because b is
  // taken.
  if (leading && !filled.empty()) filled[cursor++] = true;
  bool named_seen = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const CallArg& a = args[i];
    if (const auto* p = a.get_if<CallArg::Positional>()) {
      // Matching stops at the first broken rule in source order, so an argument refused earlier
      // wins over this fault, and nothing after this point is looked at.
      if (named_seen) return KnownPlan{KnownPlan::Form::CallOrder, 0, {}, {}};
      if (cursor >= filled.size() || filled[cursor]) return refused(std::move(plan), i, p->value.span);
      filled[cursor] = true;
      plan.slot_of_arg.push_back(cursor++);
      continue;
    }
    const auto& n = a.get<CallArg::Named>();
    const size_t slot = param_named(info.params, ctx.text(n.name.span));
    // Refuses an unknown name and a parameter that already has a value alike. For parameters (a,
    // b), the arguments `b=1, a=2` pass and give the slots 1 and 0.
    if (slot == info.params.size() || filled[slot]) return refused(std::move(plan), i, n.name.span);
    filled[slot] = true;
    plan.slot_of_arg.push_back(slot);
    named_seen = true;
  }
  // Looked at only after every argument found its place, so a refused argument is reported rather
  // than a missing one.
  for (size_t k = 0; k < filled.size(); ++k)
    if (!filled[k] && !info.params[k].has_default) {
      plan.form = KnownPlan::Form::Missing;
      break;
    }
  return plan;
}

// A callee whose last parameter is variadic.
KnownPlan plan_variadic(const FunctionInfo& info, const syntax::List<CallArg>& args, const Ctx& ctx) {
  KnownPlan plan;
  // Relies on the caller having seen a variadic last parameter: with an empty list the subtraction
  // would wrap around.
  const size_t fixed = info.params.size() - 1;
  std::vector<bool> filled(fixed, false);
  size_t cursor = 0;
  bool named_seen = false, spread_seen = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const CallArg& a = args[i];
    if (const auto* p = a.get_if<CallArg::Positional>()) {
      // Unlike in `plan_fixed`, a positional argument after a named one is refused while emitting
      // here and does not become a run-time fault.
      if (named_seen) return refused(std::move(plan), i, p->value.span);
      // How many values a spread yields is not known here, so positional arguments after one go to
      // the tail and fill no fixed slot. With parameters (a, b, rest) and the arguments 1, a
      // spread and 2, only 1 takes a slot; b then needs a default or a named argument, or the call
      // is Missing.
      if (cursor < fixed && !spread_seen) {
        if (filled[cursor]) return refused(std::move(plan), i, p->value.span);
        filled[cursor] = true;
        plan.slot_of_arg.push_back(cursor);
      } else {
        plan.slot_of_arg.push_back(kTail);
      }
      ++cursor;
      named_seen = false;
      continue;
    }
    if (a.is<CallArg::Spread>()) {
      plan.slot_of_arg.push_back(kTail);
      spread_seen = true;
      continue;
    }
    const auto& n = a.get<CallArg::Named>();
    const size_t slot = param_named(info.params, ctx.text(n.name.span));
    // One comparison covers two cases: an unknown name gives the parameter count, and the variadic
    // parameter itself gives `fixed`. So the tail cannot be passed by name.
    if (slot >= fixed || filled[slot]) return refused(std::move(plan), i, n.name.span);
    filled[slot] = true;
    plan.slot_of_arg.push_back(slot);
    named_seen = true;
  }
  for (size_t k = 0; k < fixed; ++k)
    if (!filled[k] && !info.params[k].has_default) {
      plan.form = KnownPlan::Form::Missing;
      break;
    }
  return plan;
}

// Renders the arguments before `count` (their errors come first), for a
// call that is refused after them.
void render_before(const syntax::List<CallArg>& args, size_t count, Ctx& ctx, PyOut& out) {
  for (size_t i = 0; i < count; ++i) emit_expr(arg_expr(args[i]), ctx, out);
}

// `<name>(` or `(yield from <twin>(`: the opening of a call text.
bool open_call(const FunctionInfo& info, bool cooperative, PyOut& out) {
  // A callee without a twin is called plainly even in cooperative code. The result has to be
  // handed to `close_call`, because the twin form opens one bracket more.
  const bool twin = cooperative && info.cooperative_py_name;
  if (twin) {
    out.code("(yield from ");
    out.code(*info.cooperative_py_name);
  } else {
    out.code(info.py_name);
  }
  out.code("(");
  return twin;
}

void close_call(bool twin, PyOut& out) { out.code(twin ? "))" : ")"); }

// An extern function takes its arguments by position only. With named ones
// among them, a lambda takes every argument in source order, as they are
// evaluated, and hands them on in parameter order:
// `(lambda *__qrn_args: F(host, __qrn_args[1], __qrn_args[0]))(A, B)`.
// `leading` holds the first parameter and is no argument of the lambda.
void emit_extern_call_by_position(const FunctionInfo& info, const syntax::List<CallArg>& args,
                                  const std::vector<size_t>& slot_of_arg, std::optional<std::string_view> leading,
                                  Ctx& ctx, PyOut& out) {
  std::vector<std::string> by_slot(info.params.size());
  if (leading) by_slot[0] = std::string(*leading);
  // The lambda receives the arguments in source order, so argument i is item i of its tuple,
  // placed where its parameter stands.
  for (size_t i = 0; i < args.size(); ++i) by_slot[slot_of_arg[i]] = "__qrn_args[" + std::to_string(i) + "]";
  out.code("(lambda *__qrn_args: ");
  out.code(info.py_name);
  out.code("(host");
  for (const std::string& text : by_slot) {
    out.plain(", ");
    out.code(text);
  }
  out.code("))(");
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out.plain(", ");
    emit_expr(arg_expr(args[i]), ctx, out);
  }
  out.code(")");
}

// Writes `(lambda v0, v1, v2: F(p=v0, r=[v1, v2]))(A, B, C)` for a callee with one fixed parameter
// p, the variadic r and the arguments A, B and C, where v0 stands for `__qrn_vararg_0` and so on.
// Python evaluates A, B and C from left to right before the body runs, so the body may use them in
// parameter order.
void emit_variadic_call(const FunctionInfo& info, const syntax::List<CallArg>& args, diag::Span call_span, Ctx& ctx,
                        PyOut& out) {
  const KnownPlan plan = plan_variadic(info, args, ctx);
  if (plan.form == KnownPlan::Form::Refused) {
    render_before(args, plan.refused_at, ctx, out);
    unsupported(kShape, plan.refused_span);
  }
  if (plan.form == KnownPlan::Form::Missing) {
    render_before(args, args.size(), ctx, out);
    unsupported(kShape, call_span);
  }
  // Each argument is the evaluation temporary of its position.
  const auto temp = [](size_t i) { return "__qrn_vararg_" + std::to_string(i); };
  const size_t fixed = info.params.size() - 1;
  // The plan turned round, from slot to argument. An entry left empty is a parameter with a
  // default, since the Missing case has been dealt with above.
  std::vector<std::optional<size_t>> arg_of_slot(fixed);
  std::vector<VariadicTailPiece> tail;
  for (size_t i = 0; i < args.size(); ++i) {
    if (plan.slot_of_arg[i] == kTail)
      tail.push_back(VariadicTailPiece{args[i].is<CallArg::Spread>(), temp(i)});
    else
      arg_of_slot[plan.slot_of_arg[i]] = i;
  }
  // Without arguments there is no order to keep, and the call is written bare.
  const bool wrapped = !args.empty();
  // In cooperative code the twin's generator is driven outside the lambda
  // that keeps the arguments' order: a `yield from` inside it would make the
  // lambda a generator and lose the call's value. The lambda then only makes
  // the generator, which the `yield from` around it drives.
  const bool driven_outside = wrapped && ctx.cooperative_yields && info.cooperative_py_name;
  if (driven_outside) out.code("(yield from ");
  if (wrapped) {
    out.code("(lambda ");
    for (size_t i = 0; i < args.size(); ++i) {
      if (i) out.plain(", ");
      out.plain(temp(i));
    }
    out.plain(": ");
  }
  bool twin = false;
  if (driven_outside) {
    // The outer `yield from` is already written, so the twin is opened here by hand: `open_call`
    // would put a second one inside the lambda. `twin` stays false, which makes `close_call` close
    // the call's own bracket alone.
    out.code(*info.cooperative_py_name);
    out.code("(");
  } else {
    twin = open_call(info, ctx.cooperative_yields, out);
  }
  bool first = true;
  const auto sep = [&] {
    if (!first) out.plain(", ");
    first = false;
  };
  // `host` is passed by position and so has to precede the keyword arguments, as Python requires.
  if (info.declared) {
    sep();
    out.plain("host");
  }
  for (size_t k = 0; k < fixed; ++k) {
    if (!arg_of_slot[k]) continue;
    sep();
    out.plain(info.params[k].py_name);
    out.plain("=");
    out.plain(temp(*arg_of_slot[k]));
  }
  // The variadic parameter is passed in every case, as `[]` when no argument belongs to the tail.
  sep();
  out.plain(info.params.back().py_name);
  out.plain("=");
  out.code(render_variadic_tail(tail));
  close_call(twin, out);
  if (!wrapped) return;
  // Closes the lambda and opens the list of its arguments, which are rendered here for the first
  // and only time.
  out.code(")(");
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out.plain(", ");
    if (const auto* s = args[i].get_if<CallArg::Spread>()) {
      // The spread value goes through the runtime at its own place in the evaluation order and
      // with its own span. The tail inside the lambda merely unpacks the result with a star.
      out.code("qrn_spread_values(");
      emit_expr(s->value, ctx, out);
      out.plain(", ");
      out.span(s->value.span);
      out.code(")");
    } else {
      emit_expr(arg_expr(args[i]), ctx, out);
    }
  }
  out.code(")");
  if (driven_outside) out.code(")");
}

}  // namespace

std::optional<FunctionInfo> binding_callable_info_inner(std::string_view name, bool require_flag, const Ctx& ctx) {
  // Only the innermost binding counts. If it is not callable the answer is none, even when an
  // outer binding of the same name is.
  const BindingInfo* b = ctx.innermost_binding(name);
  if (!b || !binding_metadata_usable(name, *b, ctx)) return std::nullopt;
  if (require_flag && !b->has_callable_params) return std::nullopt;
  if (!b->callable_params) return std::nullopt;
  FunctionInfo info;
  // A binding without a Python name of its own goes by its mangled source name. Fields not set
  // here keep the defaults of `FunctionInfo`.
  info.py_name = b->py_name ? *b->py_name : mangle(name);
  info.cooperative_py_name = b->cooperative_py_name;
  info.params = *b->callable_params;
  return info;
}

std::optional<FunctionInfo> binding_callable_info_at(std::string_view name, diag::Span span, const Ctx& ctx) {
  std::optional<FunctionInfo> info = binding_callable_info_inner(name, false, ctx);
  if (!info) return std::nullopt;
  // Looked up again because `FunctionInfo` does not tell whether the binding is only declared so
  // far.
  const BindingInfo* b = ctx.innermost_binding(name);
  if (b && b->forward_declared) {
    // Both variants are replaced, so a call reaches the name through the forward form whether it
    // is plain or cooperative.
    info->py_name = ctx.forward_function_value_py(name, info->py_name, span);
    if (info->cooperative_py_name)
      info->cooperative_py_name = ctx.forward_function_value_py(name, *info->cooperative_py_name, span);
  }
  return info;
}

void emit_nonvariadic_spread_call(const syntax::List<CallArg>& args, size_t arity,
                                  std::optional<std::string_view> leading, diag::Span call_span, Ctx& ctx,
                                  PyOut& out) {
  // The order of the arguments is visible without knowing what the spreads yield, so this fault is
  // settled before the run-time form is chosen.
  if (has_call_order_violation(args)) return emit_call_order_fault_py(args, call_span, ctx, out);
  out.code("qrn_nonvariadic_spread_call(");
  // The text names no callee: the runtime function gets the argument lists, the number of
  // parameters and the span. A leading value goes into the lists, just as its parameter is
  // included in `arity`.
  emit_spread_call_lists(args, ctx, out, leading);
  out.plain(", ");
  out.number(arity);
  out.plain(", ");
  out.span(call_span);
  out.code(")");
}

std::optional<FunctionInfo> function_called_at(const FunctionInfo& info, diag::Span span, const Ctx& ctx) {
  // None means that the call uses `info` unchanged. That holds for a declared function that is not
  // extern, and for an ordinary function in a unit without externs.
  if (!info.is_extern && (info.declared || !ctx.unit_has_extern)) return std::nullopt;
  // A changed copy: an extern F becomes `F.at(SPAN)` and another function `qrn_at(F, SPAN)`. The
  // name of the cooperative twin stays as it was.
  FunctionInfo at = info;
  at.py_name = info.is_extern ? info.py_name + ".at(" + span_text(span) + ")"
                              : "qrn_at(" + info.py_name + ", " + span_text(span) + ")";
  return at;
}

void emit_known_function_call(const FunctionInfo& called, const syntax::List<CallArg>& args, diag::Span call_span,
                              Ctx& ctx, PyOut& out, std::optional<std::string_view> leading) {
  const std::optional<FunctionInfo> at = function_called_at(called, call_span, ctx);
  // Refers to either the local copy or the caller's object, and `at` has to stay alive as long as
  // this reference is used.
  const FunctionInfo& info = at ? *at : called;
  if (!info.params.empty() && info.params.back().variadic) {
    // With a leading value the variadic call takes the route through evaluation temporaries, since
    // `emit_variadic_call` has no place for one.
    if (leading) return emit_variadic_call_with_evals(VariadicCallee{&info, {}}, args, leading, call_span, ctx, out);
    return emit_variadic_call(info, args, call_span, ctx, out);
  }
  bool spread = false;
  for (const CallArg& a : args) spread = spread || a.is<CallArg::Spread>();
  // Settled before `plan_fixed` runs, which treats whatever is not positional as named and cannot
  // take a spread.
  if (spread) return emit_nonvariadic_spread_call(args, info.params.size(), leading, call_span, ctx, out);
  const KnownPlan plan = plan_fixed(info, args, leading.has_value(), ctx);
  switch (plan.form) {
    case KnownPlan::Form::CallOrder: return emit_call_order_fault_py(args, call_span, ctx, out);
    case KnownPlan::Form::Refused:
      render_before(args, plan.refused_at, ctx, out);
      // Does not return, so control never runs on into the next case.
      unsupported(kShape, plan.refused_span);
    case KnownPlan::Form::Missing:
      render_before(args, args.size(), ctx, out);
      unsupported(kShape, call_span);
    case KnownPlan::Form::Direct: break;
  }
  if (info.is_extern && std::any_of(args.begin(), args.end(), [](const CallArg& a) { return a.is<CallArg::Named>(); }))
    return emit_extern_call_by_position(info, args, plan.slot_of_arg, leading, ctx, out);
  const bool twin = open_call(info, ctx.cooperative_yields, out);
  bool first = true;
  if (info.declared) {
    out.plain("host");
    first = false;
  }
  if (leading) {
    if (!first) out.plain(", ");
    first = false;
    // Written ahead of the arguments, which keeps it first in Python's evaluation order as well.
    out.plain(*leading);
  }
  // Written in source order and not in parameter order: `b=A, a=B` stays that way, and Python
  // evaluates keyword arguments from left to right. Parameters without an argument are left out
  // and take their defaults.
  for (size_t i = 0; i < args.size(); ++i) {
    if (!first) out.plain(", ");
    first = false;
    if (const auto* n = args[i].get_if<CallArg::Named>()) {
      out.plain(info.params[plan.slot_of_arg[i]].py_name);
      out.plain("=");
      emit_expr(n->value, ctx, out);
    } else {
      emit_expr(args[i].get<CallArg::Positional>().value, ctx, out);
    }
  }
  close_call(twin, out);
}

// Joins the texts as given and checks nothing. A `host` argument has to be among `args` already.
std::string known_function_call_expr(const FunctionInfo& info, const std::vector<std::string>& args,
                                     bool cooperative) {
  std::string joined;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) joined += ", ";
    joined += args[i];
  }
  if (cooperative && info.cooperative_py_name) return "(yield from " + *info.cooperative_py_name + "(" + joined + "))";
  return info.py_name + "(" + joined + ")";
}

std::string emit_known_function_positional_values(const FunctionInfo& called, const std::vector<std::string>& values,
                                                  diag::Span span, const Ctx& ctx) {
  const std::optional<FunctionInfo> at = function_called_at(called, span, ctx);
  const FunctionInfo& info = at ? *at : called;
  if (!info.params.empty() && info.params.back().variadic) unsupported("pipe stage call target", span);
  if (values.size() > info.params.size()) unsupported(kShape, span);
  // The values fill the parameters from the left, so only those after them can lack one, and the
  // first without a default is reported. One value A for two required parameters a and b gives a
  // fault that lists `[A]` and names b.
  for (size_t k = values.size(); k < info.params.size(); ++k) {
    if (info.params[k].has_default) continue;
    // Here a missing argument becomes a run-time fault and not an error while emitting. The values
    // stand in the fault's list, so they are still evaluated before it is raised.
    std::string out = "qrn_call_order_fault([";
    for (size_t i = 0; i < values.size(); ++i) {
      if (i) out += ", ";
      out += values[i];
    }
    out += "], " + py_string("missing argument for parameter `" + info.params[k].name + "` (§5)") + ", " +
           span_text(span) + ")";
    return out;
  }
  std::vector<std::string> args;
  // `host` is not among the parameters, so it is added only after the counts have been compared.
  if (info.declared) args.emplace_back("host");
  args.insert(args.end(), values.begin(), values.end());
  return known_function_call_expr(info, args, ctx.cooperative_yields);
}

void write_known_function_call_to_target(PyOut& out, int indent, std::string_view target, const FunctionInfo& info,
                                         const std::vector<std::string>& args, const Ctx& ctx) {
  std::string joined;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) joined += ", ";
    joined += args[i];
  }
  out.indent(indent);
  out.plain(target);
  // As the whole right side of an assignment, `yield from` needs no brackets around it, unlike in
  // the expression form.
  if (ctx.cooperative_yields && info.cooperative_py_name)
    out.code(" = yield from " + *info.cooperative_py_name + "(" + joined + ")\n");
  else
    out.code(" = " + info.py_name + "(" + joined + ")\n");
}

std::string push_variadic_call_eval(VariadicEvals& evals, std::string text) {
  // The number is the position in `evals`, so names stay unique only while entries are added
  // through this function and none is removed.
  std::string name = "__qrn_vararg_" + std::to_string(evals.size());
  evals.emplace_back(name, std::move(text));
  return name;
}

std::string render_variadic_call_with_evals(const VariadicEvals& evals, const std::string& call) {
  // With nothing to evaluate beforehand the call text is returned as it is, without a lambda
  // around it.
  if (evals.empty()) return call;
  std::string names, texts;
  for (size_t i = 0; i < evals.size(); ++i) {
    if (i) {
      names += ", ";
      texts += ", ";
    }
    // Names and texts are collected side by side so that parameter i of the lambda receives text
    // i. Entries A and B give `(lambda __qrn_vararg_0, __qrn_vararg_1: CALL)(A, B)`, which
    // evaluates A before B whatever order CALL uses them in.
    names += evals[i].first;
    texts += evals[i].second;
  }
  return "(lambda " + names + ": " + call + ")(" + texts + ")";
}

// Writes the tail as one Python list in source order. A plain piece x followed by a spread piece y
// gives `[x, *y]`, and no pieces give `[]`.
std::string render_variadic_tail(const std::vector<VariadicTailPiece>& pieces) {
  std::string out = "[";
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += ", ";
    if (pieces[i].spread) out += "*";
    out += pieces[i].text;
  }
  out += "]";
  return out;
}

}  // namespace quarn::emit_py
