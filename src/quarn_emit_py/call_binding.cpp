// Argument binders and call faults shared by the statement-form call writers.
//
// The binder of builtin calls matches arguments to parameter names and
// returns one text per parameter; the statements of the arguments that need
// them are written in source order. An argument that stays inline is read
// in the final line, in parameter order, so one whose effects would then
// come out of source order (an effectful argument before one that needs
// statements, or before one it follows in parameter order) is bound to an
// `expr_value` temporary first.
//
// The fault writers bind every argument to a `call_arg` temporary of its own
// in source order and end with the runtime call that raises QRN5004 once
// they all ran.
#include <algorithm>
#include <limits>

#include "quarn_emit_py/call_args.h"
#include "quarn_emit_py/call_lowering.h"
#include "quarn_emit_py/callables.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/lowering.h"
#include "quarn_emit_py/statements.h"

namespace quarn::emit_py {

namespace {

using syntax::CallArg;

constexpr std::string_view kShape = "call argument shape";

// A spread's values: its expression in a `call_arg` temporary, then a
// `call_spread` temporary holding them as a list; "*<spread temporary>".
std::string bind_spread(const syntax::Expr& value, Ctx& ctx, int indent, PyOut& out) {
  const std::string arg = bind_statement_lowered_call_arg_expr(value, ctx, indent, out);
  const std::string spread = ctx.fresh_temp("call_spread");
  assign_line(spread, "qrn_spread_values(" + arg + ", " + span_text(value.span) + ")", indent, out);
  return "*" + spread;
}

// Where the binder refuses the arguments, if it does: how many arguments
// render before the refusal, and the span it names.
struct Refusal {
  size_t at;
  diag::Span span;
};

}  // namespace

BoundTexts::BoundTexts(const StatementBoundArgs& bound) : pieces(bound.values.size()) {
  texts.reserve(pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    pieces[i].code(bound.values[i]);
    texts.emplace_back(pieces[i]);
  }
}

StatementBoundArgs bind_statement_lowered_static_call_args(const CallArgs& args,
                                                           const std::vector<std::string_view>& params,
                                                           std::optional<std::pair<size_t, size_t>> callback,
                                                           diag::Span call_span, Ctx& ctx, int indent, PyOut& out) {
  // The slot of each argument, found before anything is written.
  std::vector<size_t> slot_of(args.size(), 0);
  std::vector<uint8_t> filled(params.size(), 0);
  std::optional<Refusal> refusal;
  size_t counter = 0;
  bool seen_named = false;
  for (size_t i = 0; i < args.size() && !refusal; ++i) {
    const CallArg& a = args[i];
    if (const auto* p = a.get_if<CallArg::Positional>()) {
      if (seen_named || counter >= params.size() || filled[counter]) {
        refusal = Refusal{i, p->value.span};
        break;
      }
      filled[counter] = 1;
      slot_of[i] = counter++;
      seen_named = false;
    } else if (const auto* n = a.get_if<CallArg::Named>()) {
      const auto it = std::find(params.begin(), params.end(), ctx.text(n->name.span));
      const size_t slot = static_cast<size_t>(it - params.begin());
      if (it == params.end() || filled[slot]) {
        refusal = Refusal{i, n->name.span};
        break;
      }
      filled[slot] = 1;
      slot_of[i] = slot;
      seen_named = true;
    } else {
      refusal = Refusal{i, a.get<CallArg::Spread>().value.span};
    }
  }
  if (!refusal && std::find(filled.begin(), filled.end(), 0) != filled.end())
    refusal = Refusal{args.size(), call_span};
  const size_t count = refusal ? refusal->at : args.size();

  const auto callback_slot = [&](size_t i) { return callback && callback->first == slot_of[i]; };
  // Reading the argument late changes nothing: a literal, an immutable
  // binding, a lambda, or in the callback slot a function's name.
  const auto stable = [&](size_t i) {
    const syntax::Expr& e = arg_expr(args[i]);
    if (lowering_reads_stable(e, ctx)) return true;
    const syntax::Expr& inner = strip_parens(e);
    return callback_slot(i) && inner.kind.is<syntax::ExprKind::Ident>() &&
           !ctx.innermost_binding(ctx.text(inner.span));
  };
  // Whether argument i must be read before the final line: a later
  // argument writes statements, or one read late stands before it in
  // parameter order.
  std::vector<uint8_t> bind_first(count, 0);
  {
    bool later_statements = false;
    size_t later_min_slot = std::numeric_limits<size_t>::max();
    for (size_t i = count; i-- > 0;) {
      const bool statements = needs_statements(arg_expr(args[i]), ctx);
      const bool late_is_safe = statements || stable(i);
      if (!late_is_safe) bind_first[i] = later_statements || later_min_slot < slot_of[i];
      later_statements = later_statements || statements;
      if (!late_is_safe) later_min_slot = std::min(later_min_slot, slot_of[i]);
    }
  }
  // A callback read in the final line is rendered as one; bound first, or
  // needing statements, it is passed as the value it evaluated to.
  const auto is_callback = [&](size_t i) {
    return callback_slot(i) && !bind_first[i] && !needs_statements(arg_expr(args[i]), ctx);
  };

  StatementBoundArgs bound;
  bound.values.resize(params.size());
  bound.flags.assign(params.size(), 0);
  for (size_t i = 0; i < count; ++i) {
    const syntax::Expr& e = arg_expr(args[i]);
    std::string& text = bound.values[slot_of[i]];
    if (bind_first[i]) {
      text = bind_statement_lowered_expr_value(e, "expr_value", ctx, indent, out);
    } else if (is_callback(i)) {
      PyOut rendered;
      const bool cooperative = with_span(e.span, [&] { return emit_callback_expr(e, callback->second, ctx, rendered); });
      bound.flags[slot_of[i]] = cooperative ? 1 : 0;
      text = rendered.take();
    } else {
      text = emit_statement_lowered_expr_value(e, ctx, indent, out);
    }
  }
  if (refusal) unsupported(kShape, refusal->span);
  return bound;
}

std::string bind_statement_lowered_call_arg_expr(const syntax::Expr& e, Ctx& ctx, int indent, PyOut& out) {
  const std::string value = emit_statement_lowered_expr_value(e, ctx, indent, out);
  std::string temp = ctx.fresh_temp("call_arg");
  assign_line(temp, value, indent, out);
  return temp;
}

SpreadFaultParts bind_statement_lowered_spread_fault_parts(const CallArgs& args, diag::Span call_span, Ctx& ctx,
                                                           int indent, PyOut& out) {
  size_t first = 0;
  while (first < args.size() && !args[first].is<CallArg::Spread>()) ++first;
  if (first == args.size()) unsupported(kShape, call_span);
  SpreadFaultParts parts;
  size_t i = 0;
  for (; i < first; ++i) {
    if (const auto* n = args[i].get_if<CallArg::Named>()) unsupported(kShape, n->name.span);
    parts.positional.push_back(bind_statement_lowered_call_arg_expr(arg_expr(args[i]), ctx, indent, out));
  }
  for (; i < args.size() && !args[i].is<CallArg::Named>(); ++i) {
    if (const auto* s = args[i].get_if<CallArg::Spread>())
      parts.spread_tail.push_back(bind_spread(s->value, ctx, indent, out));
    else
      parts.spread_tail.push_back(bind_statement_lowered_call_arg_expr(arg_expr(args[i]), ctx, indent, out));
  }
  for (; i < args.size(); ++i) {
    const auto* n = args[i].get_if<CallArg::Named>();
    if (!n) unsupported(kShape, arg_expr(args[i]).span);
    const std::string temp = bind_statement_lowered_call_arg_expr(n->value, ctx, indent, out);
    parts.named.push_back("(" + py_string(ctx.text(n->name.span)) + ", " + temp + ")");
  }
  return parts;
}

void emit_statement_lowered_nonvariadic_static_spread_fault_to_target(const CallArgs& args, diag::Span call_span,
                                                                      std::string_view target, Ctx& ctx,
                                                                      int indent, PyOut& out) {
  if (has_call_order_violation(args))
    return emit_statement_lowered_call_order_fault_to_target(args, call_span, target, ctx, indent, out);
  const SpreadFaultParts parts = bind_statement_lowered_spread_fault_parts(args, call_span, ctx, indent, out);
  assign_line(target,
              "qrn_nonvariadic_static_spread_call([" + join_call_texts(parts.positional) + "], [" +
                  join_call_texts(parts.spread_tail) + "], [" + join_call_texts(parts.named) + "], " +
                  span_text(call_span) + ")",
              indent, out);
}

void emit_statement_lowered_call_order_fault_to_target(const CallArgs& args, diag::Span call_span,
                                                       std::string_view target, Ctx& ctx, int indent, PyOut& out) {
  // Refused before any argument is written: a caller that tries this
  // writer on arguments in order has nothing to take back.
  if (!has_call_order_violation(args)) unsupported(kShape, call_span);
  std::vector<std::string> evaluated;
  std::string_view message;
  bool seen_named = false;
  for (size_t i = 0; i < args.size() && message.empty(); ++i) {
    const CallArg& a = args[i];
    if (const auto* s = a.get_if<CallArg::Spread>()) {
      if (seen_named) {
        evaluated.push_back(bind_statement_lowered_call_arg_expr(s->value, ctx, indent, out));
        message = kNamedAfterSpread;
      } else {
        evaluated.push_back(bind_spread(s->value, ctx, indent, out));
      }
      continue;
    }
    evaluated.push_back(bind_statement_lowered_call_arg_expr(arg_expr(a), ctx, indent, out));
    if (a.is<CallArg::Named>()) {
      seen_named = true;
    } else {
      if (seen_named) message = kPositionalAfterNamed;
      seen_named = false;
    }
  }
  assign_line(target,
              "qrn_call_order_fault([" + join_call_texts(evaluated) + "], " + py_string(message) + ", " +
                  span_text(call_span) + ")",
              indent, out);
}

std::string join_call_texts(const std::vector<std::string>& items) {
  std::string s;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) s += ", ";
    s += items[i];
  }
  return s;
}

size_t find_param_named(const ParamList& params, std::string_view name) {
  for (size_t i = 0; i < params.size(); ++i)
    if (params[i].name == name) return i;
  return params.size();
}

}  // namespace quarn::emit_py
