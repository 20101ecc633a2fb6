// The boxed boundary's calls: byte-handle methods of native locals, the free
// constructors and conversions, the library namespaces' static calls and the
// receiver methods that neither change their receiver nor take a callback.
// Each names the leaf the boxed emitter and the interpreter call.
#include <algorithm>

#include "quarn_emit/native/boundary.h"
#include "quarn_emit/rust_text.h"

namespace quarn::emit::native {

using syntax::CallArg;
using syntax::Expr;
using syntax::ExprKind;
using Args = syntax::List<CallArg>;

namespace {

// Picks the branch of namespace_call that writes the call. Leaf wants exactly one argument per
// listed parameter; the other forms have argument rules of their own, such as an optional second
// argument for Zstd or any number of items and spreads for CollectionOf.
enum class Form : uint8_t { Leaf, JsonStringify, Zstd, MapNew, CollectionOf };

// One callable name and the Rust function behind it. The owner and member together are the lookup
// key.
struct Row {
  // `params` holds names separated by single spaces, in the order the leaf takes them, because the
  // bound texts are written in that order.
  std::string_view owner, member, params, leaf;
  // Zstd, MapNew and CollectionOf write fixed Rust names and rules, so for them `leaf` and
  // `params` are not read; JsonStringify reads `params` but not `leaf`.
  Form form;
};

// find_row returns the first match, so if two entries had the same owner and member, only the
// earlier one would be used.
constexpr Row ROWS[] = {
#define QUARN_BOUNDARY_CALL(owner, member, params, leaf, form) {owner, member, params, leaf, Form::form},
#include "quarn_emit/native/boundary_calls.def"
};

// The namespaces with a refusal of their own for a member they do not list;
// the collection namespaces hand such a member to the receiver call.
constexpr std::pair<std::string_view, std::string_view> NAMESPACE_DECLINES[] = {
    {"Math", "a boxed boundary Math static call"},         {"JSON", "a boxed boundary JSON static call"},
    {"Path", "a boxed boundary Path static call"},         {"Regex", "a boxed boundary Regex static call"},
    {"TOML", "a boxed boundary TOML static call"},         {"CSV", "a boxed boundary CSV static call"},
    {"Cli", "a boxed boundary Cli static call"},           {"URL", "a boxed boundary URL static call"},
    {"Date", "a boxed boundary Date static call"},         {"BigInt", "a boxed boundary BigInt static call"},
    {"Decimal", "a boxed boundary Decimal static call"},   {"Hash", "a boxed boundary Hash static call"},
    {"Encoding", "a boxed boundary Encoding static call"}, {"Codec", "a boxed boundary Codec static call"},
    {"Bytes", "a boxed boundary Bytes static call"},
};

// Map, Array and Set are tested apart because they have no entry in the decline table: for them an
// unknown member must come back as null from namespace_call, not decline.
bool is_namespace(std::string_view name) {
  if (name == "Map" || name == "Array" || name == "Set") return true;
  return std::any_of(std::begin(NAMESPACE_DECLINES), std::end(NAMESPACE_DECLINES),
                     [&](const auto& d) { return d.first == name; });
}

const Row* find_row(std::string_view owner, std::string_view member) {
  for (const Row& r : ROWS)
    if (r.owner == owner && r.member == member) return &r;
  return nullptr;
}

std::string box(const Expr& e, Ctx& ctx, const Scope& scope) { return emit_boxed_boundary_expr(e, ctx, scope); }

// Returns a reference into the syntax tree, to the same object whose address bind_slots stores.
// emit_leaf_args relies on that when it compares the two by pointer.
const Expr& arg_value(const CallArg& a) {
  if (const auto* p = a.get_if<CallArg::Positional>()) return p->value;
  if (const auto* s = a.get_if<CallArg::Spread>()) return s->value;
  return a.get<CallArg::Named>().value;
}

// Binds the arguments to the parameters; a parameter left without argument
// stays null. A second argument for one parameter, an unknown name, a
// spread and a positional argument without a free slot decline.
std::vector<const Expr*> bind_slots(const Args& args, const std::vector<std::string_view>& params, const Ctx& ctx) {
  // One slot per parameter. Nulls may remain, and each caller decides what they mean:
  // boxed_boundary_args declines, while zstd_call fills in a default level.
  std::vector<const Expr*> slots(params.size(), nullptr);
  size_t k = 0;
  for (const CallArg& a : args) {
    if (const auto* p = a.get_if<CallArg::Positional>()) {
      // `k` counts positional arguments only and does not skip slots taken by name. With
      // parameters `a b`, the call (b: 1, 2) puts 2 in slot 0 and is accepted; (a: 1, 2) finds
      // slot 0 taken and declines.
      if (k >= params.size() || slots[k]) decline("a boxed boundary argument shape");
      slots[k++] = &p->value;
    } else if (a.is<CallArg::Spread>()) {
      decline("a boxed boundary spread argument");
    } else {
      const auto& n = a.get<CallArg::Named>();
      auto at = std::find(params.begin(), params.end(), ctx.text_of(n.name.span));
      if (at == params.end()) decline("a boxed boundary argument name");
      const auto i = static_cast<size_t>(at - params.begin());
      // Catches a name whose parameter was already filled, whether by position or by the same name
      // earlier in the call.
      if (slots[i]) decline("a boxed boundary duplicate argument");
      slots[i] = &n.value;
    }
  }
  return slots;
}

// The leaf's argument texts in parameter order. Arguments run in source
// order: when binding reordered them, each is first bound to a temporary.
struct LeafArgs {
  // Rust `let` statements, each ending in a semicolon and a space; empty when no reordering took
  // place.
  std::string prelude;
  // One entry per parameter slot. A null slot leaves an empty string, which must be replaced
  // before the texts are joined.
  std::vector<std::string> texts;
};

// Compares the arguments as written with the arguments as bound, and pays for temporaries only
// when the two orders differ.
LeafArgs emit_leaf_args(const Args& args, const std::vector<const Expr*>& slots, Ctx& ctx, const Scope& scope) {
  LeafArgs out;
  std::vector<const Expr*> source;
  for (const CallArg& a : args) source.push_back(&arg_value(a));
  std::vector<const Expr*> bound;
  for (const Expr* e : slots)
    if (e) bound.push_back(e);
  // Null slots were left out of `bound`, so an omitted trailing parameter does not count as
  // reordering. Equality here is of addresses, not of expression contents.
  if (source == bound) {
    for (const Expr* e : slots) out.texts.push_back(e ? box(*e, ctx, scope) : std::string());
    return out;
  }
  // With parameters `a b` and the call (b: x, a: y), the source order is x, y, so the prelude
  // binds __arg0 to x and __arg1 to y, and the texts become __arg1, __arg0. The leaf sees
  // parameter order while x still runs first.
  for (size_t i = 0; i < source.size(); ++i)
    out.prelude += "let __arg" + std::to_string(i) + " = " + box(*source[i], ctx, scope) + "; ";
  for (const Expr* e : slots) {
    const auto at = std::find(source.begin(), source.end(), e);
    out.texts.push_back(e ? "__arg" + std::to_string(at - source.begin()) : std::string());
  }
  return out;
}

// The block keeps the temporaries local to this one call, so a nested call that also uses __arg0
// does not disturb the names of the outer one.
std::string with_prelude(const LeafArgs& a, std::string call) {
  return a.prelude.empty() ? call : "{ " + a.prelude + call + " }";
}

// Needs non-empty texts: an empty one after the first would leave a comma with nothing behind it.
std::string join(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) {
    if (!out.empty()) out += ", ";
    out += t;
  }
  return out;
}

std::string leaf_call(std::string_view leaf, std::string_view params, const Args& args, Ctx& ctx,
                      const Scope& scope, diag::Span span) {
  const std::vector<const Expr*> slots = boxed_boundary_args(args, params, ctx);
  const LeafArgs a = emit_leaf_args(args, slots, ctx, scope);
  std::string inner = join(a.texts);
  // The span is the leaf's last argument; with no argument texts before it, it must stand alone
  // without a leading comma.
  inner += inner.empty() ? span_lit(span) : ", " + span_lit(span);
  return with_prelude(a, std::string(leaf) + "(" + inner + ")?");
}

// Does its own binding because boxed_boundary_args demands a value for every parameter, and here
// the level may be left out.
std::string zstd_call(const Args& args, Ctx& ctx, const Scope& scope, diag::Span span) {
  if (args.empty() || args.size() > 2) decline("a boxed boundary argument count");
  const std::vector<const Expr*> slots = bind_slots(args, {"bytes", "level"}, ctx);
  // A call that gives only `level` by name passes the count check but leaves slot 0 null.
  if (!slots[0]) decline("a boxed boundary missing argument");
  LeafArgs a = emit_leaf_args(args, slots, ctx, scope);
  // An omitted level left an empty text, which becomes the boxed integer 3. A call with only the
  // bytes is thus written with two values and the span.
  if (!slots[1]) a.texts[1] = "Value::Int(3)";
  return with_prelude(a, "builtin_codec_zstd_compress(" + join(a.texts) + ", " + span_lit(span) + ")?");
}

// Builds a set or an array from any number of items. Without a spread the length is known and one
// vec! literal suffices; with a spread the items are gathered at run time.
std::string collection_of(bool set, const Args& args, Ctx& ctx, const Scope& scope, diag::Span span) {
  const std::string at = span_lit(span);
  bool spread = false;
  for (const CallArg& a : args) {
    // Declining named arguments here is what lets the loops below treat everything that is not a
    // spread as positional.
    if (a.is<CallArg::Named>()) decline("a boxed boundary collection constructor argument shape");
    spread = spread || a.is<CallArg::Spread>();
  }
  std::string out;
  if (!spread) {
    for (const CallArg& a : args) {
      if (!out.empty()) out += ", ";
      out += box(a.get<CallArg::Positional>().value, ctx, scope);
    }
    // Only the set constructor can fault, so only it takes the span and a question mark.
    return set ? "builtin_set_of(vec![" + out + "], " + at + ")?" : "Value::array(vec![" + out + "])";
  }
  // Items are appended one statement at a time, so they are evaluated in source order and a spread
  // lands at its own place. For (1, ...xs, 2) the text pushes 1, extends by xs, then pushes 2.
  for (const CallArg& a : args) {
    if (const auto* s = a.get_if<CallArg::Spread>())
      out += "call_spread_extend(&mut __items, " + box(s->value, ctx, scope) + ", " + at + ")?; ";
    else out += "grow_push(&mut __items, " + box(a.get<CallArg::Positional>().value, ctx, scope) + ")?; ";
  }
  return "{ let mut __items: Vec<Value> = Vec::new(); " + out +
         (set ? "builtin_set_of(__items, " + at + ")? }" : "Value::array(__items) }");
}

// `N.m(args)` on a namespace no local shadows, or null when the collection
// namespaces leave `m` to the receiver call.
std::optional<std::string> namespace_call(std::string_view owner, std::string_view member, const Args& args,
                                          Ctx& ctx, const Scope& scope, diag::Span span) {
  // The caller has already checked that `owner` is a namespace name and that no local has that
  // name.
  const Row* row = find_row(owner, member);
  if (!row) {
    for (const auto& [ns, phrase] : NAMESPACE_DECLINES)
      if (ns == owner) decline(phrase);
    return std::nullopt;
  }
  switch (row->form) {
    case Form::Leaf: return leaf_call(row->leaf, row->params, args, ctx, scope, span);
    case Form::JsonStringify: {
      // Only the first slot is written out, so a row of this form should name a single parameter;
      // the count check in boxed_boundary_args then guarantees the slot is filled.
      const std::vector<const Expr*> slots = boxed_boundary_args(args, row->params, ctx);
      // The value core's leaf takes the call's span and returns a result,
      // as the boxed emitter writes it: without them the text would not build.
      return "builtin_json_stringify(" + box(*slots[0], ctx, scope) + ", " + span_lit(span) + ")?";
    }
    case Form::Zstd: return zstd_call(args, ctx, scope, span);
    case Form::MapNew:
      if (!args.empty()) decline("a boxed boundary Map.new argument shape");
      return "builtin_map_new()";
    // The owner alone chooses the result: Set gives a set, any other owner of such a row gives an
    // array.
    case Form::CollectionOf: return collection_of(owner == "Set", args, ctx, scope, span);
  }
  internal_error("a boundary call row without a form");
}

std::string free_call(std::string_view name, const Args& args, Ctx& ctx, const Scope& scope, diag::Span span) {
  if (name == "Ok" || name == "Err" || name == "Some") {
    // The constructors go by position only and take exactly one value, which is wrapped in an Rc.
    // `Some(x)` becomes Value::Some(Rc::new(...)) around the boxed text of x.
    if (args.size() != 1 || !args[0].is<CallArg::Positional>()) decline("a boxed boundary constructor call shape");
    return "Value::" + std::string(name) + "(Rc::new(" + box(args[0].get<CallArg::Positional>().value, ctx, scope) + "))";
  }
  // These go through leaf_call like namespace rows, so named arguments work: toIntRadix(radix: r,
  // text: s) evaluates r first yet passes s first. The owner is unused and stays empty.
  static constexpr Row conversions[] = {{"", "toInt", "text", "builtin_to_int", Form::Leaf},
                                        {"", "toFloat", "n", "builtin_to_float", Form::Leaf},
                                        {"", "toIntRadix", "text radix", "builtin_to_int_radix", Form::Leaf},
                                        {"", "fromCodePoint", "n", "builtin_from_code_point", Form::Leaf}};
  for (const Row& r : conversions)
    if (r.member == name) return leaf_call(r.leaf, r.params, args, ctx, scope, span);
  decline("a boxed boundary non-constructor call");
}

// `get` and `slice` on a `Bytes` local and `toBytes` on a `ByteBuffer`
// local, or null when the call is left to the general forms.
std::optional<std::string> byte_call(const NativeLocal& local, std::string_view method, const Args& args, Ctx& ctx,
                                     const Scope& scope, diag::Span span) {
  // Works on the local's own Rust variable by reference, so the handle is not boxed for the call.
  const std::string at = span_lit(span);
  const std::string recv = mangle(local.name);
  if (local.repr.byte_class == hir::MonoTy::ByteBufferHandle) {
    if (method == "toBytes" && args.empty()) return "builtin_byte_buffer_to_bytes_ref(&" + recv + ", " + at + ")?";
    return std::nullopt;
  }
  // Zero marks a method that has no native form here and is left to the general dispatch. For
  // `get` and `slice` a wrong count or shape declines outright instead.
  const size_t n = method == "get" ? 1 : method == "slice" ? 2 : 0;
  if (n == 0) return std::nullopt;
  if (args.size() != n) decline("a byte leaf argument shape", span);
  std::string prelude, names;
  for (size_t i = 0; i < n; ++i) {
    const auto* p = args[i].get_if<CallArg::Positional>();
    if (!p) decline("a byte leaf argument shape", span);
    // The arguments are emitted natively and must be I64, since the leaves take plain i64 values
    // and no boxing or conversion is written.
    const Typed t = emit_expr(p->value, ctx, scope);
    if (t.ty != NativeTy::I64) decline("a non-integer byte leaf argument", p->value.span);
    // Binding each argument first runs them left to right and finishes their code before the
    // receiver is borrowed for the call.
    const std::string name = "__byte_arg_" + std::to_string(i);
    prelude += "let " + name + ": i64 = " + t.text + "; ";
    names += name + ", ";
  }
  return "{ " + prelude + (n == 1 ? "builtin_bytes_get_i64(&" : "builtin_bytes_slice_i64(&") + recv + ", " + names +
         at + ")? }";
}

// Writes a run-time choice: if the receiver has a member of that name, its value is called;
// otherwise the built-in method is. The argument texts may appear in both arms, but only one arm
// runs, so they are evaluated at most once. The text awaits, so it must sit in an async function.
std::string method_dispatch(std::string_view method, const std::string& recv, const Args& args, Ctx& ctx,
                            const Scope& scope, diag::Span member_span, diag::Span call_span) {
  std::string positional, named;
  for (const CallArg& a : args) {
    if (const auto* p = a.get_if<CallArg::Positional>()) {
      // Positional and named arguments are passed as two separate lists, so a positional one after
      // a named one would lose its place in the source order.
      if (!named.empty()) decline("a boxed boundary method argument shape");
      if (!positional.empty()) positional += ", ";
      positional += box(p->value, ctx, scope);
    } else if (a.is<CallArg::Spread>()) {
      decline("a boxed boundary method spread");
    } else {
      const auto& n = a.get<CallArg::Named>();
      if (!named.empty()) named += ", ";
      named += "(" + quote(ctx.text_of(n.name.span)) + ".to_string(), " + box(n.value, ctx, scope) + ")";
    }
  }
  const std::string m = quote(method), at_member = span_lit(member_span), at_call = span_lit(call_span);
  std::string found, missing;
  if (named.empty()) {
    found = "call_value(__f, vec![" + positional + "], cx.clone(), " + at_call + ").await?";
    // The check stands before call_method so that a missing method faults before any argument is
    // evaluated. It reports at the member's span, while the call also gets the span of the whole
    // call.
    missing = "check_member_method(&__recv, " + m + ", " + at_member + ")?; call_method(__recv, " + m + ", vec![" +
              positional + "], " + at_member + ", " + at_call + ")?";
  } else {
    found = "call_value_named(__f, vec![" + positional + "], vec![" + named + "], cx.clone(), " + at_call +
            ").await?";
    // Built-in methods take no named arguments. This arm therefore ends in a fault at run time
    // instead of a decline, because only at run time is it known whether the member is a
    // first-class function.
    missing = "check_member_method(&__recv, " + m + ", " + at_member +
              ")?; return Err(fault(codes::GUARD_ARITY, \"named arguments require a first-class method\", " +
              at_call + "));";
  }
  // The receiver is bound once, ahead of everything else, so it is evaluated before the arguments
  // and only once.
  return "{ let __recv = " + recv + "; match member_value(&__recv, " + m + ", " + at_member + ")? { Some(__f) => " +
         found + ", None => { " + missing + " }, } }";
}

}  // namespace

// Gates the general dispatch only. Byte-handle and namespace calls are tried before it and need no
// entry in this list.
bool is_boxed_boundary_receiver_method(std::string_view method) {
  static constexpr std::string_view names[] = {
#define QUARN_BOUNDARY_RECEIVER(name) name,
#include "quarn_emit/native/boundary_receivers.def"
  };
  return std::find(std::begin(names), std::end(names), method) != std::end(names);
}

std::vector<const Expr*> boxed_boundary_args(const Args& args, std::string_view params, const Ctx& ctx) {
  const std::vector<std::string_view> names = split_params(params);
  // The count must match exactly, so leaves with optional parameters cannot use this function.
  if (args.size() != names.size()) decline("a boxed boundary argument count");
  std::vector<const Expr*> slots = bind_slots(args, names, ctx);
  for (const Expr* e : slots)
    if (!e) decline("a boxed boundary missing argument");
  return slots;
}

std::string emit_boxed_boundary_call(const Expr& callee, const Args& args, Ctx& ctx, const Scope& scope,
                                     diag::Span span) {
  if (const auto* o = callee.kind.get_if<ExprKind::OptionalAccess>()) {
    const std::string_view m = ctx.text_of(o->field.span);
    if (!is_boxed_boundary_receiver_method(m)) decline("a boxed boundary optional member call");
    const std::string obj = box(*o->object, ctx, scope);
    // The call is written twice because the receiver differs: the value inside Some, or the object
    // itself. Only one of the two arms runs.
    const std::string some = method_dispatch(m, "(**__inner).clone()", args, ctx, scope, callee.span, span);
    const std::string other = method_dispatch(m, "__other", args, ctx, scope, callee.span, span);
    // None and Null are returned as they are, before any argument is evaluated. Only the Some arm
    // passes its result through wrap_optional; a plain value gives the method's plain result.
    return "{ let __obj = " + obj +
           "; match __obj { Value::None => Value::None, Value::Null => Value::Null, Value::Some(ref __inner) => "
           "wrap_optional(" +
           some + "), __other => " + other + ", } }";
  }
  if (const auto* mem = callee.kind.get_if<ExprKind::Member>()) {
    const std::string_view m = ctx.text_of(mem->field.span);
    if (mem->object->kind.is<ExprKind::Ident>()) {
      const std::string_view x = ctx.text_of(mem->object->span);
      // A local takes precedence over a namespace of the same name, so `Math.m()` with a local
      // called Math is a receiver call.
      const NativeLocal* local = find_local(scope, x);
      if (local && local->repr.kind == LocalKind::ByteHandle)
        if (auto text = byte_call(*local, m, args, ctx, scope, span)) return *text;
      if (!local && is_namespace(x))
        if (auto text = namespace_call(x, m, args, ctx, scope, span)) return *text;
    }
    // Reached also when byte_call or namespace_call returned null, so a collection namespace's
    // unlisted member must still be in the receiver list.
    if (!is_boxed_boundary_receiver_method(m)) decline("a boxed boundary member call");
    const std::string recv = box(*mem->object, ctx, scope);
    return method_dispatch(m, recv, args, ctx, scope, callee.span, span);
  }
  if (callee.kind.is<ExprKind::Ident>()) {
    const std::string_view f = ctx.text_of(callee.span);
    // free_call goes by name alone, so a local named like a constructor or conversion has to be
    // turned away first.
    if (find_local(scope, f)) decline("a boxed boundary non-member call");
    return free_call(f, args, ctx, scope, span);
  }
  decline("a boxed boundary non-member call");
}

}  // namespace quarn::emit::native
