// The JSON schema writer and the typed JSON call. The writer recurses along
// the type; a user type's expansion is bounded by its instance stack, every
// other level adds brackets, and the walk itself stops at the depth past
// which no schema could be read by Python anyway.
#include "quarn_emit_py/json_schema.h"

#include "quarn_emit_py/call_args.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_value/schema_lower.h"

namespace quarn::emit_py {

namespace {

using syntax::TypeKind;

// No schema nests nearly this deep: every level but an alias adds a bracket.
constexpr uint32_t kMaxSchemaWalk = 1000;
// The limit is tested before a key is pushed, so 64 user types may be open and the 65th is
// refused. The test for equal keys would not end every recursion: if `N<T>` holds an
// `N<Array<T>>`, each level has a longer key than the one before and none is met twice.
constexpr size_t kMaxInstances = 64;

// Does not return, so the code after a failed test may rely on the tested condition, such as a
// pointer being set or two counts being equal.
[[noreturn]] void schema_error(diag::Span span) { unsupported(kTypedJsonError, span); }

// Counts one level of the walk while it is alive. The counter belongs to the context and not to
// this walk, so whatever it already holds counts towards the limit too.
struct SchemaLevel {
  SchemaLevel(Ctx& c, diag::Span span) : ctx(c) {
    if (++ctx.walk_depth > kMaxSchemaWalk) {
      // An object whose constructor throws is never destroyed, so the destructor would not take
      // this step back.
      --ctx.walk_depth;
      unsupported(kTooDeep, span);
    }
  }
  ~SchemaLevel() { --ctx.walk_depth; }
  Ctx& ctx;
};

// The instance key is on the stack while its type is written, and off it
// on every way out.
struct PushedKey {
  // The destructor drops whatever key is last. That is this one, because the keys of nested types
  // have been popped by the time their scopes end.
  PushedKey(std::vector<std::string>& s, std::string key) : stack(s) { stack.push_back(std::move(key)); }
  ~PushedKey() { stack.pop_back(); }
  std::vector<std::string>& stack;
};

// Python text from elsewhere (a constant default): its string literals are
// appended as they are, the rest with its brackets counted.
void append_python_text(PyOut& out, std::string_view text) {
  // Everything before `i` has been copied. Each round copies the text up to the next quote and
  // then one whole string literal.
  size_t i = 0;
  while (i < text.size()) {
    const size_t quote = text.find_first_of("\"'", i);
    out.code(text.substr(i, quote == std::string_view::npos ? std::string_view::npos : quote - i));
    if (quote == std::string_view::npos) return;
    // Looks for the closing quote of the same kind, and a backslash takes the next character
    // along. In `'a\'b'` the scan goes from 1 to 2, jumps over the escaped quote to 4, and stops
    // at the closing quote at 5.
    size_t end = quote + 1;
    while (end < text.size() && text[end] != text[quote]) end += text[end] == '\\' ? 2 : 1;
    // Includes the closing quote. The bound is for text that ends inside a literal, where `end`
    // may already be at or past the size.
    end = std::min(end + 1, text.size());
    out.plain(text.substr(quote, end - quote));
    i = end;
  }
}

void quoted(PyOut& out, std::string_view text) { out.string_literal(text); }

// The default a decode fills an absent field with: only one that folds as a
// constant (literals under operators that do not stop), as the value core
// folds it for every other engine; any other default leaves the field
// required.
const std::optional<std::string>& decode_default(const NominalRecordField& f, const Ctx& ctx) {
  // The function returns a reference, so the absent default has to be an object that outlives the
  // call.
  static const std::optional<std::string> none;
  if (!f.default_expr || !f.default_text) return none;
  // The source is looked up by the file of the default's own span, because the record may be
  // declared in another file than the type being written.
  const std::string_view src = ctx.source_map->file(f.default_expr->span.file).src();
  // The folded value only answers whether the default is constant. What gets written is the Python
  // text the field already carries.
  return value::const_fold_default(*f.default_expr, src) ? f.default_text : none;
}

// (NAME, PYNAME, S[, DEFAULT])
void field_entry(PyOut& out, std::string_view name, const PyOut& schema, const std::optional<std::string>& def) {
  // Without a default the tuple ends after three items and no placeholder is written, so a default
  // whose text is `None` stays distinct from having none.
  out.code("(");
  quoted(out, name);
  out.plain(", ");
  quoted(out, mangle(name));
  out.plain(", ");
  out.append(schema);
  if (def) {
    out.plain(", ");
    append_python_text(out, *def);
  }
  out.code(")");
}

// Opens a tuple of `n` items; `item(i)` writes item i.
template <class Item>
void tuple(PyOut& out, size_t n, Item&& item) {
  out.code("(");
  for (size_t i = 0; i < n; ++i) {
    if (i) out.plain(", ");
    item(i);
  }
  // Python reads `(x)` as plain x, so a single item needs the comma to be a tuple. No items give
  // `()`, which is already an empty tuple.
  if (n == 1) out.plain(",");
  out.code(")");
}

// Writes the argument schemas, builds the instance key from them, and then looks the name up among
// aliases, records, enums and newtypes, in that order. The kind that matches binds its parameters
// to the finished argument schemas and expands its body while the key is on the stack.
void user_type(const syntax::Type& type, const TypeKind::Named& named, Ctx& ctx, const SchemaBindings& bindings,
               std::vector<std::string>& stack, PyOut& out) {
  const std::string_view name = ctx.text(named.name.span);
  std::vector<PyOut> arg_schemas(named.args.size());
  std::string key(name);
  key.push_back('<');
  for (size_t i = 0; i < named.args.size(); ++i) {
    // The arguments are expanded before this type's own key is pushed. In `Box<Box<int>>` the
    // inner key is therefore pushed and popped before the outer one is tested, and the type is not
    // mistaken for one that contains itself.
    emit_json_schema_with_bindings(named.args[i], ctx, bindings, stack, arg_schemas[i]);
    if (i) key.push_back('|');
    // The key is made of schemas, not of source spellings. If `Id` is an alias of `int`, then
    // `Box<Id>` and `Box<int>` both have the key `Box<"int">`.
    key.append(arg_schemas[i].text());
  }
  key.push_back('>');
  if (stack.size() >= kMaxInstances) schema_error(type.span);
  // An equal key means that this instance is still being written further out. Schemas are written
  // out in full, so going on would never end.
  for (const std::string& k : stack)
    if (k == key) schema_error(type.span);
  const size_t argc = named.args.size();
  if (auto it = ctx.type_aliases.find(name); it != ctx.type_aliases.end()) {
    const TypeAliasDef& alias = it->second;
    if (alias.type_params.size() != argc || !alias.body) schema_error(type.span);
    const SchemaBindings nested = json_schema_nested_bindings(bindings, alias.type_params, arg_schemas);
    PushedKey pushed(stack, std::move(key));
    // An alias adds no text of its own, its schema is that of its body. Its key is pushed all the
    // same, which is what catches an alias that leads back to itself.
    return emit_json_schema_with_bindings(*alias.body, ctx, nested, stack, out);
  }
  if (auto it = ctx.nominal_records.find(name); it != ctx.nominal_records.end()) {
    const NominalRecordDef& def = it->second;
    if (def.type_params.size() != argc) schema_error(type.span);
    const SchemaBindings nested = json_schema_nested_bindings(bindings, def.type_params, arg_schemas);
    PushedKey pushed(stack, std::move(key));
    out.code("(\"record\", ");
    quoted(out, def.name);
    out.plain(", ");
    tuple(out, def.fields.size(), [&](size_t i) {
      const NominalRecordField& f = def.fields[i];
      // The error points at the type as used, not at the declaration of the field.
      if (!f.ty) schema_error(type.span);
      PyOut schema;
      emit_json_schema_with_bindings(*f.ty, ctx, nested, stack, schema);
      field_entry(out, f.name, schema, decode_default(f, ctx));
    });
    out.code(")");
    return;
  }
  if (auto it = ctx.enums.find(name); it != ctx.enums.end()) {
    const EnumDef& def = it->second;
    if (def.type_params.size() != argc) schema_error(type.span);
    const SchemaBindings nested = json_schema_nested_bindings(bindings, def.type_params, arg_schemas);
    PushedKey pushed(stack, std::move(key));
    out.code("(\"enum\", ");
    quoted(out, def.name);
    out.plain(", ");
    // `tuple` asks for its items by position, so the map's entries are collected as pointers
    // first. The map is not changed meanwhile, which keeps them valid. The order written is the
    // map's, and the index written beside each name is the one stored for the variant.
    std::vector<const std::pair<const std::string, EnumVariantDef>*> variants;
    for (const auto& v : def.variants) variants.push_back(&v);
    tuple(out, variants.size(), [&](size_t i) {
      // Named references, not a structured binding: the payload lambda below
      // captures `info`, which clang before 16 refuses for bindings.
      const std::string& variant = variants[i]->first;
      const EnumVariantDef& info = variants[i]->second;
      out.code("(");
      quoted(out, variant);
      out.plain(", ");
      out.number(info.index);
      out.plain(", ");
      tuple(out, info.payload.size(), [&](size_t p) {
        if (!info.payload[p]) schema_error(type.span);
        emit_json_schema_with_bindings(*info.payload[p], ctx, nested, stack, out);
      });
      out.code(")");
    });
    out.code(")");
    return;
  }
  if (auto it = ctx.newtypes.find(name); it != ctx.newtypes.end()) {
    const NewtypeDef& def = it->second;
    // The count of arguments has to match before the bindings are made, since
    // `json_schema_nested_bindings` would quietly leave surplus parameters unbound.
    if (def.type_params.size() != argc || !def.base) schema_error(type.span);
    const SchemaBindings nested = json_schema_nested_bindings(bindings, def.type_params, arg_schemas);
    PushedKey pushed(stack, std::move(key));
    out.code("(\"newtype\", ");
    quoted(out, def.name);
    out.plain(", ");
    emit_json_schema_with_bindings(*def.base, ctx, nested, stack, out);
    out.code(")");
    return;
  }
  // The name is no known user type. A built-in name with the wrong number of arguments ends here
  // as well: `Map<string>` fits no built-in form and is then looked up as a user type.
  schema_error(type.span);
}

void named_type(const syntax::Type& type, const TypeKind::Named& named, Ctx& ctx, const SchemaBindings& bindings,
                std::vector<std::string>& stack, PyOut& out) {
  const std::string_view name = ctx.text(named.name.span);
  const size_t argc = named.args.size();
  if (argc == 0) {
    // Type parameters are asked first, so a parameter named like a scalar or a user type stands
    // for its argument. The schema bound to it is already complete and is copied as it is.
    if (auto it = bindings.find(name); it != bindings.end()) return out.append(it->second);
    for (std::string_view scalar : {"string", "int", "bool"})
      if (name == scalar) return quoted(out, scalar);
    if (name == "JSONValue") return quoted(out, "json");
  }
  if (argc == 1 && (name == "Array" || name == "Option")) {
    out.code(name == "Array" ? "(\"array\", " : "(\"option\", ");
    emit_json_schema_with_bindings(named.args[0], ctx, bindings, stack, out);
    out.code(")");
    return;
  }
  if (argc == 2 && name == "Map") {
    // The key's schema is only compared and never written, as the map form has no place for it.
    // Comparing schemas lets an alias of `string` pass, while a newtype over `string` is refused
    // because its schema is a tuple.
    PyOut key;
    emit_json_schema_with_bindings(named.args[0], ctx, bindings, stack, key);
    if (key.text() != "\"string\"") schema_error(type.span);
    out.code("(\"map\", ");
    emit_json_schema_with_bindings(named.args[1], ctx, bindings, stack, out);
    out.code(")");
    return;
  }
  user_type(type, named, ctx, bindings, stack, out);
}

// ("literal", VALUE): a literal type decodes only its own value.
void literal_type(const syntax::Type& type, Ctx& ctx, PyOut& out) {
  const std::string_view text = ctx.text(type.span);
  // The null literal has a plain tag of its own and is not wrapped as a literal with a value.
  if (text == "null") return quoted(out, "null");
  const std::optional<value::Value> v = value::literal_type_value(text);
  if (!v) schema_error(type.span);
  out.code("(\"literal\", ");
  if (v->is(value::ValueTag::Str))
    out.string_literal(v->as_str());
  else if (v->is(value::ValueTag::Bool))
    out.plain(v->as_bool() ? "True" : "False");
  else
    out.plain(std::to_string(v->as_int()));
  out.code(")");
}

// `value` is a callback that writes the first argument in place, so the same code serves a
// finished text and a slot of a bound call.
template <class Value>
void typed_json_call(PyOut& out, std::string_view method, Value&& value, const PyOut& schema, diag::Span span) {
  out.plain(method == "parseAs" ? "qrn_json_parse_as" : "qrn_json_decode");
  out.code("(");
  value();
  out.plain(", ");
  out.append(schema);
  out.plain(", ");
  out.span(span);
  out.code(")");
}

}  // namespace

// Each outermost type starts with no instance open and no type parameter bound.
void emit_json_schema(const syntax::Type& type, Ctx& ctx, PyOut& out) {
  std::vector<std::string> stack;
  emit_json_schema_with_bindings(type, ctx, SchemaBindings{}, stack, out);
}

void emit_json_schema_with_bindings(const syntax::Type& type, Ctx& ctx, const SchemaBindings& bindings,
                                    std::vector<std::string>& stack, PyOut& out) {
  // Has to be a named object: a temporary would be destroyed at the end of this statement and the
  // level would not be counted during the recursion.
  SchemaLevel level(ctx, type.span);
  using T = TypeKind::Tag;
  switch (type.kind.tag()) {
    case T::Unit: return quoted(out, "unit");
    case T::Record: {
      const auto& fields = type.kind.get<TypeKind::Record>().value;
      out.code("(\"struct\", ");
      tuple(out, fields.size(), [&](size_t i) {
        PyOut schema;
        emit_json_schema_with_bindings(fields[i].ty, ctx, bindings, stack, schema);
        field_entry(out, ctx.text(fields[i].name.span), schema, std::nullopt);
      });
      out.code(")");
      return;
    }
    case T::Literal: return literal_type(type, ctx, out);
    case T::Named: return named_type(type, type.kind.get<TypeKind::Named>(), ctx, bindings, stack, out);
    case T::Qualified:
    case T::Function:
    case T::Union: schema_error(type.span);
  }
  // Refuses any tag the switch does not name, so a new kind of type is an error until it gets a
  // case.
  schema_error(type.span);
}

SchemaBindings json_schema_nested_bindings(const SchemaBindings& bindings, const std::vector<std::string>& params,
                                           const std::vector<PyOut>& schemas) {
  // Starts from a copy, so the enclosing type's bindings are unchanged when its next field is
  // written. A parameter of the same name replaces the outer one in the copy only.
  SchemaBindings nested = bindings;
  for (size_t i = 0; i < params.size() && i < schemas.size(); ++i) nested.insert_or_assign(params[i], schemas[i]);
  return nested;
}

std::optional<std::string_view> typed_json_call_method(const syntax::Expr& callee, const Ctx& ctx) {
  const auto* member = callee.kind.get_if<syntax::ExprKind::Member>();
  if (!member || !member->object->kind.is<syntax::ExprKind::Ident>()) return std::nullopt;
  // A program's own binding named `JSON` hides the built-in one, and the call is then an ordinary
  // member call.
  if (ctx.text(member->object->span) != "JSON" || ctx.binding_is_bound("JSON")) return std::nullopt;
  const std::string_view name = ctx.text(member->field.span);
  // Returns a literal and not `name`, so the result does not depend on how long the source text
  // lives.
  if (name == "decode") return "decode";
  if (name == "parseAs") return "parseAs";
  return std::nullopt;
}

void render_typed_json_runtime_call(PyOut& out, std::string_view method, const PyOut& value, const PyOut& schema,
                                    diag::Span span) {
  typed_json_call(out, method, [&] { out.append(value); }, schema, span);
}

bool emit_typed_json_call(const syntax::Expr& callee, const syntax::List<syntax::CallArg>& args,
                          const syntax::List<syntax::Type>& type_args, diag::Span span, Ctx& ctx, PyOut& out) {
  if (type_args.empty()) return false;
  const std::optional<std::string_view> method = typed_json_call_method(callee, ctx);
  if (!method) return false;
  // The callee is a typed JSON method for certain now, so a wrong number of type arguments is an
  // error and no longer a reason to return false.
  if (type_args.size() != 1) unsupported(kTypedJsonError, span);
  PyOut schema;
  // Done before any argument is rendered, so an unusable type is reported ahead of errors inside
  // the arguments.
  emit_json_schema(type_args[0], ctx, schema);
  // Static because `params.names` is a span that only points at the array.
  static constexpr std::string_view kValue[] = {"value"};
  static constexpr std::string_view kText[] = {"text"};
  StaticParams params;
  params.names = std::span<const std::string_view>(*method == "parseAs" ? kText : kValue);
  params.spread_policy = true;
  emit_bound_static_call(args, params, span, ctx, out, [&](PyOut& o, const SlotWriter& slot) {
    typed_json_call(o, *method, [&] { slot(0); }, schema, span);
  });
  return true;
}

}  // namespace quarn::emit_py
