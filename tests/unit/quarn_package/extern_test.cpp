// The `[extern]` tree and the ABI type grammar: messages, reading order,
// canonical text.
#include <gtest/gtest.h>

#include <string>

#include "quarn_package/abi_type.h"
#include "quarn_package/manifest.h"

namespace quarn::package {
namespace {

// Only the shape matters: prefix plus 64 hex digits. parse_manifest gets text and no package root,
// so this digest is not compared with a file here.
const std::string kHash = "sha256:" + std::string(64, 'a');
// A complete [package] table goes before the tables under test, so that a reported error comes
// from those tables and not from a missing package key.
const std::string kPackage =
    "[package]\nname = \"app\"\nversion = \"1\"\nlanguage = \"5.11\"\nentry = \"main.qrn\"\n";

// A module table body with every required key; `extra` lands inside it.
std::string module(std::string_view header, std::string_view extra = "",
                   std::string_view sandbox = "kind = \"replay\"\n") {
  std::string h(header);
  // The order is forced by TOML: a key belongs to the last header above it. `extra` must therefore
  // come before the `.replay` header, and `sandbox` must come last so that its lines land in the
  // sandbox table.
  return "[" + h + "]\nhash = \"" + kHash + "\"\nabi_hash = \"" + kHash + "\"\n" + std::string(extra) +
         "functions = [{ name = \"get\", params = [\"string\"], result = \"Result<string, int>\" }]\n[" + h +
         ".replay]\nfixture = \"fixtures/calls.jsonl\"\n[" + h + ".sandbox]\n" + std::string(sandbox);
}

// Returns "ok" or the parser's message. Parsed values are not looked at here; ReadValues checks
// those.
std::string outcome(std::string_view tables) {
  auto m = parse_manifest(kPackage + std::string(tables));
  return m ? "ok" : m.error().message;
}

// Covers how the parser tells a namespace table from a module table, and which names are allowed
// on the way down.
TEST(ExternModules, TreeShape) {
  struct Row {
    std::string tables;
    std::string expected;
  };
  // Only the first segment is reserved: `extern.std.io` fails while `extern.net.std` passes. Once
  // `extern.a` holds module keys it is a module, so the nested table `b` is reported as an unknown
  // key and not read as a further module.
  const std::vector<Row> rows = {
      {"[extern]\n", "[extern] must contain extern module tables"},
      {"[extern.net]\n", "[extern.net] must contain extern module tables"},
      {"[extern]\nhash = \"x\"\n", "[extern] must use a dotted extern module table"},
      {module("extern.std.io"), "[extern].std is reserved for built-in modules"},
      {module("extern.quarn.x"), "[extern].quarn is reserved for built-in modules"},
      {module("extern.net.std"), "ok"},
      {module("extern.my-mod"),
       "[extern].my-mod `my-mod` must be a Quarn identifier using ASCII letters, digits, or `_`"},
      {module("extern.2d"), "[extern].2d `2d` must be a Quarn identifier using ASCII letters, digits, or `_`"},
      {"[extern.net]\nhttp = 1\n", "[extern.net].http must be a table"},
      {module("extern.a") + "[extern.a.b]\nhash = \"x\"\n", "[extern.a]: unknown key `b`"},
      // Depth first in byte order: a's own error comes before the bad key b-x.
      {module("extern.a", "bogus = 1\n") + module("extern.b-x"), "[extern.a]: unknown key `bogus`"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed input shows which row
  // failed.
  for (const Row& row : rows) EXPECT_EQ(outcome(row.tables), row.expected) << row.tables;
}

// Many rows contain more than one problem on purpose, so the expected message also fixes the order
// in which keys are read.
TEST(ExternModules, ModuleKeys) {
  struct Row {
    std::string tables;
    std::string expected;
  };
  const std::string fn = "[[extern.a.functions]]\n";
  // The first rows add one key at a time and show the order `hash`, `abi_hash`, `functions`. With
  // `hash = "md5"` the other two are missing as well, yet the bad hash is reported. Sandbox kinds
  // are case-sensitive, so `Wasm` is refused, and `fuel = 0` has the right type but fails the
  // range check.
  const std::vector<Row> rows = {
      {"[extern.a]\nabi_hash = \"" + kHash + "\"\n", "[extern.a]: missing `hash`"},
      {"[extern.a]\nhash = \"md5\"\n", "[extern.a].hash must start with `sha256:`"},
      {"[extern.a]\nhash = \"" + kHash + "\"\nabi_hash = 1\n", "[extern.a].abi_hash must be a string"},
      {"[extern.a]\nhash = \"" + kHash + "\"\nabi_hash = \"" + kHash + "\"\n", "[extern.a]: missing `functions`"},
      {"[extern.a]\nhash = \"" + kHash + "\"\nabi_hash = \"" + kHash + "\"\nfunctions = []\n",
       "[extern.a].functions must not be empty"},
      {"[extern.a]\nhash = \"" + kHash + "\"\nabi_hash = \"" + kHash + "\"\nfunctions = 3\n",
       "[extern.a].functions must be an array of tables"},
      {"[extern.a]\nhash = \"" + kHash + "\"\nabi_hash = \"" + kHash + "\"\nfunctions = [1]\n",
       "[extern.a].functions[0] must be a TOML table"},
      {module("extern.a", "", "kind = \"Wasm\"\n"),
       "[extern.a].sandbox.kind must be `replay` or `wasm` (got `Wasm`)"},
      {module("extern.a", "", "kind = \"replay\"\nfuel = 0\n"), "[extern.a].sandbox.fuel must be a positive integer"},
      {module("extern.a", "", "kind = \"replay\"\nfuel = 1.5\n"), "[extern.a].sandbox.fuel must be an integer"},
      {module("extern.a", "", "kind = \"replay\"\ncpu = 1\n"), "[extern.a].sandbox: unknown key `cpu`"},
      {module("extern.a", "", "fuel = 1\n"), "[extern.a].sandbox: missing `kind`"},
      // The wasm rule comes after every other key of the module.
      {module("extern.a", "", "kind = \"wasm\"\n"), "[extern.a]: sandbox kind `wasm` requires `[artifact]`"},
      {module("extern.a", "", "kind = \"wasm\"\nfuel = 0\n"), "[extern.a].sandbox.fuel must be a positive integer"},
      {module("extern.a", "artifact = { path = \"../a.wasm\" }\n"),
       "[extern.a].artifact.path must not contain parent (`..`) segments"},
      {module("extern.a", "artifact = { file = \"a.wasm\" }\n"), "[extern.a].artifact: unknown key `file`"},
      {module("extern.a", "artifact = 1\n"), "`artifact` must be a table"},
  };
  for (const Row& row : rows) EXPECT_EQ(outcome(row.tables), row.expected) << row.tables;
}

TEST(ExternModules, Functions) {
  // Wraps the given inline tables in an otherwise valid module, so that an error can only come
  // from the function list. The replay and sandbox tables follow the array because their headers
  // would otherwise capture the `functions` key.
  auto with_functions = [](std::string_view functions) {
    return "[extern.a]\nhash = \"" + kHash + "\"\nabi_hash = \"" + kHash + "\"\nfunctions = [" +
           std::string(functions) + "]\n[extern.a.replay]\nfixture = \"f\"\n[extern.a.sandbox]\nkind = \"replay\"\n";
  };
  struct Row {
    std::string functions;
    std::string expected;
  };
  // Indexes in messages count from 0: in `["int", "Map<string,int>"]` the first entry parses and
  // the second is reported as `params[1]`. The duplicate row gives `f` two different results,
  // which shows that the name alone decides and that there is no overloading.
  const std::vector<Row> rows = {
      {"{ params = [], result = \"()\" }", "[extern.a].functions[0]: missing `name`"},
      {"{ name = \"\", params = [], result = \"()\" }", "[extern.a].functions[0].name must be non-empty"},
      {"{ name = \"9f\", params = [], result = \"()\" }",
       "[extern.a].functions[0].name `9f` must be a Quarn identifier using ASCII letters, digits, or `_`"},
      {"{ name = \"f\", params = [], result = \"()\" }, { name = \"f\", params = [], result = \"int\" }",
       "[extern.a]: duplicate extern function `f`"},
      {"{ name = \"f\", result = \"()\" }", "[extern.a].functions[0]: missing `params`"},
      {"{ name = \"f\", params = [1], result = \"()\" }", "[extern.a].functions[0].params must contain only strings"},
      {"{ name = \"f\", params = [] }", "[extern.a].functions[0]: missing `result`"},
      {"{ name = \"f\", params = [], result = \"()\", doc = \"x\" }",
       "[extern.a].functions[0]: unknown key `doc`"},
      {"{ name = \"f\", params = [\"int\", \"Map<string,int>\"], result = \"()\" }",
       "[extern.a].functions[0].params[1] uses unsupported extern ABI type `Map`"},
  };
  for (const Row& row : rows) EXPECT_EQ(outcome(with_functions(row.functions)), row.expected) << row.functions;
}

TEST(ExternModules, ReadValues) {
  // Four backslashes in this literal become two in the TOML text and one in the parsed value, so
  // the path read is `./bin\h.wasm`. The module `extern.net.http` is written before `extern.a` to
  // make the ordering check below meaningful.
  auto m = parse_manifest(kPackage + module("extern.net.http", "artifact = { path = \"./bin\\\\h.wasm\" }\n",
                                            "kind = \"wasm\"\nfuel = 10\nmemory_bytes = 4096\n") +
                          module("extern.a"));
  ASSERT_TRUE(m) << m.error().message;
  const auto& externs = m.value().externs;
  // Must hold before `begin()` is dereferenced below.
  ASSERT_EQ(externs.size(), 2u);
  // Modules are ordered by name and not by their place in the text. The key leaves out the
  // `extern.` prefix.
  EXPECT_EQ(externs.begin()->first, "a");
  const ExternModule& http = externs.at("net.http");
  // The stored path has lost its leading `./` and has its backslash turned into a slash.
  EXPECT_EQ(*http.artifact_path, "bin/h.wasm");
  EXPECT_EQ(http.sandbox_kind, ExternSandboxKind::Wasm);
  EXPECT_EQ(*http.fuel, 10u);
  EXPECT_EQ(*http.memory_bytes, 4096u);
  EXPECT_EQ(http.replay_fixture, "fixtures/calls.jsonl");
  ASSERT_EQ(http.functions.size(), 1u);
  EXPECT_EQ(http.functions[0].name, "get");
  EXPECT_EQ(http.functions[0].params[0].canonical(), "string");
  // The manifest says `Result<string, int>`; the canonical form drops the space after the comma.
  EXPECT_EQ(http.functions[0].result.canonical(), "Result<string,int>");
}

// `X` stands in for the field label that parse_abi_type_field puts at the front of its messages.
TEST(AbiType, Grammar) {
  struct Row {
    std::string_view text;
    std::string_view expected;  // canonical text or message
  };
  // Names are read whole, so `int_x` is one unsupported name and not `int` with trailing text.
  // `Array<int,` ends where an argument should start and counts as empty, while `Array<int,>` has
  // a character there that cannot start a type and counts as malformed. An opening parenthesis is
  // accepted only as part of `()`, with spaces allowed inside.
  const Row rows[] = {
      {" Array < Option<int> > ", "Array<Option<int>>"},
      {"Result<int, string>", "Result<int,string>"},
      {"( )", "()"},
      {"\t\r\nBytes\n", "Bytes"},
      {"Result<Array<bool>,Option<()>>", "Result<Array<bool>,Option<()>>"},
      {"float", "float"},
      {"Map<string,int>", "X uses unsupported extern ABI type `Map`"},
      {"Int", "X uses unsupported extern ABI type `Int`"},
      {"int_x", "X uses unsupported extern ABI type `int_x`"},
      {"Array", "X Array ABI type must include type arguments"},
      {"Option int", "X Option ABI type must include type arguments"},
      {"Array<int,int>", "X Array ABI type expects 1 argument, got 2"},
      {"Result<int>", "X Result ABI type expects 2 arguments, got 1"},
      {"Array<>", "X has malformed extern ABI type `Array<>`"},
      {"Array<int,>", "X has malformed extern ABI type `Array<int,>`"},
      {"Array<int", "X has malformed extern ABI type `Array<int`"},
      {"Array<int,", "X must be a non-empty extern ABI type"},
      {"(int)", "X has malformed extern ABI type `(int)`"},
      {"(", "X has malformed extern ABI type `(`"},
      {"int extra", "X has trailing text in extern ABI type `int extra`"},
      {"Array<int>>", "X has trailing text in extern ABI type `Array<int>>`"},
      {"", "X must be a non-empty extern ABI type"},
      {"   ", "X must be a non-empty extern ABI type"},
      {"9", "X has malformed extern ABI type `9`"},
      // The unsupported name wins over a later argument-count error.
      {"Array<Map, int>", "X uses unsupported extern ABI type `Map`"},
  };
  for (const Row& row : rows) {
    auto t = parse_abi_type_field("X", row.text);
    EXPECT_EQ(t ? t.value().canonical() : t.error().message, row.expected) << row.text;
    // Canonical text must itself be valid input and give an equal type; otherwise two spellings of
    // one type could drift apart after being written and read again.
    if (t) {
      auto again = parse_abi_type_field("X", t.value().canonical());
      // ASSERT stops the test here, since the next line reads the value.
      ASSERT_TRUE(again);
      EXPECT_EQ(again.value(), t.value()) << row.text;
    }
  }
}

// Nesting the text decides is handled without native recursion.
TEST(AbiType, DeepNesting) {
  // The text is 200000 times the 7 bytes of `Option<`, then `int`, then 200000 closing brackets:
  // 1,600,003 bytes. One stack frame per level could exhaust the stack.
  constexpr int kDepth = 200000;
  std::string text;
  for (int i = 0; i < kDepth; ++i) text += "Option<";
  text += "int";
  text += std::string(kDepth, '>');
  auto t = parse_abi_type_field("X", text);
  ASSERT_TRUE(t);
  // The input has no spaces and is already canonical, so it can be compared as it stands. `t` is
  // destroyed when the test ends, so tearing down the type has to cope with the same depth.
  EXPECT_EQ(t.value().canonical(), text);
}

}  // namespace
}  // namespace quarn::package
