// Static receiver shapes: the value predicates, the shapes of calls and of
// `?`, the builtin namespaces' table and the receiver predicates.
#include "quarn_emit_py/receiver_shapes.h"

#include <array>

#include "quarn_emit_py/metadata.h"
#include "quarn_emit_py/scans.h"

namespace quarn::emit_py {

namespace {

using syntax::ExprKind;
using R = ReceiverShape;

// A name outside the table gives no shape instead of an error, so a row of the .def can use
// another word for a result that has none of these nine shapes. Being constexpr, it lets the whole
// namespace table be built at compile time.
constexpr OptShape shape_named(std::string_view name) {
  constexpr std::array<std::pair<std::string_view, R>, 9> names = {{{"String", R::String},
                                                                    {"Template", R::Template},
                                                                    {"Array", R::Array},
                                                                    {"Map", R::Map},
                                                                    {"Bytes", R::Bytes},
                                                                    {"ByteBuffer", R::ByteBuffer},
                                                                    {"JSONValue", R::JSONValue},
                                                                    {"Option", R::Option},
                                                                    {"Result", R::Result}}};
  for (const auto& [n, s] : names)
    if (n == name) return s;
  return std::nullopt;
}

// `result` is the shape of the call itself, read by `call_return_shape`; `ok` is the shape left
// once `?` has unwrapped the call, read by `try_result_ok_shape`. Either may be empty.
struct NamespaceShape {
  std::string_view ns, member;
  OptShape result, ok;
};

// The .def is included with the macro defined as one initialiser per row. The macro turns the
// words of a row into strings, so `ns` and `member` must be spelled there exactly as in source
// programs.
constexpr std::array kNamespaceShapes = {
#define QUARN_PY_NAMESPACE_SHAPE(ns, member, result, ok) \
  NamespaceShape{#ns, #member, shape_named(#result), shape_named(#ok)},
#include "quarn_emit_py/namespace_shapes.def"
#undef QUARN_PY_NAMESPACE_SHAPE
};

// Goes through `static_member_name`, so a program that binds a name such as `Map` itself gets no
// match here, and its `Map.new()` is not taken for the builtin.
bool is_call_named(const ExprKind::Call& c, std::string_view ns, std::string_view member, const Ctx& ctx) {
  auto n = static_member_name(*c.callee, ctx);
  return n && n->first == ns && n->second == member;
}

// A callee that is itself a call in parentheses: the call it encloses.
const syntax::Expr* parenthesised_call(const syntax::Expr& callee) {
  // Just a callee written in parentheses counts. `(f(x))(y)` leads to `f(x)`, while in `f(x)(y)`
  // the callee is a bare call and the answer is null.
  if (!callee.kind.is<ExprKind::Paren>()) return nullptr;
  const syntax::Expr& inner = strip_parens(callee);
  return inner.kind.is<ExprKind::Call>() ? &inner : nullptr;
}

bool bound_anywhere(std::string_view name, const Ctx& ctx) { return ctx.binding_is_bound(name); }

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a shape is added. A new shape needs its flag in `BindingInfo` and a place in `kValueShapeOrder`
// too.
bool binding_flag(const BindingInfo& b, R shape) {
  switch (shape) {
    case R::String: return b.is_string;
    case R::Template: return b.is_template;
    case R::Array: return b.is_array;
    case R::Map: return b.is_map;
    case R::Bytes: return b.is_bytes;
    case R::ByteBuffer: return b.is_byte_buffer;
    case R::JSONValue: return b.is_json;
    case R::Option: return b.is_option;
    case R::Result: return b.is_result;
  }
  return false;
}

// `e` must be an identifier, since the text of its whole span is looked up as the name. The
// innermost binding decides alone: if it lacks the flag, an outer binding of the same name is not
// asked.
bool name_has(const syntax::Expr& e, R shape, const Ctx& ctx) {
  const BindingInfo* b = ctx.innermost_binding(ctx.text(e.span));
  return b && binding_flag(*b, shape);
}

// The shape a member access `o.f` has by the recorded field shapes of an
// imported namespace's value, of a known function's result, or of the
// binding at the root of its path.
OptShape member_shape(const syntax::Expr& e, const Ctx& ctx) {
  const auto* m = e.kind.get_if<ExprKind::Member>();
  if (!m) return std::nullopt;
  const std::string_view field = ctx.text(m->field.span);
  // The three sources are tried in order but end differently. Once the namespace source recognises
  // the path, its answer is final, even when no shape is recorded for the field. A function result
  // without a recorded shape falls through to the binding at the root of the path.
  if (auto ns = namespace_record_metadata_for_field(*m->object, field, ctx)) {
    auto it = ns->first->record_field_shapes.find(ns->second);
    return it == ns->first->record_field_shapes.end() ? std::nullopt : OptShape(it->second);
  }
  if (auto ret = call_return_record_member_path(*m->object, field, ctx)) {
    auto it = ret->first->return_record_field_shapes.find(ret->second);
    if (it != ret->first->return_record_field_shapes.end()) return it->second;
  }
  auto path = record_member_path_for_field(*m->object, field, ctx);
  if (!path) return std::nullopt;
  const BindingInfo* b = ctx.innermost_binding(path->first);
  // Recorded field shapes count only while the binding's metadata is still usable; otherwise the
  // field is treated as unknown.
  if (!b || !binding_metadata_usable(path->first, *b, ctx)) return std::nullopt;
  auto it = b->record_field_shapes.find(path->second);
  return it == b->record_field_shapes.end() ? std::nullopt : OptShape(it->second);
}

OptShape pipe_value_shape(const ExprKind::Pipe& p, const Ctx& ctx) {
  const auto* rhs = p.rhs.get_if<syntax::PipeRhs::Expr>();
  if (!rhs) return std::nullopt;
  const syntax::Expr* at = &strip_parens(*rhs->value);
  // The value of a pipe is its last stage's.
  while (const auto* inner = at->kind.get_if<ExprKind::Pipe>()) {
    const auto* r = inner->rhs.get_if<syntax::PipeRhs::Expr>();
    if (!r) return std::nullopt;
    at = &strip_parens(*r->value);
  }
  // A last stage that is a call has the shape the call returns, and one ending in `?` has the Ok
  // shape of its operand. So `x |> f()?` takes the Ok shape recorded for `f`. Any other stage is
  // judged as a plain value.
  if (at->kind.is<ExprKind::Call>()) return call_return_shape(*at, ctx);
  if (at->kind.is<ExprKind::Try>()) return try_result_ok_shape(*at, ctx);
  return receiver_shape_from_value(*at, ctx);
}

size_t arg_count(const ExprKind::Call& c) { return c.args.size(); }

// A binding with the constructor's name hides it: where the program binds `Some`, `Some(x)` is an
// ordinary call and proves nothing about its shape.
bool constructor_call(const ExprKind::Call& c, std::string_view name, const Ctx& ctx) {
  const syntax::Expr& callee = strip_parens(*c.callee);
  return callee.kind.is<ExprKind::Ident>() && ctx.text(callee.span) == name && !bound_anywhere(name, ctx);
}

}  // namespace

// Parentheses around the whole access are ignored, but the object must be a bare identifier:
// `(Map.new)` matches and `(Map).new` does not. A bound name is a value of the program, not a
// builtin namespace, and gives nothing.
std::optional<std::pair<std::string_view, std::string_view>> static_member_name(const syntax::Expr& e,
                                                                                const Ctx& ctx) {
  const auto* m = strip_parens(e).kind.get_if<ExprKind::Member>();
  if (!m || !m->object->kind.is<ExprKind::Ident>()) return std::nullopt;
  const std::string_view ns = ctx.text(m->object->span);
  if (bound_anywhere(ns, ctx)) return std::nullopt;
  return std::pair{ns, ctx.text(m->field.span)};
}

// A call missing from the table and a row with two empty shapes give the same answer, so callers
// cannot tell an unknown builtin from one without a shape.
std::pair<OptShape, OptShape> namespace_builtin_call_metadata(std::string_view ns, std::string_view member) {
  for (const NamespaceShape& row : kNamespaceShapes)
    if (row.ns == ns && row.member == member) return {row.result, row.ok};
  return {std::nullopt, std::nullopt};
}

// Whether a call is one of the builtin constructors of a shape.
bool call_constructs(const ExprKind::Call& c, R shape, const Ctx& ctx) {
  // These constructors add to what the namespace table and the recorded return shapes say. String,
  // Template and JSONValue have no constructor here and reach the default.
  switch (shape) {
    case R::Array: return is_call_named(c, "Array", "of", ctx);
    case R::Map:
      return is_call_named(c, "Map", "ofEntries", ctx) || (is_call_named(c, "Map", "new", ctx) && arg_count(c) == 0);
    case R::Bytes:
      return is_call_named(c, "Encoding", "utf8Encode", ctx) || is_call_named(c, "Bytes", "empty", ctx) ||
             is_call_named(c, "Bytes", "concat", ctx) || is_call_named(c, "Bytes", "encodeUtf8", ctx);
    case R::ByteBuffer:
      return is_call_named(c, "ByteBuffer", "fromBytes", ctx) || is_call_named(c, "ByteBuffer", "allocate", ctx);
    // The count admits both `None()` and `Some(x)` for an Option, while a Result needs exactly one
    // argument. The arguments themselves are not examined.
    case R::Option: return (constructor_call(c, "Some", ctx) || constructor_call(c, "None", ctx)) && arg_count(c) <= 1;
    case R::Result: return (constructor_call(c, "Ok", ctx) || constructor_call(c, "Err", ctx)) && arg_count(c) == 1;
    default: return false;
  }
}

// The value shapes in the order `receiver_shape_from_value` tries them.
constexpr R kValueShapeOrder[] = {R::String, R::Template, R::Array,  R::Map,   R::Bytes,
                                  R::ByteBuffer, R::JSONValue, R::Option, R::Result};

// The first shape of that order `value_has_shape` gives a call whose
// return shape is `ret`.
OptShape first_call_value_shape(const ExprKind::Call& c, OptShape ret, const Ctx& ctx) {
  // An empty `ret` equals no shape, so the constructors then decide alone. With no recorded return
  // shape, `Bytes.empty()` passes String, Template, Array and Map and stops at Bytes.
  for (R s : kValueShapeOrder)
    if (ret == s || call_constructs(c, s, ctx)) return s;
  return std::nullopt;
}

OptShape call_return_shape(const syntax::Expr& e, const Ctx& ctx) {
  const syntax::Expr* at = &e;
  // `(f(x))(y)`: the rule applies to the enclosed call.
  while (true) {
    const auto* c = at->kind.get_if<ExprKind::Call>();
    if (!c) return std::nullopt;
    if (const syntax::Expr* inner = parenthesised_call(*c->callee)) {
      at = inner;
      continue;
    }
    break;
  }
  const auto& c = at->kind.get<ExprKind::Call>();
  const syntax::Expr& callee = *c.callee;
  if (callee.kind.is<ExprKind::Ident>()) {
    const std::string_view f = ctx.text(callee.span);
    // A local binding hides a function of the same name, and nothing is known here about what
    // calling the bound value returns.
    if (bound_anywhere(f, ctx)) return std::nullopt;
    auto it = ctx.functions.find(f);
    return it == ctx.functions.end() ? std::nullopt : it->second.return_shape;
  }
  const auto* m = callee.kind.get_if<ExprKind::Member>();
  if (!m) return std::nullopt;
  const std::string_view method = ctx.text(m->field.span);
  const syntax::Expr& o = *m->object;
  if (o.kind.is<ExprKind::Ident>()) {
    const std::string_view ns = ctx.text(o.span);
    // A name bound to an imported namespace answers from its exported function. Another bound name
    // is a receiver value and goes on to the method rule, as does an unbound module value. Any
    // remaining name is taken as a builtin namespace, whose table answer is final even when empty.
    if (const BindingInfo* b = ctx.innermost_binding(ns)) {
      if (b->namespace_binding)
        if (const ModuleRuntimeExport* x = ctx.namespace_export(ns, method))
          if (const auto* fn = std::get_if<ModuleRuntimeExport::Function>(&x->kind)) return fn->info.return_shape;
    } else if (!ctx.module_value_names.contains(ns)) {
      return namespace_builtin_call_metadata(ns, method).first;
    }
  }
  // The method rule. A call object's return shape is asked once, not once
  // per shape: a chain `s.trim().trim()...` asks it of each link, which
  // would otherwise grow exponentially with the chain. (String comes first
  // in the value shapes' order.)
  const syntax::Expr& bare = strip_parens(o);
  // `first` is the shape by the wide value test, `array_receiver` the answer of the narrower
  // receiver test, and they can differ. An array comprehension sets `first` to Array but leaves
  // `array_receiver` false, so `.at(i)` on it gives an Option while `.map(f)` on it gives no
  // shape.
  OptShape first;
  bool array_receiver = false;
  if (const auto* oc = bare.kind.get_if<ExprKind::Call>()) {
    // For `s.trim().split(",")` with `s` a string, the inner call returns String here, `first`
    // becomes String, and `split` then gives Array.
    const OptShape ret = call_return_shape(bare, ctx);
    first = first_call_value_shape(*oc, ret, ctx);
    array_receiver = ret == R::Array || call_constructs(*oc, R::Array, ctx);
  } else {
    for (R v : kValueShapeOrder)
      if (value_has_shape(o, v, ctx)) {
        first = v;
        break;
      }
    array_receiver = receiver_has_shape(o, R::Array, ctx);
  }
  // The wider `s` feeds just the `at` rule below. A record field recorded as String sets `s` but
  // not `first`, so `trim` on that field gets no shape.
  OptShape s = first;
  if (!s)
    if (const auto* p = o.kind.get_if<ExprKind::Pipe>()) s = pipe_value_shape(*p, ctx);
  if (!s) s = member_shape(bare, ctx);
  if (!s) s = receiver_shape_for_index_expr(o, ctx);
  if (method == "at" && (s == R::Array || s == R::JSONValue)) return R::Option;
  // `get` gives an Option whatever the receiver's shape is. Calls on a builtin namespace do not
  // reach this line, because they returned above with the table's answer.
  if (method == "get") return R::Option;
  if (array_receiver) {
    // `slice` is a method of arrays and of strings, so its result depends on which of these two
    // blocks the receiver enters.
    if (method == "map" || method == "filter" || method == "slice" || method == "sorted") return R::Array;
    if (method == "join") return R::String;
  }
  if (first == R::String) {
    if (method == "trim" || method == "trimStart" || method == "trimEnd" || method == "replace" || method == "slice")
      return R::String;
    if (method == "split" || method == "scalars") return R::Array;
  }
  return std::nullopt;
}

OptShape try_result_ok_shape(const syntax::Expr& e, const Ctx& ctx) {
  const auto* t = strip_parens(e).kind.get_if<ExprKind::Try>();
  if (!t) return std::nullopt;
  // The operand is taken as written, without stripping parentheses: `f(x)?` is looked up, and
  // `(f(x))?` gives no shape.
  const syntax::Expr* operand = &*t->value;
  const auto* c = operand->kind.get_if<ExprKind::Call>();
  if (!c) return std::nullopt;
  while (const syntax::Expr* inner = parenthesised_call(*c->callee)) c = &inner->kind.get<ExprKind::Call>();
  const syntax::Expr& callee = *c->callee;
  if (callee.kind.is<ExprKind::Ident>()) {
    const std::string_view f = ctx.text(callee.span);
    if (bound_anywhere(f, ctx)) return std::nullopt;
    auto it = ctx.functions.find(f);
    return it == ctx.functions.end() ? std::nullopt : it->second.return_result_ok_shape;
  }
  const auto* m = callee.kind.get_if<ExprKind::Member>();
  if (!m || !m->object->kind.is<ExprKind::Ident>()) return std::nullopt;
  const std::string_view ns = ctx.text(m->object->span);
  const std::string_view member = ctx.text(m->field.span);
  if (const BindingInfo* b = ctx.innermost_binding(ns)) {
    // A method called on an ordinary value, `v.m()?`, ends here: Ok shapes are known for
    // functions, exported namespace functions and builtin namespaces, not for methods of values.
    if (!b->namespace_binding) return std::nullopt;
    const ModuleRuntimeExport* x = ctx.namespace_export(ns, member);
    const auto* fn = x ? std::get_if<ModuleRuntimeExport::Function>(&x->kind) : nullptr;
    return fn ? fn->info.return_result_ok_shape : std::nullopt;
  }
  if (ctx.module_value_names.contains(ns)) return std::nullopt;
  return namespace_builtin_call_metadata(ns, member).second;
}

OptShape option_inner_shape_from_value(const syntax::Expr& in, const Ctx& ctx) {
  const auto* c = strip_parens(in).kind.get_if<ExprKind::Call>();
  if (!c) return std::nullopt;
  // `Some([1, 2])` gives Array, the shape of its argument. A named or spread argument gives
  // nothing, because the wrapped value is read from a positional argument alone.
  if (constructor_call(*c, "Some", ctx) && c->args.size() == 1) {
    const auto* p = c->args.front().get_if<syntax::CallArg::Positional>();
    return p ? receiver_shape_from_value(p->value, ctx) : std::nullopt;
  }
  while (const syntax::Expr* inner = parenthesised_call(*c->callee)) c = &inner->kind.get<ExprKind::Call>();
  const syntax::Expr& callee = *c->callee;
  if (callee.kind.is<ExprKind::Ident>()) {
    const std::string_view f = ctx.text(callee.span);
    // Module value names are refused along with bound names, so a function is looked up only when
    // nothing else can own the name.
    if (bound_anywhere(f, ctx) || ctx.module_value_names.contains(f)) return std::nullopt;
    auto it = ctx.functions.find(f);
    return it == ctx.functions.end() ? std::nullopt : it->second.return_option_inner_shape;
  }
  const auto* m = callee.kind.get_if<ExprKind::Member>();
  if (!m) return std::nullopt;
  const std::string_view member = ctx.text(m->field.span);
  // A JSON value's `get` gives an option of a JSON value.
  if (member == "get" && receiver_has_shape(*m->object, R::JSONValue, ctx)) return R::JSONValue;
  if (!m->object->kind.is<ExprKind::Ident>()) return std::nullopt;
  const std::string_view o = ctx.text(m->object->span);
  if (ctx.innermost_binding(o)) {
    const ModuleRuntimeExport* x = ctx.namespace_export(o, member);
    const auto* fn = x ? std::get_if<ModuleRuntimeExport::Function>(&x->kind) : nullptr;
    return fn ? fn->info.return_option_inner_shape : std::nullopt;
  }
  if (ctx.module_value_names.contains(o)) return std::nullopt;
  // The namespace table has columns for the result and the Ok shape but none for what an Option
  // holds, so this builtin is spelled out here.
  if (o == "Cli" && member == "option") return R::String;
  return std::nullopt;
}

// The wide test, used to find what shape a value has. It also recognises comprehensions and pipes,
// which `receiver_has_shape` does not accept for shapes other than String and Template.
bool value_has_shape(const syntax::Expr& in, R shape, const Ctx& ctx) {
  const syntax::Expr& e = strip_parens(in);
  using T = ExprKind::Tag;
  switch (e.kind.tag()) {
    case T::String: {
      // A tagged literal is a Template and not a String, so string methods are not chosen for it.
      const bool tagged = e.kind.get<ExprKind::String>().value.tag.has_value();
      return shape == (tagged ? R::Template : R::String);
    }
    case T::Array: return shape == R::Array;
    case T::MapLiteral: return shape == R::Map;
    case T::Comprehension: {
      const syntax::CompKind k = e.kind.get<ExprKind::Comprehension>().kind;
      return (shape == R::Array && k == syntax::CompKind::Array) || (shape == R::Map && k == syntax::CompKind::Map);
    }
    case T::Ident:
      // The bare name `None` is an Option before any binding is looked at; the call form `None()`
      // goes through `constructor_call` instead.
      if (ctx.text(e.span) == "None") return shape == R::Option;
      return name_has(e, shape, ctx);
    case T::Call:
      return call_return_shape(e, ctx) == shape || call_constructs(e.kind.get<ExprKind::Call>(), shape, ctx);
    case T::Try: {
      // These four shapes are not reported for a `?` expression, even when the recorded Ok shape
      // is one of them. Callers that need the recorded shape ask `try_result_ok_shape` directly.
      if (shape == R::Template || shape == R::ByteBuffer || shape == R::Option || shape == R::Result) return false;
      if (try_result_ok_shape(e, ctx) == shape) return true;
      const syntax::Expr& operand = *e.kind.get<ExprKind::Try>().value;
      const auto* c = operand.kind.get_if<ExprKind::Call>();
      if (!c) return false;
      // The decoders and `JSON.parse` are recognised by name when the recorded Ok shape did not
      // match, so `JSON.parse(t)?` is a JSONValue without relying on the table.
      if (shape == R::Bytes)
        return is_call_named(*c, "Encoding", "base64Decode", ctx) || is_call_named(*c, "Encoding", "hexDecode", ctx) ||
               is_call_named(*c, "Bytes", "fromArray", ctx) || is_call_named(*c, "Bytes", "fromBase64", ctx) ||
               is_call_named(*c, "Bytes", "fromHex", ctx);
      if (shape == R::JSONValue) return is_call_named(*c, "JSON", "parse", ctx);
      return false;
    }
    case T::Member:
      // For a field, and for an index below, just Option and Result are reported. Another recorded
      // shape, such as Array, is visible to callers of `member_shape` or
      // `receiver_shape_for_index_expr` but not through this test.
      return (shape == R::Option || shape == R::Result) && member_shape(e, ctx) == shape;
    case T::Index:
      return (shape == R::Option || shape == R::Result) && receiver_shape_for_index_expr(e, ctx) == shape;
    case T::Pipe: return pipe_value_shape(e.kind.get<ExprKind::Pipe>(), ctx) == shape;
    default: return false;
  }
}

// For a call the return shape is computed once and compared with each candidate. Asking
// `value_has_shape` for up to nine shapes would recompute it each time, and that cost multiplies
// along a chain of calls.
OptShape receiver_shape_from_value(const syntax::Expr& e, const Ctx& ctx) {
  if (const auto* c = strip_parens(e).kind.get_if<ExprKind::Call>())
    return first_call_value_shape(*c, call_return_shape(strip_parens(e), ctx), ctx);
  // A binding may carry several flags, and the earliest shape in the order wins: one flagged both
  // string and option is reported as String.
  for (R s : kValueShapeOrder)
    if (value_has_shape(e, s, ctx)) return s;
  if (const auto* p = e.kind.get_if<ExprKind::Pipe>()) return pipe_value_shape(*p, ctx);
  return std::nullopt;
}

OptShape array_element_shape_from_value(const syntax::Expr& in, const Ctx& ctx) {
  const auto* a = strip_parens(in).kind.get_if<ExprKind::Array>();
  // An empty literal says nothing about its elements, so it gives no shape.
  if (!a || a->value.empty()) return std::nullopt;
  OptShape common;
  for (const syntax::ArrayElement& el : a->value) {
    const auto* plain = el.get_if<syntax::ArrayElement::Expr>();
    if (!plain) return std::nullopt;
    const OptShape s = receiver_shape_from_value(plain->value, ctx);
    // One element that is unknown, a Template or of a different shape makes the whole answer
    // empty. `["a", "b"]` gives String; `["a", ["b"]]` sets `common` to String, meets Array and
    // gives none.
    if (!s || *s == R::Template || (common && *common != *s)) return std::nullopt;
    common = s;
  }
  return common;
}

OptShape iterated_element_shape(const syntax::Expr& in, const Ctx& ctx) {
  const syntax::Expr& e = strip_parens(in);
  if (!e.kind.is<ExprKind::Ident>()) return array_element_shape_from_value(e, ctx);
  const BindingInfo* b = ctx.innermost_binding(ctx.text(e.span));
  if (!b || !b->is_array) return std::nullopt;
  // The shape recorded from the array's value is preferred, and the declared one fills in when
  // there is none. A binding not known to be an array was already declined above.
  return b->array_element_shape ? b->array_element_shape : b->declared_array_element_shape;
}

// The narrow test, which chooses the method row for a receiver through `shapes_from_metadata`. A
// kind of expression not listed, such as a comprehension, has no shape here, and the caller falls
// back to rows that take any receiver or declines.
bool receiver_has_shape(const syntax::Expr& in, R shape, const Ctx& ctx) {
  const syntax::Expr& e = strip_parens(in);
  if (shape == R::String || shape == R::Template) return value_has_shape(e, shape, ctx);
  using T = ExprKind::Tag;
  switch (e.kind.tag()) {
    case T::Array: return shape == R::Array;
    case T::MapLiteral: return shape == R::Map;
    case T::Ident:
      if (ctx.text(e.span) == "None") return shape == R::Option;
      return name_has(e, shape, ctx);
    // A call is not reported as a JSONValue, though the wide test may say it is one; a `?`
    // expression, such as `JSON.parse(t)?`, can be.
    case T::Call: return shape != R::JSONValue && value_has_shape(e, shape, ctx);
    case T::Try:
      return (shape == R::Map || shape == R::JSONValue || shape == R::Array || shape == R::Bytes) &&
             value_has_shape(e, shape, ctx);
    case T::Member: return (shape == R::Option || shape == R::Result) && member_shape(e, ctx) == shape;
    case T::Index:
      return (shape == R::Option || shape == R::Result) && receiver_shape_for_index_expr(e, ctx) == shape;
    default: return false;
  }
}

OptShape receiver_shape_for_index_expr(const syntax::Expr& in, const Ctx& ctx) {
  const auto* ix = strip_parens(in).kind.get_if<ExprKind::Index>();
  if (!ix) return std::nullopt;
  const syntax::Expr& obj = strip_parens(*ix->object);
  if (!obj.kind.is<ExprKind::Ident>()) return std::nullopt;
  const BindingInfo* b = ctx.innermost_binding(ctx.text(obj.span));
  // A mutable binding may hold other elements by the time the index is read, so its recorded
  // element shape proves nothing here. Only a name is looked up: `xs[i]` can have a shape,
  // `xs[i][j]` has none.
  if (!b || b->mutable_ || b->metadata_from_namespace_member) return std::nullopt;
  return b->array_element_shape;
}

ShapeQuery shapes_from_metadata(const Ctx& ctx) {
  // The query keeps a reference to `ctx`, so it must not outlive it. It reads the bindings when
  // asked, not when created, so its answers follow later changes to the context.
  return [&ctx](const syntax::Expr& e, ReceiverShape shape) { return receiver_has_shape(e, shape, ctx); };
}

}  // namespace quarn::emit_py
