// Builtin namespace calls, the collection constructors, untyped and typed
// JSON, test assertions and the run-time fault of a spread reaching a member
// without a variadic parameter: the text each call becomes, or its refusal.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "emit_fixture.h"
#include "quarn_emit/namespace_calls.h"

namespace quarn::emit {
namespace {

// The text bound to `m`, the program's last `let`, or the refusal.
std::string text_of_m(const std::string& source, bool checked) {
  // `outcome` gives one string for either result, the emitted module or the refusal, so the code
  // below has to tell them apart by searching for the binding.
  const std::string got = outcome(emit_source(source, checked));
  // Emitted locals are `_q_` plus the bytes of the source name in hex: `m` is 0x6d, `xs` becomes
  // `_q_7873` and `Math` becomes `_q_4d617468`. The four spaces are part of the match, so a change
  // of the emitted indentation has to be made here too.
  const std::string head = "    let _q_6d = ";
  // The search runs from the back because a case may put records, functions or other `let` lines
  // in front; the binding of `m` comes last.
  const size_t at = got.rfind(head);
  // Without a binding the whole text goes back unchanged, which is what lets a case write a
  // refusal such as `unsupported: ... at 8..21` as its expected value.
  if (at == std::string::npos) return got;
  // Statements inside an expected block are separated by a semicolon and a space. The first
  // semicolon followed by a newline therefore ends the `let` itself, and a block with several
  // temporaries is returned whole.
  const size_t end = got.find(";\n", at);
  return got.substr(at + head.size(), end - at - head.size());
}

// Runs a table of cases through `text_of_m`. A case that ends in `false` passes that on as
// `checked`; the others take the default that `Case` gives.
void run_m(const std::vector<Case>& cases) {
  // A mismatch is reported with the case's name and the loop goes on, so one run shows each
  // failing row.
  for (const Case& c : cases) EXPECT_EQ(text_of_m(c.source, c.checked), c.want) << c.name;
}

// The shared middle of the expected fault, cut off just before the span: a case appends its own
// `S(lo, hi)` and then `)); __v }`. In Rust `return` has no value of its own and fits any type, so
// binding it to `__v: Value` lets the block still end in a `Value`.
const std::string kSpreadFault =
    "let _ = __qrn_ns_spread; let __v: Value = return Err(fault(codes::GUARD_ARITY, "
    "\"spread arguments require a variadic parameter (§5)\", ";

// Rust evaluates call arguments from left to right. Passing named arguments straight to the leaf
// would run them in parameter order, so a call written in another order first stores its values in
// numbered temporaries. `b: 2.0, a: 1.5` fills temporaries 0 and 1, and the leaf takes 1 and then
// 0. When both orders agree no block is written.
TEST(NamespaceCalls, FixedBindingKeepsSourceOrder) {
  // Spans are byte offsets into the source. `let m = ` takes 8 bytes and `Math.max(b: 2.0, a:
  // 1.5)` takes 24, hence `S(8, 32)`. With the 22-byte line `let b = Bytes.empty()` in front, the
  // same position becomes 30.
  run_m({
      {"named out of order: temporaries in source order, the leaf in parameter order",
       "let m = Math.max(b: 2.0, a: 1.5)\n",
       "{ let __qrn_ns_arg_0 = Value::Float(2.0); let __qrn_ns_arg_1 = Value::Float(1.5); "
       "builtin_math_max(__qrn_ns_arg_1, __qrn_ns_arg_0, " + S(8, 32) + ")? }"},
      {"named in order", "let m = Math.max(a: 1.0, b: 2.0)\n",
       "builtin_math_max(Value::Float(1.0), Value::Float(2.0), " + S(8, 32) + ")?"},
      {"positional then named", "let m = Math.min(1.0, b: 2.0)\n",
       "builtin_math_min(Value::Float(1.0), Value::Float(2.0), " + S(8, 29) + ")?"},
      {"no parameters: the span alone", "let m = Bytes.empty()\n", "builtin_bytes_empty(" + S(8, 21) + ")?"},
      {"three parameters named backwards", "let m = Date.fromYmd(day: 1, month: 2, year: 3)\n",
       "{ let __qrn_ns_arg_0 = Value::Int(1); let __qrn_ns_arg_1 = Value::Int(2); let __qrn_ns_arg_2 = Value::Int(3); "
       "builtin_date_from_ymd(__qrn_ns_arg_2, __qrn_ns_arg_1, __qrn_ns_arg_0, " + S(8, 47) + ")? }"},
      {"the host form", "let m = FS.readText(\"p\")\n",
       "builtin_fs_read_text(&*cx.host(), Value::str(\"p\"), " + S(8, 24) + ")?"},
      {"a member whose leaf has another name", "let m = Encoding.hexDecode(text: \"00\")\n",
       "builtin_bytes_from_hex(Value::str(\"00\"), " + S(8, 38) + ")?"},
      {"the level of zstd defaults to 3", "let b = Bytes.empty()\nlet m = Codec.zstdCompress(b)\n",
       "builtin_codec_zstd_compress(_q_62.clone(), Value::Int(3), " + S(30, 51) + ")?"},
      {"zstd named backwards", "let b = Bytes.empty()\nlet m = Codec.zstdCompress(level: 5, bytes: b)\n",
       "{ let __qrn_ns_arg_0 = Value::Int(5); let __qrn_ns_arg_1 = _q_62.clone(); "
       "builtin_codec_zstd_compress(__qrn_ns_arg_1, __qrn_ns_arg_0, " + S(30, 68) + ")? }"},
  });
}

// The argument count is compared first, then the arguments are bound one by one. That is why a
// lone spread to `Math.max` is a count refusal, while a spread among two arguments passes the
// count and is refused for being a spread.
TEST(NamespaceCalls, RefusalsComeBeforeAnyArgumentRuns) {
  // Most refusals carry the span of the whole call. The spread refusal carries that of the operand
  // after the dots: in the last case the call starts at 23, the dots at 32 and `xs` covers 35..37.
  // `zstdCompress` accepts one argument because `level` has a default, so `level: 1` alone gets
  // past the count and is refused for its missing `bytes`.
  run_m({
      {"too few", "let m = Math.max(1.0)\n", "unsupported: namespace call argument count at 8..21", false},
      // The count is checked before the argument, which would be refused.
      {"count before the argument", "let m = Math.sqrt(-9223372036854775808, 1)\n",
       "unsupported: namespace call argument count at 8..42", false},
      {"duplicate", "let m = Math.max(1.0, a: 2.0)\n", "unsupported: namespace call duplicate argument at 8..29",
       false},
      {"unknown name", "let m = Math.max(1.0, c: 2.0)\n", "unsupported: namespace call argument name at 8..29", false},
      {"zstd without its bytes", "let m = Codec.zstdCompress(level: 1)\n",
       "unsupported: namespace call missing argument at 8..36", false},
      {"zstd with three", "let m = Codec.zstdCompress(1, 2, 3)\n",
       "unsupported: namespace call argument count at 8..35", false},
      {"a spread alone meets the count first", "let xs = [1.0]\nlet m = Math.max(...xs)\n",
       "unsupported: namespace call argument count at 23..38", false},
      {"a spread with the right count is refused at the spread", "let xs = [1.0]\nlet m = Math.max(...xs, 1.0)\n",
       "unsupported: namespace call spread argument at 35..37", false},
  });
}

// Arguments are emitted in source order, so a refused argument is the call's
// refusal when it comes before a fault of the binding, and not after.
TEST(NamespaceCalls, ArgumentRefusalsAgainstBindingFaults) {
  // An integer literal out of range is malformed, whichever call holds it.
  const std::string literal = outcome(emit_source("let m = -9223372036854775808\n", false));
  // The rest of the test compares against this refusal. If the bare literal were emitted after
  // all, the text cut from it below would mean nothing, so the test stops here.
  ASSERT_EQ(literal.find("let _q_6d"), std::string::npos) << literal;
  // The span is dropped because it differs with the position of the literal in each call; only the
  // message in front of ` at ` is common to them.
  const std::string refused = literal.substr(0, literal.find(" at "));
  // `argument_first` tells whether the refusal of the literal is expected to be reported rather
  // than a fault in how the arguments bind.
  struct Order {
    const char* source;
    bool argument_first;
  };
  // Read each call from left to right. With the literal first, the unknown `c` or the second `a`
  // is not reached. With `c: 1.0` first, the name is refused before the literal. In the
  // `zstdCompress` case the missing `bytes` can be known only after the last argument, so the
  // literal wins. The two calls naming `b` and `a` have no binding fault at all.
  for (const Order& c : std::vector<Order>{
           {"let m = Math.max(-9223372036854775808, c: 2.0)\n", true},
           {"let m = Math.max(-9223372036854775808, a: 2.0)\n", true},
           {"let m = Math.max(b: -9223372036854775808, a: 1.0)\n", true},
           {"let m = Math.max(b: 1.0, a: -9223372036854775808)\n", true},
           {"let m = Math.max(c: 1.0, a: -9223372036854775808)\n", false},
           {"let m = Codec.zstdCompress(level: -9223372036854775808)\n", true},
       }) {
    // `checked` is false here as it was for the bare literal above, so both refusals are produced
    // under the same setting.
    const std::string got = text_of_m(c.source, false);
    // `rfind` with position 0 can match only at the start, which makes this a prefix test. A row
    // with `argument_first` false requires that the text does not begin with the literal's
    // refusal.
    EXPECT_EQ(got.rfind(refused, 0) == 0, c.argument_first) << c.source << "\n" << got;
  }
}

// A positional argument after a named one is not refused when the code is emitted. The call
// becomes a block that faults when it runs, and the program around it is still emitted.
TEST(NamespaceCalls, ArgumentOrderFault) {
  const std::string got = text_of_m("let m = Math.max(a: 1.0, 2.0)\n", false);
  // Both values are evaluated in source order and dropped before the fault is returned, so an
  // argument that faults by itself does so ahead of the arity fault.
  EXPECT_EQ(got, "{ let _ = Value::Float(1.0); let _ = Value::Float(2.0); let __v: Value = return Err(fault("
                 "codes::GUARD_ARITY, \"positional arguments may not follow named arguments (§5)\", " +
                     S(8, 29) + ")); __v }");
}

// For these members a spread turns the call into code that evaluates the arguments and then
// returns an arity fault. The `?` after `call_spread_extend` matters to the order: an error from
// extending with the spread value is returned before the arity fault is reached.
TEST(NamespaceCalls, SpreadsToMembersWithoutVariadicParameterFaultAtRunTime) {
  // Arguments before the first spread go into a `vec![]`, the spread opens `__qrn_ns_spread`,
  // later positional ones are pushed onto it and named ones are bound to `_`. For `hexEncode(1,
  // ...xs, 2, n: 3)` this evaluates 1, `xs`, 2 and 3 in that order. If a named argument precedes
  // the spread, the order fault replaces all this and `xs` is evaluated without being extended
  // from.
  run_m({
      {"a spread alone", "let xs = [1]\nlet m = Bytes.concat(...xs)\n",
       "{ let _: Vec<Value> = vec![]; let mut __qrn_ns_spread: Vec<Value> = Vec::new(); "
       "call_spread_extend(&mut __qrn_ns_spread, _q_7873.clone(), " + S(37, 39) + ")?; " + kSpreadFault +
           S(21, 40) + ")); __v }",
       false},
      {"arguments around the spread run in order", "let xs = [1]\nlet m = Encoding.hexEncode(1, ...xs, 2, n: 3)\n",
       "{ let _: Vec<Value> = vec![Value::Int(1)]; let mut __qrn_ns_spread: Vec<Value> = Vec::new(); "
       "call_spread_extend(&mut __qrn_ns_spread, _q_7873.clone(), " + S(46, 48) + ")?; "
       "__qrn_ns_spread.push(Value::Int(2)); let _ = Value::Int(3); " + kSpreadFault + S(21, 58) + ")); __v }",
       false},
      {"a value member takes the fault too", "let xs = [1]\nlet m = ByteBuffer.allocate(...xs)\n",
       "{ let _: Vec<Value> = vec![]; let mut __qrn_ns_spread: Vec<Value> = Vec::new(); "
       "call_spread_extend(&mut __qrn_ns_spread, _q_7873.clone(), " + S(44, 46) + ")?; " + kSpreadFault +
           S(21, 47) + ")); __v }",
       false},
      {"Map.new", "let xs = [1]\nlet m = Map.new(...xs)\n",
       "{ let _: Vec<Value> = vec![]; let mut __qrn_ns_spread: Vec<Value> = Vec::new(); "
       "call_spread_extend(&mut __qrn_ns_spread, _q_7873.clone(), " + S(32, 34) + ")?; " + kSpreadFault +
           S(21, 35) + ")); __v }",
       false},
      {"a positional after a named argument is the order fault", "let xs = [1]\nlet m = JSON.parse(text: 1, ...xs)\n",
       "{ let _ = Value::Int(1); let _ = _q_7873.clone(); let __v: Value = return Err(fault(codes::GUARD_ARITY, "
       "\"named arguments must follow spread arguments (§5)\", " + S(21, 47) + ")); __v }",
       false},
  });
}

// Two ways out of the direct leaf call: a member that is called as a builtin value, and a local
// that hides the namespace. Both go through `call_value`, which takes the context and is awaited.
TEST(NamespaceCalls, OtherMembersAreNotNamespaceCalls) {
  // In the shadowed case the callee is read from the local, so two spans appear: `S(50, 58)`
  // covers `Math.max` for the member read and `S(50, 64)` the whole call. The first line is 42
  // bytes long, and 42 + 8 gives 50.
  run_m({
      {"ByteBuffer.allocate is a value call", "let m = ByteBuffer.allocate(4)\n",
       "call_value(Value::Builtin { kind: Builtin::ByteBufferAllocate, recv: None }, vec![Value::Int(4)], "
       "cx.clone(), " + S(8, 30) + ").await?"},
      {"a local named Math", "let Math = { max: (a: int, b: int) => a }\nlet m = Math.max(1, 2)\n",
       "call_value(member_value_required(&(_q_4d617468.clone()), \"max\", " + S(50, 58) + ")?, vec![Value::Int(1), Value::Int(2)], "
       "cx.clone(), " + S(50, 64) + ").await?"},
  });
  // `Regex` and `URL` have one member each: the others are member reads.
  for (const char* source : {"let m = Regex.escape(\"a\")\n", "let m = URL.encode(\"a\")\n", "let m = Math.cbrt(1.0)\n"})
    EXPECT_EQ(text_of_m(source, false).find("builtin_"), std::string::npos) << source;
}

// These members are not bound through a fixed list of temporaries. Collections gather their
// elements, the JSON calls check their one argument by name, and assertions keep positional and
// named arguments apart so that the run-time call receives both lists.
TEST(SpecialNamespaceMembers, CollectionsJsonAndAssertions) {
  // Without a spread the elements are written as one `vec![]`. A spread makes the length unknown,
  // so the vector is grown step by step with calls that can fail. `Set.of` passes a span and ends
  // in `?` even when empty, whereas `Array.of` builds its value directly. A spread to
  // `Test.assert` is refused when emitting, unlike the run-time faults of `Bytes.concat`.
  run_m({
      {"Array.of empty", "let m = Array.of()\n", "Value::array(vec![])", false},
      {"Set.of empty keeps the span", "let m = Set.of()\n", "builtin_set_of(vec![], " + S(8, 16) + ")?", false},
      {"Set.of with a spread in the middle", "let xs = [2]\nlet m = Set.of(1, ...xs, 3)\n",
       "{ let mut __elems: Vec<Value> = Vec::new(); grow_push(&mut __elems, Value::Int(1))?; "
       "call_spread_extend(&mut __elems, _q_7873.clone(), " + S(34, 36) + ")?; grow_push(&mut __elems, Value::Int(3))?; "
       "builtin_set_of(__elems, " + S(21, 40) + ")? }"},
      {"Array.of with a spread", "let xs = [2]\nlet m = Array.of(...xs)\n",
       "{ let mut __elems: Vec<Value> = Vec::new(); call_spread_extend(&mut __elems, _q_7873.clone(), " + S(33, 35) +
           ")?; Value::array(__elems) }"},
      {"a named element", "let m = Array.of(x: 1)\n", "unsupported: constructor argument shape at 8..22", false},
      {"Map.new", "let m = Map.new()\n", "builtin_map_new()", false},
      {"Map.new with an argument", "let m = Map.new(1)\n", "unsupported: Map.new takes no arguments at 8..18", false},
      {"Map.ofEntries by name", "let m = Map.ofEntries(entries: [])\n",
       "builtin_map_of_entries(Value::array(vec![]), " + S(8, 34) + ")?", false},
      {"JSON.parse positional", "let m = JSON.parse(\"1\")\n", "builtin_json_parse(Value::str(\"1\"), " + S(8, 23) + ")?"},
      {"JSON.parse named alike", "let m = JSON.parse(text: \"1\")\n",
       "builtin_json_parse(Value::str(\"1\"), " + S(8, 29) + ")?"},
      {"JSON.parse with the other name", "let m = JSON.parse(value: \"1\")\n",
       "unsupported: constructor argument shape at 8..30", false},
      {"JSON.stringify", "let m = JSON.stringify(value: 1)\n",
       "builtin_json_stringify(Value::Int(1), " + S(8, 32) + ")?"},
      {"an assertion keeps an empty named list", "let m = Test.assertEq(1, 1)\n",
       "call_value_named(Value::Builtin { kind: Builtin::TestAssertEq, recv: None }, vec![Value::Int(1), "
       "Value::Int(1)], vec![], cx.clone(), " + S(8, 27) + ").await?"},
      {"a named message", "let m = Test.assert(true, message: \"m\")\n",
       "call_value_named(Value::Builtin { kind: Builtin::TestAssert, recv: None }, vec![Value::Bool(true)], "
       "vec![(\"message\".to_string(), Value::str(\"m\"))], cx.clone(), " + S(8, 39) + ").await?"},
      {"an assertion with a spread", "let xs = [true]\nlet m = Test.assert(...xs)\n",
       "unsupported: Test namespace call shape at 24..42", false},
  });
}

// The checks run in a fixed order: is there a type argument, can it be decoded, does the value
// argument have the right shape. `JSON.parseAs<float>()` breaks the second and third rule and
// reports the second.
TEST(TypedJson, RefusalsInOrder) {
  // The parameter is `value` for `decode` and `text` for `parseAs`, and the other's name is
  // refused. The recursive record is refused since a schema is written out as one nested
  // expression: a type that contains itself would have no finite text. A local called `JSON` hides
  // the namespace, so no type argument is asked for.
  run_m({
      {"no type argument, though the argument is fine", "let m = JSON.decode(1)\n",
       "unsupported: `JSON.decode` requires an explicit type argument at 8..22", false},
      {"an undecodable type, before the argument is looked at", "let m = JSON.parseAs<float>()\n",
       "unsupported: `JSON.parseAs` type argument is not JSON-decodable at 8..29", false},
      {"a map with int keys", "let m = JSON.parseAs<Map<int, int>>(\"\")\n",
       "unsupported: `JSON.parseAs` type argument is not JSON-decodable at 8..39", false},
      {"decode named as parseAs", "let m = JSON.decode<int>(text: 1)\n",
       "unsupported: `JSON.decode` takes one `value` argument at 8..33", false},
      {"parseAs named as decode", "let m = JSON.parseAs<int>(value: \"1\")\n",
       "unsupported: `JSON.parseAs` takes one `text` argument at 8..37", false},
      {"a recursive record", "record Node { next: Option<Node> }\nlet m = JSON.parseAs<Node>(\"\")\n",
       "unsupported: `JSON.parseAs` type argument is not JSON-decodable at 43..65", false},
      {"a local named JSON makes an ordinary call",
       "let JSON = { decode: (v: int) => v }\nlet m = JSON.decode(1)\n",
       "call_value(member_value_required(&(_q_4a534f4e.clone()), \"decode\", " + S(45, 56) +
           ")?, vec![Value::Int(1)], cx.clone(), " + S(45, 59) + ").await?"},
  });
}

// The schema text of `T` in `JSON.parseAs<T>`, after the declarations.
std::string schema_of(const std::string& decls, const std::string& type) {
  // `decls` goes in front of the call, so `m` stays the last `let` that `text_of_m` looks for.
  const std::string got = text_of_m(decls + "let m = JSON.parseAs<" + type + ">(\"\")\n", false);
  // The schema is passed by reference as `&(...)`. A refusal contains no such opening and is
  // returned whole by the next line.
  const size_t from = got.find("&(");
  if (from == std::string::npos) return got;
  // The schema has parentheses of its own, so its end is found from the back, at the last `),
  // Span::`, where the span of the call follows. The 2 skips `&(`.
  return got.substr(from + 2, got.rfind("), Span::") - from - 2);
}

// One program around a decoded type: the declarations it needs, the type as written between the
// angle brackets, and the schema text expected for it.
struct SchemaCase {
  const char* decls;
  const char* type;
  std::string want;
};

TEST(TypedJson, Schemas) {
  // Type parameters are replaced before lowering, so `Box<Box<int>>` nests two full record
  // schemas. A field default is kept when it is constant, with `"x" + "y"` folded to `"xy"`; the
  // call `f()` leaves `None`, as for a field without a default. Variants are numbered in
  // declaration order. `method_identity` is filled in for the type that has an `impl`.
  const std::vector<SchemaCase> cases = {
      {"", "Map<string, Array<int>>", "Schema::Map(Rc::new(Schema::Array(Rc::new(Schema::Int))))"},
      {"", "Option<bool>", "Schema::Option(Rc::new(Schema::Bool))"},
      {"type N = 3\n", "N", "Schema::Literal(Value::Int(3))"},
      {"", "\"a\"", "Schema::Literal(Value::str(\"a\"))"},
      {"", "Array<true>", "Schema::Array(Rc::new(Schema::Literal(Value::Bool(true))))"},
      {"", "int<string>", "Schema::Int"},
      {"", "{ a: JSONValue, b: () }",
       "Schema::StructRecord { fields: vec![SchemaField { name: Rc::from(\"a\"), schema: Rc::new(Schema::Json), "
       "default: None }, SchemaField { name: Rc::from(\"b\"), schema: Rc::new(Schema::Unit), default: None }] }"},
      {"function f() -> int { 1 }\nrecord R { a: int = 2, b: string = \"x\" + \"y\", c: int = f() }\n", "R",
       "Schema::Record { record_id: Rc::from(\"R\"), method_identity: None, fields: vec![SchemaField { name: "
       "Rc::from(\"a\"), schema: Rc::new(Schema::Int), default: Some(Value::Int(2)) }, SchemaField { name: "
       "Rc::from(\"b\"), schema: Rc::new(Schema::Str), default: Some(Value::str(\"xy\")) }, SchemaField { name: "
       "Rc::from(\"c\"), schema: Rc::new(Schema::Int), default: None }] }"},
      {"enum E { Some(int), Ok, Other(string, bool) }\n", "E",
       "Schema::Enum { enum_id: Rc::from(\"E\"), method_identity: None, variants: vec![SchemaVariant { name: "
       "Rc::from(\"Some\"), index: 0u32, payloads: vec![Rc::new(Schema::Int)] }, SchemaVariant { name: "
       "Rc::from(\"Ok\"), index: 1u32, payloads: vec![] }, SchemaVariant { name: Rc::from(\"Other\"), index: 2u32, "
       "payloads: vec![Rc::new(Schema::Str), Rc::new(Schema::Bool)] }] }"},
      {"newtype Id = int\n", "Id",
       "Schema::Newtype { newtype_id: Rc::from(\"Id\"), method_identity: None, base: Rc::new(Schema::Int) }"},
      {"record Box<T> { v: T }\n", "Box<Box<int>>",
       "Schema::Record { record_id: Rc::from(\"Box\"), method_identity: None, fields: vec![SchemaField { name: "
       "Rc::from(\"v\"), schema: Rc::new(Schema::Record { record_id: Rc::from(\"Box\"), method_identity: None, "
       "fields: vec![SchemaField { name: Rc::from(\"v\"), schema: Rc::new(Schema::Int), default: None }] }), "
       "default: None }] }"},
      {"type Pair<T> = { l: T }\n", "Pair<string>",
       "Schema::StructRecord { fields: vec![SchemaField { name: Rc::from(\"l\"), schema: Rc::new(Schema::Str), "
       "default: None }] }"},
      {"newtype Id = int\nimpl Id { function get(self) -> int { 1 } }\n", "Id",
       "Schema::Newtype { newtype_id: Rc::from(\"Id\"), method_identity: Some(Rc::from(\"__entry__::Id\")), "
       "base: Rc::new(Schema::Int) }"},
  };
  for (const SchemaCase& c : cases) EXPECT_EQ(schema_of(c.decls, c.type), c.want) << c.type;
  // The message stops before the span because its end moves with the length of each type and of
  // the declarations.
  const std::string refused = "unsupported: `JSON.parseAs` type argument is not JSON-decodable at ";
  // `Pair` takes one parameter and is refused with none and with two, whereas the builtin
  // `int<string>` above is accepted as `int`. `H` is an alias of `1.5`, so the alias is looked
  // through before the literal is refused.
  for (const char* type : {"1.5", "float", "Set", "Result<int, int>", "int | string", "F", "H", "Nope",
                           "Pair", "Pair<int, int>"})
    EXPECT_EQ(schema_of("type Pair<T> = { l: T }\ntype F = (x: int) -> int\ntype H = 1.5\n", type).substr(0, refused.size()), refused) << type;
}

// A schema is lowered once per written type and placed at every call of
// it: a later call of the same type gets the whole schema again, and a type
// written alike up to its arguments gets its own.
TEST(TypedJson, SchemasPerWrittenType) {
  const std::string ints = "Schema::Array(Rc::new(Schema::Int))";
  // Each row decodes a type in `decls` before `m` does. The spaced `Array< int >`, the piped call
  // and the `decode` inside a function have to give the same schema as the plain form, and
  // `Array<string>` after `Array<int>` must not pick up the earlier one.
  const std::vector<SchemaCase> cases = {
      {"let a = JSON.parseAs<Array<int>>(\"\")\n", "Array<int>", ints},
      {"let a = JSON.parseAs<Array<string>>(\"\")\n", "Array<int>", ints},
      {"let a = JSON.parseAs<Array<int>>(\"\")\n", "Array<string>", "Schema::Array(Rc::new(Schema::Str))"},
      {"let a = JSON.parseAs<Array<int>>(\"\")\n", "Array< int >", ints},
      {"let a = \"\" |> JSON.parseAs<Array<int>>()\n", "Array<int>", ints},
      {"function f(v: JSONValue) { JSON.decode<Array<int>>(v) }\n", "Array<int>", ints},
      {"type A = Array<string>\nlet a = JSON.parseAs<Array<A>>(\"\")\n", "Array<A>",
       "Schema::Array(Rc::new(Schema::Array(Rc::new(Schema::Str))))"},
  };
  // `text_of_m` cuts out the line of `m` first, so the schema read here is that of the later call
  // and not the one in `decls`.
  for (const SchemaCase& c : cases) EXPECT_EQ(schema_of(c.decls, c.type), c.want) << c.decls << c.type;
  // Here the whole module is kept, as the point is how often the schema occurs in it: two direct
  // calls and one through a pipe.
  const std::string module = outcome(emit_source(
      "let a = JSON.parseAs<Array<int>>(\"\")\nlet b = \"\" |> JSON.parseAs<Array<int>>()\n"
      "let c = JSON.parseAs<Array<int>>(\"\")\n",
      false));
  size_t placed = 0;
  const std::string decode = "&(" + ints + ")";
  // Stepping one past each match moves on to the next, and the loop ends when nothing more is
  // found. Three calls give three copies; a refused module would give none.
  for (size_t at = module.find(decode); at != std::string::npos; at = module.find(decode, at + 1)) ++placed;
  EXPECT_EQ(placed, 3u) << module;
}

// The member table is the registry's: every row names a `Static` builtin of
// the same owner, spelling and parameters, and every `Static` builtin other
// than a `ByteBuffer` value has a row.
TEST(NamespaceCalls, TableMatchesTheBuiltinRegistry) {
  // `kind` is the stringized macro argument, and the two lists below are matched on it. The other
  // fields are what has to agree.
  struct Row {
    std::string_view kind, owner, member, params;
  };
  const std::vector<Row> table = {
#define QUARN_NS_CALL(kind, owner, member, params, leaf, form) {#kind, owner, member, params},
#include "quarn_emit/namespace_calls.def"
  };
  // The registry also lists free functions and methods. `QUARN_BUILTIN` pastes the form onto a
  // macro name, and the macros for those two forms expand to nothing, so only `Static` rows
  // remain. A new form in the registry needs a macro of its own here.
  std::vector<Row> registry = {
#define QUARN_BUILTIN_Static(kind, owner, spelling, params) {#kind, owner, spelling, params},
#define QUARN_BUILTIN_Free(kind, owner, spelling, params)
#define QUARN_BUILTIN_Method(kind, owner, spelling, params)
#define QUARN_BUILTIN(kind, form, owner, spelling, min, max, markers, params) \
  QUARN_BUILTIN_##form(kind, owner, spelling, params)
#include "quarn_value/builtins.def"
#undef QUARN_BUILTIN
#undef QUARN_BUILTIN_Method
#undef QUARN_BUILTIN_Free
#undef QUARN_BUILTIN_Static
  };
  // From table to registry: a row whose kind is unknown fails at the end, and one whose owner,
  // spelling or parameters have drifted fails at the comparison.
  for (const Row& r : table) {
    bool found = false;
    for (const Row& b : registry)
      if (b.kind == r.kind) {
        found = true;
        EXPECT_EQ(b.owner, r.owner) << r.kind;
        EXPECT_EQ(b.member, r.member) << r.kind;
        EXPECT_EQ(b.params, r.params) << r.kind;
      }
    EXPECT_TRUE(found) << r.kind;
  }
  // From registry to table: this direction catches a `Static` builtin that was added without a row
  // for the emitter.
  for (const Row& b : registry) {
    // `ByteBuffer` members are emitted as calls of builtin values, as `ByteBuffer.allocate(4)`
    // shows above, and so need no row.
    if (b.owner == "ByteBuffer") continue;
    bool found = false;
    for (const Row& r : table) found |= r.kind == b.kind;
    EXPECT_TRUE(found) << b.kind;
  }
}

TEST(NamespaceCalls, SpreadFaultSurface) {
  EXPECT_TRUE(nonvariadic_namespace_spread_fault_surface("Bytes", "concat"));
  EXPECT_TRUE(nonvariadic_namespace_spread_fault_surface("ByteBuffer", "fromBytes"));
  // A spread to `Math.max` is refused when emitting, and `Set.of` takes spreads as elements, so
  // neither gets the run-time fault. The last line shows that the lookup respects case.
  EXPECT_FALSE(nonvariadic_namespace_spread_fault_surface("Math", "max"));
  EXPECT_FALSE(nonvariadic_namespace_spread_fault_surface("Set", "of"));
  EXPECT_FALSE(nonvariadic_namespace_spread_fault_surface("bytes", "concat"));
}

TEST(NamespaceCalls, ManyArgumentsAndEveryNamedOrder) {
  // Ten thousand arguments to a variadic member and to a fixed one.
  std::string many = "let m = Array.of(";
  for (int i = 0; i < 10000; ++i) many += (i ? ", " : "") + std::to_string(i);
  // Only the beginning is compared, which is enough to show that the long call is accepted and its
  // elements keep their order.
  EXPECT_TRUE(text_of_m(many + ")\n", true).starts_with("Value::array(vec![Value::Int(0), Value::Int(1), "));
  std::string fixed = "let m = Math.max(";
  // The explicit `std::string` is needed because both sides would otherwise be character pointers,
  // which cannot be added; above, `to_string` already supplies a string.
  for (int i = 0; i < 10000; ++i) fixed += (i ? ", " : "") + std::string("1.0");
  // `fixed` holds the source up to the closing parenthesis, so the call ends one byte after its
  // size.
  EXPECT_EQ(text_of_m(fixed + ")\n", false), "unsupported: namespace call argument count at 8.." +
                                                  std::to_string(fixed.size() + 1));
  // Every order of three named arguments binds each value to its parameter.
  const std::vector<std::string> names = {"year", "month", "day"};
  // `order[k]` is the parameter written in place `k`. It has to start sorted, since
  // `next_permutation` stops on returning to sorted order; from here it visits all six.
  std::vector<int> order = {0, 1, 2};
  do {
    std::string call = "let m = Date.fromYmd(";
    // The value is tied to the parameter and not to the place: year gets 7, month 8 and day 9. A
    // value in the wrong slot is therefore visible.
    for (size_t k = 0; k < 3; ++k) call += (k ? ", " : "") + names[order[k]] + ": " + std::to_string(order[k] + 7);
    const std::string got = text_of_m(call + ")\n", true);
    const size_t leaf = got.find("builtin_date_from_ymd(");
    // A refused or differently shaped call ends the test here, before the slots are compared.
    ASSERT_NE(leaf, std::string::npos) << call;
    for (size_t k = 0; k < 3; ++k) {
      // The temporary of the k-th argument holds its value and reaches its parameter's slot.
      const std::string temp = "__qrn_ns_arg_" + std::to_string(k);
      // In parameter order the values are passed directly and there are no temporaries to look
      // for.
      if (order == std::vector<int>{0, 1, 2}) break;
      EXPECT_NE(got.find("let " + temp + " = Value::Int(" + std::to_string(order[k] + 7) + ");"), std::string::npos)
          << call;
    }
    std::string slots;
    // Inverts `order`: for each parameter the inner loop finds the place where it was written.
    // With `{2, 0, 1}` the call reads day, year, month, and the slots become temporaries 1, 2 and
    // 0.
    for (int p = 0; p < 3; ++p) {
      size_t k = 0;
      while (order[k] != p) ++k;
      slots += order == std::vector<int>{0, 1, 2} ? "Value::Int(" + std::to_string(p + 7) + "), "
                                                  : "__qrn_ns_arg_" + std::to_string(k) + ", ";
    }
    // Each slot was added with a trailing comma and space, which fits because the span follows the
    // last parameter.
    EXPECT_NE(got.find("builtin_date_from_ymd(" + slots), std::string::npos) << call << "\n" << got;
  } while (std::next_permutation(order.begin(), order.end()));
}

}  // namespace
}  // namespace quarn::emit
