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
#include "quarn_emit/type_ctx.h"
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
  // The call's head and the local `callee` written as one text, so that the
  // call lies in one run with the text before it.
  // A method call with named arguments on the bound `__recv`: the `impl`
  // method found for its identity, else a function field, else the fault
  // a direct call of a builtin method with named arguments gives.
  static Rope named_method_body(Emitter& em, const Expr& e, std::string_view name, std::span<const CallArg> args,
                                Scope& scope, bool in_loop) {
    Arena& o = em.out();
    const std::string quoted = quote_name(name);
    const SpanText cs(e.span);
    Emitter::ArgTexts texts;
    Emitter::ArgTexts* shared_args = positional_after_named(args) ? nullptr : &texts;
    Rope method = em.value_call(o.text("__m"), args, e.span, scope, in_loop, "__recv", shared_args);
    texts.replay = true;
    Rope field = em.value_call(o.text("__field"), args, e.span, scope, in_loop, {}, shared_args);
    return o.cat("match __recv.method_dispatch_id().and_then(|__id| __method_lookup(&cx, __id, ", quoted,
                 ")) { Some(__m) => ", method, ", None => match member_value(&__recv, ", quoted, ", ", cs,
                 ")? { Some(__field) => ", field, ", None => { check_member_method(&__recv, ", quoted, ", ", cs,
                 ")?; return Err(fault(codes::GUARD_ARITY, ",
                 quote("named/spread arguments are only supported for user receiver methods (§5)"), ", ", cs,
                 ")) }, }, }");
  }

  // The call of the field `name` of the bound `__recv`.
  static Rope field_call(Emitter& em, std::string_view name, std::span<const CallArg> args, diag::Span span,
                         diag::Span member_span, Scope& scope, bool in_loop) {
    Arena& o = em.out();
    return em.value_call(
        o.cat("member_value_required(&__recv, ", quote_name(name), ", ", SpanText(member_span), ")?"), args, span,
        scope, in_loop);
  }

  static Rope value_call(Emitter& em, std::string_view callee, std::span<const CallArg> args, diag::Span span,
                         Scope& scope, bool in_loop) {
    const std::optional<std::string_view> head = Emitter::value_call_head(args);
    if (!head) return em.value_call(em.out().text(callee), args, span, scope, in_loop);
    return em.value_call_rest(em.out().cat(*head, callee), args, span, scope, in_loop, {}, nullptr);
  }

  // `update`, `sortBy` or `retain` with a spread on the bound `__recv`: a
  // member value is called with it, else the kind check, the `let mut` gate
  // and the spread fault.
  static Rope mutator_spread(Emitter& em, std::string_view name, std::optional<std::string_view> root,
                             std::span<const CallArg> args, diag::Span span, std::string_view ms, Scope& scope,
                             bool in_loop) {
    Arena& o = em.out();
    const std::string quoted = quote_name(name);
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
                             "; match __recv { Value::Some(ref __v) => Value::Ok(__v.clone()), _ => "
                             "Value::Err(Rc::new(call_value(__f, Vec::new(), cx.clone(), ",
                             cs, ").await?)), }"));
  return o.cat(member_dispatch("\"okOrElse\"", ms), "__field) => ", call, ", None => { ", fallback, " }, }");
}

}  // namespace

Rope emit_optional_one_callback_dispatch(Emitter& em, std::string_view name, std::span<const CallArg> args,
                                         std::optional<std::string_view> piped,
                                         std::optional<std::string_view> root, Scope& scope, bool in_loop,
                                         std::string_view member_span, std::string_view call_span) {
  if (name == "okOrElse") return ok_or_else_dispatch(em, args, piped, scope, in_loop, member_span, call_span);
  Arena& o = em.out();
  const std::string_view ms = member_span, cs = call_span;
  const std::string quoted = quote_name(name);
  // Written in output order: the dispatch, the member value's call with the
  // callback emitted in its place (shared for the builtin's loop), then the
  // builtin's arm.
  Rope out = o.cat("match member_value(&__recv, ", quoted, ", ", ms, ")? { Some(__field) => ");
  const Expr* callback = nullptr;
  bool named = false;
  if (!piped) {
    if (args.size() != 1) refuse(kShape);
    if (const auto* p = args[0].get_if<CallArg::Positional>()) {
      callback = &p->value;
    } else if (const auto* n = args[0].get_if<CallArg::Named>(); n && em.text(n->name.span) == "f") {
      callback = &n->value;
      named = true;
    } else {
      refuse(kShape);
    }
  } else if (args.empty() || is_piped_callback(args, em)) {
    named = !args.empty();
  } else {
    const auto* n = args.size() == 1 ? args[0].get_if<CallArg::Named>() : nullptr;
    if (n && em.text(n->name.span) == "f" && syntax::contains_placeholder(n->value)) refuse(kPlaceholder);
    refuse(kShape);
  }
  o.put(out, named ? std::string_view("call_value_named(__field, vec![], vec![(\"f\".to_string(), ")
                   : std::string_view("call_value(__field, vec!["));
  const SharedText fs = o.share(callback ? em.expr(*callback, scope, in_loop) : o.text(*piped));
  o.put(out, fs, named ? std::string_view(")], cx.clone(), ") : std::string_view("], cx.clone(), "), cs,
        ").await?, None => { ");
  if (name == "sortBy" || name == "retain") {
    o.put(out, "match &__recv { Value::Array(_) => {}, _ => return Err(no_member_fault(&__recv, ", quoted, ", ", ms,
          ")), }; ");
    if (std::optional<std::string> guard = optional_mutator_fault(root, scope, ms)) o.put(out, *guard);
    else if (name == "sortBy") put_sort_by_in_place(o, out, fs, ms, cs);
    else put_retain(o, out, fs, ms, cs);
  } else if (name == "mapValues") {
    put_map_values_callback(o, out, fs, ms, cs);
  } else if (name == "map") {
    put_map_callback(o, out, fs, cs);
  } else if (name == "filter") {
    put_filter_callback(o, out, fs, cs);
  } else if (name == "sortedBy") {
    put_sorted_by(o, out, fs, cs);
  } else if (name == "flatMap") {
    put_flat_map_callback(o, out, fs, cs);
  } else {
    internal_error("no optional callback form for `" + std::string(name) + "`");
  }
  o.put(out, " }, }");
  return out;
}

Rope emit_optional_reduce_dispatch(Emitter& em, std::span<const CallArg> args, std::optional<std::string_view> piped,
                                   Scope& scope, bool in_loop, std::string_view member_span,
                                   std::string_view call_span) {
  Arena& o = em.out();
  if (piped && needs_slot_binding(args))
    return emit_bound_reduce_dispatch(em, args, *piped, scope, in_loop, member_span, call_span);
  for (const CallArg& a : args)
    if (!a.is<CallArg::Positional>()) refuse(kShape);
  if (args.size() != (piped ? 1u : 2u)) refuse(kShape);
  // Written in output order, each argument shared for the builtin's loop.
  Rope out = o.cat("match member_value(&__recv, \"reduce\", ", member_span,
                   ")? { Some(__field) => call_value(__field, vec![");
  const SharedText init = o.share(piped ? o.text(*piped) : em.expr(args[0].get<CallArg::Positional>().value, scope,
                                                                   in_loop));
  o.put(out, init, ", ");
  const SharedText fs = o.share(em.expr(args.back().get<CallArg::Positional>().value, scope, in_loop));
  o.put(out, fs, "], cx.clone(), ", call_span, ").await?, None => { ");
  put_reduce(o, out, "__recv", init, fs, call_span);
  o.put(out, " }, }");
  return out;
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
  // Written in output order, each argument shared for the builtin's update.
  Rope out = o.cat("match member_value(&__recv, \"update\", ", member_span,
                   ")? { Some(__field) => call_value(__field, vec![");
  SharedText slots[3];
  size_t k = 0;
  if (piped) {
    slots[k++] = o.share(o.text(*piped));
    o.put(out, slots[0]);
  }
  for (const CallArg& a : args) {
    if (k) o.put(out, ", ");
    slots[k] = o.share(em.expr(a.get<CallArg::Positional>().value, scope, in_loop));
    o.put(out, slots[k++]);
  }
  o.put(out, "], cx.clone(), ", call_span,
        ").await?, None => { match &__recv { Value::Map(_) => {}, _ => return Err(no_member_fault(&__recv, "
        "\"update\", ",
        member_span, ")), }; ");
  if (std::optional<std::string> guard = optional_mutator_fault(root, scope, member_span)) o.put(out, *guard);
  else put_map_update(o, out, slots[0], slots[1], slots[2], member_span, call_span);
  o.put(out, " }, }");
  return out;
}

namespace {

// Everything but the callback methods and a lone named `okOrElse` callback:
// every argument positional, a member value called with them, else the
// builtin after its method check. Written in output order: the dispatch up
// to the arguments, which both arms hold (written once, then copied or
// shared), then the fallback.
Rope plain_body(Emitter& em, const Expr& e, std::string_view name, std::span<const CallArg> args,
                std::optional<std::string_view> root, Scope& scope, bool in_loop) {
  Arena& o = em.out();
  const std::string quoted = quote_name(name);
  const SpanText cs(e.span);
  if (has_spread(args)) {
    const std::string check = "check_member_method(&__recv, " + quoted + ", " + std::string(cs.view()) + ")?; ";
    Rope call = OptionalCalls::value_call(em, "__f", args, e.span, scope, in_loop);
    Rope fault = emit_nonvariadic_spread_fault(em, "__qrn_recv_spread", args, e.span, scope, in_loop);
    return o.cat(member_dispatch(quoted, cs), "__f) => ", call, ", None => { ", check, fault, " }, }");
  }
  // Named arguments bind by the parameters of the `impl` method (its
  // receiver first) or of the field's function, as for a direct call.
  bool named = false;
  for (const CallArg& a : args) named = named || a.is<CallArg::Named>();
  if (named && em.view().has_method_name(name)) return OptionalCalls::named_method_body(em, e, name, args, scope, in_loop);
  Rope joined;
  for (const CallArg& a : args) {
    const auto* p = a.get_if<CallArg::Positional>();
    if (!p) refuse(kShape);
    if (!joined.empty()) o.put(joined, ", ");
    o.put(joined, em.expr(p->value, scope, in_loop));
  }
  // A method of the unwrapped value's `impl` comes first, as it does for
  // a direct call; its receiver is the first argument.
  if (em.view().has_method_name(name)) {
    const bool none = joined.empty();
    const SharedText held = o.share(joined);
    Rope out = o.cat("match __recv.method_dispatch_id().and_then(|__id| __method_lookup(&cx, __id, ", quoted,
                     ")) { Some(__m) => call_value(__m, vec![__recv.clone()", none ? "" : ", ", o.place(held),
                     "], cx.clone(), ", cs, ").await?, None => match member_value(&__recv, ", quoted, ", ", cs,
                     ")? { Some(__f) => call_value(__f, vec![", o.place(held), "], cx.clone(), ", cs,
                     ").await?, None => { check_member_method(&__recv, ", quoted, ", ", cs, ")?; call_method(__recv, ",
                     quoted, ", vec![", o.place(held), "], ", cs, ", ", cs, ")? }, }, }");
    return out;
  }
  Rope out = o.cat("match member_value(&__recv, ", quoted, ", ", cs, ")? { Some(__f) => call_value(__f, vec![");
  // A short run of arguments is copied where the fallback holds it again,
  // so that each arm's text stays one run; a longer text is shared.
  constexpr size_t kCopiedArgs = 128;
  Rope rest = joined;
  std::string_view copied;  // read before `joined` is placed, which may lengthen its chunk
  bool copy = joined.empty();
  if (!copy) {
    const Arena::Piece piece = o.next_piece(rest);
    copy = rest.empty() && piece.shared == UINT32_MAX && piece.bytes.size() <= kCopiedArgs;
    copied = piece.bytes;
  }
  const SharedText shared = copy ? SharedText{} : o.share(joined);
  auto put_args = [&](Rope& r) {
    if (copy) o.put(r, copied);
    else o.put(r, shared);
  };
  o.put(out, copy ? joined : o.place(shared), "], cx.clone(), ", cs,
        ").await?, None => { check_member_method(&__recv, ", quoted, ", ", cs, ")?; ");
  if (name == "okOrElse" && args.size() == 1) {
    o.put(out, "let __f = ");
    put_args(out);
    o.put(out,
          "; match __recv { Value::Some(ref __v) => Value::Ok(__v.clone()), _ => "
          "Value::Err(Rc::new(call_value(__f, Vec::new(), cx.clone(), ",
          cs, ").await?)), }");
  } else if (name == "okOrElse") {
    o.put(out, "let _: Vec<Value> = vec![");
    put_args(out);
    o.put(out, "]; return Err(fault(codes::GUARD_ARITY, ",
          quote(*okorelse_bind_fault(args.size(), {})), ", ", cs, "))");
  } else if (is_resource_name(name)) {
    o.put(out, "call_resource_method(&*cx.host(), __recv, ", quoted, ", vec![");
    put_args(out);
    o.put(out, "], ", cs, ", ", cs, ")?");
  } else if (root && is_collection_mutator_name(name) && !is_mutable_bind(scope.lookup(*root)->kind)) {
    o.put(out, "return Err(fault(codes::GUARD_IMMUTABLE, ", immutable_root_message(*root), ", ", cs, "))");
  } else {
    o.put(out, "call_method(__recv, ", quoted, ", vec![");
    put_args(out);
    o.put(out, "], ", cs, ", ", cs, ")?");
  }
  o.put(out, " }, }");
  return out;
}

}  // namespace

Rope emit_optional_call(Emitter& em, const Expr& e, const ExprKind::Call& c, Scope& scope, bool in_loop) {
  const auto& access = c.callee->kind.get<ExprKind::OptionalAccess>();
  const std::string_view name = em.text(access.field.span);
  // A record's field named like a builtin method: the field is called.
  const bool field = receiver_family(name) && !em.view().has_method_name(name) &&
                     (em.typed_as_optional_record(*access.object) || em.typed_as_record(*access.object));
  std::optional<std::string_view> root;
  if (!field && is_collection_mutator_name(name)) {
    root = mutation_root(*access.object, em);
    if (root && !scope.lookup(*root)) refuse("optional mutator on a non-local-rooted receiver");
  }
  // The wrapper's block, its `match`, an arm's block and `wrap_optional`.
  Emitter::Nest block(em, e.span), match(em, e.span), arm(em, e.span), wrap(em, e.span);
  Arena& o = em.out();
  // Written in output order up to the body, which both arms hold.
  Rope out = o.text("{ let __obj = ");
  o.put(out, em.expr(*access.object, scope, in_loop),
        "; match __obj { Value::None => Value::None, Value::Null => Value::Null, Value::Some(ref __inner) => { "
        "let __recv = (**__inner).clone(); wrap_optional(");
  const SpanText cs(e.span);
  std::span<const CallArg> args = c.args;
  Rope body;
  if (field) {
    body = OptionalCalls::field_call(em, name, args, e.span, c.callee->span, scope, in_loop);
  } else if (is_callback_name(name)) {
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
  o.put(out, shared, ") }, __other => { let __recv = __other; ", shared, " }, } }");
  return out;
}

}  // namespace quarn::emit
