// The TypeScript facade of web packages over checked units: the translation
// of each kind of type, the members of the export interfaces, parameter
// names TypeScript refuses, the `ByteBuffer` refusal, and the golden
// declaration files of tests/web/facade (which tsc checks, tests/web).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "quarn_build/web_facade.h"
#include "quarn_check/unit.h"
#include "quarn_parser/parser.h"

namespace quarn::build {
namespace {

struct Module {
  std::string name;
  std::string text;
};

// Modules checked in the order given, the last one the entry (named
// "main"); the parsed programs stay alive with the output.
struct Checked {
  std::vector<std::unique_ptr<std::string>> texts;
  std::vector<std::unique_ptr<syntax::Program>> programs;
  check::CheckOutput out;
  WebDeclarations declarations;

  explicit Checked(const std::vector<Module>& modules) {
    std::vector<check::UnitModule> unit;
    uint32_t file = 0;
    for (size_t i = 0; i < modules.size(); ++i) {
      texts.push_back(std::make_unique<std::string>(modules[i].text));
      auto parsed = parser::parse_with_options(diag::FileId{file++}, *texts.back(), syntax::CURRENT);
      EXPECT_TRUE(parsed.diagnostics.empty()) << modules[i].text;
      programs.push_back(std::make_unique<syntax::Program>(std::move(parsed.program)));
      unit.push_back(check::UnitModule{modules[i].name, std::nullopt, *texts.back(), programs.back().get(),
                                       i + 1 == modules.size(), false});
    }
    check::link_imports_by_name(unit);
    out = check::check_unit_with_version(unit, syntax::CURRENT);
    for (const diag::Diagnostic& d : out.diagnostics) ADD_FAILURE() << d.message;
    declarations = collect_web_declarations(out.exports, "main");
  }
  explicit Checked(std::string entry) : Checked(std::vector<Module>{{"main", std::move(entry)}}) {}

  const check::ModuleExports& entry() const { return out.exports.at("main"); }
  std::string members(bool worker = false) const {
    std::string text;
    render_web_export_methods(text, entry(), declarations, worker);
    return text;
  }
  // The translation of the first parameter of the exported function `f`.
  std::string parameter(std::string_view function = "f") const {
    const check::ExportedValue* value = entry().values.find(function);
    EXPECT_NE(value, nullptr) << function;
    return ts_abi_type(value->ty.params()[0], ScopedDeclarations{declarations, &value->nominals});
  }
};

constexpr std::string_view kDeclarations = R"(
export record Node { name: string, next: Option<Node> }
export enum Shape { Circle(int), Square(int, int), Empty }
export newtype Meters = int
export record Box<T> { value: T }
)";

TEST(WebFacade, EachKindOfTypeHasItsAbiShape) {
  struct Row {
    std::string annotation, expected;
  };
  const std::vector<Row> rows = {
      {"int", "QuarnInt"},
      {"string", "QuarnString"},
      {"bool", "QuarnBool"},
      {"float", "QuarnUnsupported<\"float\">"},
      {"\"a\" | \"b\"", "QuarnString | QuarnString"},
      {"7", "QuarnInt"},
      {"1.5", "QuarnUnsupported<\"float\">"},
      {"true", "QuarnBool"},
      {"null", "QuarnNull"},
      {"int | string | null", "QuarnInt | QuarnString | QuarnNull"},
      {"{ b: string, a: int }", "QuarnRecord<{ \"a\": QuarnInt; \"b\": QuarnString }>"},
      {"Array<Option<int>>", "QuarnArray<QuarnOption<QuarnInt>>"},
      {"Result<int, string>", "QuarnResult<QuarnInt, QuarnString>"},
      {"Map<string, int>", "QuarnUnsupported<\"Map\">"},
      {"Set<int>", "QuarnUnsupported<\"Set\">"},
      {"(int) -> int", "QuarnUnsupported<\"function\">"},
      {"JSONValue", "QuarnJson"},
      {"Bytes", "QuarnBytes"},
      {"RoundingMode", "QuarnEnum<\"RoundingMode\">"},
      {"Template", "QuarnUnsupported<\"Template\">"},  // an opaque name: templates have no annotation
      {"File", "QuarnUnsupported<\"File\">"},
      {"ByteBuffer", "QuarnUnsupported<\"ByteBuffer\">"},
      {"Path", "QuarnUnsupported<\"Path\">"},
      {"Regex", "QuarnUnsupported<\"Regex\">"},
      {"Match", "QuarnUnsupported<\"Match\">"},
      {"TOMLValue", "QuarnUnsupported<\"TOMLValue\">"},
      {"URL", "QuarnUnsupported<\"URL\">"},
      {"Date", "QuarnUnsupported<\"Date\">"},
      {"BigInt", "QuarnUnsupported<\"BigInt\">"},
      {"Decimal", "QuarnUnsupported<\"Decimal\">"},
      // A nominal type is expanded from its declaration, once: inside its
      // own expansion it is named.
      {"Node",
       "QuarnNominalRecord<\"Node\", { \"name\": QuarnString; \"next\": QuarnOption<QuarnNominalRecord<\"Node\">> }>"},
      {"Shape",
       "QuarnEnum<\"Shape\", \"Circle\", [QuarnInt]> | QuarnEnum<\"Shape\", \"Square\", [QuarnInt, QuarnInt]> | "
       "QuarnEnum<\"Shape\", \"Empty\", []>"},
      {"Meters", "QuarnNewtype<\"Meters\", QuarnInt>"},
      {"Array<Meters>", "QuarnArray<QuarnNewtype<\"Meters\", QuarnInt>>"},
      // A generic instance is named by its declaration, the id its values
      // carry; its arguments are not translated.
      {"Box<int>", "QuarnNominalRecord<\"Box\">"},
  };
  for (const Row& row : rows) {
    Checked unit(std::string(kDeclarations) + "export function f(x: " + row.annotation + ") -> int { 0 }\n");
    EXPECT_EQ(unit.parameter(), row.expected) << row.annotation;
  }
}

// The argument check's tables: each declaration once, by index, a
// recursive one naming itself, a generic one as the signature instantiates
// it; the rest parameter named `rest`.
TEST(WebFacade, TheArgumentCheckTablesNameEachDeclarationOnce) {
  const Checked c(std::string(kDeclarations) + R"(
export function walk(first: Node, again: Node, shape: Shape) -> int { 0 }
export function boxed(b: Box<int>, m: Meters, ...more: Map<string, int>) -> int { 0 }
)");
  const std::string text = web_abi_types_text(c.entry(), c.declarations);
  for (std::string_view expected : {
           "    D::Record(\"Box\", &[(\"value\", T::Int)]),\n",
           "    D::Newtype(\"Meters\", T::Int),\n",
           "    D::Record(\"Node\", &[(\"name\", T::Str), (\"next\", T::Option(&T::Decl(2)))]),\n",
           "    D::Enum(\"Shape\", &[(\"Circle\", &[T::Int]), (\"Square\", &[T::Int, T::Int]), (\"Empty\", &[])]),\n",
           "    Export { name: \"boxed\", params: &[(\"b\", T::Decl(0)), (\"m\", T::Decl(1))], "
           "rest: Some((\"rest\", T::Uncarried(\"Map\"))) },\n",
           "    Export { name: \"walk\", params: &[(\"first\", T::Decl(2)), (\"again\", T::Decl(2)), "
           "(\"shape\", T::Decl(3))], rest: None },\n",
       })
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin\n" << text;
}

TEST(WebFacade, TypesWithoutAnAnnotation) {
  const WebDeclarations none;
  const ScopedDeclarations scoped{none};
  EXPECT_EQ(ts_abi_type(check::Type::leaf(check::Kind::Template), scoped), "QuarnUnsupported<\"template\">");
  EXPECT_EQ(ts_abi_type(check::Type::unknown(), scoped), "QuarnAbiValue");
  EXPECT_EQ(ts_abi_type(check::Type::var(3), scoped), "QuarnAbiValue");
  EXPECT_EQ(ts_abi_type(check::Type::prim(check::PrimKind::Unit), scoped), "QuarnUnit");
}

TEST(WebFacade, TypeParametersAreAnyAbiValue) {
  Checked unit("export function f<T>(x: T, xs: Array<T>) -> Option<T> { None }\n");
  EXPECT_EQ(unit.members(), "  \"f\"(x: QuarnAbiValue, xs: QuarnArray<QuarnAbiValue>): QuarnOutcome<QuarnOption<QuarnAbiValue>>;\n");
}

TEST(WebFacade, ADeclarationFromAnotherModuleIsTheOneTheSignatureMeans) {
  // The entry has a `Point` of its own; the function returns the other
  // module's, which its type names. Both carry the id `Point`.
  Checked unit({{"geo", "export record Point { lat: int, lon: int }\nexport function origin() -> Point { Point { lat: 0, lon: 0 } }\n"},
                {"main", "import geo\nexport record Point { x: int }\nexport function here() -> geo.Point { geo.origin() }\n"
                         "export function mine() -> Point { Point { x: 1 } }\n"}});
  EXPECT_EQ(unit.members(),
            "  \"here\"(): QuarnOutcome<QuarnNominalRecord<\"Point\", { \"lat\": QuarnInt; \"lon\": QuarnInt }>>;\n"
            "  \"mine\"(): QuarnOutcome<QuarnNominalRecord<\"Point\", { \"x\": QuarnInt }>>;\n");
}

TEST(WebFacade, MembersOfTheExportInterfaces) {
  struct Row {
    std::string source, expected;
  };
  const std::vector<Row> rows = {
      {"export function f() -> int { 1 }\nexport const limit = 3\nexport let g = 2\n",
       "  \"f\"(): QuarnOutcome<QuarnInt>;\n"},
      // Names in byte order: capitals first, a prefix before its extensions.
      {"export function ab() -> () { }\nexport function a() -> () { }\nexport function Z() -> () { }\n",
       "  \"Z\"(): QuarnOutcome<QuarnUnit>;\n  \"a\"(): QuarnOutcome<QuarnUnit>;\n  \"ab\"(): QuarnOutcome<QuarnUnit>;\n"},
      // Parameters from the required count on are optional.
      {"export function greet(name: string, mark: string = \"!\", times: int = 1) -> string { name }\n",
       "  \"greet\"(name: QuarnString, mark?: QuarnString, times?: QuarnInt): QuarnOutcome<QuarnString>;\n"},
      // A rest parameter, with and without parameters before it; a union
      // element is parenthesised.
      {"export function total(...values: int) -> int { 0 }\n",
       "  \"total\"(...rest: QuarnInt[]): QuarnOutcome<QuarnInt>;\n"},
      {"export function join(sep: string, ...parts: int | string) -> string { sep }\n",
       "  \"join\"(sep: QuarnString, ...rest: (QuarnInt | QuarnString)[]): QuarnOutcome<QuarnString>;\n"},
      // A lambda keeps its parameter names; a function value that tells
      // none is called by position.
      {"export let f: (int, string) -> int = (a, b) => a\n",
       "  \"f\"(a: QuarnInt, b: QuarnString): QuarnOutcome<QuarnInt>;\n"},
      {"export let f: (int, string) -> int = [(a: int, b: string) => a][0]\n",
       "  \"f\"(arg0: QuarnInt, arg1: QuarnString): QuarnOutcome<QuarnInt>;\n"},
      {"export function straße(größe: int, _x1: int) -> int { 0 }\n",
       "  \"straße\"(arg0: QuarnInt, _x1: QuarnInt): QuarnOutcome<QuarnInt>;\n"},
  };
  for (const Row& row : rows) EXPECT_EQ(Checked(row.source).members(), row.expected) << row.source;
}

TEST(WebFacade, WorkerMembersPromiseTheirOutcome) {
  Checked unit("export function add(a: int, b: int) -> int { a + b }\n");
  EXPECT_EQ(unit.members(true), "  \"add\"(a: QuarnInt, b: QuarnInt): Promise<QuarnOutcome<QuarnInt>>;\n");
}

TEST(WebFacade, ReservedWordsAndThisAreNotParameterNames) {
  // Quarn takes each of these as a parameter name; TypeScript refuses the
  // reserved words and reads `this` as a this-type.
  for (std::string word : {"class", "new", "default", "this", "delete", "typeof", "void", "with", "enum", "import",
                           "super", "switch", "yield", "await", "interface"}) {
    Checked unit("export function f(a: int, " + word + ": int) -> int { a }\n");
    EXPECT_EQ(unit.members(), "  \"f\"(a: QuarnInt, arg1: QuarnInt): QuarnOutcome<QuarnInt>;\n") << word;
  }
  // Words TypeScript takes as names stay.
  for (std::string word : {"of", "get", "set", "async", "as", "any", "string", "never", "undefined"}) {
    Checked unit("export function f(" + word + ": int) -> int { 0 }\n");
    EXPECT_EQ(unit.members(), "  \"f\"(" + word + ": QuarnInt): QuarnOutcome<QuarnInt>;\n") << word;
  }
}

TEST(WebFacade, AKeptNameNeverRepeatsAGeneratedOne) {
  Checked unit("export function f(class: int, arg0: int, arg1: int) -> int { 0 }\n");
  EXPECT_EQ(unit.members(), "  \"f\"(arg0: QuarnInt, arg1: QuarnInt, arg2: QuarnInt): QuarnOutcome<QuarnInt>;\n");
}

TEST(WebFacade, NamesAreQuotedAsJsonStrings) {
  EXPECT_EQ(ts_type_string_arg("a\"b\\c\nd\te\x01"), "\"a\\\"b\\\\c\\nd\\te\\u0001\"");
  EXPECT_EQ(ts_type_string_arg("größe"), "\"größe\"");
  EXPECT_EQ(ts_type_string_arg("\xff"), "\"\xef\xbf\xbd\"");  // no text but UTF-8 reaches the file
}

TEST(WebFacade, ByteBufferIsRefusedWhereverAnExportCarriesIt) {
  struct Row {
    std::string source, refusal;
  };
  const std::vector<Row> rows = {
      {"export function g() -> Array<ByteBuffer> { [] }\nexport function f(b: ByteBuffer) -> int { 0 }\n"
       "export function ok(b: Bytes) -> int { 0 }\n",
       "Web ABI exports `f`, `g` contain `ByteBuffer`; snapshot to `Bytes` before the boundary"},
      {"export record Chunk { data: ByteBuffer, next: Option<Chunk> }\nexport function read() -> Option<Chunk> { None }\n",
       "Web ABI export `read` contains `ByteBuffer`; snapshot to `Bytes` before the boundary"},
      {"export enum Packet { Raw(ByteBuffer), Done }\nexport function f(p: Packet) -> int { 0 }\n",
       "Web ABI export `f` contains `ByteBuffer`; snapshot to `Bytes` before the boundary"},
      {"export newtype Buffer = ByteBuffer\nexport let current: Option<Buffer> = None\n",
       "Web ABI export `current` contains `ByteBuffer`; snapshot to `Bytes` before the boundary"},
      {"export function f(callback: (ByteBuffer) -> int) -> int { 0 }\n",
       "Web ABI export `f` contains `ByteBuffer`; snapshot to `Bytes` before the boundary"},
      // A generic declaration holding one in a field, whatever its argument.
      {"export record Holder<T> { buf: ByteBuffer, item: T }\nexport function f(h: Holder<int>) -> int { 0 }\n",
       "Web ABI export `f` contains `ByteBuffer`; snapshot to `Bytes` before the boundary"},
      // A recursive declaration without one ends the walk.
      {"export record Node { name: string, next: Option<Node> }\nexport function f(n: Node) -> int { 0 }\n", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(web_byte_buffer_refusal(Checked(row.source).entry()), row.refusal) << row.source;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The golden declaration files: each `X.qrn` of tests/web/facade renders as
// `X.d.ts`. QUARN_UPDATE_GOLDENS=1 rewrites them, for review.
TEST(WebFacade, GoldenDeclarationFiles) {
  const std::string dir = std::string(QUARN_SOURCE_DIR) + "/tests/web/facade/";
  for (std::string name : {"shapes", "names"}) {
    Checked unit(read_file(dir + name + ".qrn"));
    const std::string text = web_declaration_text(unit.entry(), unit.declarations);
    if (std::getenv("QUARN_UPDATE_GOLDENS")) std::ofstream(dir + name + ".d.ts", std::ios::binary) << text;
    EXPECT_EQ(text, read_file(dir + name + ".d.ts")) << name;
  }
}

}  // namespace
}  // namespace quarn::build
