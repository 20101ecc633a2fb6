// Shapes from declared types (through the checker's aliases) and from a
// function's lone tail call of a builtin namespace member.
#include "quarn_emit_py/shapes.h"

#include <string_view>

namespace quarn::emit_py {

namespace {

using syntax::ExprKind;
using syntax::TypeKind;

// Only the outermost constructor counts: `Array<string>` gives Array and its element type is
// dropped. A caller that wants the inner shape passes the type argument itself, as
// `single_argument_shape` does. Types that no runtime shape stands for give none.
OptShape shape_of_checked(check::Type t) {
  using check::CtorKind;
  switch (t.kind()) {
    case check::Kind::Prim: return t.is_prim(check::PrimKind::String) ? OptShape(ReceiverShape::String) : std::nullopt;
    case check::Kind::Ctor: {
      const size_t n = t.args().size();
      // The argument count is tested together with the constructor, so a constructor type with an
      // unexpected number of arguments gives none instead of a half-known shape.
      switch (t.ctor_kind()) {
        case CtorKind::Array: return n == 1 ? OptShape(ReceiverShape::Array) : std::nullopt;
        case CtorKind::Map: return n == 2 ? OptShape(ReceiverShape::Map) : std::nullopt;
        case CtorKind::Option: return n == 1 ? OptShape(ReceiverShape::Option) : std::nullopt;
        case CtorKind::Result: return n == 2 ? OptShape(ReceiverShape::Result) : std::nullopt;
        default: return std::nullopt;
      }
    }
    case check::Kind::JsonValue: return ReceiverShape::JSONValue;
    case check::Kind::Bytes: return ReceiverShape::Bytes;
    case check::Kind::ByteBuffer: return ReceiverShape::ByteBuffer;
    default: return std::nullopt;
  }
}

// A type name as it is written in source, with the number of type arguments it must carry: `Map`
// with two arguments matches its row, a bare `Map` matches none.
struct NamedShape {
  std::string_view name;
  size_t args;
  ReceiverShape shape;
};
constexpr NamedShape kNamedShapes[] = {
    {"string", 0, ReceiverShape::String},   {"Array", 1, ReceiverShape::Array},
    {"Map", 2, ReceiverShape::Map},         {"Option", 1, ReceiverShape::Option},
    {"Result", 2, ReceiverShape::Result},   {"JSONValue", 0, ReceiverShape::JSONValue},
    {"Bytes", 0, ReceiverShape::Bytes},     {"ByteBuffer", 0, ReceiverShape::ByteBuffer},
};

// A builtin namespace call as the lone tail of a function: its shapes.
struct TailCall {
  std::string_view ns, member;
  ReceiverShape result;
  // The shape inside `Ok`; set only on rows whose result is a Result.
  OptShape ok;
  // When set, the row holds only for a call without arguments: `Map.new()` matches, `Map.new(x)`
  // yields no metadata.
  bool no_arguments = false;
};
constexpr TailCall kTailCalls[] = {
    {"Map", "new", ReceiverShape::Map, std::nullopt, true},
    {"Map", "ofEntries", ReceiverShape::Map, std::nullopt},
    {"JSON", "parse", ReceiverShape::Result, ReceiverShape::JSONValue},
    {"Bytes", "fromHex", ReceiverShape::Result, ReceiverShape::Bytes},
    {"Bytes", "fromArray", ReceiverShape::Result, ReceiverShape::Bytes},
    {"Bytes", "fromBase64", ReceiverShape::Result, ReceiverShape::Bytes},
    {"Bytes", "encodeUtf8", ReceiverShape::Bytes, std::nullopt},
    {"Bytes", "empty", ReceiverShape::Bytes, std::nullopt},
    {"Bytes", "concat", ReceiverShape::Bytes, std::nullopt},
    {"Encoding", "hexDecode", ReceiverShape::Result, ReceiverShape::Bytes},
    {"Encoding", "base64Decode", ReceiverShape::Result, ReceiverShape::Bytes},
    {"Encoding", "utf8Encode", ReceiverShape::Bytes, std::nullopt},
    {"Encoding", "utf8Decode", ReceiverShape::Result, ReceiverShape::String},
};

}  // namespace

// `alias` points into the context's tables and stays null for a type written with arguments or a
// name that is no alias. The checked type is handed back by value, so callers hold no pointer into
// those tables.
std::optional<check::Type> checked_alias_for_ast_type(const syntax::Type& t, const Ctx& ctx) {
  const check::ExportedAlias* alias = nullptr;
  if (const auto* named = t.kind.get_if<TypeKind::Named>(); named && named->args.empty()) {
    const std::string_view name = ctx.text(named->name.span);
    // The module's own aliases are asked first, so one of them hides an imported alias of the same
    // name.
    if (auto it = ctx.checked_aliases.find(name); it != ctx.checked_aliases.end())
      alias = &it->second;
    else if (auto imported = ctx.imported_aliases.find(name); imported != ctx.imported_aliases.end())
      alias = &imported->second.alias;
  } else if (const auto* q = t.kind.get_if<TypeKind::Qualified>(); q && q->args.empty()) {
    // An export of another kind, such as a value, leaves `alias` null and the function answers
    // none.
    if (const ModuleRuntimeExport* e = ctx.namespace_export(ctx.text(q->ns.span), ctx.text(q->name.span)))
      if (const auto* a = std::get_if<ImportedAlias>(&e->kind)) alias = &a->alias;
  }
  // An alias with parameters is turned away because its type would still mention parameters that
  // the bare name gives no arguments for.
  if (!alias || alias->params != 0) return std::nullopt;
  return alias->ty;
}

OptShape receiver_shape_from_type(const syntax::Type& t, const Ctx& ctx) {
  // An alias settles the answer, even when its shape is none; the table below is not tried. An
  // alias named `Bytes` whose checked type is the string primitive therefore gives String.
  if (std::optional<check::Type> alias = checked_alias_for_ast_type(t, ctx)) return shape_of_checked(*alias);
  const auto* named = t.kind.get_if<TypeKind::Named>();
  if (!named) return std::nullopt;
  const std::string_view name = ctx.text(named->name.span);
  for (const NamedShape& row : kNamedShapes)
    if (row.name == name && row.args == named->args.size()) return row.shape;
  return std::nullopt;
}

namespace {

// The shape of the one type argument of a declared `<name><T>` (or of an
// alias of that constructor).
OptShape single_argument_shape(const syntax::Type& t, check::CtorKind ctor, std::string_view name, const Ctx& ctx) {
  // For an alias the checker's constructor decides and `name` is not compared: asked for Option,
  // an alias of `Option<string>` gives String, while an alias of `Array<string>` gives none.
  if (std::optional<check::Type> alias = checked_alias_for_ast_type(t, ctx)) {
    if (alias->kind() == check::Kind::Ctor && alias->ctor_kind() == ctor && alias->args().size() == 1)
      return shape_of_checked(alias->args()[0]);
    return std::nullopt;
  }
  const auto* named = t.kind.get_if<TypeKind::Named>();
  if (!named || ctx.text(named->name.span) != name || named->args.size() != 1) return std::nullopt;
  // The argument goes through the full lookup, so it may be an alias too: `Option<Array<string>>`
  // asked for Option gives Array.
  return receiver_shape_from_type(named->args[0], ctx);
}

}  // namespace

OptShape option_inner_shape_from_type(const syntax::Type& t, const Ctx& ctx) {
  return single_argument_shape(t, check::CtorKind::Option, "Option", ctx);
}

OptShape array_element_shape_from_type(const syntax::Type& t, const Ctx& ctx) {
  return single_argument_shape(t, check::CtorKind::Array, "Array", ctx);
}

std::optional<std::pair<OptShape, OptShape>> direct_tail_namespace_metadata(const syntax::Expr& tail,
                                                                            const syntax::FunctionDecl& f,
                                                                            const Ctx& ctx, const TextSet& names) {
  const syntax::Expr& e = strip_parens(tail);
  const auto* call = e.kind.get_if<ExprKind::Call>();
  if (!call) return std::nullopt;
  const auto* member = strip_parens(*call->callee).kind.get_if<ExprKind::Member>();
  // Parentheses are looked through around the call and around the callee, but the object before
  // the dot must be a bare identifier.
  if (!member || !member->object->kind.is<ExprKind::Ident>()) return std::nullopt;
  const std::string_view ns = ctx.text(member->object->span);
  // The namespace name means the builtin only if nothing shadows it. Bindings of the context, the
  // module-level `names` and then the parameters are checked; a function with a parameter `JSON`
  // gets no metadata from `JSON.parse(s)`.
  if (ctx.binding_is_bound(ns) || names.contains(ns)) return std::nullopt;
  for (const syntax::Param& p : f.params)
    if (ctx.text(p.name.span) == ns) return std::nullopt;
  const std::string_view m = ctx.text(member->field.span);
  for (const TailCall& row : kTailCalls) {
    if (row.ns != ns || row.member != m) continue;
    if (row.no_arguments && !call->args.empty()) return std::nullopt;
    // `JSON.parse(s)` gives (Result, JSONValue), `Map.new()` gives (Map, none). An empty second
    // half means no known `Ok` payload, while an absent pair means that nothing is known of the
    // call.
    return std::pair<OptShape, OptShape>{row.result, row.ok};
  }
  return std::nullopt;
}

}  // namespace quarn::emit_py
