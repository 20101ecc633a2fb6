// Receiver method calls. The emitter never knows the receiver's type, so
// every form decides at run time: the receiver is evaluated once into
// `__recv`, a member value of the method's name (a record's field, a bound
// read-only method) wins, and only without one does the builtin run, after
// `check_member_method` has confirmed the receiver has it and before any
// argument is evaluated. Callback methods become loops in the generated
// code, since only it can await a call of a function value.
#include "quarn_emit/receivers.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "quarn_emit/rust_text.h"
#include "quarn_emit/type_ctx.h"
#include "quarn_value/builtins.h"

namespace quarn::emit {

using syntax::CallArg;
using syntax::Expr;
using syntax::ExprKind;

bool has_spread(std::span<const CallArg> args) {
  for (const CallArg& a : args)
    if (a.is<CallArg::Spread>()) return true;
  return false;
}

namespace {

// The method names by the emitter's name hash, in an open table probed
// linearly: every call of a member is routed by its name, and a library
// hash of the name cost more than the rest of the routing.
class FamilyTable {
 public:
  FamilyTable() {
#define QUARN_RECEIVER(family, spelling) add(spelling, ReceiverFamily::family);
#include "quarn_emit/receivers.def"
#undef QUARN_RECEIVER
  }
  std::optional<ReceiverFamily> find(std::string_view name) const {
    for (size_t slot = name_hash(name) & kMask;; slot = (slot + 1) & kMask) {
      const Slot& s = slots_[slot];
      if (!s.used) return std::nullopt;
      if (s.name == name) return s.family;
    }
  }

 private:
  static constexpr size_t kSlots = 256, kMask = kSlots - 1;
  static constexpr size_t kNames = 0
#define QUARN_RECEIVER(family, spelling) +1
#include "quarn_emit/receivers.def"
#undef QUARN_RECEIVER
      ;
  // At most half full, so every probe ends at a free slot.
  static_assert(2 * kNames <= kSlots);
  struct Slot {
    std::string_view name;
    ReceiverFamily family = ReceiverFamily::Builtin;
    bool used = false;
  };
  void add(std::string_view name, ReceiverFamily family) {
    size_t slot = name_hash(name) & kMask;
    while (slots_[slot].used && slots_[slot].name != name) slot = (slot + 1) & kMask;
    // A name listed twice keeps its first family.
    if (!slots_[slot].used) slots_[slot] = Slot{name, family, true};
  }
  Slot slots_[kSlots];
};

const FamilyTable& families() {
  static const FamilyTable table;
  return table;
}

constexpr std::string_view kSpreadFault = "spread arguments require a variadic parameter (§5)";

bool has_named(std::span<const CallArg> args) {
  for (const CallArg& a : args)
    if (a.is<CallArg::Named>()) return true;
  return false;
}

}  // namespace

bool positional_after_named(std::span<const CallArg> args) {
  bool named = false;
  for (const CallArg& a : args) {
    if (a.is<CallArg::Named>()) named = true;
    else if (named) return true;
  }
  return false;
}

std::optional<ReceiverFamily> receiver_family(std::string_view name) { return families().find(name); }

std::string quote_name(std::string_view name) {
  if (!quotes_as_is(name)) return quote(name);
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  out += name;
  out += '"';
  return out;
}

bool is_call_method_collection_mutator_name(std::string_view name) {
  return receiver_family(name) == ReceiverFamily::Mutator;
}

bool is_collection_mutator_name(std::string_view name) {
  std::optional<ReceiverFamily> f = receiver_family(name);
  return f == ReceiverFamily::Mutator || f == ReceiverFamily::CallbackMutator;
}

bool is_mutable_bind(Bind kind) {
  return kind == Bind::Mutable || kind == Bind::MutableCell || kind == Bind::TopMutableLetCell;
}

std::string immutable_root_message(std::string_view root) {
  return quote("`" + std::string(root) + "` is not `let mut`; in-place collection mutation requires a mutable binding (§9)");
}

std::optional<std::string_view> mutation_root(const Expr& e, const Emitter& em) {
  const Expr* x = &e;
  for (;;) {
    const ExprKind& k = x->kind;
    if (const auto* m = k.get_if<ExprKind::Member>()) x = m->object.get();
    else if (const auto* i = k.get_if<ExprKind::Index>()) x = i->object.get();
    else if (const auto* o = k.get_if<ExprKind::OptionalAccess>()) x = o->object.get();
    else if (const auto* p = k.get_if<ExprKind::Paren>()) x = p->value.get();
    else break;
  }
  if (!x->kind.is<ExprKind::Ident>()) return std::nullopt;
  return em.text(x->span);
}

std::optional<std::string_view> receiver_hof_spread_guard(std::string_view name) {
  if (name == "map")
    return "matches!(&__recv, Value::Array(_) | Value::Some(_) | Value::None | Value::Ok(_) | Value::Err(_))";
  if (name == "filter") return "matches!(&__recv, Value::Array(_) | Value::Map(_))";
  if (name == "reduce" || name == "sortedBy") return "matches!(&__recv, Value::Array(_))";
  if (name == "flatMap") return "matches!(&__recv, Value::Some(_) | Value::None | Value::Ok(_) | Value::Err(_))";
  if (name == "okOrElse") return "matches!(&__recv, Value::Some(_) | Value::None)";
  if (name == "mapValues") return "matches!(&__recv, Value::Map(_))";
  return std::nullopt;
}

std::optional<std::string> okorelse_bind_fault(size_t positional, std::span<const std::string_view> named) {
  if (named.empty()) {
    if (positional == 1) return std::nullopt;
    return "expected 1 argument(s), found " + std::to_string(positional);
  }
  auto unknown = [](std::string_view n) { return "no parameter named `" + std::string(n) + "` (§5)"; };
  const std::string twice = "parameter `f` is given twice (§5)";
  if (named[0] != "f") return unknown(named[0]);
  if (positional > 0) return twice;
  if (named.size() == 1) return std::nullopt;
  if (named[1] != "f") return unknown(named[1]);
  return twice;
}

namespace {

// A loop over the pairs of the map `__m` that fills a new map, its body
// written by `body`.
template <class Body>
void put_map_pairs_loop(Arena& o, Rope& out, Body&& body) {
  o.put(out, "{ let __m = __m; let __f = __f.clone(); let Value::Map(ref __cell) = __m else { unreachable!() }; "
             "let __pairs = __cell.borrow().pairs(); let mut __acc = OrderedMap::new(); for (__k, __v) in __pairs { ");
  body();
  o.put(out, " } Value::Map(Rc::new(std::cell::RefCell::new(__acc))) }");
}

}  // namespace

void put_hof_loop(Arena& o, Rope& out, bool filter, std::string_view span) {
  o.put(out, "; let mut __acc = Vec::new(); for __item in iterable_items(__items_val, ", span, ")? { ");
  if (filter)
    o.put(out, "let __r = call_value(__f.clone(), vec![__item.clone()], cx.clone(), ", span,
          ").await?; if filter_keep(&__r, ", span, ")? { grow_push(&mut __acc, __item)?; }");
  else
    o.put(out, "grow_push(&mut __acc, call_value(__f.clone(), vec![__item], cx.clone(), ", span, ").await?)?;");
  o.put(out, " } Value::array(__acc) }");
}

void put_map_filter(Arena& o, Rope& out, std::string_view span) {
  put_map_pairs_loop(o, out, [&] {
    o.put(out, "let __r = call_value(__f.clone(), vec![__k.clone(), __v.clone()], cx.clone(), ", span,
          ").await?; if filter_keep(&__r, ", span,
          ")? { __acc.insert_value(&__k, __v).map_err(|e| cmp_guard(e, ", span, "))?; }");
  });
}

void put_map_values(Arena& o, Rope& out, std::string_view span) {
  put_map_pairs_loop(o, out, [&] {
    o.put(out, "let __r = call_value(__f.clone(), vec![__v], cx.clone(), ", span,
          ").await?; __acc.insert_value(&__k, __r).map_err(|e| cmp_guard(e, ", span, "))?;");
  });
}

// The receiver forms, with access to the emitter's call renderings.
struct ReceiverCalls {
  Emitter& em;
  const Expr& e;
  const ExprKind::Call& c;
  const ExprKind::Member& member;
  Scope& scope;
  bool in_loop;
  std::string_view name;
  // The name as a Rust string literal: a plain name (nearly every one) in
  // the buffer, without a string of its own per call.
  static constexpr size_t kQuotedInline = 32;
  char quoted_inline[kQuotedInline];
  std::string quoted_spelt;
  std::string_view quoted;
  SpanText ms, cs;  // the member and call span texts

  ReceiverCalls(Emitter& em, const Expr& e, const ExprKind::Call& c, std::string_view name, Scope& scope,
                bool in_loop)
      : em(em),
        e(e),
        c(c),
        member(c.callee->kind.get<ExprKind::Member>()),
        scope(scope),
        in_loop(in_loop),
        name(name),
        quoted(quote_in_place(name)),
        ms(c.callee->span),
        cs(ms, e.span) {}
  ReceiverCalls(const ReceiverCalls&) = delete;
  ReceiverCalls& operator=(const ReceiverCalls&) = delete;

  std::string_view quote_in_place(std::string_view n) {
    if (n.size() + 2 > kQuotedInline || !quotes_as_is(n)) {
      quoted_spelt = quote_name(n);
      return quoted_spelt;
    }
    quoted_inline[0] = '"';
    std::memcpy(quoted_inline + 1, n.data(), n.size());
    quoted_inline[n.size() + 1] = '"';
    return std::string_view(quoted_inline, n.size() + 2);
  }

  static Rope order_fault(Emitter& em, std::span<const CallArg> args, diag::Span span, Scope& scope, bool in_loop) {
    return em.arg_order_fault(args, span, scope, in_loop);
  }
  Arena& o() { return em.arena_; }
  std::span<const CallArg> args() const { return c.args; }
  Rope receiver() { return em.expr(*member.object, scope, in_loop); }
  Rope arg(const Expr& x) { return em.expr(x, scope, in_loop); }
  // The arms of a dispatch each hold the argument texts, so arguments that
  // are themselves receiver calls would grow the text threefold per level
  // of nesting: past this size a text is not repeated but refused.
  static constexpr size_t kMaxRepeatedText = size_t{1} << 20;
  Rope repeatable(Rope r) {
    if (o().size(r) > kMaxRepeatedText) refuse("receiver call arguments too large to repeat in each arm");
    return r;
  }
  // An emitted text that more than one arm of a dispatch holds: written
  // once, placed in each arm (`place`) without a copy of its bytes.
  SharedText shared(Rope r) { return o().share(repeatable(r)); }
  Rope place(SharedText s) { return o().place(s); }
  // An argument text a later arm holds again. A short run of bytes (a
  // literal, a name) is written again where that arm holds it: the copy
  // costs less than a chunk naming a shared text, and each arm's text stays
  // in one run instead of three pieces. Any other text is shared. `first`
  // is placed once, where the text was emitted; later places go through
  // `put_again` (or `with_again`).
  struct Again {
    Rope first;
    // The copied run, read before `first` is placed: text appended after a
    // placed rope may lengthen its chunk, never the bytes already written.
    std::string_view bytes;
    SharedText text;
    bool copied = true;
  };
  static constexpr size_t kCopiedRun = 128;
  Again again(Rope r) {
    Again a;
    if (r.empty()) return a;
    Rope rest = r;
    const Arena::Piece p = o().next_piece(rest);
    if (rest.empty() && p.shared == UINT32_MAX && p.bytes.size() <= kCopiedRun) {
      a.first = r;
      a.bytes = p.bytes;
      return a;
    }
    a.copied = false;
    a.text = shared(r);
    a.first = place(a.text);
    return a;
  }
  void put_again(Rope& out, const Again& a) {
    if (a.copied) o().append(out, a.bytes);
    else o().append(out, place(a.text));
  }
  // `fn` given the later text of `a` as a part of `Arena::put`.
  template <class Fn>
  void with_again(const Again& a, Fn&& fn) {
    if (a.copied) fn(a.bytes);
    else fn(a.text);
  }
  Rope field_call(std::string_view callee) { return repeatable(named_value_call(callee)); }
  // `value_call` of the local `callee`: the call's head and the name written
  // as one text, so that the call lies in one run with the text before it.
  Rope named_value_call(std::string_view callee, std::string_view leading = {},
                        Emitter::ArgTexts* texts = nullptr) {
    const std::optional<std::string_view> head = Emitter::value_call_head(args());
    if (!head) return em.value_call(o().text(callee), args(), e.span, scope, in_loop, leading, texts);
    return em.value_call_rest(o().cat(*head, callee), args(), e.span, scope, in_loop, leading, texts);
  }
  Rope spread_fault() { return emit_nonvariadic_spread_fault(em, "__qrn_recv_spread", args(), e.span, scope, in_loop); }

  // Every argument positional, emitted in order and joined; with `each`,
  // each argument is also kept for a second placing. `check_first`: the
  // first argument must be repeatable on its own, as soon as it is emitted.
  Rope joined_positional(std::vector<Again>* each = nullptr, bool check_first = false) {
    Rope out;
    if (each) each->reserve(args().size());
    for (const CallArg& a : args()) {
      const bool first = out.empty();
      if (!first) o().append(out, ", ");
      Rope v = arg(a.get<CallArg::Positional>().value);
      if (first && check_first) repeatable(v);
      if (!each) {
        o().append(out, v);
        continue;
      }
      each->push_back(again(v));
      o().append(out, each->back().first);
    }
    return out;
  }

  Rope builtin_call();
  Rope user_call();
  Rope resource_call();
  Rope spread_dispatch(Rope recv);
  Rope hof_spread_dispatch(Rope recv);
  static Rope hof_spread(Emitter& em, Rope recv, std::string_view name, std::span<const CallArg> args,
                         diag::Span call, std::string_view ms, Scope& scope, bool in_loop);
  // The in-place forms.
  Rope mutator_call();
  Rope named_mutator_call(Rope out, bool immutable, const std::string& message);
  std::string unbound_kinds_guard();
  // Whether a byte buffer's `set`, `fill` or `copy` has its leaf: by the
  // argument count, as only the buffer's methods of these names take it.
  bool buffer_form() const {
    const size_t n = args().size();
    return (name == "set" && n == 2) || (name == "fill" && n == 3) || (name == "copy" && n == 4);
  }
  void put_buffer_leaf(Rope& out, const std::vector<Again>& each) {
    o().put(out, name == "set"    ? "builtin_byte_buffer_set(__recv"
                 : name == "fill" ? "builtin_byte_buffer_fill(__recv"
                                  : "builtin_byte_buffer_copy(__recv");
    for (const Again& a : each) {
      o().put(out, ", ");
      put_again(out, a);
    }
    o().put(out, ", ", cs, ")?");
  }
  Rope update_call();
  Rope update_named(Rope recv, bool immutable, const std::string& message);
  Rope in_place_callback_call();
  // The callback forms.
  std::optional<Rope> higher_order_call();
  Rope reduce_named(Rope recv);
  Rope flat_map_call();
  std::optional<Rope> ok_or_else_call();
  // The callback of `map` and kin: one argument, positional or named `f`.
  const Expr& callback_arg(bool& named) {
    if (args().size() == 1) {
      if (const auto* p = args()[0].get_if<CallArg::Positional>()) {
        named = false;
        return p->value;
      }
      if (const auto* n = args()[0].get_if<CallArg::Named>(); n && em.text(n->name.span) == "f") {
        named = true;
        return n->value;
      }
    }
    refuse("call argument shape");
  }
  // `{ let __recv = RECV; match member_value(&__recv, NAME, MS)? { Some(__field) => `,
  // written before the receiver is emitted into it.
  Rope field_head() {
    Rope out = o().text("{ let __recv = ");
    o().put(out, receiver());
    o().put(out, "; match member_value(&__recv, ", quoted, ", ", ms, ")? { Some(__field) => ");
    return out;
  }
  // The call of the field `__field` with the callback `x`, written at the end
  // of `out` with the callback emitted in its place; the callback is shared
  // for the builtin's arm.
  SharedText callback_field_call_into(Rope& out, bool named, const Expr& x) {
    o().put(out, named ? "call_value_named(__field, vec![], vec![(\"f\".to_string(), " : "call_value(__field, vec![");
    const SharedText f = shared(arg(x));
    o().put(out, f, named ? ")], cx.clone(), " : "], cx.clone(), ", cs, ").await?");
    return f;
  }
  // The gate of the in-place forms: whether the root is bound immutably.
  bool mutation_gate(std::string& message) {
    std::optional<std::string_view> root = mutation_root(*member.object, em);
    if (!root) return false;
    const Binding* b = scope.lookup(*root);
    if (!b) refuse("in-place mutator on a non-local-rooted receiver");
    if (is_mutable_bind(b->kind)) return false;
    message = immutable_root_message(*root);
    return true;
  }
  Rope immutable_fault(const std::string& message) {
    return o().cat("return Err(fault(codes::GUARD_IMMUTABLE, ", message, ", ", ms, "))");
  }
  Rope field_or(Rope recv, std::string_view field, Rope call, Rope fallback) {
    return o().cat("{ let __recv = ", recv, "; match member_value(&__recv, ", quoted, ", ", ms, ")? { Some(", field,
                   ") => ", call, ", None => { ", fallback, " }, } }");
  }
};

Rope emit_nonvariadic_spread_fault(Emitter& em, std::string_view accumulator, std::span<const CallArg> args,
                                   diag::Span span, Scope& scope, bool in_loop) {
  Arena& o = em.out();
  if (positional_after_named(args)) return ReceiverCalls::order_fault(em, args, span, scope, in_loop);
  size_t k = 0;
  while (k < args.size() && !args[k].is<CallArg::Spread>()) ++k;
  if (k == args.size()) internal_error("caller checked spread is present");
  Emitter::Nest block(em, span), vec(em, span);
  Rope prefix;
  for (size_t i = 0; i < k; ++i) {
    o.append(prefix, i ? ", " : "");
    o.append(prefix, em.expr(args[i].get<CallArg::Positional>().value, scope, in_loop));
  }
  Rope tail;
  for (size_t i = k; i < args.size(); ++i) {
    if (const auto* p = args[i].get_if<CallArg::Positional>())
      o.append(tail, o.cat(accumulator, ".push(", em.expr(p->value, scope, in_loop), "); "));
    else if (const auto* s = args[i].get_if<CallArg::Spread>())
      o.append(tail, o.cat("call_spread_extend(&mut ", accumulator, ", ", em.expr(s->value, scope, in_loop), ", ",
                           span_text(s->value.span), ")?; "));
    else
      o.append(tail, o.cat("let _ = ", em.expr(args[i].get<CallArg::Named>().value, scope, in_loop), "; "));
  }
  return spread_fault_block(o, prefix, tail, accumulator, span);
}

Rope spread_fault_block(Arena& o, Rope prefix, Rope tail, std::string_view accumulator, diag::Span span) {
  return o.cat("{ let _: Vec<Value> = vec![", prefix, "]; let mut ", accumulator, ": Vec<Value> = Vec::new(); ", tail,
               "let _ = ", accumulator, "; let __v: Value = return Err(fault(codes::GUARD_ARITY, ", quote(kSpreadFault),
               ", ", span_text(span), ")); __v }");
}

Rope ReceiverCalls::spread_dispatch(Rope recv) {
  Rope call = field_call("__field");
  Rope fault = spread_fault();
  return o().cat("{ let __recv = ", recv, "; match member_value(&__recv, ", quoted, ", ", ms,
                 ")? { Some(__field) => ", call, ", None => { check_member_method(&__recv, ", quoted, ", ", ms,
                 ")?; ", fault, " }, } }");
}

Rope ReceiverCalls::hof_spread_dispatch(Rope recv) {
  return hof_spread(em, recv, name, args(), e.span, ms, scope, in_loop);
}

Rope ReceiverCalls::hof_spread(Emitter& em, Rope recv, std::string_view name, std::span<const CallArg> args,
                               diag::Span call, std::string_view ms, Scope& scope, bool in_loop) {
  std::optional<std::string_view> guard = receiver_hof_spread_guard(name);
  if (!guard) refuse("receiver HOF spread argument");
  Arena& o = em.out();
  const std::string quoted = quote_name(name);
  Rope field = em.value_call(o.text("__field"), args, call, scope, in_loop);
  if (o.size(field) > kMaxRepeatedText) refuse("receiver call arguments too large to repeat in each arm");
  Rope fault = emit_nonvariadic_spread_fault(em, "__qrn_recv_spread", args, call, scope, in_loop);
  return o.cat("{ let __recv = ", recv, "; match member_value(&__recv, ", quoted, ", ", ms,
               ")? { Some(__field) => ", field, ", None => { if !(", *guard, ") { check_member_method(&__recv, ",
               quoted, ", ", ms, ")?; } ", fault, " }, } }");
}

Rope emit_receiver_hof_spread_dispatch(Emitter& em, Rope recv, std::string_view name, std::span<const CallArg> args,
                                       diag::Span call, std::string_view member_span, Scope& scope, bool in_loop) {
  return ReceiverCalls::hof_spread(em, recv, name, args, call, member_span, scope, in_loop);
}

Rope ReceiverCalls::builtin_call() {
  if (has_spread(args())) return spread_dispatch(receiver());
  // Written in output order: the head, the receiver, then each argument
  // where the call holds it; a text the fallback holds again is shared.
  Rope out = o().text("{ let __recv = ");
  o().put(out, receiver());
  if (positional_after_named(args())) refuse("call argument shape");
  const bool named = has_named(args());
  if (name == "get" && !named && args().size() == 1) {
    // A byte buffer reads its byte directly; anything else dispatches.
    o().put(out, "; if matches!(&__recv, Value::ByteBuffer(_)) { Value::Int(builtin_byte_buffer_get_i64(&__recv, ");
    const Again only = again(arg(args()[0].get<CallArg::Positional>().value));
    o().put(out, only.first, ", ", cs, ")?) } else { match member_value(&__recv, ", quoted, ", ", ms,
            ")? { Some(__f) => call_value(__f, vec![");
    put_again(out, only);
    o().put(out, "], cx.clone(), ", cs, ").await?, None => { check_member_method(&__recv, ", quoted, ", ", ms,
            ")?; call_method(__recv, ", quoted, ", vec![");
    put_again(out, only);
    o().put(out, "], ", ms, ", ", cs, ")? }, } } }");
    return out;
  }
  o().put(out, "; match member_value(&__recv, ", quoted, ", ", ms, ")? { Some(__f) => ");
  if (named) {
    o().put(out, "call_value_named(__f, vec![");
    bool first = true;
    for (const CallArg& a : args()) {
      if (const auto* p = a.get_if<CallArg::Positional>()) {
        if (!first) o().put(out, ", ");
        Rope v = arg(p->value);
        // The first is checked as the byte-buffer arm would hold it again.
        if (first) repeatable(v);
        o().put(out, v);
        first = false;
      }
    }
    o().put(out, "], vec![");
    first = true;
    for (const CallArg& a : args()) {
      if (const auto* n = a.get_if<CallArg::Named>()) {
        o().put(out, first ? "(" : ", (", quote(em.text(n->name.span)), ".to_string(), ");
        o().put(out, arg(n->value), ")");
        first = false;
      }
    }
    o().put(out, "], cx.clone(), ", cs, ").await?, None => { check_member_method(&__recv, ", quoted, ", ", ms,
            ")?; return Err(fault(codes::GUARD_ARITY, \"named arguments require a first-class method\", ", cs,
            ")); }, } }");
    return out;
  }
  o().put(out, "call_value(__f, vec![");
  const Again positional = again(joined_positional(nullptr, true));
  o().put(out, positional.first, "], cx.clone(), ", cs, ").await?, None => { check_member_method(&__recv, ", quoted,
          ", ", ms, ")?; call_method(__recv, ", quoted, ", vec![");
  put_again(out, positional);
  o().put(out, "], ", ms, ", ", cs, ")? }, } }");
  return out;
}

Rope ReceiverCalls::user_call() {
  // Written in output order. The method's arm, the field's arm and the
  // builtin's fallback each hold the arguments: emitted once, placed in the
  // later arms unless emitting them numbered labels or stacks.
  Rope out = o().text("{ let __recv = ");
  o().put(out, receiver());
  o().put(out, "; match __recv.method_dispatch_id().and_then(|__id| __method_lookup(&cx, __id, ", quoted,
          ")) { Some(__m) => ");
  Emitter::ArgTexts texts;
  Emitter::ArgTexts* shared_args = positional_after_named(args()) ? nullptr : &texts;
  o().put(out, repeatable(named_value_call("__m", "__recv", shared_args)));
  texts.replay = true;
  o().put(out, ", None => match member_value(&__recv, ", quoted, ", ", ms, ")? { Some(__field) => ");
  o().put(out, repeatable(named_value_call("__field", {}, shared_args)));
  o().put(out, ", None => { check_member_method(&__recv, ", quoted, ", ", ms, ")?; ");
  bool positional = true;
  for (const CallArg& a : args()) positional &= a.is<CallArg::Positional>();
  if (positional) {
    o().put(out, "call_method(__recv, ", quoted, ", vec![");
    bool first = true;
    for (const CallArg& a : args()) {
      if (!first) o().put(out, ", ");
      o().put(out, em.call_arg(a.get<CallArg::Positional>().value, scope, in_loop, shared_args));
      first = false;
    }
    o().put(out, "], ", ms, ", ", cs, ")?");
  } else {
    o().put(out, "return Err(fault(codes::GUARD_ARITY, ",
            quote("named/spread arguments are only supported for user receiver methods (§5)"), ", ", cs, "))");
  }
  o().put(out, " }, }, } }");
  return out;
}

Rope ReceiverCalls::resource_call() {
  Rope out = o().text("{ let __recv = ");
  o().put(out, receiver());
  for (const CallArg& a : args())
    if (!a.is<CallArg::Positional>()) refuse("call argument shape");
  o().put(out, "; match member_value(&__recv, ", quoted, ", ", ms, ")? { Some(__f) => call_value(__f, vec![");
  const Again joined = again(joined_positional());
  o().put(out, joined.first, "], cx.clone(), ", cs, ").await?, None => { check_member_method(&__recv, ", quoted, ", ",
          ms, ")?; call_resource_method(&*cx.host(), __recv, ", quoted, ", vec![");
  put_again(out, joined);
  o().put(out, "], ", ms, ", ", cs, ")? }, } }");
  return out;
}

Rope ReceiverCalls::mutator_call() {
  std::string message;
  const bool immutable = mutation_gate(message);
  if (has_spread(args())) {
    Rope recv = receiver();
    Rope call = field_call("__field");
    Rope check = o().cat("check_member_method(&__recv, ", quoted, ", ", ms, ")?; ");
    Rope fallback = immutable ? o().cat(check, immutable_fault(message)) : o().cat(check, spread_fault());
    return field_or(recv, "__field", call, fallback);
  }
  Rope out = o().text("{ let __recv = ");
  o().put(out, receiver());
  if (has_named(args())) return named_mutator_call(out, immutable, message);
  const bool buffer = buffer_form();
  // The dispatch, up to where the arguments go, and from there on: the
  // builtin's arm holds them again, or the immutable root's fault.
  auto dispatch_head = [&] {
    o().put(out, "match member_value(&__recv, ", quoted, ", ", ms, ")? { Some(__f) => call_value(__f, vec![");
  };
  auto dispatch_tail = [&](const Again& joined) {
    o().put(out, joined.first, "], cx.clone(), ", cs, ").await?, None => { check_member_method(&__recv, ", quoted,
            ", ", ms, ")?; ");
    if (immutable) {
      o().put(out, "return Err(fault(codes::GUARD_IMMUTABLE, ", message, ", ", ms, "))");
    } else {
      o().put(out, "call_method(__recv, ", quoted, ", vec![");
      put_again(out, joined);
      o().put(out, "], ", ms, ", ", cs, ")?");
    }
    o().put(out, " }, }");
  };
  if (!buffer) {
    o().put(out, "; ");
    dispatch_head();
    dispatch_tail(again(joined_positional()));
    o().put(out, " }");
    return out;
  }
  // A byte buffer's `set`, `fill` and `copy` go to their leaves directly.
  o().put(out, "; if matches!(&__recv, Value::ByteBuffer(_)) { ");
  std::vector<Again> each;
  const Again joined = again(joined_positional(&each));
  if (immutable) {
    o().put(out, "return Err(fault(codes::GUARD_IMMUTABLE, ", message, ", ", ms, "))");
  } else {
    put_buffer_leaf(out, each);
  }
  o().put(out, " } else { ");
  dispatch_head();
  dispatch_tail(joined);
  o().put(out, " } }");
  return out;
}

// Named arguments in their parameters' order are the positional call: the
// builtin's arm takes their values as they stand, a field's function is
// called with the names. A method two kinds spell alike may name its
// parameters apart (an array's `insert` takes `index` and `value`, a map's
// `k` and `v`): a receiver of a kind the names do not bind faults as its
// own binding would, once the arguments have run.
Rope ReceiverCalls::named_mutator_call(Rope out, bool immutable, const std::string& message) {
  const std::string guard = unbound_kinds_guard();
  std::vector<Again> each;
  each.reserve(args().size());
  for (const CallArg& a : args()) {
    const auto* p = a.get_if<CallArg::Positional>();
    each.push_back(again(arg(p ? p->value : a.get<CallArg::Named>().value)));
  }
  auto put_values = [&](Rope& into) {
    for (size_t i = 0; i < each.size(); ++i) {
      if (i) o().put(into, ", ");
      put_again(into, each[i]);
    }
  };
  const bool buffer = buffer_form();
  if (buffer) {
    o().put(out, "; if matches!(&__recv, Value::ByteBuffer(_)) { ");
    if (immutable) o().put(out, immutable_fault(message));
    else put_buffer_leaf(out, each);
    o().put(out, " } else { ");
  } else {
    o().put(out, "; ");
  }
  // The field's call places each argument's text first.
  o().put(out, "match member_value(&__recv, ", quoted, ", ", ms, ")? { Some(__f) => call_value_named(__f, vec![");
  size_t i = 0;
  for (; i < args().size() && args()[i].is<CallArg::Positional>(); ++i) o().put(out, i ? ", " : "", each[i].first);
  o().put(out, "], vec![");
  for (size_t k = i; k < args().size(); ++k)
    o().put(out, k == i ? "(" : ", (", quote(em.text(args()[k].get<CallArg::Named>().name.span)), ".to_string(), ",
            each[k].first, ")");
  o().put(out, "], cx.clone(), ", cs, ").await?, None => { check_member_method(&__recv, ", quoted, ", ", ms, ")?; ");
  if (immutable) {
    o().put(out, immutable_fault(message));
  } else {
    o().put(out, "let __args = vec![");
    put_values(out);
    o().put(out, "]; ", guard, "call_method(__recv, ", quoted, ", __args, ", ms, ", ", cs, ")?");
  }
  o().put(out, " }, }", buffer ? " } }" : " }");
  return out;
}

// The check before a builtin mutator called with names: empty when every
// kind with a method of this name binds the names in place; else a match
// on the receiver whose arms fault for the kinds that do not. Names no kind
// binds in place are refused, as is a kind that would bind them in
// another order.
std::string ReceiverCalls::unbound_kinds_guard() {
  std::vector<std::string_view> given(args().size());
  bool named_seen = false;
  for (size_t i = 0; i < args().size(); ++i) {
    if (const auto* n = args()[i].get_if<CallArg::Named>()) {
      given[i] = em.text(n->name.span);
      named_seen = true;
    } else if (named_seen) {
      refuse("call argument shape");
    }
  }
  std::string arms;
  bool bound = false;
  for (size_t k = 0; k < value::BUILTIN_COUNT; ++k) {
    const auto kind = static_cast<value::Builtin>(k);
    const value::BuiltinInfo& info = value::builtin_info(kind);
    if (info.form != value::BuiltinForm::Method || info.spelling != name) continue;
    const std::span<const std::string_view> names = value::builtin_bound_param_names(kind);
    std::string_view stray;  // the first name the kind has no parameter of
    bool in_place = names.size() == given.size();
    for (size_t i = 0; i < given.size(); ++i) {
      if (given[i].empty()) continue;
      in_place &= i < names.size() && names[i] == given[i];
      if (stray.empty() && std::find(names.begin(), names.end(), given[i]) == names.end()) stray = given[i];
    }
    if (in_place) {
      bound = true;
      continue;
    }
    const std::string_view variant = info.owner == "Array"        ? "Array"
                                     : info.owner == "Map"        ? "Map"
                                     : info.owner == "Set"        ? "Set"
                                     : info.owner == "ByteBuffer" ? "ByteBuffer"
                                                                  : "";
    if (stray.empty() || variant.empty()) refuse("call argument shape");
    arms += "Value::";
    arms += variant;
    arms += "(_) => return Err(fault(codes::GUARD_ARITY, ";
    arms += quote("no parameter named `" + std::string(stray) + "` (§5)");
    arms += ", ";
    arms += span_text(e.span);
    arms += ")), ";
  }
  if (!bound) refuse("call argument shape");
  return arms.empty() ? arms : "match &__recv { " + arms + "_ => {} } ";
}

Rope ReceiverCalls::update_call() {
  std::string message;
  const bool immutable = mutation_gate(message);
  if (args().size() == 3 && !has_named(args()) && !has_spread(args())) {
    // Written in output order: the head, the receiver, the arguments where
    // the field's call holds them (shared for the builtin's update), then
    // the fallback.
    Rope out = o().text("{ let __recv = ");
    o().put(out, receiver(), "; match member_value(&__recv, ", quoted, ", ", ms,
            ")? { Some(__field) => call_value(__field, vec![");
    std::vector<Again> each;
    o().put(out, joined_positional(&each));
    o().put(out, "], cx.clone(), ", cs,
            ").await?, None => { match &__recv { Value::Map(_) => {}, _ => return Err(no_member_fault(&__recv, ",
            quoted, ", ", ms, ")), }; ");
    if (immutable) {
      o().put(out, "return Err(fault(codes::GUARD_IMMUTABLE, ", message, ", ", ms, "))");
    } else {
      with_again(each[0], [&](auto key) {
        with_again(each[1], [&](auto initial) {
          with_again(each[2], [&](auto f) { put_map_update(o(), out, key, initial, f, ms, cs); });
        });
      });
    }
    o().put(out, " }, } }");
    return out;
  }
  Rope recv = receiver();
  auto map_check = [&] {
    return o().cat("match &__recv { Value::Map(_) => {}, _ => return Err(no_member_fault(&__recv, ", quoted, ", ", ms,
                   ")), };");
  };
  if (has_spread(args())) {
    Rope call = field_call("__field");
    Rope fallback = immutable ? o().cat(map_check(), " ", immutable_fault(message))
                              : o().cat(map_check(), " ", spread_fault());
    return field_or(recv, "__field", call, fallback);
  }
  if (has_named(args())) return update_named(recv, immutable, message);
  refuse("call argument shape");
}

namespace {

// The refusals of a named call of `update` or `reduce`.
struct BindTexts {
  std::string_view no_plan, shape, too_many, unknown, spread_binding, twice, missing, spread_argument;
};
constexpr BindTexts kUpdateTexts{"update: missing lowered call plan", "update: unexpected arg shape",
                                 "update: too many arguments",        "update: unknown argument",
                                 "update: spread argument",           "update: argument given twice",
                                 "update: missing argument",          "update: spread argument"};
constexpr BindTexts kReduceTexts{"reduce: missing lowered call plan", "reduce: unexpected arg shape",
                                 "reduce: too many arguments",        "reduce: unknown argument",
                                 "reduce: unknown argument",          "reduce: argument given twice",
                                 "reduce: missing argument",          "reduce: spread argument"};

// The slots a named call of `update` or `reduce` binds through its call plan:
// per parameter the source index of its argument.
std::vector<uint32_t> bind_slots(const hir::CallPlan* plan, std::span<const std::string_view> params,
                                 const BindTexts& texts) {
  if (!plan) refuse(texts.no_plan);
  constexpr uint32_t kEmpty = UINT32_MAX;
  std::vector<uint32_t> slots(params.size(), kEmpty);
  size_t next = 0;
  for (const hir::ArgPlan& a : plan->arguments) {
    if (!a.source_index) refuse(texts.shape);
    size_t slot = 0;
    if (a.binding == hir::ArgBindingKind::Positional) {
      if (next == params.size()) refuse(texts.too_many);
      slot = next++;
    } else if (a.binding == hir::ArgBindingKind::Named) {
      while (slot < params.size() && params[slot] != a.name) ++slot;
      if (slot == params.size()) refuse(texts.unknown);
    } else {
      refuse(texts.spread_binding);
    }
    if (slots[slot] != kEmpty) refuse(texts.twice);
    slots[slot] = *a.source_index;
  }
  for (uint32_t s : slots)
    if (s == kEmpty) refuse(texts.missing);
  return slots;
}

}  // namespace

// Named arguments, bound through the call plan: every argument is evaluated
// once into `__a{i}` in source order, on both paths.
struct BoundArgs {
  Rope preludes, positional, named;
};

static BoundArgs bind_args(ReceiverCalls& r, const BindTexts& texts) {
  BoundArgs b;
  Arena& o = r.o();
  for (size_t i = 0; i < r.args().size(); ++i) {
    const CallArg& a = r.args()[i];
    if (a.is<CallArg::Spread>()) refuse(texts.spread_argument);
    const std::string temp = "__a" + std::to_string(i);
    const auto* n = a.get_if<CallArg::Named>();
    const Expr& x = n ? n->value : a.get<CallArg::Positional>().value;
    o.append(b.preludes, o.cat("let ", temp, " = ", r.arg(x), "; "));
    Rope& list = n ? b.named : b.positional;
    o.append(list, list.empty() ? "" : ", ");
    if (n) o.append(list, o.cat("(", quote(r.em.text(n->name.span)), ".to_string(), ", temp, ")"));
    else o.append(list, temp);
  }
  return b;
}

Rope ReceiverCalls::update_named(Rope recv, bool immutable, const std::string& message) {
  static constexpr std::string_view params[] = {"k", "initial", "f"};
  std::vector<uint32_t> slots = bind_slots(em.module().program.call_plan(e), params, kUpdateTexts);
  BoundArgs b = bind_args(*this, kUpdateTexts);
  auto temp = [&](size_t slot) { return o().text("__a" + std::to_string(slots[slot])); };
  Rope check = o().cat("match &__recv { Value::Map(_) => {}, _ => return Err(no_member_fault(&__recv, \"update\", ", ms,
                       ")), };");
  // Both arms evaluate the arguments unless the fallback faults first.
  SharedText preludes;
  if (!immutable) preludes = shared(b.preludes);
  Rope fallback = immutable ? o().cat(check, " ", immutable_fault(message)) : o().cat(check, " ", place(preludes));
  if (!immutable) put_map_update(o(), fallback, temp(0), temp(1), temp(2), ms, cs);
  return o().cat("{ let __recv = ", recv, "; match member_value(&__recv, \"update\", ", ms,
                 ")? { Some(__field) => { ", immutable ? b.preludes : place(preludes), "call_value_named(__field, vec![", b.positional, "], vec![",
                 b.named, "], cx.clone(), ", cs, ").await? }, None => { ", fallback, " }, } }");
}

Rope ReceiverCalls::in_place_callback_call() {
  std::string message;
  const bool immutable = mutation_gate(message);
  if (has_spread(args())) {
    Rope recv = receiver();
    Rope array_check = o().cat("match &__recv { Value::Array(_) => {}, _ => return Err(no_member_fault(&__recv, ",
                               quoted, ", ", ms, ")), };");
    Rope call = field_call("__field");
    Rope fallback = immutable ? o().cat(array_check, " ", immutable_fault(message))
                              : o().cat(array_check, " ", spread_fault());
    return field_or(recv, "__field", call, fallback);
  }
  Rope out = field_head();
  bool named = false;
  const Expr& callback = callback_arg(named);
  const SharedText f = callback_field_call_into(out, named, callback);
  o().put(out, ", None => { match &__recv { Value::Array(_) => {}, _ => return Err(no_member_fault(&__recv, ", quoted,
          ", ", ms, ")), }; ");
  if (immutable) o().put(out, "return Err(fault(codes::GUARD_IMMUTABLE, ", message, ", ", ms, "))");
  else if (name == "sortBy") put_sort_by_in_place(o(), out, f, ms, cs);
  else put_retain(o(), out, f, ms, cs);
  o().put(out, " }, } }");
  return out;
}

std::optional<Rope> ReceiverCalls::higher_order_call() {
  if (name == "flatMap") return flat_map_call();
  if (name == "okOrElse") return ok_or_else_call();
  if (has_spread(args())) return hof_spread_dispatch(receiver());
  if (name == "reduce" && has_named(args())) return reduce_named(receiver());
  Rope out = field_head();
  if (name == "reduce") {
    if (args().size() != 2) refuse("call argument shape");
    o().put(out, "call_value(__field, vec![");
    std::vector<Again> each;
    o().put(out, joined_positional(&each));
    o().put(out, "], cx.clone(), ", cs, ").await?, None => ");
    with_again(each[0], [&](auto initial) {
      with_again(each[1], [&](auto f) { put_reduce(o(), out, "__recv", initial, f, cs); });
    });
  } else {
    bool named = false;
    const Expr& callback = callback_arg(named);
    const SharedText f = callback_field_call_into(out, named, callback);
    o().put(out, ", None => ");
    if (name == "map") put_map_callback(o(), out, f, cs);
    else if (name == "filter") put_filter_callback(o(), out, f, cs);
    else if (name == "mapValues") put_map_values_callback(o(), out, f, ms, cs);
    else put_sorted_by(o(), out, f, cs);
  }
  o().put(out, ", } }");
  return out;
}

Rope ReceiverCalls::reduce_named(Rope recv) {
  static constexpr std::string_view params[] = {"initial", "f"};
  std::vector<uint32_t> slots = bind_slots(em.module().program.call_plan(e), params, kReduceTexts);
  BoundArgs b = bind_args(*this, kReduceTexts);
  Rope body;
  put_reduce(o(), body, "__recv", "__a" + std::to_string(slots[0]), "__a" + std::to_string(slots[1]), cs);
  return o().cat("{ let __recv = ", recv, "; let __member = member_value(&__recv, \"reduce\", ", ms, ")?; ", b.preludes,
                 "match __member { Some(__field) => call_value_named(__field, vec![", b.positional, "], vec![",
                 b.named, "], cx.clone(), ", cs, ").await?, None => ", body, ", } }");
}

Rope ReceiverCalls::flat_map_call() {
  if (has_spread(args())) return hof_spread_dispatch(receiver());
  Rope out = field_head();
  bool named = false;
  const Expr& callback = callback_arg(named);
  const SharedText f = callback_field_call_into(out, named, callback);
  o().put(out, ", None => ");
  put_flat_map_callback(o(), out, f, cs);
  o().put(out, ", } }");
  return out;
}

std::optional<Rope> ReceiverCalls::ok_or_else_call() {
  if (has_spread(args())) return hof_spread_dispatch(receiver());
  if (positional_after_named(args())) return std::nullopt;
  Rope recv = receiver();
  Rope positional, named, all, first;
  size_t count = 0;
  std::vector<std::string_view> names;
  for (const CallArg& a : args()) {
    const auto* n = a.get_if<CallArg::Named>();
    const SharedText v = shared(arg(n ? n->value : a.get<CallArg::Positional>().value));
    if (first.empty()) first = place(v);
    o().append(all, all.empty() ? "" : ", ");
    o().append(all, place(v));
    if (n) {
      names.push_back(em.text(n->name.span));
      o().append(named, named.empty() ? "" : ", ");
      o().append(named, o().cat("(", quote(names.back()), ".to_string(), ", place(v), ")"));
    } else {
      o().append(positional, count++ ? ", " : "");
      o().append(positional, place(v));
    }
  }
  Rope call = named.empty()
                  ? o().cat("call_value(__field, vec![", positional, "], cx.clone(), ", cs, ").await?")
                  : o().cat("call_value_named(__field, vec![", positional, "], vec![", named, "], cx.clone(), ", cs,
                            ").await?");
  Rope fallback;
  if (std::optional<std::string> fault = okorelse_bind_fault(count, names))
    fallback = o().cat("check_member_method(&__recv, ", quoted, ", ", ms, ")?; let _: Vec<Value> = vec![", all,
                       "]; return Err(fault(codes::GUARD_ARITY, ", quote(*fault), ", ", cs, "))");
  else
    fallback = o().cat("check_member_method(&__recv, ", quoted, ", ", ms, ")?; let __f = ", first,
                       "; match __recv { Value::Some(ref __v) => Value::Ok(__v.clone()), _ => "
                       "Value::Err(Rc::new(call_value(__f, Vec::new(), cx.clone(), ",
                       cs, ").await?)), }");
  return field_or(recv, "__field", call, fallback);
}

std::optional<Rope> Emitter::receiver_call(const Expr& e, const ExprKind::Call& c, ReceiverFamily family,
                                           std::string_view name, Scope& scope, bool in_loop) {
  Nest block(*this, e.span), match(*this, e.span);
  ReceiverCalls r(*this, e, c, name, scope, in_loop);
  switch (family) {
    case ReceiverFamily::Builtin: return r.builtin_call();
    case ReceiverFamily::User: return r.user_call();
    case ReceiverFamily::Resource: return r.resource_call();
    case ReceiverFamily::Mutator: return r.mutator_call();
    case ReceiverFamily::CallbackMutator: return r.name == "update" ? r.update_call() : r.in_place_callback_call();
    case ReceiverFamily::HigherOrder: return r.higher_order_call();
  }
  return std::nullopt;
}

}  // namespace quarn::emit
