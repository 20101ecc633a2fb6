// Method calls through `?.`. The object is evaluated once; `None` and `null`
// pass through without evaluating anything else, a `Some` is unwrapped for
// the call and the result wrapped again, and any other value is the receiver
// itself. The body of the call stands in two arms of the generated `match`,
// so it is written once and shared, as are the argument texts a body holds
// twice (the member-value call and the builtin fallback): nested optional
// calls then cost text by their depth, and only the final length doubles.
#include "quarn_emit/optional_calls.h"

#include <vector>

#include "quarn_emit/pipes.h"
#include "quarn_emit/receivers.h"
#include "quarn_emit/rust_text.h"
#include "quarn_syntax/ast_queries.h"

namespace quarn::emit {

using syntax::CallArg;
using syntax::Expr;
using syntax::ExprKind;

namespace {

constexpr std::string_view kShape = "call argument shape";
constexpr std::string_view kPlaceholder = "pipe placeholder";

bool is_callback_name(std::string_view name) {
  for (std::string_view n : {"map", "filter", "reduce", "update", "sortBy", "retain", "flatMap", "sortedBy",
                             "mapValues"})
    if (name == n) return true;
  return false;
}

bool is_resource_name(std::string_view name) { return name == "write" || name == "close" || name == "read"; }

// A lone `f: _`: the piped value fills the callback parameter by name.
bool is_piped_callback(std::span<const CallArg> args, const Emitter& em) {
  if (args.size() != 1) return false;
  const auto* n = args[0].get_if<CallArg::Named>();
  return n && em.text(n->name.span) == "f" && n->value.kind.is<ExprKind::Placeholder>();
}

// Whether a pipe stage's arguments need binding to the method's parameter
// slots: some argument is named, or positional and uses the placeholder.
bool needs_slot_binding(std::span<const CallArg> args) {
  for (const CallArg& a : args) {
    if (a.is<CallArg::Named>()) return true;
    if (const auto* p = a.get_if<CallArg::Positional>(); p && syntax::contains_placeholder(p->value)) return true;
  }
  return false;
}

std::string member_dispatch(std::string_view quoted, std::string_view member_span) {
  return "match member_value(&__recv, " + std::string(quoted) + ", " + std::string(member_span) + ")? { Some(";
}

}  // namespace

// The forms that call a function value the way any call does.
struct OptionalCalls {
  static Rope value_call(Emitter& em, std::string_view callee, std::span<const CallArg> args, diag::Span span,
                         Scope& scope, bool in_loop) {
    return em.value_call(em.out().text(callee), args, span, scope, in_loop);
  }

  // `update`, `sortBy` or `retain` with a spread on the bound `__recv`: a
  // member value is called with it, else the kind check, the `let mut` gate
  // and the spread fault.
  static Rope mutator_spread(Emitter& em, std::string_view name, std::optional<std::string_view> root,
                             std::span<const CallArg> args, diag::Span span, std::string_view ms, Scope& scope,
                             bool in_loop) {
    Arena& o = em.out();
    const std::string quoted = quote(name);
    std::string_view kind;
    if (name == "update") kind = "Value::Map(_)";
    else if (name == "sortBy" || name == "retain") kind = "Value::Array(_)";
    else refuse("receiver mutator spread argument");
    Rope call = value_call(em, "__field", args, span, scope, in_loop);
    Rope fault = emit_nonvariadic_spread_fault(em, "__qrn_recv_spread", args, span, scope, in_loop);
    std::optional<std::string> guard = optional_mutator_fault(root, scope, ms);
    Rope body = o.cat("match &__recv { ", kind, " => {}, _ => return Err(no_member_fault(&__recv, ", quoted, ", ", ms,
                      ")), }; ");
    o.append(body, guard ? o.text(*guard) : fault);
    return o.cat("{ let __recv = __recv; ", member_dispatch(quoted, ms), "__field) => ", call, ", None => { ", body,
                 " }, } }");
  }
};

Rope emit_receiver_mutator_spread_dispatch(Emitter& em, std::string_view name, std::optional<std::string_view> root,
                                           std::span<const CallArg> args, diag::Span call,
                                           std::string_view member_span, Scope& scope, bool in_loop) {
  return OptionalCalls::mutator_spread(em, name, root, args, call, member_span, scope, in_loop);
}

std::optional<std::string> optional_mutator_fault(std::optional<std::string_view> root, const Scope& scope,
                                                  std::string_view member_span) {
  if (!root) return std::nullopt;
  const Binding* b = scope.lookup(*root);
  if (!b) refuse("optional mutator on a non-local-rooted receiver");
  if (is_mutable_bind(b->kind)) return std::nullopt;
  return "return Err(fault(codes::GUARD_IMMUTABLE, " + immutable_root_message(*root) + ", " +
         std::string(member_span) + "))";
}

namespace {

// `okOrElse` through the callback dispatch: its arguments bind as a call of
// a one-parameter method would, and a shape that does not bind faults at
// run time with the arity message.
Rope ok_or_else_dispatch(Emitter& em, std::span<const CallArg> args, std::optional<std::string_view> piped,
                         Scope& scope, bool in_loop, std::string_view ms, std::string_view cs) {
  Arena& o = em.out();
  Rope positional, named, all;
  std::optional<SharedText> first;
  size_t count = 0;
  std::vector<std::string_view> names;
  auto add = [&](std::optional<std::string_view> name, Rope text) {
    const SharedText shared = o.share(text);
    if (!first) first = shared;
    o.append(all, all.empty() ? "" : ", ");
    o.append(all, o.place(shared));
    if (name) {
      names.push_back(*name);
      o.append(named, named.empty() ? "" : ", ");
      o.append(named, o.cat("(", quote(*name), ".to_string(), ", shared, ")"));
    } else {
      o.append(positional, count++ ? ", " : "");
      o.append(positional, o.place(shared));
    }
  };
  if (piped && is_piped_callback(args, em)) {
    add("f", o.text(*piped));
    args = {};
  } else if (piped) {
    add(std::nullopt, o.text(*piped));
  }
  bool named_seen = false;
  for (const CallArg& a : args) {
    const auto* n = a.get_if<CallArg::Named>();
    if (a.is<CallArg::Spread>() || (!n && named_seen)) refuse(kShape);
    named_seen |= n != nullptr;
    const Expr& x = n ? n->value : a.get<CallArg::Positional>().value;
    if (syntax::contains_placeholder(x)) refuse(kPlaceholder);
    add(n ? std::optional(em.text(n->name.span)) : std::nullopt, em.expr(x, scope, in_loop));
  }
  Rope call = named.empty()
                  ? o.cat("call_value(__field, vec![", positional, "], cx.clone(), ", cs, ").await?")
                  : o.cat("call_value_named(__field, vec![", positional, "], vec![", named, "], cx.clone(), ", cs,
                          ").await?");
  Rope fallback = o.cat("check_member_method(&__recv, \"okOrElse\", ", ms, ")?; ");
  if (std::optional<std::string> fault = okorelse_bind_fault(count, names))
    o.append(fallback, o.cat("let _: Vec<Value> = vec![", all, "]; return Err(fault(codes::GUARD_ARITY, ",
                             quote(*fault), ", ", cs, "))"));
  else
    o.append(fallback, o.cat("let __f = ", *first,
                             "; match __recv { Value::Some(__v) => Value::Ok(__v.clone()), _ => "
                             "Value::Err(Rc::new(call_value(__f, Vec::new(), cx.clone(), ",
                             cs, ").await?)), }"));
  return o.cat(member_dispatch("\"okOrElse\"", ms), "__field) => ", call, ", None => { ", fallback, " }, }");
}

// The call of a member value holding the callback: the function positional
// or as the named `f`.
Rope callback_field_call(Arena& o, bool named, Rope f, std::string_view cs) {
  if (named)
    return o.cat("call_value_named(__field, vec![], vec![(\"f\".to_string(), ", f, ")], cx.clone(), ", cs,
                 ").await?");
  return o.cat("call_value(__field, vec![", f, "], cx.clone(), ", cs, ").await?");
}

}  // namespace

Rope emit_optional_one_callback_dispatch(Emitter& em, std::string_view name, std::span<const CallArg> args,
                                         std::optional<std::string_view> piped,
                                         std::optional<std::string_view> root, Scope& scope, bool in_loop,
                                         std::string_view member_span, std::string_view call_span) {
  if (name == "okOrElse") return ok_or_else_dispatch(em, args, piped, scope, in_loop, member_span, call_span);
  Arena& o = em.out();
  const std::string_view ms = member_span, cs = call_span;
  Rope f;
  bool named = false;
  if (!piped) {
    if (args.size() != 1) refuse(kShape);
    if (const auto* p = args[0].get_if<CallArg::Positional>()) {
      f = em.expr(p->value, scope, in_loop);
    } else if (const auto* n = args[0].get_if<CallArg::Named>(); n && em.text(n->name.span) == "f") {
      f = em.expr(n->value, scope, in_loop);
      named = true;
    } else {
      refuse(kShape);
    }
  } else if (args.empty() || is_piped_callback(args, em)) {
    f = o.text(*piped);
    named = !args.empty();
  } else {
    const auto* n = args.size() == 1 ? args[0].get_if<CallArg::Named>() : nullptr;
    if (n && em.text(n->name.span) == "f" && syntax::contains_placeholder(n->value)) refuse(kPlaceholder);
    refuse(kShape);
  }
  const SharedText fs = o.share(f);
  Rope body;
  if (name == "sortBy" || name == "retain") {
    body = o.cat("match &__recv { Value::Array(_) => {}, _ => return Err(no_member_fault(&__recv, ", quote(name), ", ",
                 ms, ")), }; ");
    if (std::optional<std::string> guard = optional_mutator_fault(root, scope, ms)) o.append(body, *guard);
    else o.append(body, name == "sortBy" ? emit_sort_by_in_place(o, o.place(fs), ms, cs)
                                           : emit_retain(o, o.place(fs), ms, cs));
  } else if (name == "mapValues") {
    body = emit_map_values_callback(o, o.place(fs), ms, cs);
  } else if (name == "map") {
    body = emit_map_callback(o, o.place(fs), cs);
  } else if (name == "filter") {
    body = emit_filter_callback(o, o.place(fs), cs);
  } else if (name == "sortedBy") {
    body = emit_sorted_by(o, o.place(fs), cs);
  } else if (name == "flatMap") {
    body = emit_flat_map_callback(o, o.place(fs), cs);
  } else {
    internal_error("no optional callback form for `" + std::string(name) + "`");
  }
  return o.cat(member_dispatch(quote(name), ms), "__field) => ", callback_field_call(o, named, o.place(fs), cs), ", None => { ",
               body, " }, }");
}

Rope emit_optional_reduce_dispatch(Emitter& em, std::span<const CallArg> args, std::optional<std::string_view> piped,
                                   Scope& scope, bool in_loop, std::string_view member_span,
                                   std::string_view call_span) {
  Arena& o = em.out();
  if (piped && needs_slot_binding(args))
    return emit_bound_reduce_dispatch(em, args, *piped, scope, in_loop, member_span, call_span);
  Rope initial, f;
  for (const CallArg& a : args)
    if (!a.is<CallArg::Positional>()) refuse(kShape);
  if (!piped) {
    if (args.size() != 2) refuse(kShape);
    initial = em.expr(args[0].get<CallArg::Positional>().value, scope, in_loop);
    f = em.expr(args[1].get<CallArg::Positional>().value, scope, in_loop);
  } else {
    if (args.size() != 1) refuse(kShape);
    initial = o.text(*piped);
    f = em.expr(args[0].get<CallArg::Positional>().value, scope, in_loop);
  }
  const SharedText init = o.share(initial), fs = o.share(f);
  return o.cat(member_dispatch("\"reduce\"", member_span), "__field) => call_value(__field, vec![", init, ", ", fs,
               "], cx.clone(), ", call_span, ").await?, None => { ",
               emit_reduce(o, o.text("__recv"), o.place(init), o.place(fs), call_span), " }, }");
}

Rope emit_optional_update_dispatch(Emitter& em, std::span<const CallArg> args, std::optional<std::string_view> piped,
                                   std::optional<std::string_view> root, Scope& scope, bool in_loop,
                                   std::string_view member_span, std::string_view call_span) {
  Arena& o = em.out();
  if (piped && needs_slot_binding(args))
    return emit_bound_update_dispatch(em, args, *piped, optional_mutator_fault(root, scope, member_span), scope,
                                      in_loop, member_span, call_span);
  if (args.empty()) refuse(kShape);
  for (const CallArg& a : args)
    if (!a.is<CallArg::Positional>()) refuse(kShape);
  if (args.size() != (piped ? 2u : 3u)) refuse(kShape);
  std::vector<SharedText> slots;
  if (piped) slots.push_back(o.share(o.text(*piped)));
  for (const CallArg& a : args) slots.push_back(o.share(em.expr(a.get<CallArg::Positional>().value, scope, in_loop)));
  Rope fallback = o.cat("match &__recv { Value::Map(_) => {}, _ => return Err(no_member_fault(&__recv, \"update\", ",
                        member_span, ")), }; ");
  if (std::optional<std::string> guard = optional_mutator_fault(root, scope, member_span)) o.append(fallback, *guard);
  else o.append(fallback, emit_map_update(o, o.place(slots[0]), o.place(slots[1]), o.place(slots[2]), member_span,
                                          call_span));
  return o.cat(member_dispatch("\"update\"", member_span), "__field) => call_value(__field, vec![", slots[0], ", ",
               slots[1], ", ", slots[2], "], cx.clone(), ", call_span, ").await?, None => { ", fallback, " }, }");
}

namespace {

// Everything but the callback methods and a lone named `okOrElse` callback:
// every argument positional, a member value called with them, else the
// builtin after its method check.
Rope plain_body(Emitter& em, const Expr& e, std::string_view name, std::span<const CallArg> args,
                std::optional<std::string_view> root, Scope& scope, bool in_loop) {
  Arena& o = em.out();
  const std::string quoted = quote(name), cs = span_text(e.span);
  const std::string check = "check_member_method(&__recv, " + quoted + ", " + cs + ")?; ";
  if (has_spread(args)) {
    Rope call = OptionalCalls::value_call(em, "__f", args, e.span, scope, in_loop);
    Rope fault = emit_nonvariadic_spread_fault(em, "__qrn_recv_spread", args, e.span, scope, in_loop);
    return o.cat(member_dispatch(quoted, cs), "__f) => ", call, ", None => { ", check, fault, " }, }");
  }
  Rope joined;
  for (const CallArg& a : args) {
    const auto* p = a.get_if<CallArg::Positional>();
    if (!p) refuse(kShape);
    o.append(joined, joined.empty() ? "" : ", ");
    o.append(joined, em.expr(p->value, scope, in_loop));
  }
  const SharedText args_text = o.share(joined);
  Rope fallback = o.text(check);
  if (name == "okOrElse" && args.size() == 1) {
    o.append(fallback, o.cat("let __f = ", args_text,
                             "; match __recv { Value::Some(__v) => Value::Ok(__v.clone()), _ => "
                             "Value::Err(Rc::new(call_value(__f, Vec::new(), cx.clone(), ",
                             cs, ").await?)), }"));
  } else if (name == "okOrElse") {
    o.append(fallback, o.cat("let _: Vec<Value> = vec![", args_text, "]; return Err(fault(codes::GUARD_ARITY, ",
                             quote(*okorelse_bind_fault(args.size(), {})), ", ", cs, "))"));
  } else if (is_resource_name(name)) {
    o.append(fallback, o.cat("call_resource_method(&*cx.host(), __recv, ", quoted, ", vec![", args_text, "], ", cs, ", ",
                             cs, ")?"));
  } else if (root && is_collection_mutator_name(name) && !is_mutable_bind(scope.lookup(*root)->kind)) {
    o.append(fallback, o.cat("return Err(fault(codes::GUARD_IMMUTABLE, ", immutable_root_message(*root), ", ", cs,
                             "))"));
  } else {
    o.append(fallback, o.cat("call_method(__recv, ", quoted, ", vec![", args_text, "], ", cs, ", ", cs, ")?"));
  }
  return o.cat(member_dispatch(quoted, cs), "__f) => call_value(__f, vec![", args_text, "], cx.clone(), ", cs,
               ").await?, None => { ", fallback, " }, }");
}

}  // namespace

Rope emit_optional_call(Emitter& em, const Expr& e, const ExprKind::Call& c, Scope& scope, bool in_loop) {
  const auto& access = c.callee->kind.get<ExprKind::OptionalAccess>();
  const std::string_view name = em.text(access.field.span);
  std::optional<std::string_view> root;
  if (is_collection_mutator_name(name)) {
    root = mutation_root(*access.object, em);
    if (root && !scope.lookup(*root)) refuse("optional mutator on a non-local-rooted receiver");
  }
  // The wrapper's block, its `match`, an arm's block and `wrap_optional`.
  Emitter::Nest block(em, e.span), match(em, e.span), arm(em, e.span), wrap(em, e.span);
  Arena& o = em.out();
  Rope object = em.expr(*access.object, scope, in_loop);
  const std::string cs = span_text(e.span);
  std::span<const CallArg> args = c.args;
  Rope body;
  if (is_callback_name(name)) {
    if (has_spread(args)) {
      if (name == "update" || name == "sortBy" || name == "retain")
        body = emit_receiver_mutator_spread_dispatch(em, name, root, args, e.span, cs, scope, in_loop);
      else
        body = emit_receiver_hof_spread_dispatch(em, o.text("__recv"), name, args, e.span, cs, scope, in_loop);
    } else if (name == "reduce") {
      body = emit_optional_reduce_dispatch(em, args, std::nullopt, scope, in_loop, cs, cs);
    } else if (name == "update") {
      body = emit_optional_update_dispatch(em, args, std::nullopt, root, scope, in_loop, cs, cs);
    } else {
      body = emit_optional_one_callback_dispatch(em, name, args, std::nullopt, root, scope, in_loop, cs, cs);
    }
  } else if (name == "okOrElse" && has_spread(args)) {
    body = emit_receiver_hof_spread_dispatch(em, o.text("__recv"), name, args, e.span, cs, scope, in_loop);
  } else if (const auto* n = args.size() == 1 ? args[0].get_if<CallArg::Named>() : nullptr;
             name == "okOrElse" && n && em.text(n->name.span) == "f") {
    body = emit_optional_one_callback_dispatch(em, name, args, std::nullopt, root, scope, in_loop, cs, cs);
  } else {
    body = plain_body(em, e, name, args, root, scope, in_loop);
  }
  const SharedText shared = o.share(body);
  return o.cat("{ let __obj = ", object,
               "; match __obj { Value::None => Value::None, Value::Null => Value::Null, Value::Some(__inner) => { "
               "let __recv = (*__inner).clone(); wrap_optional(",
               shared, ") }, __other => { let __recv = __other; ", shared, " }, } }");
}

}  // namespace quarn::emit
