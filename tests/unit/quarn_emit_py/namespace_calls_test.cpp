// Namespace builtins and typed JSON: `Namespace.member(args)` as one runtime
// call, the variadic constructors, the refused `Codec` members, JSON
// schemas of declared types, and `JSON.decode<T>` / `JSON.parseAs<T>`.
#include <string>
#include <vector>

#include "quarn_emit_py/json_schema.h"
#include "quarn_emit_py/namespace_calls.h"
#include "receiver_fixture.h"

namespace quarn::emit_py {
namespace {

// The namespace route on the program's last expression, a call of
// `Namespace.member`; {S} in `want` stands for the call's span.
std::string ns_call(const std::string& source) {
  // The namespace is read back as source text from the span of the callee's object, so the emitter
  // is handed the name exactly as written. That is why a lower-case `json.parse(s)` can be tested
  // as a different namespace.
  ReceiverFixture f(source);
  const std::string_view ns = f.ctx.text(f.member().object->span);
  // The result comes back as one string: the rendered Python, a diagnostic with its span, or
  // `declined` when the route takes no part in the call.
  return f.outcome([&](PyOut& out) {
    return emit_namespace_builtin_call(ns, f.method(), f.call().args, f.last().span, f.ctx, out);
  });
}

// The span put in for {S} runs from 0 to the end of the source, so a row that uses it must consist
// of the call alone, with nothing before or after. `Map.ofEntries(xs)` is 17 characters long,
// which makes its span S(0, 17).
void expect_ns(const std::vector<std::pair<std::string, std::string>>& cases) {
  for (const auto& [source, want_in] : cases) {
    std::string want = want_in;
    const std::string span = S(0, static_cast<uint32_t>(source.size()));
    // The search resumes behind the inserted span, so replaced text is not scanned again. The 3 in
    // the replacement is the length of `{S}`.
    for (size_t at = want.find("{S}"); at != std::string::npos; at = want.find("{S}", at + span.size()))
      want.replace(at, 3, span);
    EXPECT_EQ(ns_call(source), want) << source;
  }
}

// A row without {S} pins that the routine receives no span, as with `Map.new()`. The two refusals
// differ in what they blame: an unexpected label is reported at the label itself (`value` at
// 20..25), a missing argument at the whole call (0..21).
TEST(NamespaceCalls, TableRows) {
  expect_ns({
      {"FS.readText(\"a.txt\")", "qrn_fs_read_text(host, \"a.txt\", {S})"},
      {"FS.writeBytes(x, b)", "qrn_fs_write_bytes(host, x, b, {S})"},
      {"JSON.stringify(x)", "qrn_json_stringify(x)"},  // no span
      {"JSON.parse(s)", "qrn_json_parse(s, {S})"},
      {"Map.new()", "qrn_map_new()"},
      {"Bytes.empty()", "qrn_bytes_empty()"},
      {"Map.ofEntries(xs)", "qrn_map_of_entries(xs, {S})"},
      {"Math.sqrt(x)", "qrn_math_sqrt(x, {S})"},
      {"Math.isNaN(x)", "qrn_math_is_nan(x, {S})"},
      {"Math.parseFloat(s)", "qrn_math_parse_float(s, {S})"},
      {"Hash.hmacSha256(k, b)", "qrn_hash_hmac_sha256(k, b, {S})"},
      // `Encoding` reuses the `Bytes` routines.
      {"Encoding.hexDecode(s)", "qrn_bytes_from_hex(s, {S})"},
      {"Encoding.utf8Decode(b)", "qrn_bytes_decode_utf8(b, {S})"},
      {"Encoding.base64Encode(b)", "qrn_bytes_to_base64(b, {S})"},
      {"CSV.parseWithHeader(s)", "qrn_csv_parse_with_header(s, {S})"},
      {"TOML.toJson(x)", "qrn_toml_to_json(x, {S})"},
      {"Regex.compile(s)", "qrn_regex_compile(s, {S})"},
      {"URL.parse(s)", "qrn_url_parse(s, {S})"},
      {"Cli.positionals(a)", "qrn_cli_positionals(a, {S})"},
      // The fill byte of a one-argument `allocate` is 0.
      {"ByteBuffer.allocate(16)", "qrn_byte_buffer_allocate(16, 0, {S})"},
      {"ByteBuffer.allocate(16, 255)", "qrn_byte_buffer_allocate(16, 255, {S})"},
      {"ByteBuffer.allocate(value: 1)", "QRN6PY0001: unsupported call argument shape at 20..25"},
      {"ByteBuffer.allocate()", "QRN6PY0001: unsupported call argument shape at 0..21"},
      {"ByteBuffer.fromBytes(b)", "qrn_byte_buffer_from_bytes(b, {S})"},
  });
}

// Arguments must be evaluated in source order yet passed in parameter order. For `name: n, args:
// a` the lambda is applied to (n, a), which evaluates n first, and its body swaps them for the
// routine; labels already in parameter order need no lambda. A positional argument after a named
// one still renders, as a runtime fault whose list evaluates x and d first. A repeated label is
// refused at its second occurrence, 20..24. Floats are written by bit pattern, 2.5 as
// 0x4004000000000000. A spread carries the span of its operand, without the dots.
TEST(NamespaceCalls, ArgumentOrderAndShapes) {
  expect_ns({
      {"Cli.option(name: n, args: a)",
       "(lambda __qrn_call_arg_0, __qrn_call_arg_1: qrn_cli_option(__qrn_call_arg_1, __qrn_call_arg_0, {S}))(n, a)"},
      {"Cli.option(args: a, name: n)", "qrn_cli_option(a, n, {S})"},
      {"Math.max(b: 2.5, a: 1.0)",
       "(lambda __qrn_call_arg_0, __qrn_call_arg_1: qrn_math_max(__qrn_call_arg_1, __qrn_call_arg_0, {S}))("
       "qrn_f64_from_bits(0x4004000000000000), qrn_f64_from_bits(0x3ff0000000000000))"},
      {"Map.new(1)", "QRN6PY0001: unsupported call argument shape at 8..9"},
      {"Bytes.empty(x: 1)", "QRN6PY0001: unsupported call argument shape at 12..13"},
      {"FS.list(...xs)",
       "qrn_nonvariadic_static_spread_call([], [*qrn_spread_values(xs, (0, 11, 13))], [], {S})"},
      {"Math.min(a: x, d)",
       "qrn_call_order_fault([x, d], \"positional arguments may not follow named arguments (§5)\", {S})"},
      {"Hash.crc32(data: b, data: b)", "QRN6PY0001: unsupported call argument shape at 20..24"},
  });
}

// `Set.of` goes through a runtime call with a span, while `Array.of` becomes a plain list literal.
// The literal 9223372036854775808 is one past the largest signed 64-bit integer, so the codec
// message at 0..44 shows that the refusal came first. Declined rows cover unknown members, a
// wrongly cased namespace and `JSON.decode` without a type argument; they yield neither text nor a
// diagnostic.
TEST(NamespaceCalls, VariadicRefusedAndDeclined) {
  expect_ns({
      {"Set.of()", "qrn_set_of([], {S})"},
      {"Array.of()", "[]"},
      {"Set.of(1, x)", "qrn_set_of([1, x], {S})"},
      {"Array.of(1, ...xs)", "[1, *qrn_spread_values(xs, (0, 15, 17))]"},
      {"Set.of(x: 1)", "QRN6PY0001: unsupported call argument shape at 7..8"},
      // Refused before any argument is looked at, one that would not render
      // included.
      {"Codec.zlibFixedCompress(9223372036854775808)",
       "QRN6PY0001: unsupported codec fixed zlib on the Python target at 0..44"},
      {"Codec.deflateFixedCompress()", "QRN6PY0001: unsupported codec fixed DEFLATE on the Python target at 0..28"},
      {"Codec.reedSolomon255223Protect(b)",
       "QRN6PY0001: unsupported Reed-Solomon protection on the Python target at 0..33"},
      {"Codec.gzipCompress(b)", "declined"},
      {"Codec.zstdDecompress(b)", "declined"},
      {"JSON.decode(x)", "declined"},
      {"json.parse(s)", "declined"},
      {"Math.pow(x)", "declined"},
      {"TOML.stringify(x)", "declined"},
      {"CSV.parse(s)", "declined"},
      {"Test.assert(x)", "declined"},
      {"Date.parseIso(s)", "declined"},
  });
  // Being listed does not mean that a call renders: `zlibFixedCompress` is listed although
  // emitting it is refused, while `gzipCompress`, which the route declines, is not listed.
  EXPECT_TRUE(namespace_builtin_listed("Set", "of"));
  EXPECT_TRUE(namespace_builtin_listed("Codec", "zlibFixedCompress"));
  EXPECT_TRUE(namespace_builtin_listed("ByteBuffer", "allocate"));
  EXPECT_FALSE(namespace_builtin_listed("Codec", "gzipCompress"));
  EXPECT_FALSE(namespace_builtin_listed("BigInt", "parse"));
}

// ---- JSON schemas

// A program's declarations as the emitter's definition tables: aliases,
// records (a field declared `= false` carries the constant default False),
// enums and newtypes.
struct SchemaFixture : ReceiverFixture {
  // The loop registers aliases alone. A test that needs a record, enum or newtype puts the
  // definition into the ctx tables itself before it calls schema().
  explicit SchemaFixture(const std::string& source) : ReceiverFixture(source) {
    for (const syntax::Stmt& s : program().items) {
      using K = syntax::StmtKind;
      if (const auto* a = s.kind.get_if<K::TypeAlias>()) {
        TypeAliasDef def;
        for (const syntax::Ident& p : a->value.type_params) def.type_params.emplace_back(ctx.text(p.span));
        // The body is a pointer into the parsed program, so the definition is valid only as long
        // as this fixture lives.
        def.body = &a->value.ty;
        ctx.type_aliases.insert_or_assign(std::string(ctx.text(a->value.name.span)), def);
      }
    }
  }
  // The type of the last `let x: T = ...`, or of the item at `index`.
  const syntax::Type& let_type(std::optional<size_t> index = std::nullopt) const {
    // The chosen item must be a `let` with a typed pattern, and without an index it is the last
    // item. Sources therefore end with the `let` whose type is under test.
    const syntax::Stmt& item = index ? program().items[*index] : program().items.back();
    const auto& let = item.kind.get<syntax::StmtKind::Let>();
    return let.pattern.kind.get<syntax::PatternKind::Typed>().ty;
  }
  // The tables are read at the time of the call, so a test may change a definition and call this
  // again on the same fixture.
  std::string schema() {
    PyOut out;
    try {
      emit_json_schema(let_type(), ctx, out);
    } catch (Stop& stop) {
      // A refusal arrives as a thrown Stop. Whatever was already written to `out` is dropped, and
      // the diagnostic becomes the result.
      return describe(stop.error);
    }
    return out.take();
  }
};

// The temporary fixture lives until schema() has returned its own string, so the pointers into the
// program hold for the whole emission.
std::string schema_of(const std::string& source) { return SchemaFixture(source).schema(); }

// A field is written as its name, an attribute name and its schema; the attribute is `_q_` plus
// the hex of the name's bytes, so `age` gives `_q_616765`. A struct with one field needs the
// trailing comma, or Python would read the parentheses as mere grouping. A map schema holds just
// the value type, since the key has to be string; even the literal type "k" is refused as a key.
// An unsupported inner type is blamed at its own span (0.5 at 13..16), a bad key or argument count
// at the whole type.
TEST(JsonSchemas, BuiltinTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"let x: Map<string, Array<int>> = y", "(\"map\", (\"array\", \"int\"))"},
      {"let x: Option<bool> = y", "(\"option\", \"bool\")"},
      {"let x: JSONValue = y", "\"json\""},
      {"let x: () = y", "\"unit\""},
      {"let x: null = y", "\"null\""},
      {"let x: true = y", "(\"literal\", True)"},
      {"let x: 42 = y", "(\"literal\", 42)"},
      {"let x: \"k\" = y", "(\"literal\", \"k\")"},
      {"let x: \"a\\tb\" = y", "(\"literal\", \"a\\tb\")"},
      {"let x: Map<string, \"k\"> = y", "(\"map\", (\"literal\", \"k\"))"},
      {"let x: Map<\"k\", string> = y", "QRN6PY0001: unsupported typed JSON type arguments at 7..23"},
      {"let x: { name: string, age: int } = y",
       "(\"struct\", ((\"name\", \"_q_6e616d65\", \"string\"), (\"age\", \"_q_616765\", \"int\")))"},
      {"let x: { a: int } = y", "(\"struct\", ((\"a\", \"_q_61\", \"int\"),))"},
      {"let x: Map<int, string> = y", "QRN6PY0001: unsupported typed JSON type arguments at 7..23"},
      {"let x: Array<0.5> = y", "QRN6PY0001: unsupported typed JSON type arguments at 13..16"},
      {"let x: Option<float> = y", "QRN6PY0001: unsupported typed JSON type arguments at 14..19"},
      {"let x: float = y", "QRN6PY0001: unsupported typed JSON type arguments at 7..12"},
      {"let x: Set<int> = y", "QRN6PY0001: unsupported typed JSON type arguments at 7..15"},
      {"let x: Result<int, string> = y", "QRN6PY0001: unsupported typed JSON type arguments at 7..26"},
      {"let x: Array<int, int> = y", "QRN6PY0001: unsupported typed JSON type arguments at 7..22"},
      {"let x: int | string = y", "QRN6PY0001: unsupported typed JSON type arguments at 7..19"},
      {"let x: (int) -> int = y", "QRN6PY0001: unsupported typed JSON type arguments at 7..19"},
  };
  for (const auto& [source, want] : cases) EXPECT_EQ(schema_of(source), want) << source;
}

TEST(JsonSchemas, AliasesAndGenericBindings) {
  EXPECT_EQ(schema_of("type Pair<A> = { a: A, b: A }\nlet x: Pair<int> = y"),
            "(\"struct\", ((\"a\", \"_q_61\", \"int\"), (\"b\", \"_q_62\", \"int\")))");
  // The key is resolved through the alias before it is checked, so `Name` counts as string.
  EXPECT_EQ(schema_of("type Name = string\nlet x: Map<Name, Name> = y"), "(\"map\", \"string\")");
  // The missing type argument is reported where `Pair` is used in the `let`, at 31..35, not at the
  // alias declaration.
  EXPECT_EQ(schema_of("type Pair<A> = { a: A }\nlet x: Pair = y"),
            "QRN6PY0001: unsupported typed JSON type arguments at 31..35");
  // An alias that contains itself, directly or through another.
  EXPECT_EQ(schema_of("type T = Array<T>\nlet x: T = y"), "QRN6PY0001: unsupported typed JSON type arguments at 15..16");
  // The span is where the cycle closes: expanding A leads to B, and the A inside B's body sits at
  // 34..35.
  EXPECT_EQ(schema_of("type A = Option<B>\ntype B = Array<A>\nlet x: A = y"),
            "QRN6PY0001: unsupported typed JSON type arguments at 34..35");
  // The same generic type with other arguments is no repetition.
  EXPECT_EQ(schema_of("type Box<T> = { v: T }\nlet x: Box<Box<int>> = y"),
            "(\"struct\", ((\"v\", \"_q_76\", (\"struct\", ((\"v\", \"_q_76\", \"int\"),))),))");
}

TEST(JsonSchemas, DeclaredTypes) {
  // A decode fills an absent field only with a default that folds as a
  // constant: `false`, not `[]`, `None` or an overflowing sum.
  SchemaFixture f(
      "record User { name: string, admin: bool = false, tags: Array<int> = [], note: Option<int> = None, big: int = "
      "9223372036854775807 + 1 }\nlet x: User = y");
  // Types and default expressions are taken from the parsed record, so the definition below points
  // at real nodes owned by `f`.
  const auto& rec = f.program().items.front().kind.get<syntax::StmtKind::Record>().value;
  NominalRecordDef user;
  user.name = "User";
  user.class_name = "_qnr_User";
  user.fields.push_back({"name", &rec.fields[0].ty, std::nullopt});
  // A default is given twice, as rendered Python text and as the expression it came from. The text
  // alone does not decide: `tags` has "[]" as its text, yet its schema entry gets no default.
  user.fields.push_back({"admin", &rec.fields[1].ty, "False", &*rec.fields[1].default_});
  user.fields.push_back({"tags", &rec.fields[2].ty, "[]", &*rec.fields[2].default_});
  user.fields.push_back({"note", &rec.fields[3].ty, "None", &*rec.fields[3].default_});
  user.fields.push_back({"big", &rec.fields[4].ty, "qrn_add(9223372036854775807, 1)", &*rec.fields[4].default_});
  f.ctx.nominal_records.insert_or_assign("User", user);
  // An entry with a usable default has a fourth element, here False for `admin`. The other four
  // fields stop after the schema.
  EXPECT_EQ(f.schema(),
            "(\"record\", \"User\", ((\"name\", \"_q_6e616d65\", \"string\"), (\"admin\", \"_q_61646d696e\", \"bool\", "
            "False), (\"tags\", \"_q_74616773\", (\"array\", \"int\")), (\"note\", \"_q_6e6f7465\", (\"option\", \"int\")), "
            "(\"big\", \"_q_626967\", \"int\")))");

  // Variants by name, each with its declaration index.
  SchemaFixture g("let i: int = 0\nlet x: Shape = y");
  // The first `let` is there to supply a parsed `int` node for the payload to point at; schema()
  // renders the type of the second.
  const syntax::Type* int_ty = &g.let_type(0);
  EnumDef shape;
  shape.name = "Shape";
  // Dot is inserted first and has index 0, yet Circle comes first in the output. The order follows
  // the names, and the index travels along as data.
  shape.variants["Dot"] = EnumVariantDef{{}, 0};
  shape.variants["Circle"] = EnumVariantDef{{int_ty}, 1};
  g.ctx.enums.insert_or_assign("Shape", shape);
  EXPECT_EQ(g.schema(), "(\"enum\", \"Shape\", ((\"Circle\", 1, (\"int\",)), (\"Dot\", 0, ())))");

  // A payload that mentions the enum itself cannot be written.
  SchemaFixture h("let x: Tree = y");
  EnumDef tree;
  tree.name = "Tree";
  // The payload is the very `Tree` node from the `let`, so the repetition is reported at that
  // node's span, 7..11.
  tree.variants["Node"] = EnumVariantDef{{&h.let_type()}, 0};
  h.ctx.enums.insert_or_assign("Tree", tree);
  EXPECT_EQ(h.schema(), "QRN6PY0001: unsupported typed JSON type arguments at 7..11");

  SchemaFixture n("let i: int = 0\nlet x: Id = y");
  NewtypeDef id;
  id.name = "Id";
  id.base = &n.let_type(0);
  n.ctx.newtypes.insert_or_assign("Id", id);
  EXPECT_EQ(n.schema(), "(\"newtype\", \"Id\", \"int\")");
  id.type_params = {"T"};
  // The table holds its own copy of the definition, so the changed `id` has to be stored again.
  // With a type parameter declared, the bare `Id` in the same source lacks an argument and is
  // refused at 22..24.
  n.ctx.newtypes.insert_or_assign("Id", id);
  EXPECT_EQ(n.schema(), "QRN6PY0001: unsupported typed JSON type arguments at 22..24");
}

// Each Array layer adds one nested tuple to the schema, so 1000 layers would need some 1000 open
// parentheses, more than Python's parser accepts.
TEST(JsonSchemas, DeepTypesDecline) {
  std::string type = "int";
  for (int i = 0; i < 1000; ++i) type = "Array<" + type + ">";
  const std::string got = schema_of("let x: " + type + " = y");
  // The comparison stops before " at ", which leaves the reported position unpinned. If nothing is
  // refused, find gives npos, substr returns the whole text and the check fails.
  EXPECT_EQ(got.substr(0, got.find(" at ")), "QRN6PY0001: unsupported nesting deeper than Python allows");
}

// ---- the typed calls

std::string typed_call(const std::string& source) {
  // Unlike ns_call, this passes the callee whole, so recognising the `JSON` namespace and the
  // member is part of what is tested.
  ReceiverFixture f(source);
  const auto& call = f.last().kind.get<syntax::ExprKind::Call>();
  return f.outcome([&](PyOut& out) {
    return emit_typed_json_call(*call.callee, call.args, call.type_args, f.last().span, f.ctx, out);
  });
}

// The schema is passed as the second argument, between the value and the call's span. `parseAs`
// accepts the label `text`, while `decode` refuses it at the label, 17..21.
TEST(TypedJsonCalls, RecognitionAndText) {
  EXPECT_EQ(typed_call("JSON.decode<Map<string, Array<int>>>(v)"),
            "qrn_json_decode(v, (\"map\", (\"array\", \"int\")), (0, 0, 39))");
  EXPECT_EQ(typed_call("JSON.parseAs<int>(s)"), "qrn_json_parse_as(s, \"int\", (0, 0, 20))");
  EXPECT_EQ(typed_call("JSON.parseAs<int>(text: s)"), "qrn_json_parse_as(s, \"int\", (0, 0, 26))");
  EXPECT_EQ(typed_call("JSON.decode<int>(text: s)"), "QRN6PY0001: unsupported call argument shape at 17..21");
  // A surplus type argument is blamed on the whole call, 0..24, whereas an unsupported type is
  // blamed on itself.
  EXPECT_EQ(typed_call("JSON.decode<int, int>(v)"), "QRN6PY0001: unsupported typed JSON type arguments at 0..24");
  // The schema is written before the arguments are bound.
  EXPECT_EQ(typed_call("JSON.decode<float>()"), "QRN6PY0001: unsupported typed JSON type arguments at 12..17");
  // Without type arguments the call is declined, not refused, and so is a member other than the
  // two typed ones even when it has a type argument.
  EXPECT_EQ(typed_call("JSON.decode(v)"), "declined");
  EXPECT_EQ(typed_call("JSON.stringify<int>(v)"), "declined");
  EXPECT_EQ(typed_call("Json.decode<int>(v)"), "declined");
  // A binding named JSON makes it an ordinary method call.
  ReceiverFixture f("JSON.decode<int>(v)");
  // The binding has to be registered before the lookup, which consults ctx. The same kind of call
  // is recognised above when no such binding exists.
  f.ctx.register_binding("JSON");
  const auto& call = f.last().kind.get<syntax::ExprKind::Call>();
  EXPECT_FALSE(typed_json_call_method(*call.callee, f.ctx));
}

}  // namespace
}  // namespace quarn::emit_py
