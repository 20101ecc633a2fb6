// Calls: which rendering a call site takes (the first of twelve routing
// rules that applies), the call of a function value through the runtime's
// call interface, and the free builtins and constructors. Routes whose
// renderings a later build adds answer that they are not built yet, so a
// call is routed the same way before and after they land.
#include "quarn_emit/emitter.h"
#include "quarn_emit/optional_calls.h"
#include "quarn_emit/receivers.h"
#include "quarn_emit/rust_text.h"
#include "quarn_emit/type_ctx.h"

namespace quarn::emit {

using syntax::CallArg;
using syntax::Expr;
using syntax::ExprKind;

Rope Emitter::call(const Expr& e, const ExprKind::Call& c, Scope& scope, bool in_loop) {
  const Expr& callee = *c.callee;
  const auto* member = callee.kind.get_if<ExprKind::Member>();
  // The object of a member callee when it is a bare identifier, with its text.
  std::optional<std::string_view> object;
  if (member && member->object->kind.is<ExprKind::Ident>()) object = text(member->object->span);
  const std::string_view member_name = member ? text(member->field.span) : std::string_view();
  const Binding* const object_binding = object ? scope.lookup(*object) : nullptr;
  const bool object_is_local = object_binding != nullptr;

  // 1. Typed JSON.
  if (object && *object == "JSON" && !object_is_local && (member_name == "decode" || member_name == "parseAs"))
    return typed_json_call(e, c, member_name, scope, in_loop);
  // 2. A member of an imported module.
  if (object_is_local && object_binding->kind == Bind::NamespaceImport)
    return module_member_call(e, c, scope, in_loop);
  const std::optional<ReceiverFamily> family = member ? receiver_family(member_name) : std::nullopt;
  // A record's field named like a builtin method is called as any function
  // value is: the checker typed the object as a record.
  if (family && typed_as_record(*member->object) && !view().has_method_name(member_name)) {
    Nest call(*this, e.span);
    return value_call(expr(callee, scope, in_loop), c.args, e.span, scope, in_loop);
  }
  // 3, 4. In-place mutators and optional receivers.
  if (family == ReceiverFamily::Mutator) return *receiver_call(e, c, *family, member_name, scope, in_loop);
  if (callee.kind.is<ExprKind::OptionalAccess>()) return emit_optional_call(*this, e, c, scope, in_loop);
  if (family == ReceiverFamily::CallbackMutator) return *receiver_call(e, c, *family, member_name, scope, in_loop);
  if (object && !object_is_local) {
    // 5. An enum variant with a payload.
    const Aliases& v = view();
    if (const EnumDef* en = v.find_enum(*object))
      if (auto var = en->variants.find(member_name); var != en->variants.end() && var->second.arity > 0)
        return enum_variant_call(e, c, *object, member_name, scope, in_loop);
    // 6. A protocol's static call.
    bool positional = true;
    for (const CallArg& a : c.args) positional &= a.is<CallArg::Positional>();
    if (positional && v.protocol_names->contains(*object)) return protocol_call(e, c, *object, member_name, scope, in_loop);
    // 7. A builtin namespace.
    if (std::optional<Rope> r = namespace_call(e, c, *object, member_name, scope, in_loop)) return *r;
  }
  // 8. A user method.
  if (member && view().has_method_name(member_name))
    return *receiver_call(e, c, ReceiverFamily::User, member_name, scope, in_loop);
  // 9. A free builtin or constructor. A bound name is kept with its
  // binding for the read of the callee below.
  std::string_view callee_name;
  const Binding* callee_binding = nullptr;
  if (callee.kind.is<ExprKind::Ident>()) {
    callee_name = text(callee.span);
    callee_binding = scope.lookup(callee_name);
    if (!callee_binding)
      if (std::optional<Rope> r = free_builtin_call(e, callee_name, c.args, scope, in_loop)) return *r;
  }
  // 10, 11. Builtin, higher-order and resource receiver methods.
  if (family == ReceiverFamily::Builtin || family == ReceiverFamily::HigherOrder ||
      family == ReceiverFamily::Resource)
    if (std::optional<Rope> r = receiver_call(e, c, *family, member_name, scope, in_loop)) return *r;
  // 12. A function value: the callee is evaluated before any argument. The
  // call's head goes first, so the callee's text continues it in one run.
  Nest call(*this, e.span);
  if (const std::optional<std::string_view> head = value_call_head(c.args)) {
    Rope out = arena_.text(*head);
    if (callee_binding) put_bound_read(out, callee_name, *callee_binding, callee.span);
    else put_expr(out, callee, scope, in_loop);
    return value_call_rest(out, c.args, e.span, scope, in_loop, {}, nullptr);
  }
  Rope f = expr(callee, scope, in_loop);
  return value_call(f, c.args, e.span, scope, in_loop);
}

Rope Emitter::call_arg(const Expr& x, Scope& scope, bool in_loop, ArgTexts* texts) {
  if (!texts) return expr(x, scope, in_loop);
  if (texts->replay) {
    for (const ArgTexts::Entry& e : texts->entries)
      if (e.expr == &x) return e.moved ? expr(x, scope, in_loop) : arena_.place(e.text);
    internal_error("a repeated call argument was not written the first time");
  }
  const uint32_t label = flow_.next_label, stack = flow_.next_stack_id;
  Rope r = expr(x, scope, in_loop);
  if (flow_.next_label != label || flow_.next_stack_id != stack) {
    texts->entries.push_back({&x, SharedText{}, true});
    return r;
  }
  texts->entries.push_back({&x, arena_.share(r), false});
  return arena_.place(texts->entries.back().text);
}

std::optional<std::string_view> Emitter::value_call_head(std::span<const CallArg> args) {
  bool named_seen = false, spread = false;
  for (const CallArg& a : args) {
    if (a.is<CallArg::Named>()) named_seen = true;
    else if (named_seen) return std::nullopt;
    else spread |= a.is<CallArg::Spread>();
  }
  if (spread) return named_seen ? "call_value_spread_named(" : "call_value_spread(";
  return named_seen ? "call_value_named(" : "call_value(";
}

Rope Emitter::value_call(Rope callee, std::span<const CallArg> args, diag::Span span, Scope& scope, bool in_loop,
                         std::string_view leading, ArgTexts* texts) {
  Arena& o = arena_;
  const std::optional<std::string_view> head = value_call_head(args);
  if (!head) return o.cat("{ let _ = ", callee, "; ", arg_order_fault(args, span, scope, in_loop), " }");
  return value_call_rest(o.cat(*head, callee), args, span, scope, in_loop, leading, texts);
}

Rope Emitter::value_call_rest(Rope out, std::span<const CallArg> args, diag::Span span, Scope& scope, bool in_loop,
                              std::string_view leading, ArgTexts* texts) {
  Arena& o = arena_;
  bool named_seen = false;
  for (const CallArg& a : args) named_seen |= a.is<CallArg::Named>();
  Nest vec(*this, span), items(*this, span);
  size_t spread_at = args.size();
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i].is<CallArg::Spread>()) {
      spread_at = i;
      break;
    }
  if (spread_at == args.size()) {
    // Written in output order: every positional argument precedes the named
    // ones here, so each lands where the call holds it.
    o.put(out, ", vec![", leading);
    bool first = leading.empty();
    for (const CallArg& a : args)
      if (const auto* p = a.get_if<CallArg::Positional>()) {
        if (!first) o.put(out, ", ");
        if (texts) o.put(out, call_arg(p->value, scope, in_loop, texts));
        else put_expr(out, p->value, scope, in_loop);
        first = false;
      }
    if (named_seen) {
      o.put(out, "], vec![");
      first = true;
      for (const CallArg& a : args)
        if (const auto* n = a.get_if<CallArg::Named>()) {
          o.put(out, first ? "(" : ", (", quote(text(n->name.span)), ".to_string(), ");
          o.put(out, call_arg(n->value, scope, in_loop, texts), ")");
          first = false;
        }
    }
    o.append_span(out, "], cx.clone(), ", span, ").await?");
    return out;
  }
  // Written in output order too: the arguments before the first spread, the
  // spread region up to the first named argument, gathered into one array
  // whatever the number of spreads and positional arguments in it, then the
  // named ones.
  o.put(out, ", vec![", leading);
  bool first = leading.empty();
  for (size_t i = 0; i < spread_at; ++i) {
    if (!first) o.put(out, ", ");
    o.put(out, call_arg(args[i].get<CallArg::Positional>().value, scope, in_loop, texts));
    first = false;
  }
  o.put(out, "], { let mut __sp: Vec<Value> = Vec::new(); ");
  size_t i = spread_at;
  for (; i < args.size() && !args[i].is<CallArg::Named>(); ++i) {
    if (const auto* sp = args[i].get_if<CallArg::Spread>()) {
      o.put(out, "call_spread_extend(&mut __sp, ");
      o.put(out, call_arg(sp->value, scope, in_loop, texts));
      o.append_span(out, ", ", sp->value.span, ")?; ");
    } else {
      o.put(out, "grow_push(&mut __sp, ");
      o.put(out, call_arg(args[i].get<CallArg::Positional>().value, scope, in_loop, texts), ")?; ");
    }
  }
  o.put(out, "Value::array(__sp) }");
  if (named_seen) {
    o.put(out, ", vec![");
    for (first = true; i < args.size(); ++i) {
      const auto& n = args[i].get<CallArg::Named>();
      o.put(out, first ? "(" : ", (", quote(text(n.name.span)), ".to_string(), ");
      o.put(out, call_arg(n.value, scope, in_loop, texts), ")");
      first = false;
    }
    o.put(out, "]");
  }
  o.put(out, ", cx.clone(), ", SpanLit{span}, ", ", SpanLit{args[spread_at].get<CallArg::Spread>().value.span},
        ").await?");
  return out;
}

Rope Emitter::arg_order_fault(std::span<const CallArg> args, diag::Span span, Scope& scope, bool in_loop) {
  Arena& o = arena_;
  Nest block(*this, span), call(*this, span);
  Rope out = o.text("{ ");
  bool named_seen = false, spread_buffer = false;
  const std::string s = span_text(span);
  for (const CallArg& a : args) {
    if (const auto* n = a.get_if<CallArg::Named>()) {
      o.append(out, o.cat("let _ = ", expr(n->value, scope, in_loop), "; "));
      named_seen = true;
      continue;
    }
    const bool spread = a.is<CallArg::Spread>();
    const Expr& x = spread ? a.get<CallArg::Spread>().value : a.get<CallArg::Positional>().value;
    Rope v = expr(x, scope, in_loop);
    if (named_seen) {
      const char* message = spread ? "named arguments must follow spread arguments (§5)"
                                   : "positional arguments may not follow named arguments (§5)";
      return o.cat(out, "let _ = ", v, "; let __v: Value = return Err(fault(codes::GUARD_ARITY, ", quote(message),
                   ", ", s, ")); __v }");
    }
    if (!spread) {
      o.append(out, o.cat("let _ = ", v, "; "));
      continue;
    }
    if (!spread_buffer) o.append(out, "let mut __qrn_order_spread: Vec<Value> = Vec::new(); ");
    spread_buffer = true;
    o.append(out, o.cat("call_spread_extend(&mut __qrn_order_spread, ", v, ", ", span_text(x.span), ")?; "));
  }
  refuse("call argument shape", span);
}

std::optional<Rope> Emitter::free_builtin_call(const Expr& e, std::string_view name, std::span<const CallArg> args,
                                               Scope& scope, bool in_loop) {
  Arena& o = arena_;
  if (const NewtypeDef* nt = view().find_newtype(name)) {
    const SpanText s(e.span);
    // Wrong shapes are the run time's faults, as in the interpreter: the
    // call's argument is evaluated only when it can be wrapped.
    if (args.size() != 1)
      return o.cat("{ let __v: Value = return Err(fault(codes::GUARD_ARITY, ",
                   quote("newtype `" + std::string(name) + "` constructor takes exactly one argument"), ", ", s,
                   ")); __v }");
    const auto* p = args[0].get_if<CallArg::Positional>();
    if (!p)
      return o.cat("{ let __v: Value = return Err(fault(codes::GUARD_TYPE, ",
                   quote("newtype `" + std::string(name) + "` takes a positional argument"), ", ", s, ")); __v }");
    Nest call(*this, e.span);
    const NewtypeDef& def = *nt;
    Rope out = def.method_identity ? o.cat("Value::newtype_with_method_identity(", QuotedText{def.name}, ", Some(",
                                           QuotedText{*def.method_identity}, "), ")
                                   : o.cat("Value::newtype(", QuotedText{def.name}, ", ");
    put_expr(out, p->value, scope, in_loop);
    o.put(out, ")");
    return out;
  }
  if (name == "Some" || name == "Ok" || name == "Err") {
    const Expr* arg = nullptr;
    if (args.size() == 1) {
      if (const auto* p = args[0].get_if<CallArg::Positional>()) arg = &p->value;
      else if (const auto* n = args[0].get_if<CallArg::Named>(); n && text(n->name.span) == "value") arg = &n->value;
    }
    if (!arg) refuse("constructor call shape");
    Nest call(*this, e.span), rc(*this, e.span);
    Rope out = o.cat("Value::", name, "(Rc::new(");
    put_expr(out, *arg, scope, in_loop);
    o.put(out, "))");
    return out;
  }
  static constexpr std::pair<std::string_view, std::string_view> kFreeNames[] = {
#define QUARN_FREE_NAME(source, builtin) {source, #builtin},
#include "quarn_emit/free_names.def"
#undef QUARN_FREE_NAME
  };
  // Nearly every call that comes this way names a builtin or a constructor:
  // the first byte tells most names of the same length apart.
  std::string_view kind;
  for (const auto& [source, builtin] : kFreeNames)
    if (source.size() == name.size() && source[0] == name[0] && source == name) {
      kind = builtin;
      break;
    }
  if (kind.empty() || kind == "Open") return std::nullopt;
  // Spelt only here: most calls that come this way are constructors or
  // calls of the program's own functions, which do not end in the span.
  const SpanText s(e.span);
  auto builtin_into = [&](Rope& out) { o.put(out, "Value::Builtin { kind: Builtin::", kind, ", recv: None }"); };

  bool spread = false, named = false;
  for (const CallArg& a : args) {
    spread |= a.is<CallArg::Spread>();
    named |= a.is<CallArg::Named>();
  }
  auto builtin = [&] {
    Rope r;
    builtin_into(r);
    return r;
  };
  if (spread) return value_call(builtin(), args, e.span, scope, in_loop);
  if (named) {
    bool after_named = false, out_of_order = false;
    for (const CallArg& a : args) {
      out_of_order |= after_named && !a.is<CallArg::Named>();
      after_named |= a.is<CallArg::Named>();
    }
    if (out_of_order) return arg_order_fault(args, e.span, scope, in_loop);
    return value_call(builtin(), args, e.span, scope, in_loop);
  }

  Nest call(*this, e.span), items(*this, e.span);
  const size_t n = args.size();
  if (kind == "MapFn" || kind == "FilterFn" || kind == "ReduceFn") {
    const bool reduce = kind == "ReduceFn";
    if (n != (reduce ? 3u : 2u)) {
      // Every argument is emitted before the shape is refused.
      for (const CallArg& a : args) expr(a.get<CallArg::Positional>().value, scope, in_loop);
      refuse("builtin call shape");
    }
    // Written in output order, each argument where the loop holds it.
    Rope out;
    auto arg = [&](size_t i) { return expr(args[i].get<CallArg::Positional>().value, scope, in_loop); };
    if (reduce) {
      o.put(out, "{ let __items_val = ");
      o.put(out, arg(0), "; let mut __acc = ");
      o.put(out, arg(1), "; let __f = ");
      o.put(out, arg(2), "; for __item in iterable_items(__items_val, ", s,
            ")? { __acc = call_value(__f.clone(), vec![__acc, __item], cx.clone(), ", s, ").await?; } __acc }");
      return out;
    }
    o.put(out, "{ let __items_val = ");
    o.put(out, arg(0), "; let __f = ");
    o.put(out, arg(1));
    put_hof_loop(o, out, name == "filter", s);
    return out;
  }
  // The leaf a call of this shape goes to, with the arguments before its
  // own; none: the builtin's value called. A shape no call takes is refused
  // once its arguments are emitted, as they come first.
  std::string_view leaf;
  bool shaped = true;
  if (kind == "Print") {
    leaf = "builtin_print(&*cx.host(), ";
    shaped = n == 1;
  } else if (kind == "ToInt") {
    leaf = "builtin_to_int(";
    shaped = n == 1;
  } else if (kind == "ToFloat") {
    if (n == 1) leaf = "builtin_to_float(";
  } else if (kind == "FromCodePoint") {
    if (n == 1) leaf = "builtin_from_code_point(";
  } else if (kind == "ToIntRadix") {
    if (n == 2) leaf = "builtin_to_int_radix(";
  } else if (kind == "Input") {
    // The host's input is fallible (unreadable or non-UTF-8 standard input
    // stops the program), so the leaf takes the span of the call.
    if (n == 0) leaf = "builtin_input(&*cx.host(), ";
  } else if (kind != "TestAssert") {
    shaped = false;
  }
  if (!shaped) {
    for (const CallArg& a : args) expr(a.get<CallArg::Positional>().value, scope, in_loop);
    refuse("builtin call shape");
  }
  // Written in output order, each argument where the call holds it.
  Rope out;
  if (leaf.empty()) {
    o.put(out, "call_value(");
    builtin_into(out);
    o.put(out, ", vec![");
  } else {
    o.put(out, leaf);
  }
  for (size_t i = 0; i < n; ++i) {
    if (i) o.put(out, ", ");
    put_expr(out, args[i].get<CallArg::Positional>().value, scope, in_loop);
  }
  if (leaf.empty()) o.put(out, "], cx.clone(), ", s, ").await?");
  else o.put(out, n ? ", " : "", s, ")?");
  return out;
}

}  // namespace quarn::emit
