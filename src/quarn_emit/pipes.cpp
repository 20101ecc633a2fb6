// Pipes: `lhs |> stage`. The left side is emitted and evaluated first, into
// `__piped` when the stage takes it as its first argument, or into `_q_5f`
// (the placeholder `_`) when the stage's arguments place it themselves. A
// stage that calls a receiver method keeps the method-call forms' run-time
// choice: a member value of the method's name wins over the builtin.
#include "quarn_emit/pipes.h"

#include <algorithm>
#include <array>

#include "quarn_emit/namespace_calls.h"
#include "quarn_emit/optional_calls.h"
#include "quarn_emit/receivers.h"
#include "quarn_emit/rust_text.h"
#include "quarn_hir/emission.h"

namespace quarn::emit {

using syntax::CallArg;
using syntax::Expr;
using syntax::ExprKind;
using syntax::PipeRhs;

namespace {

// bind_pipe_static_args and typed_json_stage write their `let` from this constant, while
// call_stage spells the same name inside its block opening. The two spellings have to stay equal,
// since every form pushes the same `_` into the scope.
constexpr std::string_view kPlaceholderName = "_q_5f";

// The builtin receiver methods a `recv.m(..)` stage calls with the piped
// value as the first argument.
constexpr std::array<std::string_view, 61> kReceiverMethods = {
    "at",        "get",        "add",        "pop",         "join",        "trim",         "find",     "host",
    "path",      "okOr",       "read",       "push",        "kind",        "keys",         "sort",     "getOr",
    "slice",     "split",      "query",      "write",       "close",       "asInt",        "union",    "clear",
    "atMost",    "sorted",     "scheme",     "insert",      "remove",      "isNull",       "asBool",   "length",
    "values",    "atLeast",    "indexOf",    "scalars",     "trimEnd",     "replace",      "isMatch",  "findAll",
    "asArray",   "isEmpty",    "toArray",    "reverse",     "endsWith",    "contains",     "fragment", "toString",
    "okOrElse",  "asString",   "removeAt",   "trimStart",   "startsWith",  "byteLength",   "replaceAll",
    "numberText", "difference", "codePointAt", "lastIndexOf", "containsKey", "intersection"};

// `okOrElse` stands here and in kReceiverMethods, so the order of the two tests decides its route.
// receiver_method_stage asks the receiver list first and sends it to method_dispatch;
// optional_stage asks this list first and sends it to callback_dispatch.
constexpr std::array<std::string_view, 10> kHigherOrder = {"map",     "filter", "reduce",   "update",   "sortBy",
                                                           "retain",  "flatMap", "sortedBy", "okOrElse", "mapValues"};

// True for `_` alone. An argument such as `_ + 1` fails this test and is found by
// contains_placeholder instead, which looks inside the expression.
bool is_bare_placeholder(const Expr& e) { return e.kind.is<ExprKind::Placeholder>(); }

// These names leave the ordinary builtin path in method_dispatch: their call also takes the host
// from `cx`.
bool is_resource_method(std::string_view name) { return name == "read" || name == "write" || name == "close"; }

// The last line relies on an argument being positional, spread or named and nothing else; a fourth
// kind would need its own test before the `get`.
const Expr& arg_value(const CallArg& a) {
  if (const auto* p = a.get_if<CallArg::Positional>()) return p->value;
  if (const auto* s = a.get_if<CallArg::Spread>()) return s->value;
  return a.get<CallArg::Named>().value;
}

// Whether some positional argument is exactly `_`: the stage then places the
// piped value itself.
bool places_piped_value(std::span<const CallArg> args) {
  // Named and spread arguments do not count, nor does a `_` nested in a larger expression, which
  // emit_pipe_arg_expr refuses later.
  for (const CallArg& a : args)
    if (const auto* p = a.get_if<CallArg::Positional>(); p && is_bare_placeholder(p->value)) return true;
  return false;
}

// The index of the first spread argument; the callers have seen one.
size_t first_spread(std::span<const CallArg> args) {
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i].is<CallArg::Spread>()) return i;
  internal_error("caller checked spread is present");
}

// The arguments of a spread stage before the first spread, with the piped
// value ahead of them unless a bare `_` places it.
Rope pipe_spread_prefix(Emitter& em, std::span<const CallArg> args, size_t spread_at, Scope& scope, bool in_loop) {
  // `spread_at` must be the index of the first spread and named arguments must already be refused,
  // because the loop reads each earlier argument as positional without a test.
  Arena& o = em.out();
  // The test covers the arguments after the spread too. So `(1, ...xs)` gives `__piped, 1`, `(1,
  // _, ...xs)` gives `1, __piped`, and `(...xs, _)` gives an empty prefix, with the piped value
  // pushed later by pipe_spread_region.
  Rope prefix = places_piped_value(args) ? Rope() : o.text("__piped");
  for (size_t i = 0; i < spread_at; ++i) {
    // The separator depends on the text so far, not on `i`: with `__piped` ahead even argument 0
    // needs a comma, and without it argument 0 must not have one.
    o.append(prefix, prefix.empty() ? "" : ", ");
    o.append(prefix, emit_pipe_arg_expr(em, args[i].get<CallArg::Positional>().value, scope, in_loop));
  }
  return prefix;
}

// The arguments from the first spread on, as statements filling
// `accumulator`: a spread's expression may not use `_`.
Rope pipe_spread_region(Emitter& em, std::span<const CallArg> args, size_t spread_at, std::string_view accumulator,
                        Scope& scope, bool in_loop) {
  Arena& o = em.out();
  Rope out;
  // Positional arguments after the first spread go through the accumulator as well, one push each,
  // so the values keep their source order: `(...xs, 1, ...ys)` becomes extend, push, extend.
  for (size_t i = spread_at; i < args.size(); ++i) {
    if (const auto* p = args[i].get_if<CallArg::Positional>()) {
      o.append(out,
               o.cat("grow_push(&mut ", accumulator, ", ", emit_pipe_arg_expr(em, p->value, scope, in_loop), ")?; "));
      continue;
    }
    const Expr& x = args[i].get<CallArg::Spread>().value;
    if (hir::emission::contains_placeholder(x)) refuse("pipe placeholder");
    o.append(out, o.cat("call_spread_extend(&mut ", accumulator, ", ", em.expr(x, scope, in_loop), ", ",
                        span_text(x.span), ")?; "));
  }
  return out;
}

// Runs before the prefix and region are built, as those read arguments as positional or spread and
// have no branch for a named one.
void refuse_named_spread_args(std::span<const CallArg> args) {
  for (const CallArg& a : args)
    if (a.is<CallArg::Named>()) refuse("receiver call spread argument");
}

}  // namespace

// call_stage uses this to choose the receiver form. A member callee whose name is in neither list
// is instead emitted as a plain value and called.
bool is_pipe_receiver_method_name(std::string_view name) {
  return std::find(kReceiverMethods.begin(), kReceiverMethods.end(), name) != kReceiverMethods.end();
}

bool is_pipe_higher_order_name(std::string_view name) {
  return std::find(kHigherOrder.begin(), kHigherOrder.end(), name) != kHigherOrder.end();
}

// ---- Arguments.

Rope emit_pipe_arg_expr(Emitter& em, const Expr& e, Scope& scope, bool in_loop) {
  // The spread forms bind the left side to `__piped` and never bind `_`, so only a bare `_` can be
  // translated, by naming `__piped` directly; a nested one has no variable to read and is refused.
  if (is_bare_placeholder(e)) return em.out().text("__piped");
  if (hir::emission::contains_placeholder(e)) refuse("pipe placeholder");
  return em.expr(e, scope, in_loop);
}

// Matches arguments to `params` and returns three views of them: `slots` in parameter order for
// the builtin, `positional` and `named` as written for a member value, and `prelude`, the `let`
// statements that must run before any of those texts is used. `piped` must not be empty, because
// an empty slot means unfilled.
PipeStaticArgs bind_pipe_static_args(Emitter& em, std::span<const CallArg> args,
                                     std::span<const std::string_view> params, std::string_view piped, Scope& scope,
                                     bool in_loop) {
  Arena& o = em.out();
  bool uses_placeholder = false;
  // This has to be known before any slot is filled: a placeholder anywhere, even nested or in the
  // last argument, keeps the piped value out of slot 0. Spreads are skipped here because the loop
  // below refuses them.
  for (const CallArg& a : args)
    if (!a.is<CallArg::Spread>()) uses_placeholder |= hir::emission::contains_placeholder(arg_value(a));
  PipeStaticArgs out;
  out.slots.assign(params.size(), std::string());
  size_t next = 0;
  if (!uses_placeholder) {
    if (params.empty()) refuse("call argument shape");
    out.slots[0] = piped;
    // The piped value is recorded in both views, so a member value receives it as its first
    // argument just as the builtin does.
    out.positional.emplace_back(piped);
    next = 1;
  }
  bool cloned = false;
  // One argument's text: the piped name for a bare `_`, else a temporary
  // the prelude binds (after binding `_` for the first argument using it).
  auto render = [&](size_t i, const Expr& x) -> std::string {
    // A bare `_` makes no temporary. With params `initial, f`, the stage arguments `(0, _)` give
    // slot 0 the text `__a0` and slot 1 the piped name.
    if (is_bare_placeholder(x)) return std::string(piped);
    // Numbered by the argument's place in the source, not by its slot, and bound in that order.
    // Arguments written as `f` = g, then `initial` = `_`, fill slot 1 with `__a0` and slot 0 with
    // the piped name, so named arguments still evaluate as written.
    const std::string temp = "__a" + std::to_string(i);
    Rope value;
    if (hir::emission::contains_placeholder(x)) {
      // Binds a clone, so that the piped name itself can still be used in a slot. One binding
      // serves all later arguments, hence the flag.
      if (!cloned) o.append(out.prelude, o.cat("let ", kPlaceholderName, " = ", piped, ".clone(); "));
      cloned = true;
      // The scope knows `_` only while this argument is emitted, although the Rust variable stays
      // bound for the rest of the prelude.
      Scope::Level level(scope);
      scope.push("_", Bind::Plain);
      value = em.expr(x, scope, in_loop);
    } else {
      value = em.expr(x, scope, in_loop);
    }
    // Appended after the value has been emitted, so the `let` for `_` made above, if there is one,
    // comes before the temporary that reads it.
    o.append(out.prelude, o.cat("let ", temp, " = ", value, "; "));
    return temp;
  };
  bool named_seen = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (const auto* p = args[i].get_if<CallArg::Positional>()) {
      // The bounds test must come before the slot is read. With params `initial, f` and no
      // placeholder, the piped value holds slot 0, the first argument takes slot 1, and a second
      // one finds `next` equal to 2 and is refused.
      if (named_seen || next == params.size() || !out.slots[next].empty()) refuse("call argument shape");
      out.slots[next] = render(i, p->value);
      out.positional.push_back(out.slots[next]);
      ++next;
    } else if (const auto* n = args[i].get_if<CallArg::Named>()) {
      named_seen = true;
      const std::string_view name = em.text(n->name.span);
      const auto at = std::find(params.begin(), params.end(), name);
      // An unknown name, a name given twice and a name whose slot is already taken all end here.
      // Without a placeholder, that includes naming the first parameter, which the piped value
      // fills.
      if (at == params.end() || !out.slots[at - params.begin()].empty()) refuse("call argument shape");
      std::string& slot = out.slots[at - params.begin()];
      slot = render(i, n->value);
      out.named.emplace_back(std::string(name), slot);
    } else {
      refuse("call argument shape");
    }
  }
  // There are no defaults: a parameter left without an argument refuses the stage.
  for (const std::string& s : out.slots)
    if (s.empty()) refuse("call argument shape");
  return out;
}

// Expects `__field` to be bound by the surrounding match arm and the prelude to have run. Named
// arguments keep their names here, since a member value need not share the builtin's parameter
// order.
Rope render_bound_field_call(Arena& o, const PipeStaticArgs& bound, std::string_view call_span) {
  std::vector<std::string> pairs;
  for (const auto& [name, text] : bound.named) pairs.push_back("(" + quote(name) + ".to_string(), " + text + ")");
  if (pairs.empty())
    return o.cat("call_value(__field, vec![", comma_list(bound.positional), "], cx.clone(), ", call_span, ").await?");
  return o.cat("call_value_named(__field, vec![", comma_list(bound.positional), "], vec![", comma_list(pairs),
               "], cx.clone(), ", call_span, ").await?");
}

// The prelude is written into both arms after the member lookup. Only one arm runs, so each
// argument is evaluated once, and not at all if the lookup itself fails.
Rope emit_bound_reduce_dispatch(Emitter& em, std::span<const CallArg> args, std::string_view piped, Scope& scope,
                                bool in_loop, std::string_view member_span, std::string_view call_span) {
  static constexpr std::string_view params[] = {"initial", "f"};
  Arena& o = em.out();
  PipeStaticArgs b = bind_pipe_static_args(em, args, params, piped, scope, in_loop);
  const SharedText prelude = o.share(b.prelude);
  Rope out = o.cat("match member_value(&__recv, \"reduce\", ", member_span, ")? { Some(__field) => { ", prelude,
                   render_bound_field_call(o, b, call_span), " }, None => { ", prelude);
  // The builtin takes slots, so it sees `initial` then `f` however the arguments were ordered or
  // named.
  put_reduce(o, out, "__recv", b.slots[0], b.slots[1], call_span);
  o.put(out, " }, }");
  return out;
}

// `guard`, when present, is the ready text of the fault for an immutable root. It replaces only
// the builtin path: a member value named `update` is still called with its arguments, and the
// argument shapes are still checked.
Rope emit_bound_update_dispatch(Emitter& em, std::span<const CallArg> args, std::string_view piped,
                                const std::optional<std::string>& guard, Scope& scope, bool in_loop,
                                std::string_view member_span, std::string_view call_span) {
  static constexpr std::string_view params[] = {"k", "initial", "f"};
  Arena& o = em.out();
  PipeStaticArgs b = bind_pipe_static_args(em, args, params, piped, scope, in_loop);
  const SharedText prelude = o.share(b.prelude);
  // Placed before the prelude, so a receiver that is not a map faults before any argument runs.
  Rope fallback = o.cat("match &__recv { Value::Map(_) => {}, _ => return Err(no_member_fault(&__recv, \"update\", ",
                        member_span, ")), }; ");
  // With an immutable root the fallback evaluates no argument.
  if (guard) {
    o.append(fallback, *guard);
  } else {
    o.put(fallback, prelude);
    put_map_update(o, fallback, b.slots[0], b.slots[1], b.slots[2], member_span, call_span);
  }
  return o.cat("match member_value(&__recv, \"update\", ", member_span, ")? { Some(__field) => { ", prelude,
               render_bound_field_call(o, b, call_span), " }, None => { ", fallback, " }, }");
}

// ---- Spread arguments of optional-receiver stages.

Rope emit_call_value_with_pipe_spread_args(Emitter& em, std::span<const CallArg> args, diag::Span call_span,
                                           Scope& scope, bool in_loop) {
  // The arguments must include a spread, as first_spread treats its absence as an internal error.
  // The emitted call reads `__field` and `__piped` from the text around it.
  refuse_named_spread_args(args);
  const size_t k = first_spread(args);
  Arena& o = em.out();
  Emitter::Nest call(em, call_span), region_block(em, call_span);
  // Prefix and region are emitted in separate statements because C++ does not fix the evaluation
  // order of function arguments; inside the `cat` call the arguments could be emitted out of
  // source order.
  Rope prefix = pipe_spread_prefix(em, args, k, scope, in_loop);
  Rope region = pipe_spread_region(em, args, k, "__sp", scope, in_loop);
  return o.cat("call_value_spread(__field, vec![", prefix, "], { let mut __sp: Vec<Value> = Vec::new(); ", region,
               "Value::array(__sp) }, cx.clone(), ", span_text(call_span), ", ",
               span_text(args[k].get<CallArg::Spread>().value.span), ").await?");
}

Rope emit_nonvariadic_receiver_pipe_spread_fault(Emitter& em, std::span<const CallArg> args, diag::Span call_span,
                                                 Scope& scope, bool in_loop) {
  refuse_named_spread_args(args);
  const size_t k = first_spread(args);
  Emitter::Nest block(em, call_span), vec(em, call_span);
  // Built from the same prefix and region as the member-value call, differing only in the
  // accumulator's name, so both paths accept and refuse the same arguments.
  Rope prefix = pipe_spread_prefix(em, args, k, scope, in_loop);
  Rope tail = pipe_spread_region(em, args, k, "__qrn_recv_spread", scope, in_loop);
  return spread_fault_block(em.out(), prefix, tail, "__qrn_recv_spread", call_span);
}

// A member value of the name receives the spread call. Otherwise the method check is skipped for
// receivers matching the guard pattern, run for the rest, and the spread fault follows.
Rope emit_nonvariadic_receiver_pipe_hof_spread_dispatch(Emitter& em, std::string_view name,
                                                        std::span<const CallArg> args, diag::Span member_span,
                                                        diag::Span call_span, Scope& scope, bool in_loop) {
  std::optional<std::string_view> guard = receiver_hof_spread_guard(name);
  if (!guard) refuse("receiver HOF spread argument");
  Arena& o = em.out();
  Emitter::Nest block(em, call_span), match(em, call_span);
  // The arguments are emitted twice, once per arm, but at run time only the arm taken evaluates
  // them.
  Rope call = emit_call_value_with_pipe_spread_args(em, args, call_span, scope, in_loop);
  Rope fault = emit_nonvariadic_receiver_pipe_spread_fault(em, args, call_span, scope, in_loop);
  const std::string quoted = quote_name(name), ms = span_text(member_span);
  return o.cat("{ let __recv = __recv; match member_value(&__recv, ", quoted, ", ", ms, ")? { Some(__field) => ", call,
               ", None => { if !(", *guard, ") { check_member_method(&__recv, ", quoted, ", ", ms, ")?; } ", fault,
               " }, } }");
}

Rope emit_nonvariadic_receiver_pipe_mutator_spread_dispatch(Emitter& em, std::string_view name,
                                                            std::optional<std::string_view> root,
                                                            std::span<const CallArg> args, diag::Span member_span,
                                                            diag::Span call_span, Scope& scope, bool in_loop) {
  Arena& o = em.out();
  Emitter::Nest block(em, call_span), match(em, call_span);
  Rope call = emit_call_value_with_pipe_spread_args(em, args, call_span, scope, in_loop);
  Rope fault = emit_nonvariadic_receiver_pipe_spread_fault(em, args, call_span, scope, in_loop);
  const std::string quoted = quote_name(name), ms = span_text(member_span);
  // `update` works on maps, `sortBy` and `retain` on arrays. Any other name is refused, so a new
  // mutator needs its receiver kind added here.
  std::string_view kind;
  if (name == "update") kind = "Value::Map(_)";
  else if (name == "sortBy" || name == "retain") kind = "Value::Array(_)";
  else refuse("receiver mutator spread argument");
  Rope check = o.cat("match &__recv { ", kind, " => {}, _ => return Err(no_member_fault(&__recv, ", quoted, ", ", ms,
                     ")), };");
  std::optional<std::string> immutable = optional_mutator_fault(root, scope, ms);
  // The kind check leads in both cases. With an immutable root the fault text stands in place of
  // the spread fault, so the arguments in it are not evaluated.
  Rope body = immutable ? o.cat(check, " ", *immutable) : o.cat(check, " ", fault);
  return o.cat("{ let __recv = __recv; match member_value(&__recv, ", quoted, ", ", ms, ")? { Some(__field) => ", call,
               ", None => { ", body, " }, } }");
}

// ---- The stage forms.

struct PipeStage {
  // The members are references, so a stage must not outlive the pipe call that builds it.
  Emitter& em;
  const Expr& e;  // the pipe
  const ExprKind::Pipe& p;
  Scope& scope;
  bool in_loop;

  Arena& o() { return em.arena_; }
  // The left side, emitted first of all (before any check of the stage) and
  // written where the stage's text holds it: each form writes its text up
  // to there first.
  void left_into(Rope& out) { o().put(out, em.expr(*p.lhs, scope, in_loop)); }

  Rope emit();
  Rope call_stage(const Expr& stage, const ExprKind::Call& c);
  Rope typed_json_stage(const Expr& stage, const ExprKind::Call& c, bool parse_as);
  Rope receiver_method_stage(const Expr& stage, const ExprKind::Call& c, const ExprKind::Member& m,
                             std::string_view name);
  Rope optional_stage(const Expr& stage, const ExprKind::Call& c, const ExprKind::OptionalAccess& m);
  // The call of `name` on `__recv` with the piped value first: a member value
  // of the name wins, else the builtin after its method check. `ms` is the
  // member span text, `ss` the stage's. Written at the end of `out`.
  void method_dispatch(Rope& out, const ExprKind::Call& c, std::string_view name,
                       std::optional<std::string_view> root, bool ok_or_else, std::string_view ms,
                       std::string_view ss);
  // A callback method's dispatch on `__recv`, the piped value handed to it.
  Rope callback_dispatch(const ExprKind::Call& c, std::string_view name, std::optional<std::string_view> root,
                         std::string_view ms, std::string_view ss);
  // `out` arrives holding the block's opening and the left side, which receiver_method_stage
  // writes before it chooses between the two forms.
  Rope higher_order_stage(Rope& out, const Expr& stage, const ExprKind::Call& c, const ExprKind::Member& m,
                          std::string_view name);
};

// Chooses by the right side: a field read, a call, or any other expression, which is called as a
// function with the piped value as its only argument.
Rope PipeStage::emit() {
  // The block (or the borrow of a field read) around the left side: a long
  // chain nests one level per stage.
  Emitter::Nest block(em, e.span);
  if (const auto* field = p.rhs.get_if<PipeRhs::Field>()) {
    Emitter::Nest borrow(em, e.span);
    Rope out = o().text("member_value_required(&(");
    left_into(out);
    const std::string_view name = em.text(field->value.span);
    // Checked after the left side is emitted, so a refusal inside the left side is reported before
    // this one.
    if (is_bound_method_value(name)) refuse("pipe field method");
    o().put(out, "), ", QuotedText{name}, ", ", SpanText(e.span), ")?");
    return out;
  }
  const Expr& stage = *p.rhs.get<PipeRhs::Expr>().value;
  if (const auto* c = stage.kind.get_if<ExprKind::Call>()) return call_stage(stage, *c);
  // `x |> f` becomes `{ let __piped = x; call_value(f, vec![__piped], ..).await? }`, so `x` is
  // evaluated before `f`.
  Rope out = o().text("{ let __piped = ");
  left_into(out);
  // Opened after the left side is emitted, because the left side is not nested inside this call.
  Emitter::Nest call(em, e.span);
  o().put(out, "; call_value(");
  em.put_expr(out, stage, scope, in_loop);
  o().put(out, ", vec![__piped], cx.clone(), ", SpanText(e.span), ").await? }");
  return out;
}

// The order of the tests matters: typed JSON first, then receiver methods by name, then optional
// access, and a plain value call for what is left. The first three return before the checks on the
// callee below them.
Rope PipeStage::call_stage(const Expr& stage, const ExprKind::Call& c) {
  const Expr& callee = *c.callee;
  const auto* member = callee.kind.get_if<ExprKind::Member>();
  const std::string_view name = member ? em.text(member->field.span) : std::string_view();
  // A local variable called `JSON` switches this form off, and the stage is then treated like any
  // other member call.
  if (member && member->object->kind.is<ExprKind::Ident>() && (name == "decode" || name == "parseAs") &&
      em.text(member->object->span) == "JSON" && !scope.lookup("JSON"))
    return typed_json_stage(stage, c, name == "parseAs");
  if (member && (is_pipe_receiver_method_name(name) || is_pipe_higher_order_name(name)))
    return receiver_method_stage(stage, c, *member, name);
  if (const auto* optional = callee.kind.get_if<ExprKind::OptionalAccess>()) return optional_stage(stage, c, *optional);
  // A placeholder in the arguments renames the block's variable, and with it the way the value is
  // passed: read through `_`, or handed to value_call as a leading argument.
  const bool placeholder = hir::emission::call_args_contain_placeholder(c.args);
  Rope out = o().text(placeholder ? "{ let _q_5f = " : "{ let __piped = ");
  left_into(out);
  if (member && is_bound_method_value(name)) refuse("pipe method-call stage");
  if (hir::emission::contains_placeholder(callee)) refuse("pipe placeholder callee");
  if (placeholder) {
    // The piped value is `_`, read wherever the arguments place it.
    Scope::Level level(scope);
    // Pushed only after the left side is emitted, so a `_` on the left keeps the meaning it has
    // outside this stage.
    scope.push("_", Bind::Plain);
    Emitter::Nest call(em, stage.span);
    Rope f = em.expr(callee, scope, in_loop);
    o().put(out, "; ", em.value_call(f, c.args, stage.span, scope, in_loop), " }");
    return out;
  }
  Emitter::Nest call(em, stage.span);
  Rope f = em.expr(callee, scope, in_loop);
  // The extra argument makes value_call supply the piped value, which the written arguments do not
  // mention in this branch.
  o().put(out, "; ", em.value_call(f, c.args, stage.span, scope, in_loop, "__piped"), " }");
  return out;
}

// Without a placeholder the left side is written straight in as the operand to decode, and no
// `__piped` exists. With one, the operand is a block: `s |> JSON.decode(f(_))` decodes the value
// of `{ let _q_5f = s; f(_) }`, with `_` emitted under its Rust name.
Rope PipeStage::typed_json_stage(const Expr& stage, const ExprKind::Call& c, bool parse_as) {
  const bool placeholder = !c.args.empty() && hir::emission::call_args_contain_placeholder(c.args);
  Rope out = o().text(Emitter::typed_json_head(parse_as));
  if (placeholder) o().put(out, "{ let ", kPlaceholderName, " = ");
  left_into(out);
  // The schema is worked out after the left side is emitted, keeping refusals in source order.
  const Emitter::DecodeSchema schema = em.typed_json_schema(stage, c, parse_as);
  Emitter::Nest call(em, stage.span);
  em.typed_json_depth_check(schema, stage.span);
  if (placeholder) {
    if (c.args.size() != 1 || !c.args[0].is<CallArg::Positional>())
      refuse("typed JSON pipe placeholder shape", stage.span);
    Scope::Level level(scope);
    scope.push("_", Bind::Plain);
    Emitter::Nest block(em, stage.span);
    o().put(out, "; ");
    em.put_expr(out, c.args[0].get<CallArg::Positional>().value, scope, in_loop);
    o().put(out, " }");
  } else if (!c.args.empty()) {
    // An explicit argument would be decoded in place of the piped value,
    // leaving the left side unevaluated: refused as any other count.
    Emitter::typed_json_arity_fault(stage.span, parse_as);
  }
  em.typed_json_tail(out, schema, stage.span);
  return out;
}

// Relies on the caller having bound `__piped` and `__recv`, and having refused any `root` that the
// scope does not know, since the lookup below is dereferenced without a test.
void PipeStage::method_dispatch(Rope& out, const ExprKind::Call& c, std::string_view name,
                                std::optional<std::string_view> root, bool ok_or_else, std::string_view ms,
                                std::string_view ss) {
  const std::string quoted = quote_name(name);
  o().put(out, "match member_value(&__recv, ", quoted, ", ", ms, ")? { Some(__f) => call_value(__f, vec![");
  // `n` starts at 1 for the piped value: `x |> r.push(y)` gives `__piped, y` and `n` = 2.
  Rope args = o().text("__piped");
  size_t n = 1;
  for (const CallArg& a : c.args) {
    const auto* positional = a.get_if<CallArg::Positional>();
    if (!positional) refuse("pipe stage argument shape");
    o().put(args, ", ");
    o().put(args, em.expr(positional->value, scope, in_loop));
    ++n;
  }
  // Shared because the argument list is needed in both arms, and only the arm taken evaluates it.
  const SharedText joined = o().share(args);
  // The method check comes before the arguments in this arm, so a receiver lacking the method
  // faults without running them.
  o().put(out, joined, "], cx.clone(), ", ss, ").await?, None => { check_member_method(&__recv, ", quoted, ", ", ms,
          ")?; ");
  if (ok_or_else && n != 1) {
    // The arguments are still evaluated before the fault: `f |> r.okOrElse(a)` runs `a`, then
    // reports 1 expected and 2 found.
    o().put(out, "let _: Vec<Value> = vec![", joined, "]; return Err(fault(codes::GUARD_ARITY, ",
            quote("expected 1 argument(s), found " + std::to_string(n)), ", ", ss, "))");
  } else if (ok_or_else) {
    // The piped value is the fallback function.
    o().put(out,
            "match __recv { Value::Some(ref __v) => Value::Ok(__v.clone()), _ => "
            "Value::Err(Rc::new(call_value(__piped, Vec::new(), cx.clone(), ",
            ss, ").await?)), }");
  } else if (is_resource_method(name)) {
    o().put(out, "call_resource_method(&*cx.host(), __recv, ", quoted, ", vec![", joined, "], ", ms, ", ", ss, ")?");
  } else if (root && !is_mutable_bind(scope.lookup(*root)->kind)) {
    // Refused at run time, once the receiver has the method.
    o().put(out, "return Err(fault(codes::GUARD_IMMUTABLE, ", immutable_root_message(*root), ", ", ms, "))");
  } else {
    // Reached when there is no mutation root or the root's binding is mutable. In the immutable
    // case above, the arguments are left out of the text and so never evaluated.
    o().put(out, "call_method(__recv, ", quoted, ", vec![", joined, "], ", ms, ", ", ss, ")?");
  }
  o().put(out, " }, }");
}

Rope PipeStage::receiver_method_stage(const Expr& stage, const ExprKind::Call& c, const ExprKind::Member& m,
                                      std::string_view name) {
  Rope out = o().text("{ let __piped = ");
  left_into(out);
  if (!is_pipe_receiver_method_name(name)) return higher_order_stage(out, stage, c, m, name);
  std::optional<std::string_view> root;
  // Only mutators look for a root; for other methods it stays empty, which turns off the
  // immutability test in method_dispatch.
  if (is_call_method_collection_mutator_name(name)) {
    root = mutation_root(*m.object, em);
    if (root && !scope.lookup(*root)) refuse("pipe mutator on a non-local-rooted receiver");
  }
  Emitter::Nest match(em, stage.span), arm(em, stage.span), call(em, stage.span), vec(em, stage.span);
  // `__recv` is bound after `__piped`, so the receiver expression runs after the left side
  // although the method belongs to it.
  o().put(out, "; let __recv = ");
  em.put_expr(out, *m.object, scope, in_loop);
  o().put(out, "; ");
  method_dispatch(out, c, name, root, name == "okOrElse", SpanText(c.callee->span), SpanText(stage.span));
  o().put(out, " }");
  return out;
}

// Shared by the plain and optional forms. `reduce` and `update` take more than a callback and have
// their own emitters; the remaining names go through the one-callback form, which needs the name
// to tell them apart.
Rope PipeStage::callback_dispatch(const ExprKind::Call& c, std::string_view name,
                                  std::optional<std::string_view> root, std::string_view ms, std::string_view ss) {
  if (name == "reduce") return emit_optional_reduce_dispatch(em, c.args, "__piped", scope, in_loop, ms, ss);
  if (name == "update") return emit_optional_update_dispatch(em, c.args, "__piped", root, scope, in_loop, ms, ss);
  return emit_optional_one_callback_dispatch(em, name, c.args, "__piped", root, scope, in_loop, ms, ss);
}

Rope PipeStage::higher_order_stage(Rope& out, const Expr& stage, const ExprKind::Call& c, const ExprKind::Member& m,
                                   std::string_view name) {
  std::optional<std::string_view> root;
  // Of the names in kHigherOrder, these three change their receiver, so only they need the root's
  // mutability.
  if (name == "update" || name == "sortBy" || name == "retain") {
    root = mutation_root(*m.object, em);
    if (root && !scope.lookup(*root)) refuse("pipe mutator on a non-local-rooted receiver");
  }
  Emitter::Nest match(em, stage.span), arm(em, stage.span), call(em, stage.span), vec(em, stage.span);
  o().put(out, "; let __recv = ");
  em.put_expr(out, *m.object, scope, in_loop);
  o().put(out, "; ");
  o().put(out, callback_dispatch(c, name, root, SpanText(c.callee->span), SpanText(stage.span)), " }");
  return out;
}

// An absent receiver, None or Null, is returned as it is and the stage's arguments never run,
// though the left side already has. A Some has its inner value cloned into `__recv` and the result
// passed through wrap_optional; any other value is dispatched directly and its result is not
// wrapped.
Rope PipeStage::optional_stage(const Expr& stage, const ExprKind::Call& c, const ExprKind::OptionalAccess& m) {
  Rope out = o().text("{ let __piped = ");
  left_into(out);
  const std::string_view name = em.text(m.field.span);
  std::optional<std::string_view> root;
  if (is_collection_mutator_name(name)) {
    root = mutation_root(*m.object, em);
    if (root && !scope.lookup(*root)) refuse("pipe optional mutator on a non-local-rooted receiver");
  }
  // The wrapper's `match`, an arm's block and `wrap_optional`, then the
  // dispatch's `match`, an arm, the call and its `vec!`.
  Emitter::Nest match(em, stage.span), arm(em, stage.span), wrap(em, stage.span);
  Emitter::Nest dispatch_match(em, stage.span), dispatch_arm(em, stage.span), call(em, stage.span),
      vec(em, stage.span);
  o().put(out, "; let __obj = ");
  o().put(out, em.expr(*m.object, scope, in_loop),
          "; match __obj { Value::None => Value::None, Value::Null => Value::Null, Value::Some(ref __inner) => { "
          "let __recv = (**__inner).clone(); wrap_optional(");
  // Used as both member and call span, so faults from either point at the whole stage.
  const SpanText ss(stage.span);
  bool spread = false;
  for (const CallArg& a : c.args) spread |= a.is<CallArg::Spread>();
  Rope body;
  if (!is_pipe_higher_order_name(name)) {
    // Passing false is sound because `okOrElse` is in the higher-order list and cannot reach this
    // branch. A spread here is refused inside method_dispatch.
    method_dispatch(body, c, name, root, false, ss, ss);
  } else if (!spread) {
    body = callback_dispatch(c, name, root, ss, ss);
  } else if (name == "update" || name == "sortBy" || name == "retain") {
    body = emit_nonvariadic_receiver_pipe_mutator_spread_dispatch(em, name, root, c.args, stage.span, stage.span, scope,
                                                                  in_loop);
  } else {
    body = emit_nonvariadic_receiver_pipe_hof_spread_dispatch(em, name, c.args, stage.span, stage.span, scope, in_loop);
  }
  // The body is emitted once and its text used in two arms. Both arms must therefore bind the
  // receiver under the same name, `__recv`.
  const SharedText shared = o().share(body);
  o().put(out, shared, ") }, __other => { let __recv = __other; ", shared, " }, } }");
  return out;
}

Rope Emitter::pipe(const Expr& e, const ExprKind::Pipe& p, Scope& scope, bool in_loop) {
  PipeStage stage{*this, e, p, scope, in_loop};
  return stage.emit();
}

}  // namespace quarn::emit
