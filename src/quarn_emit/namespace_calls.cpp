// Calls of the builtin namespaces (`Math.max(a, b)`, `FS.readText(p)`,
// `Set.of(...)`, `JSON.parse(t)`, `Test.assertEq(x, y)`) and the typed JSON
// calls: one runtime leaf per member, its arguments bound to the member's
// parameters by position or name while they still run in source order, and
// the run-time fault of a spread that reaches a member without a variadic
// parameter, which the interpreter raises only once the arguments ran.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "quarn_emit/emitter.h"
#include "quarn_emit/namespace_calls.h"
#include "quarn_emit/receivers.h"
#include "quarn_emit/rust_text.h"
#include "quarn_emit/type_ctx.h"

namespace quarn::emit {

using syntax::CallArg;
using syntax::Expr;
using syntax::ExprKind;

// Fallible, Host, Zstd and MapOfEntries become a plain leaf call in `namespace_call`; the other
// forms have their own text in `special_namespace_call`. A form added here must join one of the
// two: left out of the test in `namespace_call`, it goes to the special forms and needs a case
// there.
enum class NamespaceForm : uint8_t {
  Fallible,
  // The leaf takes `&*cx.host()` ahead of the call's own arguments.
  Host,
  // The second parameter may be left out; the emitter then writes `Value::Int(3)` in its place.
  Zstd,
  // Emitted as an awaited call of the `Builtin` value itself, with positional and named arguments
  // in separate vectors, so no parameter binding happens here.
  Test,
  ArrayOf,
  SetOf,
  MapNew,
  MapOfEntries,
  JsonParse,
  JsonStringify
};

// One row of the member table. `kind` is the stringised first argument of the row's macro; the
// Test form pastes it after `Builtin::` in the Rust text, so it must spell a variant there.
struct Emitter::NamespaceMember {
  std::string_view kind, owner, member, leaf;
  NamespaceForm form;
  std::vector<std::string_view> params;
};

// What `bind_namespace_args` returns: either `fault` alone, with the rest empty, or one slot per
// parameter. Test `fault` before reading the slots.
struct Emitter::NamespaceBinding {
  // The whole call's text when binding ended in the argument-order fault.
  std::optional<Rope> fault;
  // The `let` statements that run the arguments in source order; empty when the arguments already
  // stand in parameter order, and then the caller needs no enclosing block.
  Rope prelude;
  // In parameter order, one per parameter, holding the argument's own text, the name of its
  // temporary, or the default level.
  std::vector<Rope> slots;
};

namespace {

using Member = Emitter::NamespaceMember;

struct Key {
  std::string_view owner, member;
  bool operator==(const Key&) const = default;
};
// The factor 31 makes the hash depend on which name is the owner and which the member, so swapping
// the two does not by itself give the same hash.
struct KeyHash {
  size_t operator()(const Key& k) const {
    return size_t{name_hash(k.owner)} * 31 + name_hash(k.member);
  }
};

// Built on the first call and not changed afterwards, so pointers to its rows stay valid while the
// program runs. `emplace` keeps the first row of a repeated owner and member pair and drops later
// ones.
const std::unordered_map<Key, Member, KeyHash>& members() {
  static const auto table = [] {
    std::unordered_map<Key, Member, KeyHash> t;
#define QUARN_NS_CALL(kind, owner, member, params, leaf, form) \
  t.emplace(Key{owner, member}, Member{#kind, owner, member, leaf, NamespaceForm::form, split_params(params)});
#include "quarn_emit/namespace_calls.def"
    return t;
  }();
  return table;
}

// Null when the table has no such pair, which `namespace_call` turns into an empty result, not a
// refusal.
const Member* find_member(std::string_view owner, std::string_view member) {
  const auto& t = members();
  auto it = t.find(Key{owner, member});
  return it == t.end() ? nullptr : &it->second;
}

// A positional or spread argument after a named one.
bool out_of_order(std::span<const CallArg> args) {
  bool named = false;
  for (const CallArg& a : args) {
    // Named arguments may follow one another; only a return to another kind counts. For `f(1, b:
    // 2, 3)` the flag is set at `b`, and the `3` after it gives true.
    if (a.is<CallArg::Named>()) named = true;
    else if (named) return true;
  }
  return false;
}

// How the arguments of a call bind to a member's parameters when nothing
// about the binding faults or is refused: each argument positional or named,
// no positional one after a named one, every name a parameter's, each
// parameter given once, and all given but `level` (with `default_level`).
// `source[i]`: the argument parameter `i` takes. Any other call goes the
// general way, which says what is wrong where the arguments say it.
struct PlainBinding {
  // A member with more parameters takes the general path, so the bound limits only which calls get
  // the short form. It must stay below 255 for argument indexes to fit a `uint8_t` and stay
  // distinct from `kFree`.
  static constexpr size_t kMax = 8;
  uint8_t source[kMax];
  // True while argument `k` goes to parameter `k` for each argument read so far.
  bool in_order = true;
};

std::optional<PlainBinding> plain_binding(std::span<const CallArg> args, std::span<const std::string_view> params,
                                          bool default_level, const Emitter& em) {
  const size_t n = params.size();
  if (n > PlainBinding::kMax) return std::nullopt;
  // This count rule is repeated in `bind_namespace_args`; change both together. With
  // `default_level` and two parameters, one or two arguments pass; without it, two exactly.
  if (default_level ? args.empty() || args.size() > n : args.size() != n) return std::nullopt;
  constexpr uint8_t kFree = UINT8_MAX;
  PlainBinding b;
  std::fill(std::begin(b.source), std::end(b.source), kFree);
  size_t next = 0;
  bool named_seen = false;
  for (size_t k = 0; k < args.size(); ++k) {
    size_t i = 0;
    if (args[k].is<CallArg::Positional>()) {
      if (named_seen) return std::nullopt;
      // Cannot run past `source`: there are at most `n` arguments, and each positional one
      // advances `next` by one.
      i = next++;
    } else if (const auto* named = args[k].get_if<CallArg::Named>()) {
      const std::string_view name = em.text(named->name.span);
      while (i < n && params[i] != name) ++i;
      // The name matches no parameter, or its parameter is taken. With parameters `a, b`, the call
      // `f(1, a: 2)` stops here, since the positional argument already filled slot 0.
      if (i == n || b.source[i] != kFree) return std::nullopt;
      named_seen = true;
    } else {
      return std::nullopt;
    }
    b.source[i] = static_cast<uint8_t>(k);
    // For parameters `a, b` and the call `f(b: x, a: y)`, argument 0 goes to slot 1 and argument 1
    // to slot 0: `source` is {1, 0} and `in_order` turns false.
    b.in_order &= i == k;
  }
  // Only parameter 1 may stay free, and only with `default_level`. A call that names just the
  // level leaves slot 0 free and goes the general way.
  for (size_t i = 0; i < n; ++i)
    if (b.source[i] == kFree && !(default_level && i == 1)) return std::nullopt;
  return b;
}

// The argument must not be a spread: whatever is not positional is read as named. Callers use it
// after `plain_binding` succeeded, which rejects spreads.
const Expr& argument_value(const CallArg& a) {
  if (const auto* p = a.get_if<CallArg::Positional>()) return p->value;
  return a.get<CallArg::Named>().value;
}

// "__qrn_ns_arg_{k}": the temporary of the `k`th argument.
struct TempName {
  // Room for the 13 characters of the head and the 20 digits a 64-bit index can need. There is no
  // terminator; `size` marks the end.
  char text[40];
  uint8_t size;
  // The view points into this object and must not outlive it. A `temp_name(k)` passed straight to
  // `put` lives until that whole statement ends.
  operator std::string_view() const { return std::string_view(text, size); }
};
TempName temp_name(size_t k) {
  TempName t;
  constexpr std::string_view head = "__qrn_ns_arg_";
  std::memcpy(t.text, head.data(), head.size());
  const char* end = std::to_chars(t.text + head.size(), t.text + sizeof t.text, k).ptr;
  t.size = static_cast<uint8_t>(end - t.text);
  return t;
}

constexpr std::string_view kSpreadMessage = "spread arguments require a variadic parameter (§5)";

}  // namespace

// Matches the exact pair. A spread to a member outside this list goes on to the member table,
// where the `of` constructors expand it and the other forms refuse it.
bool nonvariadic_namespace_spread_fault_surface(std::string_view owner, std::string_view member) {
  static const std::unordered_set<Key, KeyHash> surface = {
      {"Map", "new"},
      {"JSON", "parse"},
      {"JSON", "stringify"},
      {"Bytes", "empty"},
      {"Bytes", "concat"},
      {"Bytes", "fromHex"},
      {"Bytes", "fromArray"},
      {"Bytes", "encodeUtf8"},
      {"Bytes", "fromBase64"},
      {"Encoding", "hexEncode"},
      {"Encoding", "hexDecode"},
      {"Encoding", "utf8Encode"},
      {"Encoding", "utf8Decode"},
      {"Encoding", "base64Encode"},
      {"Encoding", "base64Decode"},
      {"ByteBuffer", "allocate"},
      {"ByteBuffer", "fromBytes"},
  };
  return surface.contains(Key{owner, member});
}

// Returns the Rust expression for the call, or nothing when the pair is not in the member table. A
// call that is in the table but wrongly shaped does not come back empty: it is refused, or becomes
// text that faults when run.
std::optional<Rope> Emitter::namespace_call(const Expr& e, const ExprKind::Call& c, std::string_view owner,
                                            std::string_view member, Scope& scope, bool in_loop) {
  // The spread test first: it is a scan of a few arguments, the member test a
  // lookup by two hashed names.
  if (has_spread(c.args) && nonvariadic_namespace_spread_fault_surface(owner, member))
    return namespace_spread_fault(c.args, e.span, scope, in_loop);
  const Member* m = find_member(owner, member);
  if (!m) return std::nullopt;
  // These four forms share the shape `leaf(arguments, span)?`, differing only in the host argument
  // and the default level.
  if (m->form != NamespaceForm::Fallible && m->form != NamespaceForm::Host && m->form != NamespaceForm::Zstd &&
      m->form != NamespaceForm::MapOfEntries)
    return special_namespace_call(e, c.args, *m, scope, in_loop);

  Arena& o = arena_;
  const SpanText s(e.span);
  Nest call(*this, e.span);
  const bool default_level = m->form == NamespaceForm::Zstd;
  const std::string_view host = m->form == NamespaceForm::Host ? "&*cx.host(), " : "";
  if (std::optional<PlainBinding> plain = plain_binding(c.args, m->params, default_level, *this)) {
    // Written in output order: the arguments land where the leaf takes
    // them, or, bound out of order, in temporaries in source order first.
    const size_t n = c.args.size();
    // Rust evaluates call arguments left to right, so arguments already in parameter order need no
    // temporaries to run as written.
    if (plain->in_order) {
      Rope out = o.text(m->leaf);
      o.put(out, "(", host);
      for (const CallArg& a : c.args) o.put(out, expr(argument_value(a), scope, in_loop), ", ");
      // Fewer arguments than parameters can pass `plain_binding` only with `default_level`. For
      // two parameters and one argument, the argument fills slot 0 and the default follows as the
      // second.
      if (n < m->params.size()) o.put(out, "Value::Int(3), ");
      o.put(out, s, ")?");
      return out;
    }
    Rope out = o.text("{ ");
    for (size_t k = 0; k < n; ++k) {
      o.put(out, "let ", temp_name(k), " = ");
      put_expr(out, argument_value(c.args[k]), scope, in_loop);
      o.put(out, "; ");
    }
    o.put(out, m->leaf, "(", host);
    // For parameters `a, b` and the call `f(b: x, a: y)` the text is `{ let __qrn_ns_arg_0 = x;
    // let __qrn_ns_arg_1 = y; leaf(__qrn_ns_arg_1, __qrn_ns_arg_0, span)? }`: `x` still runs
    // first, yet arrives second.
    for (size_t i = 0; i < m->params.size(); ++i) o.put(out, temp_name(plain->source[i]), ", ");
    o.put(out, s, ")? }");
    return out;
  }
  // Reached when the plain binding gave up. The arguments are bound again from the start, so that
  // the first problem in source order decides the refusal or fault.
  NamespaceBinding b = bind_namespace_args(c.args, m->params, default_level, e.span, scope, in_loop);
  if (b.fault) return *b.fault;
  Rope args;
  if (m->form == NamespaceForm::Host) o.append(args, "&*cx.host(), ");
  for (Rope& slot : b.slots) o.append(args, o.cat(slot, ", "));
  Rope leaf = o.cat(m->leaf, "(", args, s, ")?");
  if (b.prelude.empty()) return leaf;
  return o.cat("{ ", b.prelude, leaf, " }");
}

// Binds in source order, emitting each argument as it is met, so a refusal inside an earlier
// argument comes before a complaint about a later one. The count is checked ahead of everything
// else.
Emitter::NamespaceBinding Emitter::bind_namespace_args(std::span<const CallArg> args,
                                                       std::span<const std::string_view> params, bool default_level,
                                                       diag::Span span, Scope& scope, bool in_loop) {
  const size_t n = params.size();
  if (default_level ? args.empty() || args.size() > n : args.size() != n) refuse("namespace call argument count");
  Arena& o = arena_;
  std::vector<std::optional<Rope>> slots(n);
  // Parameter index and text in source order, while `slots` holds the same texts in parameter
  // order; comparing the two orders tells whether temporaries are needed.
  std::vector<std::pair<size_t, Rope>> bound;
  size_t next = 0;
  bool named_seen = false;
  for (const CallArg& a : args) {
    if (const auto* p = a.get_if<CallArg::Positional>()) {
      // The fault is built from the whole argument list, so what was bound so far is dropped.
      if (named_seen) return NamespaceBinding{arg_order_fault(args, span, scope, in_loop), {}, {}};
      Rope v = expr(p->value, scope, in_loop);
      slots[next] = v;
      bound.emplace_back(next++, v);
    } else if (const auto* sp = a.get_if<CallArg::Spread>()) {
      refuse("namespace call spread argument", sp->value.span);
    } else {
      const auto& named = a.get<CallArg::Named>();
      const std::string_view name = text(named.name.span);
      size_t i = 0;
      while (i < n && params[i] != name) ++i;
      if (i == n) refuse("namespace call argument name");
      if (slots[i]) refuse("namespace call duplicate argument");
      Rope v = expr(named.value, scope, in_loop);
      slots[i] = v;
      bound.emplace_back(i, v);
      named_seen = true;
    }
  }
  // Filled in after the loop, so a level given by position or name wins. The default is not added
  // to `bound`: it is a constant and has no place in the order of evaluation.
  if (default_level && !slots[1]) slots[1] = o.text("Value::Int(3)");
  for (const std::optional<Rope>& slot : slots)
    if (!slot) refuse("namespace call missing argument");

  NamespaceBinding out;
  bool in_order = true;
  for (size_t k = 0; k < bound.size(); ++k) in_order &= bound[k].first == k;
  if (!in_order && bound.size() >= 2) {
    // Each argument runs once, as written; the leaf takes them by parameter.
    for (size_t k = 0; k < bound.size(); ++k) {
      const std::string temp = "__qrn_ns_arg_" + std::to_string(k);
      o.append(out.prelude, o.cat("let ", temp, " = ", bound[k].second, "; "));
      slots[bound[k].first] = o.text(temp);
    }
  }
  // Each slot holds a value here, since the loop above refused any that was empty.
  for (std::optional<Rope>& slot : slots) out.slots.push_back(*slot);
  return out;
}

// Writes a block that evaluates the arguments in source order and then returns the arity fault.
// For `JSON.parse(a, ...b)` it runs `a`, extends a scratch vector with `b`, and returns the error.
// The `?` on the extension lets a failing spread end the call before the arity fault does.
Rope Emitter::namespace_spread_fault(std::span<const CallArg> args, diag::Span span, Scope& scope, bool in_loop) {
  if (out_of_order(args)) return arg_order_fault(args, span, scope, in_loop);
  Arena& o = arena_;
  Nest block(*this, span), vec(*this, span);
  size_t k = 0;
  while (k < args.size() && !args[k].is<CallArg::Spread>()) ++k;
  if (k == args.size()) internal_error("caller checked spread is present");
  Rope prefix;
  // Reading these as positional holds because of the order check above: a named argument ahead of
  // the first spread would already have taken the order fault.
  for (size_t i = 0; i < k; ++i)
    o.append(prefix, o.cat(i ? ", " : "", expr(args[i].get<CallArg::Positional>().value, scope, in_loop)));
  Rope tail = o.text("let mut __qrn_ns_spread: Vec<Value> = Vec::new(); ");
  for (size_t i = k; i < args.size(); ++i) {
    if (const auto* p = args[i].get_if<CallArg::Positional>())
      o.append(tail, o.cat("__qrn_ns_spread.push(", expr(p->value, scope, in_loop), "); "));
    else if (const auto* sp = args[i].get_if<CallArg::Spread>())
      o.append(tail, o.cat("call_spread_extend(&mut __qrn_ns_spread, ", expr(sp->value, scope, in_loop), ", ",
                           span_text(sp->value.span), ")?; "));
    else
      o.append(tail, o.cat("let _ = ", expr(args[i].get<CallArg::Named>().value, scope, in_loop), "; "));
  }
  // `return` diverges, but binding it to `__v: Value` and ending on `__v` gives the block the type
  // `Value`, so it fits wherever the call's result is expected.
  return o.cat("{ let _: Vec<Value> = vec![", prefix, "]; ", tail,
               "let _ = __qrn_ns_spread; let __v: Value = return Err(fault(codes::GUARD_ARITY, ",
               quote(kSpreadMessage), ", ", span_text(span), ")); __v }");
}

Rope Emitter::special_namespace_call(const Expr& e, std::span<const CallArg> args, const NamespaceMember& m,
                                     Scope& scope, bool in_loop) {
  Arena& o = arena_;
  const SpanText s(e.span);
  Nest call(*this, e.span), items(*this, e.span);
  switch (m.form) {
    case NamespaceForm::ArrayOf:
    case NamespaceForm::SetOf: {
      const bool set = m.form == NamespaceForm::SetOf;
      // Without a spread the element count is known, so one `vec!` holds the elements. With one,
      // they are pushed one by one onto a growing vector, which keeps plain and spread elements in
      // source order.
      if (!has_spread(args)) {
        Rope out = o.text(set ? "builtin_set_of(vec![" : "Value::array(vec![");
        for (size_t i = 0; i < args.size(); ++i) {
          const auto* p = args[i].get_if<CallArg::Positional>();
          if (!p) refuse("constructor argument shape");
          if (i) o.put(out, ", ");
          put_expr(out, p->value, scope, in_loop);
        }
        if (set) o.put(out, "], ", s, ")?");
        else o.put(out, "])");
        return out;
      }
      Rope out = o.text("{ let mut __elems: Vec<Value> = Vec::new(); ");
      for (const CallArg& a : args) {
        if (const auto* p = a.get_if<CallArg::Positional>()) {
          o.put(out, "grow_push(&mut __elems, ");
          put_expr(out, p->value, scope, in_loop);
          o.put(out, ")?; ");
        } else if (const auto* sp = a.get_if<CallArg::Spread>()) {
          o.put(out, "call_spread_extend(&mut __elems, ");
          put_expr(out, sp->value, scope, in_loop);
          o.put(out, ", ", SpanText(sp->value.span), ")?; ");
        } else {
          refuse("constructor argument shape");
        }
      }
      if (set) o.put(out, "builtin_set_of(__elems, ", s, ")? }");
      else o.put(out, "Value::array(__elems) }");
      return out;
    }
    // A spread does not get this far: `Map.new` is on the spread fault list, which
    // `namespace_call` tests first.
    case NamespaceForm::MapNew:
      if (!args.empty()) refuse("Map.new takes no arguments");
      return o.text("builtin_map_new()");
    case NamespaceForm::JsonParse:
    case NamespaceForm::JsonStringify: {
      // Tested before the shape, so a positional argument after a named one becomes a run-time
      // fault, while other wrong shapes are refused during emission.
      if (out_of_order(args)) return arg_order_fault(args, e.span, scope, in_loop);
      const Expr* arg = nullptr;
      if (args.size() == 1) {
        if (const auto* p = args[0].get_if<CallArg::Positional>()) arg = &p->value;
        else if (const auto* n = args[0].get_if<CallArg::Named>(); n && text(n->name.span) == m.params[0])
          arg = &n->value;
      }
      if (!arg) refuse("constructor argument shape");
      // The runtime's stringify takes the span too: a value with no JSON
      // form (a function, a float that is not finite) stops the program.
      Rope out = o.text(m.leaf);
      o.put(out, "(");
      put_expr(out, *arg, scope, in_loop);
      o.put(out, ", ", s, ")?");
      return out;
    }
    case NamespaceForm::Test: {
      // With a positional argument after a named one refused, running the positional vector and
      // then the named one is still source order.
      if (has_spread(args) || out_of_order(args)) refuse("Test namespace call shape");
      Rope positional, named;
      for (const CallArg& a : args) {
        if (const auto* p = a.get_if<CallArg::Positional>()) {
          o.append(positional, o.cat(positional.empty() ? "" : ", ", expr(p->value, scope, in_loop)));
        } else {
          const auto& n = a.get<CallArg::Named>();
          // The name travels as text beside its value; it is not checked against the member's
          // parameters here.
          o.append(named, o.cat(named.empty() ? "" : ", ", "(", quote(text(n.name.span)), ".to_string(), ",
                                expr(n.value, scope, in_loop), ")"));
        }
      }
      return o.cat("call_value_named(Value::Builtin { kind: Builtin::", m.kind, ", recv: None }, vec![", positional,
                   "], vec![", named, "], cx.clone(), ", s, ").await?");
    }
    // Listed without a `default` so that the switch names each form; `namespace_call` handles
    // these four itself, and one arriving here ends in the internal error.
    case NamespaceForm::Fallible:
    case NamespaceForm::Host:
    case NamespaceForm::Zstd:
    case NamespaceForm::MapOfEntries: break;
  }
  internal_error("a namespace member without a form of its own reached the special forms");
}

// Looks the schema up under the type's written text, then compares the declarations in view and
// the text table, because the same text, say `User`, can mean different types in different
// modules. Only the first type argument is read. A type without a schema is refused and nothing is
// cached for it.
Emitter::DecodeSchema Emitter::typed_json_schema(const Expr& e, const ExprKind::Call& c, bool parse_as) {
  if (c.type_args.empty())
    refuse(parse_as ? "`JSON.parseAs` requires an explicit type argument"
                    : "`JSON.decode` requires an explicit type argument",
           e.span);
  const syntax::Type& ty = c.type_args[0];
  const Aliases& v = view();
  std::vector<CachedSchema>& cached = decode_schemas_[text(ty.span)];
  for (const CachedSchema& s : cached)
    if (s.schema == v.schema && s.origins == v.origins && s.records == v.records && s.enums == v.enums &&
        s.newtypes == v.newtypes && s.text_table == text_table_)
      return s.decode;
  std::optional<SchemaText> schema = decode_schema_text(ty, v, *text_table_);
  if (!schema)
    refuse(parse_as ? "`JSON.parseAs` type argument is not JSON-decodable"
                    : "`JSON.decode` type argument is not JSON-decodable",
           e.span);
  const DecodeSchema decode{arena_.share(arena_.text(schema->text)), schema->depth};
  cached.push_back(CachedSchema{v.schema, v.origins, v.records, v.enums, v.newtypes, text_table_, decode});
  return decode;
}

void Emitter::typed_json_arity_fault(diag::Span span, bool parse_as) {
  refuse(parse_as ? "`JSON.parseAs` takes one `text` argument" : "`JSON.decode` takes one `value` argument", span);
}

// The schema is written inside the current expression, so its depth adds to the depth already
// open. The call's own `Nest` must be open first, as in `typed_json_call`, for that level to
// count.
void Emitter::typed_json_depth_check(const DecodeSchema& schema, diag::Span span) const {
  if (depth_ + schema.depth >= MAX_RUST_NESTING) refuse("nesting deeper than the Rust compiler accepts", span);
}

// Leaves the parenthesis open: the caller writes the argument next, and `typed_json_tail` adds the
// schema and span and closes the call.
std::string_view Emitter::typed_json_head(bool parse_as) {
  return parse_as ? "builtin_json_parse_as(" : "builtin_json_decode(";
}

void Emitter::typed_json_tail(Rope& out, const DecodeSchema& schema, diag::Span span) {
  arena_.put(out, ", &(", schema.text, "), ", SpanText(span), ")?");
}

// The schema comes first, so a missing or undecodable type argument is reported ahead of a wrong
// argument list. The result reads `builtin_json_parse_as(argument, &(schema), span)?`, or the same
// with the decode leaf.
Rope Emitter::typed_json_call(const Expr& e, const ExprKind::Call& c, std::string_view member, Scope& scope,
                              bool in_loop) {
  const bool parse_as = member == "parseAs";
  const DecodeSchema schema = typed_json_schema(e, c, parse_as);
  const std::string_view param = parse_as ? "text" : "value";
  const Expr* arg = nullptr;
  if (c.args.size() == 1) {
    if (const auto* p = c.args[0].get_if<CallArg::Positional>()) arg = &p->value;
    else if (const auto* n = c.args[0].get_if<CallArg::Named>(); n && text(n->name.span) == param) arg = &n->value;
  }
  if (!arg) typed_json_arity_fault(e.span, parse_as);
  Nest call(*this, e.span);
  typed_json_depth_check(schema, e.span);
  Rope out = arena_.text(typed_json_head(parse_as));
  put_expr(out, *arg, scope, in_loop);
  typed_json_tail(out, schema, e.span);
  return out;
}

}  // namespace quarn::emit
