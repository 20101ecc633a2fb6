// Functions as values: host callables, callback adapters, calls through
// function values and the higher-order helper calls.
#include "quarn_emit_py/callables.h"

#include <array>
#include <vector>

#include "quarn_emit_py/call_args.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/functions.h"
#include "quarn_emit_py/known_calls.h"
#include "quarn_emit_py/metadata.h"
#include "quarn_emit_py/scans.h"

namespace quarn::emit_py {

namespace {

using syntax::CallArg;
using syntax::ExprKind;

// Appends `__qrn_cb_0, __qrn_cb_1` for arity 2 and nothing for arity 0. The adapters use the same
// text as lambda parameters and as call arguments, so both uses have to keep the same names.
void callback_params(size_t arity, std::string& out) {
  for (size_t i = 0; i < arity; ++i) {
    if (i) out += ", ";
    out += "__qrn_cb_";
    out += std::to_string(i);
  }
}

// Whether `name` is a module function no binding shadows.
const FunctionInfo* unshadowed_function(std::string_view name, const Ctx& ctx) {
  // The binding test comes first, so a local or captured name hides a module function of the same
  // name. The pointer returned refers into `ctx.functions` and is not a copy.
  if (ctx.binding_is_bound(name)) return nullptr;
  auto it = ctx.functions.find(name);
  return it == ctx.functions.end() ? nullptr : &it->second;
}

// Writes the values as one Python tuple, in order. No values give `()`.
void positional_tuple(const std::vector<const syntax::Expr*>& values, Ctx& ctx, PyOut& out) {
  out.code("(");
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out.plain(", ");
    emit_expr(*values[i], ctx, out);
  }
  // One value needs the trailing comma: `(x,)` is a tuple, while `(x)` is just x in parentheses.
  out.code(values.size() == 1 ? ",)" : ")");
}

// Writes the expression into a buffer of its own, so its text can become the value of a temporary
// instead of landing in the caller's output.
std::string rendered(const syntax::Expr& e, Ctx& ctx) {
  PyOut o;
  emit_expr(e, ctx, o);
  return o.take();
}

}  // namespace

// `callee(args)` where the callee's last parameter is variadic: the callee
// (a function value) and then each argument are evaluation temporaries of a
// wrapping lambda, so each is evaluated once, in source order, before the
// call binds them (or before the call-order fault that replaces a call
// breaking the rules).
void emit_variadic_call_with_evals(const VariadicCallee& target, const syntax::List<CallArg>& args,
                                   std::optional<std::string_view> leading, diag::Span call_span, Ctx& ctx,
                                   PyOut& out) {
  // `target.params` is read only when `known` is null, so a function value has to come with its
  // parameters.
  const ParamList& params = target.known ? target.known->params : *target.params;
  // The last parameter collects the tail and the others are fixed: two parameters and a variadic
  // one give 2. The list must not be empty, or the subtraction wraps around.
  const size_t fixed = params.size() - 1;
  VariadicEvals evals;
  // A function value is pushed before any argument, which makes it `__qrn_vararg_0`, the name the
  // `qrn_call` text below relies on. A known function is called by name and takes no temporary.
  if (!target.known) push_variadic_call_eval(evals, target.value);
  struct Slot {
    bool named = false;
    std::string temp;
  };
  // An empty slot is a fixed parameter without an argument so far. `named` is kept because a
  // function value gets named arguments through a keyword dict and the others through a tuple.
  std::vector<std::optional<Slot>> slots(fixed);
  std::vector<VariadicTailPiece> tail;
  std::vector<std::string> faults;
  std::string_view order_fault;
  size_t cursor = 0;
  bool named_seen = false, spread_seen = false;
  // An already evaluated first value takes no temporary.
  if (leading) {
    // With no fixed parameter the leading value opens the tail, otherwise it fills slot 0. It
    // bypasses `push`, so it is in neither the temporaries nor the fault's values.
    if (fixed == 0)
      tail.push_back(VariadicTailPiece{false, std::string(*leading)});
    else
      slots[0] = Slot{false, std::string(*leading)};
    cursor = 1;
  }
  // Turns the text into a temporary and records its name in `faults`, so a call-order fault can
  // list the arguments evaluated up to then. The callee's own temporary is not among them.
  const auto push = [&](std::string text) {
    faults.push_back(push_variadic_call_eval(evals, std::move(text)));
    return faults.back();
  };
  for (const CallArg& a : args) {
    if (const auto* p = a.get_if<CallArg::Positional>()) {
      // The value is pushed before the order check, so an offending argument is still evaluated
      // and listed in the fault. The `break` then leaves the later arguments unwritten and
      // unevaluated.
      std::string temp = push(rendered(p->value, ctx));
      if (named_seen) {
        order_fault = kPositionalAfterNamed;
        break;
      }
      // Once a spread has been seen, further positional values go to the tail even if a fixed slot
      // is still empty, since the number of values a spread gives is not known here.
      if (cursor < fixed && !spread_seen) {
        if (slots[cursor]) unsupported("call argument shape", p->value.span);
        slots[cursor] = Slot{false, std::move(temp)};
      } else {
        tail.push_back(VariadicTailPiece{false, std::move(temp)});
      }
      ++cursor;
      continue;
    }
    if (const auto* s = a.get_if<CallArg::Spread>()) {
      // The offending value is pushed as it stands, without the `qrn_spread_values` wrapper,
      // because it only takes part in the fault.
      if (named_seen) {
        push(rendered(s->value, ctx));
        order_fault = kNamedAfterSpread;
        break;
      }
      // The first spread requires each fixed parameter without a default to be filled already. For
      // `f(a, b, rest)` with a variadic `rest`, `f(1, ...xs)` has cursor 1 and slot 1 empty, so
      // the fault is set. There is no break: later arguments are still evaluated, and naming `b`
      // after the spread does not clear the fault.
      if (!spread_seen)
        for (size_t k = cursor; k < fixed; ++k)
          if (!slots[k] && !params[k].has_default) order_fault = kSpreadSkipsFixed;
      // The helper call itself becomes the temporary, so the spread is expanded at its place in
      // source order. The `true` flag marks the piece as many values instead of one.
      PyOut v;
      v.code("qrn_spread_values(");
      emit_expr(s->value, ctx, v);
      v.plain(", ");
      v.span(s->value.span);
      v.code(")");
      tail.push_back(VariadicTailPiece{true, push(v.take())});
      spread_seen = true;
      named_seen = false;
      continue;
    }
    const auto& n = a.get<CallArg::Named>();
    const std::string_view name = ctx.text(n.name.span);
    size_t at = 0;
    while (at < params.size() && params[at].name != name) ++at;
    // One test refuses an unknown name (`at` is `params.size()`), the variadic parameter's own
    // name (`at` is `fixed`) and a parameter filled twice. The range check has to stay first, as
    // `slots` holds only `fixed` entries.
    if (at >= fixed || slots[at]) unsupported("call argument shape", n.name.span);
    slots[at] = Slot{true, push(rendered(n.value, ctx))};
    named_seen = true;
  }
  PyOut call;
  // The fault replaces the whole call, so this branch comes before the checks for missing
  // parameters. Its list names the temporaries, which means the arguments have run by the time the
  // fault is raised.
  if (!order_fault.empty()) {
    call.code("qrn_call_order_fault([");
    for (size_t i = 0; i < faults.size(); ++i) {
      if (i) call.plain(", ");
      call.plain(faults[i]);
    }
    call.code("], ");
    call.string_literal(order_fault);
    call.plain(", ");
    call.span(call_span);
    call.code(")");
  } else if (const FunctionInfo* info = target.known) {
    // Every fixed parameter by its name, then the tail.
    std::vector<std::string> texts;
    // `host` goes in by position, so it must come before the `name=value` texts: Python rejects a
    // positional argument after a keyword one.
    if (info->declared) texts.emplace_back("host");
    for (size_t k = 0; k < fixed; ++k) {
      if (slots[k])
        texts.push_back(params[k].py_name + "=" + slots[k]->temp);
      else if (!params[k].has_default)
        unsupported("call argument shape", call_span);
    }
    // The tail is passed even when no argument reached it.
    texts.push_back(params.back().py_name + "=" + render_variadic_tail(tail));
    if (!evals.empty() && ctx.cooperative_yields && info->cooperative_py_name) {
      // The twin's generator is made inside the lambda that keeps the
      // arguments' order and driven outside it: a `yield from` inside would
      // make the lambda a generator and lose the call's value.
      FunctionInfo twin = *info;
      twin.py_name = *info->cooperative_py_name;
      out.code("(yield from ");
      out.code(render_variadic_call_with_evals(evals, known_function_call_expr(twin, texts, false)));
      out.code(")");
      return;
    }
    call.code(known_function_call_expr(*info, texts, ctx.cooperative_yields));
  } else {
    // Positional slots fill from the left, so leaving out an empty defaulted slot cannot shift a
    // later positional value. For `f(a, b, rest)` called as `f(1, b=2)`, the tuple holds the
    // temporary for 1, and the dict holds `b` and then the tail.
    std::vector<std::string> positional;
    PyOut keywords;
    keywords.code("{");
    for (size_t k = 0; k < fixed; ++k) {
      if (!slots[k]) {
        if (!params[k].has_default) unsupported("call argument shape", call_span);
        continue;
      }
      if (!slots[k]->named) {
        positional.push_back(slots[k]->temp);
        continue;
      }
      keywords.string_literal(params[k].py_name);
      keywords.plain(": ");
      keywords.plain(slots[k]->temp);
      keywords.plain(", ");
    }
    // Each named entry above ends in a comma and this one is written every time, so the dict needs
    // no separator logic.
    keywords.string_literal(params.back().py_name);
    keywords.plain(": ");
    keywords.code(render_variadic_tail(tail));
    keywords.code("}");
    call.code("qrn_call(__qrn_vararg_0, ");
    call.code(py_tuple(positional));
    call.plain(", ");
    call.append(keywords);
    call.plain(", ");
    call.span(call_span);
    call.code(")");
  }
  // The call text refers to its arguments by temporary names, which exist only inside the lambda
  // wrapped around it here.
  out.code(render_variadic_call_with_evals(evals, call.take()));
}


void write_hof_call(CallbackRenderer which, bool cooperative, diag::Span span, PyOut& out,
                    const std::function<void(size_t)>& arg) {
  const CallbackRendererRow& row = callback_renderer(which);
  if (cooperative) out.code("(yield from ");
  out.plain(row.form.routine);
  if (cooperative) out.plain("__co");
  out.code("(");
  // The bound is inclusive because index 0 is the receiver: a row with 2 parameters asks for
  // arguments 0, 1 and 2. Each is followed by a comma, as the span closes the list.
  for (size_t i = 0; i <= row.params.size(); ++i) {
    arg(i);
    out.plain(", ");
  }
  out.span(span);
  // The second parenthesis closes the one opened before `yield from`, which lets the result stand
  // inside a larger expression.
  out.code(cooperative ? "))" : ")");
}

// Python looks `name` up when the lambda is called, not when it is created. A target that must be
// fixed or checked earlier is therefore passed in through an outer lambda by `emit_callback_expr`.
std::string render_callback_adapter(std::string_view name, bool pass_host, size_t arity) {
  std::string out = "(lambda ";
  callback_params(arity, out);
  out += ": ";
  out += name;
  out += pass_host ? "(host" : "(";
  // The comma is needed only between `host` and a first parameter. Arity 0 gives `(lambda :
  // f(host))`.
  if (pass_host && arity) out += ", ";
  callback_params(arity, out);
  out += "))";
  return out;
}

// Tries the forms with a known target first and falls back to writing the expression as a value.
// The result has to match the text written on each path: a caller told false would not drive a
// generator it gets.
bool emit_callback_expr(const syntax::Expr& in, size_t arity, Ctx& ctx, PyOut& out) {
  const syntax::Expr& e = strip_parens(in);
  const bool co = ctx.cooperative_yields;
  if (e.kind.is<ExprKind::Ident>()) {
    const std::string_view name = ctx.text(e.span);
    if (co) {
      const BindingInfo* b = ctx.innermost_binding(name);
      // A composed value has its own cooperative entry point. The outer lambda is applied at once,
      // so the callback keeps the value the binding has now, even if the name is assigned again
      // later.
      if (b && b->is_compose && binding_metadata_usable(name, *b, ctx)) {
        std::string params;
        callback_params(arity, params);
        const std::optional<std::string> py = ctx.binding_py_name(name);
        out.code("(lambda __qrn_target: (lambda " + params + ": __qrn_target.__call_cooperative__(" + params +
                 ")))(");
        out.plain(py ? *py : mangle(name));
        out.code(")");
        return true;
      }
      if (std::optional<CoopTarget> t = binding_cooperative_callback_target(name, e.span, ctx)) {
        out.code(render_callback_adapter(t->first, t->second, arity));
        return true;
      }
    }
    // A bound name without a cooperative target gets null here and goes on to the general path at
    // the end.
    if (const FunctionInfo* f = unshadowed_function(name, ctx)) {
      // An extern function goes as its value, which the routine calls as a
      // call at the routine's own span would.
      if (f->is_extern) {
        out.code(render_host_callable(*f));
        return false;
      }
      // Without a twin the plain function is adapted and the result is false, even in cooperative
      // mode.
      const bool twin = co && f->cooperative_py_name.has_value();
      const std::string& target = twin ? *f->cooperative_py_name : f->py_name;
      // A function whose declaration may not have run is checked where the
      // reference stands, not when the callback is called.
      if (std::optional<std::string> guard = ctx.early_function_guard(name, target, e.span))
        out.code("(lambda __qrn_target: " + render_callback_adapter("__qrn_target", f->declared, arity) + ")(" +
                 *guard + ")");
      else
        out.code(render_callback_adapter(target, f->declared, arity));
      return twin;
    }
  } else if (const auto* ix = e.kind.get_if<ExprKind::Index>(); ix && co) {
    // An element can be adapted directly only if its index is known statically and a cooperative
    // target was recorded for it. An index out of range, an empty entry or unusable metadata leads
    // to the general path.
    const syntax::Expr& obj = strip_parens(*ix->object);
    std::optional<uint64_t> i = ctx.static_usize_index(*ix->index);
    const std::vector<std::optional<CoopTarget>>* targets = nullptr;
    if (const ModuleValueMetadata* m = namespace_value_metadata_for_member_expr(obj, ctx)) {
      targets = &m->array_element_cooperative_targets;
    } else if (obj.kind.is<ExprKind::Ident>()) {
      const std::string_view name = ctx.text(obj.span);
      const BindingInfo* b = ctx.innermost_binding(name);
      if (b && binding_metadata_usable(name, *b, ctx)) targets = &b->array_element_cooperative_targets;
    }
    if (i && targets && *i < targets->size() && (*targets)[*i]) {
      const CoopTarget& t = *(*targets)[*i];
      out.code(render_callback_adapter(t.first, t.second, arity));
      return true;
    }
  } else if (const auto* m = e.kind.get_if<ExprKind::Member>()) {
    const std::string_view field = ctx.text(m->field.span);
    if (co) {
      // A record reached through a namespace is tried before one held in a local binding. If
      // neither has a target for the field, the namespace exports below still get their turn.
      const CoopTarget* found = nullptr;
      if (auto ns = namespace_record_metadata_for_field(*m->object, field, ctx)) {
        auto it = ns->first->record_cooperative_targets.find(ns->second);
        if (it != ns->first->record_cooperative_targets.end()) found = &it->second;
      } else if (auto path = record_member_path_for_field(*m->object, field, ctx)) {
        const BindingInfo* b = ctx.innermost_binding(path->first);
        if (b && binding_metadata_usable(path->first, *b, ctx))
          if (auto it = b->record_cooperative_targets.find(path->second); it != b->record_cooperative_targets.end())
            found = &it->second;
      }
      if (found) {
        out.code(render_callback_adapter(found->first, found->second, arity));
        return true;
      }
    }
    const syntax::Expr& obj = strip_parens(*m->object);
    if (obj.kind.is<ExprKind::Ident>())
      if (const ModuleRuntimeExport* x = ctx.namespace_export(ctx.text(obj.span), field)) {
        if (const auto* fn = std::get_if<ModuleRuntimeExport::Function>(&x->kind)) {
          if (fn->info.is_extern) {
            out.code(render_host_callable(fn->info));
            return false;
          }
          const bool twin = co && fn->info.cooperative_py_name.has_value();
          out.code(render_callback_adapter(twin ? *fn->info.cooperative_py_name : fn->info.py_name, fn->info.declared,
                                           arity));
          return twin;
        }
        // An exported value matters here only for its cooperative target. Otherwise it is written
        // as an ordinary member expression.
        if (const auto* v = std::get_if<ModuleRuntimeExport::Value>(&x->kind); v && co && v->cooperative_target) {
          out.code(render_callback_adapter(v->cooperative_target->first, v->cooperative_target->second, arity));
          return true;
        }
      }
  }
  // The cooperative helper calls the callback cooperatively: a lambda
  // written here stays the bare generator function it drives.
  const auto* l = e.kind.get_if<ExprKind::Lambda>();
  // The flag is set for this one expression and cleared right after, so lambdas written later are
  // not left as bare generators.
  ctx.raw_cooperative_lambda = co && l;
  emit_expr(e, ctx, out);
  ctx.raw_cooperative_lambda = false;
  if (!co) return false;
  // A Python lambda gives a generator only if its body yields, so a lambda without a cooperative
  // call in its body reports false.
  return l && expr_contains_cooperative_known_call(*l->body, ctx);
}

void emit_callable_value_expr(const syntax::Expr& in, Ctx& ctx, PyOut& out) {
  const syntax::Expr& e = strip_parens(in);
  if (e.kind.is<ExprKind::Ident>()) {
    const std::string_view name = ctx.text(e.span);
    // A module function takes `host` where it is declared so, hence it is wrapped before it serves
    // as a value. The guarded copy, if there is one, replaces the entry from the table.
    if (const FunctionInfo* f = unshadowed_function(name, ctx)) {
      const std::optional<FunctionInfo> guarded = ctx.guarded_function(name, *f, e.span);
      return out.code(render_host_callable(guarded ? *guarded : *f));
    }
    // A binding with no Python name of its own skips the module value names as well and is left to
    // `emit_expr`, so a module value cannot stand in for a local that shadows it.
    if (const BindingInfo* b = ctx.innermost_binding(name); b && b->py_name) return out.plain(*b->py_name);
    if (!ctx.innermost_binding(name))
      if (auto it = ctx.module_value_names.find(name); it != ctx.module_value_names.end())
        return out.plain(it->second);
  }
  emit_expr(e, ctx, out);
}

void emit_static_callable_value_call_with_callee_py(const std::string& callee, const syntax::List<CallArg>& args,
                                                    const ParamList& params, diag::Span call_span, Ctx& ctx,
                                                    PyOut& out, std::optional<std::string_view> leading) {
  if (!params.empty() && params.back().variadic)
    return emit_variadic_call_with_evals(VariadicCallee{nullptr, callee, &params}, args, leading, call_span, ctx,
                                         out);
  // Spreads are dealt with before the order check, so the binding below meets only positional and
  // named arguments.
  for (const CallArg& a : args)
    if (a.is<CallArg::Spread>()) return emit_nonvariadic_static_spread_fault(args, call_span, ctx, out);
  if (has_call_order_violation(args)) return emit_call_order_fault_py(args, call_span, ctx, out);
  std::vector<bool> filled(params.size(), false);
  // Positional and named values go to separate buffers that are joined at the end. That keeps
  // source order because calls breaking the argument order have already returned.
  PyOut positional, keywords;
  size_t cursor = 0, npositional = 0;
  positional.code("(");
  keywords.code("{");
  bool first_kw = true;
  if (leading && !params.empty()) {
    filled[cursor++] = true;
    // Counting the leading value makes the next positional one write its comma, and gives `(x,)`
    // when the leading value is alone.
    ++npositional;
    positional.plain(*leading);
  }
  for (const CallArg& a : args) {
    if (const auto* p = a.get_if<CallArg::Positional>()) {
      if (cursor >= params.size() || filled[cursor]) unsupported("call argument shape", p->value.span);
      filled[cursor++] = true;
      if (npositional++) positional.plain(", ");
      emit_expr(p->value, ctx, positional);
      continue;
    }
    const auto& n = a.get<CallArg::Named>();
    const std::string_view name = ctx.text(n.name.span);
    size_t at = 0;
    while (at < params.size() && params[at].name != name) ++at;
    if (at == params.size() || filled[at]) unsupported("call argument shape", n.name.span);
    filled[at] = true;
    if (!first_kw) keywords.plain(", ");
    first_kw = false;
    keywords.string_literal(params[at].py_name);
    keywords.plain(": ");
    emit_expr(n.value, ctx, keywords);
  }
  // A parameter with a default may stay out of both the tuple and the dict. One without is refused
  // while emitting.
  for (size_t i = 0; i < params.size(); ++i)
    if (!filled[i] && !params[i].has_default) unsupported("call argument shape", call_span);
  positional.code(npositional == 1 ? ",)" : ")");
  keywords.code("}");
  out.code("qrn_call(");
  out.code(callee);
  out.plain(", ");
  out.append(positional);
  out.plain(", ");
  out.append(keywords);
  out.plain(", ");
  out.span(call_span);
  out.code(")");
}

void emit_positional_callable_value_call(const syntax::Expr& callee, const syntax::List<CallArg>& args,
                                         diag::Span call_span, Ctx& ctx, PyOut& out) {
  const std::vector<const syntax::Expr*> values = positional_args(args);
  // The arguments render first, in source order, but follow the callee.
  out.code("qrn_call(");
  // This mark stands before the comma, so the comma moves along with the tuple. `, (a, b)`
  // followed by `f` becomes `f, (a, b)` after the swap.
  const size_t args_at = out.size();
  out.plain(", ");
  positional_tuple(values, ctx, out);
  const size_t callee_at = out.size();
  emit_callable_value_expr(callee, ctx, out);
  out.swap_tail(args_at, callee_at);
  out.plain(", {}, ");
  out.span(call_span);
  out.code(")");
}

void emit_composed_binding_call(std::string_view name, const syntax::List<CallArg>& args, diag::Span call_span,
                                Ctx& ctx, PyOut& out) {
  const std::vector<const syntax::Expr*> values = positional_args(args);
  const std::optional<std::string> py = ctx.binding_py_name(name);
  out.code("qrn_call(");
  // The binding's recorded Python name wins, and the mangled source name serves only when there is
  // none.
  out.plain(py ? *py : mangle(name));
  out.plain(", ");
  positional_tuple(values, ctx, out);
  out.plain(", {}, ");
  out.span(call_span);
  out.code(")");
}

void emit_index_callable_call(const syntax::Expr& callee, const syntax::List<CallArg>& args, diag::Span call_span,
                              Ctx& ctx, PyOut& out) {
  const auto& ix = callee.kind.get<ExprKind::Index>();
  // Parameters known for this very element come first, then those shared by the elements when the
  // index is dynamic. With neither, names cannot be bound and the call goes by position.
  std::optional<ParamList> params = binding_array_callable_params_for_index(*ix.object, *ix.index, ctx);
  if (!params) params = binding_array_homogeneous_callable_params_for_dynamic_index(*ix.object, *ix.index, ctx);
  if (!params) return emit_positional_callable_value_call(callee, args, call_span, ctx, out);
  // The callee is written to its own buffer because the static form takes it as text, which a
  // variadic call also needs to make it the first temporary.
  PyOut callee_text;
  emit_callable_value_expr(callee, ctx, callee_text);
  emit_static_callable_value_call_with_callee_py(callee_text.take(), args, *params, call_span, ctx, out);
}

}  // namespace quarn::emit_py
