// Binding a builtin method call's arguments to texts, and the receiver call
// wrapper that keeps Quarn's evaluation order.
#include "quarn_emit_py/bound_args.h"

#include <string>

#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"

namespace quarn::emit_py {

namespace {

using syntax::CallArg;

PyOut render_arg(const CallArg& arg, std::optional<size_t> slot, const StaticParams& params, Ctx& ctx,
                 const CallbackWriter& callback, uint8_t* flag) {
  PyOut text;
  const syntax::Expr& value = arg_expr(arg);
  if (slot && params.callback_slot && params.callback_slot->first == *slot) {
    const size_t arity = params.callback_slot->second;
    const bool cooperative = with_span(value.span, [&] { return callback(value, arity, ctx, text); });
    if (flag) *flag = cooperative ? 1 : 0;
    return text;
  }
  emit_expr(value, ctx, text);
  return text;
}

std::string arg_name(size_t k) { return "__qrn_call_arg_" + std::to_string(k); }

}  // namespace

std::vector<Text> BoundStaticArgs::texts() const { return std::vector<Text>(values.begin(), values.end()); }

bool emit_plain_callback_expr(const syntax::Expr& arg, size_t, Ctx& ctx, PyOut& out) {
  emit_expr(arg, ctx, out);
  return false;
}

BoundStaticArgs bind_static_call_args_with_spread_policy(const syntax::List<CallArg>& args,
                                                         const StaticParams& params, diag::Span call_span,
                                                         Ctx& ctx, const CallbackWriter& callback) {
  const ArgBinding b = bind_static_call_args(args, params, call_span, ctx);
  BoundStaticArgs bound;
  switch (b.form) {
    case ArgBinding::Form::SpreadFault:
      bound.replacement.emplace();
      emit_nonvariadic_static_spread_fault(args, call_span, ctx, *bound.replacement);
      return bound;
    case ArgBinding::Form::CallOrder:
      bound.replacement.emplace();
      emit_call_order_fault_py(args, call_span, ctx, *bound.replacement);
      return bound;
    case ArgBinding::Form::Refused:
      // The arguments before the refused one render first: an error of
      // theirs is the one reported.
      for (size_t i = 0; i < b.refused_at; ++i) render_arg(args[i], b.slot_of_arg[i], params, ctx, callback, nullptr);
      unsupported("call argument shape", b.refused_span);
    case ArgBinding::Form::Direct:
    case ArgBinding::Form::Reordered: break;
  }
  bound.values.resize(params.names.size());
  bound.flags.assign(params.names.size(), 0);
  bound.source_order = b.slot_of_arg;
  for (size_t k = 0; k < args.size(); ++k) {
    const size_t slot = b.slot_of_arg[k];
    bound.values[slot] = render_arg(args[k], slot, params, ctx, callback, &bound.flags[slot]);
  }
  return bound;
}

namespace {

// Where the receiver and the arguments must run before the call in source
// order, a lambda takes them as parameters. A lambda whose body holds
// `yield from` is a generator, so in cooperative code such text is kept out
// of lambdas or the lambda's generator is driven where it is called.
void write_receiver_call(PyOut& out, Text receiver, const BoundStaticArgs& bound, const ReceiverRenderer& renderer) {
  if (bound.replacement) {
    if (contains_yield_from_outside_strings(bound.replacement->text())) {
      // The fault names no receiver: a tuple runs the receiver, then the
      // fault's arguments, and the fault stops there.
      out.code("(");
      receiver.write(out);
      out.plain(", ");
      out.append(*bound.replacement);
      out.code(")[1]");
      return;
    }
    out.code("(lambda __qrn_call_recv: ");
    out.append(*bound.replacement);
    out.code(")(");
    receiver.write(out);
    out.code(")");
    return;
  }
  const std::vector<size_t>& order = bound.source_order;
  bool in_order = true;
  for (size_t k = 0; k < order.size(); ++k) in_order = in_order && order[k] == k;
  if (in_order || order.size() < 2) {
    const std::vector<Text> texts = bound.texts();
    renderer(out, receiver, texts);
    return;
  }
  // Each argument gets the lambda parameter of its source position and
  // stands at its slot in the call.
  std::vector<std::string> names;
  names.reserve(order.size());
  for (size_t k = 0; k < order.size(); ++k) names.push_back(arg_name(k));
  std::vector<Text> placeholders(bound.values.size(), Text(std::string_view()));
  for (size_t k = 0; k < order.size(); ++k) placeholders[order[k]] = Text(std::string_view(names[k]));
  PyOut call;
  renderer(call, "__qrn_call_recv", placeholders);
  // The call's text holds the parameters' names, not the arguments: a
  // `yield from` in it is the renderer's own generator call, which makes the
  // lambda a generator to drive here.
  const bool driven = contains_yield_from_outside_strings(call.text());
  if (driven) out.code("(yield from ");
  out.code("(lambda __qrn_call_recv");
  for (const std::string& name : names) {
    out.plain(", ");
    out.plain(name);
  }
  out.plain(": ");
  out.append(call);
  out.code(")(");
  receiver.write(out);
  for (size_t slot : order) {
    out.plain(", ");
    out.append(bound.values[slot]);
  }
  out.code(")");
  if (driven) out.code(")");
}

}  // namespace

void render_bound_receiver_static_call(PyOut& out, Text receiver, const BoundStaticArgs& bound,
                                       const ReceiverRenderer& renderer, diag::Span) {
  write_receiver_call(out, receiver, bound, renderer);
}

void write_bound_receiver_call(PyOut& out, Text receiver, const BoundStaticArgs& bound,
                               const ReceiverRenderer& renderer) {
  write_receiver_call(out, receiver, bound, renderer);
}

void write_lambda_call(PyOut& out, const PyOut& params, const PyOut& body, const PyOut& args) {
  const bool driven = contains_yield_from_outside_strings(body.text());
  out.code(driven ? "(yield from (lambda " : "(lambda ");
  out.append(params);
  out.plain(": ");
  if (driven) out.code("((yield from ()), ");
  out.append(body);
  out.code(driven ? ")[1])(" : ")(");
  out.append(args);
  out.code(driven ? "))" : ")");
}

void write_optional_receiver_lambda(PyOut& out, const PyOut& branches, const PyOut& receiver) {
  PyOut params, body;
  params.plain("__qrn_obj");
  body.plain("None if __qrn_obj is None else ");
  body.code("(");
  body.append(branches);
  body.code(")");
  write_lambda_call(out, params, body, receiver);
}

bool contains_yield_from_outside_strings(std::string_view text) {
  constexpr std::string_view kNeedle = "yield from";
  char quote = 0;  // the quote that opened the string we are in, or 0
  bool escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == quote)
        quote = 0;
      continue;
    }
    if (c == 'y' && text.compare(i, kNeedle.size(), kNeedle) == 0) return true;
    if (c == '"' || c == '\'') quote = c;
  }
  return false;
}

}  // namespace quarn::emit_py
