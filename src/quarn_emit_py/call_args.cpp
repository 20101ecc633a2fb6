// The static argument binder of builtin calls and the two fault forms that
// replace a call whose arguments break the language's rules. The binding is
// worked out from the shape of the arguments first; the arguments are then
// rendered once each, in source order, straight into the output.
#include "quarn_emit_py/call_args.h"

#include "quarn_emit_py/callables.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"

namespace quarn::emit_py {

namespace {

using syntax::CallArg;

// Keeps the slots of the arguments before `at`, which render before the
// refusal.
ArgBinding refused(ArgBinding b, size_t at, diag::Span span) {
  // `b` still holds one slot for each argument before `at`, so `slot_of_arg` may be indexed only
  // below `refused_at`.
  b.form = ArgBinding::Form::Refused;
  b.refused_at = at;
  b.refused_span = span;
  return b;
}

// For the two fault forms, which carry no slots: their writers read the argument list afresh.
ArgBinding form(ArgBinding::Form f) {
  ArgBinding b;
  b.form = f;
  return b;
}

// Renders one argument's value (a callback slot's through the callback
// writer, which a later build of the emitter provides).
void render_arg(const CallArg& arg, std::optional<size_t> slot, const StaticParams& params, Ctx& ctx, PyOut& out) {
  const syntax::Expr& value = arg_expr(arg);
  // The test is on the parameter slot, not the argument's position, so a callback passed by name
  // is also written as a callback.
  if (slot && params.callback_slot && params.callback_slot->first == *slot) {
    emit_callback_expr(value, params.callback_slot->second, ctx, out);
    return;
  }
  emit_expr(value, ctx, out);
}

// The position of the first positional or spread argument after a named
// one, or none.
std::optional<size_t> call_order_violation(const syntax::List<CallArg>& args) {
  // For `f(a, x: 1, b)` the flag is set at index 1 and the answer is 2; named arguments following
  // one another are no violation.
  bool named = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].is<CallArg::Named>())
      named = true;
    else if (named)
      return i;
  }
  return std::nullopt;
}

// The text starts with `*`, so it is valid only inside a list or argument list. The span is that
// of the spread value, not of the whole call.
void spread_value(const syntax::Expr& value, Ctx& ctx, PyOut& out) {
  out.code("*qrn_spread_values(");
  emit_expr(value, ctx, out);
  out.plain(", ");
  out.span(value.span);
  out.code(")");
}

}  // namespace

void emit_runtime_keyword_call(const std::function<void(PyOut&)>& callee, const syntax::List<syntax::CallArg>& args,
                               diag::Span call_span, Ctx& ctx, PyOut& out) {
  // Checked before any output because the code below writes all positional arguments and then all
  // named ones, which is source order only when no positional follows a named one.
  if (has_call_order_violation(args)) return emit_call_order_fault_py(args, call_span, ctx, out);
  const bool co = ctx.cooperative_yields;
  out.code(co ? "(yield from qrn_call_cooperative(" : "qrn_call(");
  callee(out);
  out.code(", (");
  size_t positional = 0;
  for (const CallArg& a : args)
    if (const auto* p = a.get_if<CallArg::Positional>()) {
      if (positional++) out.plain(", ");
      emit_expr(p->value, ctx, out);
    }
  // Python reads `(x)` as a plain parenthesised value; the comma makes it the one-element tuple
  // `(x,)`. With none, `()` is already a tuple.
  if (positional == 1) out.plain(",");
  out.code("), {");
  bool first = true;
  for (const CallArg& a : args)
    if (const auto* n = a.get_if<CallArg::Named>()) {
      if (!first) out.plain(", ");
      first = false;
      // The key is the mangled name, unlike in `emit_spread_call_lists`, which writes the name as
      // the source spells it.
      out.string_literal(mangle(ctx.text(n->name.span)));
      out.plain(": ");
      emit_expr(n->value, ctx, out);
    }
  out.code("}, ");
  out.span(call_span);
  out.code(co ? "))" : ")");
}

bool has_call_order_violation(const syntax::List<CallArg>& args) { return call_order_violation(args).has_value(); }

const syntax::Expr& arg_expr(const CallArg& arg) {
  if (const auto* p = arg.get_if<CallArg::Positional>()) return p->value;
  if (const auto* s = arg.get_if<CallArg::Spread>()) return s->value;
  return arg.get<CallArg::Named>().value;
}

// Works on shape alone and renders nothing. Positional arguments fill slots from the left, named
// ones look theirs up, and the first broken rule in source order decides the form. With parameters
// `a, b, c`, the call `(1, c: 3, b: 2)` gives slots 0, 2, 1 and so `Reordered`.
ArgBinding bind_static_call_args(const syntax::List<CallArg>& args, const StaticParams& params, diag::Span call_span,
                                 const Ctx& ctx) {
  // Under the spread policy a spread anywhere outranks every other finding, even a refused
  // argument before it.
  if (params.spread_policy)
    for (const CallArg& a : args)
      if (a.is<CallArg::Spread>()) return form(ArgBinding::Form::SpreadFault);
  std::vector<bool> filled(params.names.size(), false);
  ArgBinding b;
  b.slot_of_arg.reserve(args.size());
  size_t cursor = 0;
  bool named_seen = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const CallArg& a = args[i];
    if (const auto* p = a.get_if<CallArg::Positional>()) {
      if (named_seen) return form(ArgBinding::Form::CallOrder);
      if (cursor >= filled.size() || filled[cursor]) return refused(std::move(b), i, p->value.span);
      filled[cursor] = true;
      b.slot_of_arg.push_back(cursor++);
    } else if (const auto* n = a.get_if<CallArg::Named>()) {
      const std::string_view name = ctx.text(n->name.span);
      size_t slot = 0;
      while (slot < params.names.size() && params.names[slot] != name) ++slot;
      // An unknown name and a slot already filled are refused alike: with first parameter `a`,
      // `f(1, a: 2)` is refused at the name `a`.
      if (slot == params.names.size() || filled[slot]) return refused(std::move(b), i, n->name.span);
      filled[slot] = true;
      b.slot_of_arg.push_back(slot);
      named_seen = true;
    } else {
      // Reached only with the spread policy off.
      return refused(std::move(b), i, a.get<CallArg::Spread>().value.span);
    }
  }
  // A missing parameter is refused at `args.size()`, past the last argument, so that all arguments
  // render before the refusal.
  for (bool f : filled)
    if (!f) return refused(std::move(b), args.size(), call_span);
  // Here every slot is filled exactly once, so `slot_of_arg` is a permutation; any entry off its
  // own index means parameter order differs from source order.
  for (size_t k = 0; k < b.slot_of_arg.size(); ++k)
    if (b.slot_of_arg[k] != k) b.form = ArgBinding::Form::Reordered;
  return b;
}

void emit_bound_static_call(const syntax::List<CallArg>& args, const StaticParams& params, diag::Span call_span,
                            Ctx& ctx, PyOut& out, const CallRenderer& render) {
  const ArgBinding b = bind_static_call_args(args, params, call_span, ctx);
  switch (b.form) {
    case ArgBinding::Form::SpreadFault: return emit_nonvariadic_static_spread_fault(args, call_span, ctx, out);
    case ArgBinding::Form::CallOrder: return emit_call_order_fault_py(args, call_span, ctx, out);
    case ArgBinding::Form::Refused:
      // The arguments before the refused one render first: an error of
      // theirs is the one reported.
      for (size_t i = 0; i < b.refused_at; ++i) render_arg(args[i], b.slot_of_arg[i], params, ctx, out);
      // Does not return, so control never falls into the next case.
      unsupported("call argument shape", b.refused_span);
    case ArgBinding::Form::Direct:
      // Parameter order is source order: each slot renders its argument.
      return render(out, [&](size_t slot) { render_arg(args[slot], slot, params, ctx, out); });
    // Python evaluates the lambda's arguments left to right, which keeps source order while the
    // body places them by parameter. For parameters `a, b` and `f(b: x, a: y)`, `arg_of_slot` is
    // 1, 0: the lambda is applied to `(x, y)` and its body uses argument 1 for `a` and argument 0
    // for `b`.
    case ArgBinding::Form::Reordered: {
      std::vector<size_t> arg_of_slot(params.names.size());
      for (size_t k = 0; k < b.slot_of_arg.size(); ++k) arg_of_slot[b.slot_of_arg[k]] = k;
      out.code("(lambda ");
      for (size_t k = 0; k < args.size(); ++k) {
        if (k) out.plain(", ");
        out.plain("__qrn_call_arg_");
        out.number(k);
      }
      out.plain(": ");
      render(out, [&](size_t slot) {
        out.plain("__qrn_call_arg_");
        out.number(arg_of_slot[slot]);
      });
      out.code(")(");
      for (size_t k = 0; k < args.size(); ++k) {
        if (k) out.plain(", ");
        // The slot is still needed here, so that a callback argument is written as one.
        render_arg(args[k], b.slot_of_arg[k], params, ctx, out);
      }
      out.code(")");
      return;
    }
  }
}

void emit_call_order_fault_py(const syntax::List<CallArg>& args, diag::Span call_span, Ctx& ctx, PyOut& out) {
  const std::optional<size_t> violation = call_order_violation(args);
  // Without a violation there is no fault to write; the arguments are rendered first so that an
  // error of theirs is reported before the refusal.
  if (!violation) {
    for (const CallArg& a : args) emit_expr(arg_expr(a), ctx, out);
    unsupported("call argument shape", call_span);
  }
  const bool spread = args[*violation].is<CallArg::Spread>();
  out.code("qrn_call_order_fault([");
  // Stops at the offending argument: for `f(x: 1, 2, g())` the list holds 1 and 2, and `g()` is
  // never written.
  for (size_t i = 0; i <= *violation; ++i) {
    if (i) out.plain(", ");
    const CallArg& a = args[i];
    // Before the first named argument a spread expands; the offending one
    // is written plain.
    if (const auto* s = a.get_if<CallArg::Spread>(); s && i < *violation)
      spread_value(s->value, ctx, out);
    else
      emit_expr(arg_expr(a), ctx, out);
  }
  out.code("], ");
  out.string_literal(spread ? kNamedAfterSpread : kPositionalAfterNamed);
  out.plain(", ");
  out.span(call_span);
  out.code(")");
}

// One index runs through three lists: the positionals before any spread, everything from the first
// spread up to the first named argument, then name and value pairs. `f(1, ...xs, 2, k: 3)` puts 1
// in the first, the expanded `xs` and 2 in the second, `("k", 3)` in the third.
void emit_spread_call_lists(const syntax::List<CallArg>& args, Ctx& ctx, PyOut& out,
                            std::optional<std::string_view> leading) {
  size_t i = 0;
  out.code("[");
  if (leading) out.plain(*leading);
  // `leading` counts as the first element, so the first argument after it needs a comma.
  for (bool first = !leading; i < args.size() && args[i].is<CallArg::Positional>(); ++i, first = false) {
    if (!first) out.plain(", ");
    emit_expr(args[i].get<CallArg::Positional>().value, ctx, out);
  }
  out.code("], [");
  for (bool first = true; i < args.size() && !args[i].is<CallArg::Named>(); ++i, first = false) {
    if (!first) out.plain(", ");
    if (const auto* s = args[i].get_if<CallArg::Spread>())
      spread_value(s->value, ctx, out);
    else
      emit_expr(args[i].get<CallArg::Positional>().value, ctx, out);
  }
  out.code("], [");
  for (bool first = true; i < args.size(); ++i, first = false) {
    // Relies on the caller having ruled out a call-order violation: from here on every argument
    // must be named.
    const auto& n = args[i].get<CallArg::Named>();
    if (!first) out.plain(", ");
    out.code("(");
    out.string_literal(ctx.text(n.name.span));
    out.plain(", ");
    emit_expr(n.value, ctx, out);
    out.code(")");
  }
  out.code("]");
}

void emit_nonvariadic_static_spread_fault(const syntax::List<CallArg>& args, diag::Span call_span, Ctx& ctx,
                                          PyOut& out) {
  // The order fault takes precedence, which also gives `emit_spread_call_lists` the argument order
  // it requires.
  if (call_order_violation(args)) return emit_call_order_fault_py(args, call_span, ctx, out);
  out.code("qrn_nonvariadic_static_spread_call(");
  emit_spread_call_lists(args, ctx, out);
  out.plain(", ");
  out.span(call_span);
  out.code(")");
}

// The pointers refer into `args`, which must outlive the result.
std::vector<const syntax::Expr*> positional_args(const syntax::List<CallArg>& args) {
  std::vector<const syntax::Expr*> out;
  out.reserve(args.size());
  for (const CallArg& a : args) {
    if (const auto* p = a.get_if<CallArg::Positional>()) {
      out.push_back(&p->value);
      continue;
    }
    if (const auto* n = a.get_if<CallArg::Named>()) unsupported("call argument shape", n->name.span);
    unsupported("call argument shape", a.get<CallArg::Spread>().value.span);
  }
  return out;
}

}  // namespace quarn::emit_py
