// Member reads, indexing, `?.`, structural records and collection literals:
// the text each emits, what a local of the same name turns off, and the
// builtin namespace functions a member read takes as values.
#include <map>
#include <set>
#include <string>

#include "emit_fixture.h"

namespace quarn::emit {
namespace {

// Local names in the expected text are `_q_` and the name's UTF-8 bytes in hex, so `c` is `_q_63`
// and `Regex` is `_q_5265676578`. A change to that scheme breaks almost every expected text here.
TEST(Members, NamespaceValuesRoundingModesAndLocals) {
  // Spans count from the start of the source and leave out their end. In `CSV.Parse` the refusal
  // at 0..3 covers the receiver `CSV` alone, since the member is not looked at once the name turns
  // out unbound. `let Regex = { compile: 1 }` and its newline take 27 characters, so the read
  // `Regex.compile` spans 27..40. The same three names are tried with and without a local (Regex,
  // RoundingMode, Color), because the local has to win over the namespace, the modes and the enum
  // alike.
  run({
      {"a namespace function as a value", "let c = Regex.compile\n",
       "    let _q_63 = Value::Builtin { kind: Builtin::RegexCompile, recv: None };\n    Ok(Value::Unit)\n", false},
      {"a capitalised namespace is written in upper camel case", "CSV.parseWithHeader\n",
       "    Ok(Value::Builtin { kind: Builtin::CsvParseWithHeader, recv: None })\n", false},
      {"a member spelt otherwise is a member of an unbound name", "CSV.Parse\n",
       "unsupported: free identifier at 0..3", false},
      {"a namespace called only is no value", "Set.of\n", "unsupported: free identifier at 0..3", false},
      {"a Math member is a value", "Math.sqrt\n", "    Ok(Value::Builtin { kind: Builtin::MathSqrt, recv: None })\n",
       false},
      {"a local named like the namespace reads its member", "let Regex = { compile: 1 }\nRegex.compile\n",
       "    let _q_5265676578 = Value::record([(\"compile\".to_string(), Value::Int(1))]);\n"
       "    Ok(member_value_required(&(_q_5265676578.clone()), \"compile\", " + S(27, 40) + ")?)\n",
       false},
      {"a rounding mode", "RoundingMode.HalfEven\n", "    Ok(rounding_mode_value(RoundingMode::HalfEven))\n"},
      {"a local named RoundingMode turns the modes off", "let RoundingMode = { Up: 2 }\nRoundingMode.Up\n",
       "    let _q_526f756e64696e674d6f6465 = Value::record([(\"Up\".to_string(), Value::Int(2))]);\n"
       "    Ok(member_value_required(&(_q_526f756e64696e674d6f6465.clone()), \"Up\", " + S(29, 44) + ")?)\n",
       false},
      {"no such mode", "RoundingMode.Sideways\n", "unsupported: free identifier at 0..12", false},
      {"a payload-less variant as a value", "enum Color { Red, Rgb(int) }\nColor.Red\n",
       "    Ok(Value::Enum { enum_id: Rc::from(\"Color\"), method_identity: None, variant: Rc::from(\"Red\"), "
       "variant_index: 0, payloads: Rc::from([] as [Value; 0]) })\n"},
      {"a variant with a payload is no value", "enum Color { Red, Rgb(int) }\nColor.Rgb\n",
       "unsupported: free identifier at 29..34", false},
      {"a local named like the enum reads its member", "enum Color { Red }\nlet Color = { Red: 1 }\nColor.Red\n",
       "    let _q_436f6c6f72 = Value::record([(\"Red\".to_string(), Value::Int(1))]);\n"
       "    Ok(member_value_required(&(_q_436f6c6f72.clone()), \"Red\", " + S(42, 51) + ")?)\n",
       false},
  });
  // A local `JSON` is no typed JSON call: its member is read and called.
  const std::string local = outcome(emit_source("let JSON = { decode: (x: int) => x }\nJSON.decode(1)\n", false));
  // Two spans are nested here: the member read covers `JSON.decode`, 37..48, and the call reaches
  // past its arguments to 51. Only this statement is searched for, so the text emitted for the
  // lambda itself is left open.
  EXPECT_NE(local.find("    Ok(call_value(member_value_required(&(_q_4a534f4e.clone()), \"decode\", " + S(37, 48) +
                       ")?, vec![Value::Int(1)], cx.clone(), " + S(37, 51) + ").await?)\n"),
            std::string::npos)
      << local;
}

TEST(Members, ReadsIndexesAndOptionalAccess) {
  // `r.a` starts after the 23 characters of the first line and spans 23..26, while the record
  // keeps `b` before `a` as written. `xs.filter` and `u?.push` are refused over the whole member
  // expression, but `s.length` goes through the ordinary read, matching the split that
  // is_bound_method_value makes below. In the last case the fault lies in the index alone, so the
  // span is that of `nope`, 4..8, and not the 0..9 of the whole expression.
  run({
      {"a field read", "let r = { b: 1, a: 2 }\nr.a\n",
       "    let _q_72 = Value::record([(\"b\".to_string(), Value::Int(1)), (\"a\".to_string(), Value::Int(2))]);\n"
       "    Ok(member_value_required(&(_q_72.clone()), \"a\", " + S(23, 26) + ")?)\n"},
      {"an index over the whole expression's span", "let xs = [1]\nxs[0]\n",
       "    let _q_7873 = Value::array(vec![Value::Int(1)]);\n"
       "    Ok(index_value(_q_7873.clone(), Value::Int(0), " + S(13, 18) + ")?)\n"},
      {"an optional read", "let u = Some({ name: \"a\" })\nu?.name\n",
       "    let _q_75 = Value::Some(Rc::new(Value::record([(\"name\".to_string(), Value::str(\"a\"))])));\n"
       "    Ok(optional_member(_q_75.clone(), \"name\", " + S(28, 35) + ")?)\n"},
      {"a builtin method taken as a value", "let xs = [1]\nxs.filter\n", "unsupported: member method at 13..22",
       false},
      {"an optional builtin method", "let u = Some([1])\nu?.push\n", "unsupported: optional member method at 18..25",
       false},
      {"a read-only method is a value", "let s = \"ab\"\ns.length\n",
       "    let _q_73 = Value::str(\"ab\");\n    Ok(member_value_required(&(_q_73.clone()), \"length\", " + S(13, 21) +
           ")?)\n",
       false},
      {"the refusal carries the innermost span", "[1][nope]\n", "unsupported: free identifier at 4..8", false},
  });
}

// The namespace functions a member read takes as values: the registry's
// namespace rows that have a value form, each with the kind the value core
// gives it.
TEST(Members, NamespaceValuesAreTheRegistrysRowsWithAValueForm) {
  // The names stand in a set, so their order here carries no meaning; a function that gains or
  // loses its value form needs an edit here and in both counts of 80.
  const std::set<std::string> want = {
      "Array.of", "JSON.parse", "Math.abs", "Math.ceil", "Math.cos", "Math.floor", "Math.isFinite", "Math.isNaN",
      "Math.max", "Math.min", "Math.parseFloat", "Math.round", "Math.sin", "Math.sqrt", "Math.tan",
      "BigInt.fromInt", "BigInt.parse", "ByteBuffer.allocate", "ByteBuffer.fromBytes", "Bytes.concat",
      "Bytes.empty", "Bytes.encodeUtf8", "Bytes.fromArray", "Bytes.fromBase64", "Bytes.fromHex", "Cli.hasFlag",
      "Cli.option", "Cli.options", "Cli.positionals", "Codec.deflateCompress", "Codec.deflateDecompress",
      "Codec.deflateFixedCompress", "Codec.gzipCompress", "Codec.gzipDecompress", "Codec.reedSolomon255223Protect",
      "Codec.zlibFixedCompress", "Codec.zstdCompress", "Codec.zstdDecompress", "CSV.parse", "CSV.parseWithHeader",
      "CSV.stringify", "CSV.stringifyWithHeader", "Date.fromYmd", "Date.parseIso", "Decimal.fromInt",
      "Decimal.parse", "Encoding.base64Decode", "Encoding.base64Encode", "Encoding.hexDecode", "Encoding.hexEncode",
      "Encoding.utf8Decode", "Encoding.utf8Encode", "FS.list", "FS.readBytes", "FS.readText", "FS.writeBytes",
      "FS.writeText", "Hash.crc32", "Hash.hmacSha256", "Hash.sha256", "Hash.sha512", "Map.ofEntries",
      "Path.cwdRelative", "Path.from", "Path.project", "Regex.compile", "Test.assert", "Test.assertContains",
      "Test.assertEq", "Test.assertErr", "Test.assertGolden", "Test.assertNe", "Test.assertNone", "Test.assertOk",
      "Test.assertSome", "TOML.fromJson", "TOML.parse", "TOML.stringify", "TOML.toJson", "URL.parse"};
  // A name typed twice above would vanish silently in the set, so the count is checked before the
  // list is used as the standard.
  ASSERT_EQ(want.size(), 80u);
  std::map<std::string, std::string> registry;  // owner.member -> kind
// Each row of the included table becomes one assignment, with `#kind` turning the enumerator's
// name into a string. The other parameters are ignored, but must be listed for the rows to expand.
// All rows are taken in, also those without a value form, so this map alone cannot tell which
// functions ought to be values.
#define QUARN_BUILTIN(kind, form, owner, spelling, min, max, markers, params) \
  registry[std::string(owner) + "." + spelling] = #kind;
#include "quarn_value/builtins.def"
#undef QUARN_BUILTIN
  std::set<std::string> got;
  for (const NamespaceValue& v : namespace_values()) {
    const std::string pair = std::string(v.owner) + "." + std::string(v.member);
    got.insert(pair);
    // Indexing a missing pair inserts an empty string, so a value whose owner and member have no
    // row shows up as a mismatch of kinds, with the pair named, and the loop goes on.
    EXPECT_EQ(v.kind, registry[pair]) << pair;
  }
  // Set equality works in both directions: it catches a function that lost its value form as well
  // as one that gained it unlisted.
  EXPECT_EQ(got, want);
  // The set hides repeats: 81 entries with one pair twice would still equal `want`, and only the
  // size of the table itself shows it.
  EXPECT_EQ(namespace_values().size(), 80u);
}

TEST(Members, BoundMethodNames) {
  // The names are grouped by length, from three letters to nine, so that a lookup which branches
  // on length is tried at each of them.
  for (std::string_view name : {"add", "pop", "set", "map", "push", "sort", "fill", "copy", "read", "okOr", "clear",
                                "write", "close", "insert", "remove", "update", "sortBy", "retain", "filter",
                                "reduce", "reverse", "flatMap", "removeAt", "okOrElse", "sortedBy", "mapValues"})
    EXPECT_TRUE(is_bound_method_value(name)) << name;
  // Near misses: `Push` differs only in case, `mapValue` is `mapValues` without its last letter,
  // and the empty name must be answered as well. The match is therefore exact, never by prefix.
  for (std::string_view name : {"length", "Push", "keys", "", "mapValue"}) EXPECT_FALSE(is_bound_method_value(name)) << name;
}

TEST(Records, LiteralsUpdatesAndCollections) {
  // In a structural update the check of the base is a statement of its own ahead of the `vec!` of
  // new fields, so a bad base faults before any field expression runs. Both steps carry the span
  // of the whole update, 17..27 for `r { x: 2 }`. With a spread the block only returns the fault,
  // and the unbound `nope` after it causes no refusal because it is not emitted. Repeated record
  // fields and map keys are passed on in source order, not merged by the emitter. An array without
  // a spread stays a plain `vec!`; a spread switches it to pushes into `__acc`.
  run({
      {"duplicates kept in source order", "{ a: 1, a: 2 }\n",
       "    Ok(Value::record([(\"a\".to_string(), Value::Int(1)), (\"a\".to_string(), Value::Int(2))]))\n", false},
      {"a structural update checks the base first", "let r = { x: 1 }\nr { x: 2 }\n",
       "    let _q_72 = Value::record([(\"x\".to_string(), Value::Int(1))]);\n"
       "    Ok({ let __base = record_update_base(_q_72.clone(), " + S(17, 27) +
           ")?; record_update_merge(__base, vec![(\"x\".to_string(), Value::Int(2))], " + S(17, 27) + ")? })\n"},
      {"a spread in a structural update is a fault block naming the base",
       "let r = { x: 1 }\nlet s = { x: 2 }\nr { ...s, x: nope }\n",
       "    let _q_72 = Value::record([(\"x\".to_string(), Value::Int(1))]);\n"
       "    let _q_73 = Value::record([(\"x\".to_string(), Value::Int(2))]);\n"
       "    Ok({ let __v: Value = return Err(fault(codes::GUARD_TYPE, \"record spread `...` needs a declared record; "
       "`r` is not one\", " + S(34, 53) + ")); __v })\n",
       false},
      {"empty literals", "[]\n", "    Ok(Value::array(vec![]))\n", false},
      {"an array with spreads pushes in order", "let xs = [2]\n[1, ...xs, 3]\n",
       "    let _q_7873 = Value::array(vec![Value::Int(2)]);\n"
       "    Ok({ let mut __acc = Vec::new(); grow_push(&mut __acc, Value::Int(1))?; array_spread_extend(&mut __acc, "
       "_q_7873.clone(), " + S(13, 26) + ")?; grow_push(&mut __acc, Value::Int(3))?; Value::array(__acc) })\n"},
      {"sets and maps", "let s = set {}\nmap { 1: \"a\", 1: \"b\" }\n",
       "    let _q_73 = builtin_set_of(vec![], " + S(8, 14) + ")?;\n"
       "    Ok(builtin_map_of(vec![(Value::Int(1), Value::str(\"a\")), (Value::Int(1), Value::str(\"b\"))], " +
           S(15, 37) + ")?)\n",
       false},
      {"a local named like a declared record is updated structurally", "record P { x: int }\nlet P = { x: 1 }\nP { x: 2 }\n",
       "    let _q_50 = Value::record([(\"x\".to_string(), Value::Int(1))]);\n"
       "    Ok({ let __base = record_update_base(_q_50.clone(), " + S(37, 47) +
           ")?; record_update_merge(__base, vec![(\"x\".to_string(), Value::Int(2))], " + S(37, 47) + ")? })\n",
       false},
  });
}

TEST(Records, NestedLiteralsCountTowardTheNestingBound) {
  // Builds `depth` brackets around a single 1, so nested(2) is `[[1]]` and a newline.
  auto nested = [](int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']') + "\n"; };
  // A thousand levels must still be emitted; two levels of the text are enough to tell it from a
  // refusal.
  EXPECT_NE(outcome(emit_source(nested(1000), false)).find("Value::array(vec![Value::array(vec!["), std::string::npos);
  // `rfind` with position 0 can match only at the start, so this is a prefix test and leaves the
  // span after the message open. Together with the line above it places the bound for arrays
  // between 1000 and 2100 levels.
  EXPECT_EQ(outcome(emit_source(nested(2100), false)).rfind("unsupported: nesting deeper than the Rust compiler accepts", 0),
            0u);
  // The same shape for maps, where two levels would read `map { 1: map { 1: 1 } }`. The 1200
  // levels lie not far above the depth that arrays are allowed.
  const std::string maps = [] {
    std::string s;
    for (int i = 0; i < 1200; ++i) s += "map { 1: ";
    s += "1";
    for (int i = 0; i < 1200; ++i) s += " }";
    return s + "\n";
  }();
  // A map level wraps its value in a call, a `vec!` and a tuple, where an array level has only the
  // first two, so the map form needs its own check.
  EXPECT_EQ(outcome(emit_source(maps, false)).rfind("unsupported: nesting deeper than the Rust compiler accepts", 0), 0u);
}

}  // namespace
}  // namespace quarn::emit
