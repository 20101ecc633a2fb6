// The pure renderers of the source tools: the export-surface JSON (order,
// shape, hash), the doc-comment collector and the Markdown page.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../quarn_resolve/temp_tree.h"
#include "quarn_tools/doc_comments.h"
#include "quarn_tools/docs_markdown.h"
#include "quarn_driver/export_json.h"
#include "quarn_tools/refactor_commands.h"
#include "quarn_data/hash.h"
#include "quarn_data/hex.h"
#include "quarn_parser/parser.h"

namespace quarn::tools {
namespace {

using namespace driver;

using check::Type;

// Feeds the source tools hand-built export surfaces and short programs, and compares what they
// return with exact text. The surfaces go to the JSON renderer, whose hashes are checked as well,
// and to the Markdown page. The programs are parsed first, and text and syntax tree then go
// together to the doc collector, the import organizer and the refactor planners. A plan is a list
// of inserts applied in memory or a refusal, so those tests touch no file. The last test runs
// whole commands on a real file, in a child process where the write must fail.
Type int_type() { return Type::prim(check::PrimKind::Int); }
Type string_type() { return Type::prim(check::PrimKind::String); }

// Sets the type and leaves the other facts at their defaults, which render as no vars, no bounds,
// nothing required and names not known.
check::ExportedValue constant(Type t) {
  check::ExportedValue v;
  v.ty = t;
  return v;
}

// A failed check is recorded but does not stop the caller: gtest's `ASSERT_` forms need a function
// returning void.
std::string render(const ExportSurfaces& modules) {
  SurfaceText out = render_export_surface_json(modules);
  EXPECT_FALSE(out.error);
  return out.text;
}

// The hash member of the one module of `json`.
std::string hash_of(const std::string& json) {
  // The 8 skips the opening quote and `sha256:`; the 64 is a SHA-256 digest in hex. Only the first
  // hash is found, so a text with several modules must be cut before it is passed in.
  const size_t at = json.find("\"sha256:");
  return at == std::string::npos ? "" : json.substr(at + 8, 64);
}

// Everything in an empty module's object after its identity and hash, closing brace included. The
// hashed text and the rendered text both end with it.
const char kEmptyTail[] =
    ",\"ambient\":false,\"values\":[],\"aliases\":[],\"records\":[],\"enums\":[],\"newtypes\":[],\"conformances\":[]}";

TEST(ExportJson, EmptyMapAndEmptySurface) {
  EXPECT_EQ(render({}), "{\"modules\":[]}");
  ExportSurfaces one;
  // Indexing is enough to create the module with an empty surface.
  one["m"];
  // The hash covers the module's object without the `signatureHash` member, which could not
  // contain its own digest. In the rendered text that member is then placed between the identity
  // and the rest.
  const std::string unhashed = std::string("{\"identity\":\"m\"") + kEmptyTail;
  const std::string digest = data::bytes_to_hex(data::sha256(data::as_bytes(unhashed)));
  EXPECT_EQ(render(one), "{\"modules\":[{\"identity\":\"m\",\"signatureHash\":\"sha256:" + digest + "\"" +
                             std::string(kEmptyTail + 0) + "]}");
  std::string alone;
  // With `false` the renderer leaves the hash out, which gives exactly the text that the digest
  // above was taken over.
  EXPECT_FALSE(render_export_module_json(alone, "m", one["m"], false));
  EXPECT_EQ(alone, unhashed);
}

TEST(ExportJson, ValuesSortedByBytesWithTheirFacts) {
  ExportSurfaces modules;
  check::ModuleExports& m = modules["m"];
  check::ExportedValue generic = constant(Type::fn(std::vector<Type>{int_type(), string_type()}, std::nullopt,
                                                   int_type()));
  // The facts are parallel lists: two vars have two bound lists, the first empty, and two
  // parameters have two names and two default flags. One parameter is required because the other
  // has a default.
  generic.vars = 2;
  generic.bounds = {{}, {"Eq", "Hash"}};
  generic.required = 1;
  generic.names = std::vector<std::string>{"a", "b"};
  generic.defaulted = {false, true};
  // Its first byte is 0xC3, above `b` (0x62) and `B` (0x42). The names are put in reverse of the
  // expected order, so insertion order cannot pass for sorting.
  m.values.put("\xc3\xa9t\xc3\xa9", constant(int_type()));  // non-ASCII sorts after ASCII
  m.values.put("b", generic);
  m.values.put("B", constant(string_type()));
  const std::string json = render(modules);
  // Cuts out the `values` member alone, up to the comma before `aliases`, so changes in other
  // members do not disturb this test.
  const size_t values = json.find("\"values\":");
  EXPECT_EQ(json.substr(values, json.find(",\"aliases\"") - values),
            "\"values\":["
            "{\"name\":\"B\",\"type\":\"string\",\"vars\":0,\"bounds\":[],\"required\":0,\"namesKnown\":false,"
            "\"names\":[],\"defaulted\":[]},"
            "{\"name\":\"b\",\"type\":\"(int, string) -> int\",\"vars\":2,\"bounds\":[[],[\"Eq\",\"Hash\"]],"
            "\"required\":1,\"namesKnown\":true,\"names\":[\"a\",\"b\"],\"defaulted\":[false,true]},"
            "{\"name\":\"\xc3\xa9t\xc3\xa9\",\"type\":\"int\",\"vars\":0,\"bounds\":[],\"required\":0,"
            "\"namesKnown\":false,\"names\":[],\"defaulted\":[]}]");
}

TEST(ExportJson, TypesConformancesAndEscapes) {
  ExportSurfaces modules;
  check::ModuleExports& m = modules["a\"b\\c\n\x01"];
  m.aliases.put("Id", check::ExportedAlias{int_type(), 1});
  m.records.put("R", check::ExportedRecord{"R", {{"x", int_type(), false}, {"y", string_type(), true}}, 0});
  m.enums.put("E", check::ExportedEnum{"E", {{"A", {}}, {"B", {int_type(), string_type()}}}, 0});
  m.newtypes.put("N", check::ExportedNewtype{"N", int_type(), 0});
  // Out of order and with `Eq` for `R` twice: the output sorts by protocol, then by type, and
  // drops the repeat, so four entries give three.
  m.conformances = {{"Hash", "R"}, {"Eq", "R"}, {"Eq", "E"}, {"Eq", "R"}};
  m.ambient = false;
  const std::string json = render(modules);
  EXPECT_NE(json.find("{\"identity\":\"a\\\"b\\\\c\\n\\u0001\","), std::string::npos) << json;
  const size_t aliases = json.find(",\"aliases\"");
  // Runs to the end of the text, so the closing brackets of the module, the list and the document
  // are compared too.
  EXPECT_EQ(json.substr(aliases),
            ",\"aliases\":[{\"name\":\"Id\",\"params\":1,\"type\":\"int\"}],"
            "\"records\":[{\"name\":\"R\",\"params\":0,\"fields\":[{\"name\":\"x\",\"type\":\"int\",\"hasDefault\":"
            "false},{\"name\":\"y\",\"type\":\"string\",\"hasDefault\":true}]}],"
            "\"enums\":[{\"name\":\"E\",\"params\":0,\"variants\":[{\"name\":\"A\",\"payloads\":[]},{\"name\":\"B\","
            "\"payloads\":[\"int\",\"string\"]}]}],"
            "\"newtypes\":[{\"name\":\"N\",\"params\":0,\"base\":\"int\"}],"
            "\"conformances\":[{\"protocol\":\"Eq\",\"type\":\"E\"},{\"protocol\":\"Eq\",\"type\":\"R\"},"
            "{\"protocol\":\"Hash\",\"type\":\"R\"}]}]}");
}

// Every change to a surface, the identity included, changes that module's
// hash and no other's; the order the tables were filled in changes nothing.
TEST(ExportJson, HashFollowsTheSurfaceAlone) {
  // Builds a new map on each call, so a change applied for one row cannot reach the next.
  auto base = [] {
    ExportSurfaces modules;
    modules["a"].values.put("x", constant(int_type()));
    modules["a"].values.put("y", constant(string_type()));
    modules["b"].values.put("z", constant(int_type()));
    return modules;
  };
  const std::string reference = render(base());
  ExportSurfaces reordered;
  reordered["b"].values.put("z", constant(int_type()));
  reordered["a"].values.put("y", constant(string_type()));
  reordered["a"].values.put("x", constant(int_type()));
  // Compares the whole text, so both the order of the modules and the order inside each one must
  // be independent of filling.
  EXPECT_EQ(render(reordered), reference);

  // Splits the text where module `b` starts. This relies on `a` being rendered first and on `b`
  // being present: without it `substr` would be given `npos` and throw.
  auto module_hashes = [](const std::string& json) {
    const size_t b = json.find("{\"identity\":\"b\"");
    return std::make_pair(hash_of(json.substr(0, b)), hash_of(json.substr(b)));
  };
  const auto [a_hash, b_hash] = module_hashes(reference);
  struct Change {
    const char* name;
    // A plain function pointer is enough because none of the changes below captures anything.
    void (*apply)(ExportSurfaces&);
  };
  // The flag row turns unset names into a known but empty list. Both print `"names":[]`, so the
  // hash moves only because `namesKnown` goes from false to true.
  const Change changes[] = {
      {"a type", [](ExportSurfaces& m) { m["a"].values.find("x")->ty = string_type(); }},
      {"a count", [](ExportSurfaces& m) { m["a"].values.find("x")->required = 1; }},
      {"a flag", [](ExportSurfaces& m) { m["a"].values.find("x")->names = std::vector<std::string>{}; }},
      {"the ambient flag", [](ExportSurfaces& m) { m["a"].ambient = true; }},
      {"a name", [](ExportSurfaces& m) {
         // The table is emptied and refilled, because putting `x2` beside `x` would change the
         // number of values and not just a name.
         m["a"].values = {};
         m["a"].values.put("x2", constant(int_type()));
         m["a"].values.put("y", constant(string_type()));
       }},
  };
  for (const Change& c : changes) {
    ExportSurfaces changed = base();
    c.apply(changed);
    const auto [a2, b2] = module_hashes(render(changed));
    EXPECT_NE(a2, a_hash) << c.name;
    // Module `b` is never touched, so a hash taken over more than its own object would show up
    // here.
    EXPECT_EQ(b2, b_hash) << c.name;
  }
  // The same surface under another identity. With one module in the map, `hash_of` needs no
  // splitting.
  ExportSurfaces renamed;
  renamed["a2"] = base()["a"];
  EXPECT_NE(hash_of(render(renamed)), a_hash) << "the identity is hashed";
}

// Aliases that double at each level: the text would pass every bound, so
// the surface is refused rather than cut.
TEST(ExportJson, ATypeTooLargeIsRefused) {
  // Each level names the previous type twice, so the text at least doubles each time. After 40
  // levels it would spell `int` 2^40 times, while 64 MiB is 2^26 bytes.
  Type t = int_type();
  for (int i = 0; i < 40; ++i) {
    const std::string_view names[] = {"l", "r"};
    const Type fields[] = {t, t};
    t = Type::record(names, fields);
  }
  ExportSurfaces modules;
  modules["m"].values.put("huge", constant(t));
  SurfaceText out = render_export_surface_json(modules);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(*out.error, "the export surface of module \"m\" holds a type whose text passes 64 MiB; it is not rendered");
  // A refusal leaves no partial text beside the error.
  EXPECT_TRUE(out.text.empty());
  // The Markdown page spells out the same type, so it has to refuse as well.
  MarkdownText page = render_docs_markdown({"p", "1", "main.qrn", "5.11"}, modules, {});
  EXPECT_TRUE(page.error);
}

// The doc is the unbroken run of `///` lines directly above the statement. Blanks after the
// slashes go and trailing ones stay, so `///  a  ` gives `a  `. A bare `///` adds an empty line to
// the doc, while an empty or blank-only source line ends the run: of `a`, a blank line and `b`,
// only `b` is left.
TEST(DocComments, LinesAbove) {
  struct Case {
    const char* name;
    std::string text;  // the statement starts at the `@`
    std::optional<std::string> doc;
  };
  const Case cases[] = {
      {"nothing above", "@", std::nullopt},
      {"one line", "/// hi\n@", "hi"},
      {"lines in source order", "/// a\n/// b\n@", "a\nb"},
      {"trailing blanks kept", "///  a  \n@", "a  "},
      {"four slashes give one", "////x\n@", "/x"},
      {"an empty doc line", "/// a\n///\n/// b\n@", "a\n\nb"},
      {"an empty line stops", "/// a\n\n@", std::nullopt},
      {"a blank-only line stops", "/// a\n  \t\n/// b\n@", "b"},
      {"CRLF lines", "/// a\r\n/// b\r\n@", "a\nb"},
      {"an indented statement", "  /// a\n  \t@", "a"},
      {"an indented comment", "\t   /// a\n@", "a"},
      {"a plain comment stops", "/// a\n// b\n@", std::nullopt},
      {"code on the same line", "/// a\nlet x = 1 @", std::nullopt},
      {"the comment at the start of the text", "///a\n@", "a"},
      {"non-ASCII white space before the slashes", "\xe2\x80\x83/// a\n@", "a"},
  };
  for (const Case& c : cases) {
    // The first `@` is taken as the statement's start, so a row's comment text must not contain
    // one.
    const size_t at = c.text.find('@');
    EXPECT_EQ(doc_comment_above(c.text, at), c.doc) << c.name;
  }
}

// Only exported declarations get an entry: the docs above the private function `g` and the
// unexported protocol `P` are missing from the result. `c2` shows that collection goes on after a
// declaration that was passed over.
TEST(DocComments, WhichDeclarationsAreDocumented) {
  const std::string text =
      "/// f\nexport function f() -> int { 1 }\n"
      "/// hidden\nfunction g() -> int { 1 }\n"
      "/// t\nexport type T = int\n"
      "/// e\nexport enum E { A }\n"
      "/// r\nexport record R { x: int }\n"
      "/// n\nexport newtype N = int\n"
      "/// c\nexport const c = 1\n"
      "/// v\nexport let v = 1\n"
      "/// w\nexport let w: int = 1\n"
      "/// p\nprotocol P { function p(value: Self) -> int }\n"
      "/// again\nexport const c2 = 2\n";
  parser::ParseOutput parsed = parser::parse_with_options(diag::FileId{0}, text, syntax::CURRENT);
  ASSERT_FALSE(diag::has_errors(parsed.diagnostics));
  const ModuleDocComments docs = module_doc_comments(text, parsed.program);
  const ModuleDocComments expected = {{"E", "e"}, {"N", "n"}, {"R", "r"}, {"T", "t"}, {"c", "c"},
                                      {"c2", "again"}, {"f", "f"}, {"v", "v"}, {"w", "w"}};
  EXPECT_EQ(docs, expected);
}

TEST(DocsMarkdown, Page) {
  ExportSurfaces modules;
  check::ModuleExports& m = modules["app.util"];
  check::ExportedValue f = constant(int_type());
  // The backtick in the second name must come out as `b\`c`, or it would end the code span early.
  f.names = std::vector<std::string>{"a", "b`c"};
  f.defaulted = {false, true};
  f.required = 1;
  // Starts from the facts of `f`, then makes both parameters required, so the two lines differ
  // just in the count, its plural form and the missing `= default`.
  check::ExportedValue g = f;
  g.required = 2;
  g.defaulted = {false, false};
  // Names that are known but empty describe a function without parameters, and the page then
  // prints no parenthesis after the type.
  check::ExportedValue none = constant(int_type());
  none.names = std::vector<std::string>{};
  m.values.put("g", g);
  m.values.put("f", f);
  m.values.put("k", none);
  m.records.put("R", check::ExportedRecord{"R", {{"x", int_type(), true}}, 1});
  m.enums.put("E", check::ExportedEnum{"E", {{"A", {}}, {"B", {int_type(), string_type()}}}, 0});
  // The repeated pair must be listed once.
  m.conformances = {{"Eq", "R"}, {"Eq", "R"}};
  // An ambient module gets a single sentence in place of its values: `x` does not appear on the
  // page.
  modules["amb"].ambient = true;
  modules["amb"].values.put("x", constant(int_type()));
  // A module that exports nothing still gets its heading.
  modules["empty"];
  // Docs are looked up by module, then by name. Each doc line is indented by two spaces to stay
  // inside its list item, the empty one included, which is why the expected text has a line of two
  // blanks.
  const DocComments docs = {{"app.util", {{"f", "one\n\ntwo"}, {"R", "rec"}, {"E", "en"}}}};
  MarkdownText page = render_docs_markdown({"app", "0.1.0", "src/main.qrn", "5.10"}, modules, docs);
  ASSERT_FALSE(page.error);
  EXPECT_EQ(page.text,
            "# app 0.1.0\n\n- Entry: `src/main.qrn`\n- Language: `5.10`\n\n## Modules\n"
            "\n### `amb`\n\nAmbient export surface.\n"
            "\n### `app.util`\n"
            "\n#### Values\n"
            "- `f`: `int` (1 required; params `a`, `b\\`c` = default)\n  one\n  \n  two\n"
            "- `g`: `int` (2 requireds; params `a`, `b\\`c`)\n"
            "- `k`: `int`\n"
            "\n#### Records\n- `R` (1 type params)\n  rec\n  - `x`: `int` = default\n"
            "\n#### Enums\n- `E`\n  en\n  - `A`\n  - `B`(`int`, `string`)\n"
            "\n#### Conformances\n- `R`: `Eq`\n"
            "\n### `empty`\n");
}

TEST(RefactorFrame, InsertsAndReplacements) {
  struct Case {
    const char* name;
    std::vector<SourceInsert> inserts;
    std::string out;
  };
  // Traced for the second row: `3` at offset 3 gives `abc3`, `2` at 2 gives `ab2c3`, and `1` at 0
  // gives `1ab2c3`. Working from the end means no insert moves an offset still to be used. At
  // equal offsets the later insert lands in front: `axbc`, then `ayxbc`.
  const Case cases[] = {
      {"none", {}, "abc"},
      {"highest offset first keeps earlier offsets valid", {{"1", 0}, {"2", 2}, {"3", 3}}, "1ab2c3"},
      {"equal offsets: the first listed ends up last", {{"x", 1}, {"y", 1}}, "ayxbc"},
  };
  for (const Case& c : cases) EXPECT_EQ(insert_source_text("abc", c.inserts), c.out) << c.name;
  // Spans are half-open byte ranges, here the three places of `x`. The new name is longer than the
  // old one, so replacing from the front without adjusting would miss the second place.
  const diag::Span spans[] = {{diag::FileId{0}, 0, 1}, {diag::FileId{0}, 5, 6}, {diag::FileId{0}, 9, 10}};
  EXPECT_EQ(replace_source_spans("x + (x * x)", spans, "long"), "long + (long * long)");
}

TEST(OrganizeImports, Texts) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Unlike the formatter, this pass leaves trailing blanks and a missing final line feed alone. In
  // `import b\nimport a` the statements trade places but the break stays between them, so the text
  // still ends without one. CRLF does become LF, except inside a multiline literal.
  const Case cases[] = {
      {"empty", "", ""},
      {"sorted already", "import a\nimport b\n", "import a\nimport b\n"},
      {"trailing blanks stay", "import b  \nimport a\n", "import a\nimport b  \n"},
      {"a missing final LF stays missing", "import b\nimport a", "import a\nimport b"},
      {"a second run after a blank sorts by itself", "import d\nimport c\n\nimport b\nimport a\nlet x = 1\n",
       "import c\nimport d\n\nimport a\nimport b\nlet x = 1\n"},
      {"CRLF becomes LF", "import a\r\nlet x = 1\r\n", "import a\nlet x = 1\n"},
      {"a CR inside a multiline literal stays", "import a\r\nlet s = \"\"\"\r\n  x\r\n  \"\"\"\r\n",
       "import a\nlet s = \"\"\"\r\n  x\r\n  \"\"\"\n"},
      {"a lone CR is no line end", "import b\rimport a\n", "import b\rimport a\n"},
      {"imports after code are not moved", "let x = 1\nimport b\nimport a\n", "let x = 1\nimport b\nimport a\n"},
      {"an import inside a block comment stays there", "import c /*\nimport b */\nimport a\n",
       "import c /*\nimport b */\nimport a\n"},
  };
  for (const Case& c : cases) {
    parser::ParseOutput parsed = parser::parse_with_options(diag::FileId{0}, c.in, syntax::CURRENT);
    EXPECT_EQ(organized_imports(c.in, parsed.program), c.out) << c.name;
  }
}

TEST(DeriveJson, Argument) {
  struct Case {
    const char* arg;
    std::string file;
    uint32_t line;
    std::string refusal;
  };
  // The split is at the last colon, so `C:\dir\a:b.qrn:12` keeps the colons of its path. The path
  // is checked before the line, which is why `:` alone reports the empty path. 4294967295 is the
  // largest 32-bit line; a larger number gets the same message as text that is no number, while
  // zero has its own. A byte that is not UTF-8 is shown as U+FFFD.
  const Case cases[] = {
      {"a.qrn:3", "a.qrn", 3, ""},
      {"a.qrn:+3", "a.qrn", 3, ""},
      {"C:\\dir\\a:b.qrn:12", "C:\\dir\\a:b.qrn", 12, ""},
      {"a.qrn:4294967295", "a.qrn", 4294967295u, ""},
      {"a.qrn", "", 0, "`refactor derive-json` needs <file>:<line>"},
      {":", "", 0, "derive-json path is empty"},
      {":5", "", 0, "derive-json path is empty"},
      {"a:b:c", "", 0, "derive-json line `c` is not a positive integer"},
      {"a.qrn:", "", 0, "derive-json line `` is not a positive integer"},
      {"a.qrn:-1", "", 0, "derive-json line `-1` is not a positive integer"},
      {"a.qrn:+", "", 0, "derive-json line `+` is not a positive integer"},
      {"a.qrn: 3", "", 0, "derive-json line ` 3` is not a positive integer"},
      {"a.qrn:99999999999", "", 0, "derive-json line `99999999999` is not a positive integer"},
      {"a.qrn:0", "", 0, "derive-json line must be >= 1"},
      {"a.qrn:+0", "", 0, "derive-json line must be >= 1"},
      {"a.qrn:\xff", "", 0, "derive-json line `\xef\xbf\xbd` is not a positive integer"},
  };
  for (const Case& c : cases) {
    DeriveJsonArgument got = parse_derive_json_argument(c.arg);
    // An empty refusal marks a row that must parse. The target is then asserted, not just
    // expected, since the next lines dereference it.
    if (c.refusal.empty()) {
      ASSERT_TRUE(got.target) << c.arg << ": " << got.refusal;
      EXPECT_EQ(got.target->file, c.file) << c.arg;
      EXPECT_EQ(got.target->line, c.line) << c.arg;
    } else {
      EXPECT_FALSE(got.target) << c.arg;
      EXPECT_EQ(got.refusal, c.refusal) << c.arg;
    }
  }
}

syntax::Program parse_ok(const std::string& text) {
  parser::ParseOutput parsed = parser::parse_with_options(diag::FileId{0}, text, syntax::CURRENT);
  EXPECT_FALSE(diag::has_errors(parsed.diagnostics)) << text;
  // The move is spelled out because returning a member of a local object would copy it.
  return std::move(parsed.program);
}

// The planned text, or "refused: {message}".
std::string planned(const std::string& text, const RefactorPlan& plan) {
  // A refusal and a changed text share one string, so each row needs a single expected column for
  // either outcome.
  if (plan.refusal) return "refused: " + *plan.refusal;
  return insert_source_text(text, plan.inserts);
}

TEST(DeriveJson, Plans) {
  struct Case {
    const char* name;
    std::string text;
    uint32_t line;
    std::string out;
  };
  const Case cases[] = {
      {"a blank before the brace", "record P { x: int }\n", 1, "record P derives JSON { x: int }\n"},
      {"no blank before the brace", "record P{ x: int }\n", 1, "record P derives JSON { x: int }\n"},
      {"after the last derive name", "enum E derives Eq { A }\n", 1, "enum E derives Eq, JSON { A }\n"},
      {"exported, generic", "export record B<T> { v: T }\n", 1, "export record B<T> derives JSON { v: T }\n"},
      {"JSON already derived", "record P derives JSON, Eq { x: int }\n", 1, "record P derives JSON, Eq { x: int }\n"},
      {"a later line, no final LF", "\n\nrecord P { x: int }", 3, "\n\nrecord P derives JSON { x: int }"},
      {"the line after a final LF exists", "record P { x: int }\n", 2,
       "refused: line 2 does not select a record or enum declaration"},
      {"beyond the text", "record P { x: int }\n", 3, "refused: line 3 is outside the source file"},
      {"two declarations on the line", "record P { x: int }; enum E { A }\n", 1,
       "refused: line 1 selects 2 record/enum declarations; choose a more specific line"},
      {"a record inside a function is never selected",
       "function f() -> int {\n  record L { x: int }\n  1\n}\n", 2,
       "refused: line 2 does not select a record or enum declaration"},
  };
  for (const Case& c : cases) {
    syntax::Program program = parse_ok(c.text);
    EXPECT_EQ(planned(c.text, plan_derive_json(c.text, program, c.line)), c.out) << c.name;
  }
}

// Builds the error a non-exhaustive match reports, with the one code the planner accepts. The span
// must index the same text that the planner is given.
diag::Diagnostic gap(std::string message, uint32_t lo, uint32_t hi) {
  return diag::Diagnostic::error(diag::Code{"QRN5021"}, std::move(message), {diag::Span{diag::FileId{0}, lo, hi}, ""});
}

TEST(MatchCases, Plans) {
  const std::string text =
      "enum E { A, B(int), C(int, string) }\n"
      "export enum F { X }\n"
      "function f(e: E) {\n"
      "  match e {\n"
      "\t  case A => ()\n"
      "  }\n"
      "}\n";
  const syntax::Program program = parse_ok(text);
  const uint32_t lo = static_cast<uint32_t>(text.find("match"));
  // One past the closing brace of the match. The brace of the match is the first one followed
  // directly by a line holding another, the function's.
  const uint32_t hi = static_cast<uint32_t>(text.find("}\n}") + 1);
  // Cut at the start of the closing brace's line, where new cases go in. The expected cases begin
  // with a tab and two spaces because they copy the indentation of the existing `case A` line.
  const std::string fixed_head = text.substr(0, text.find("  }\n}"));
  const std::string fixed_tail = text.substr(text.find("  }\n}"));
  struct Case {
    const char* name;
    diag::Diagnostics diagnostics;
    std::string out;
  };
  // Two diagnostics on one match insert at the same offset, so the first listed ends up last: `X`
  // comes above `B`. A single diagnostic of another code refuses the whole plan, even a warning.
  // The span rows go wrong one way each: `lo + 5` ends after the word `match`, 36 is just past the
  // brace closing the first line, which has text before it, and `hi - 1` leaves only the brace,
  // with no case line to copy the indentation from.
  const Case cases[] = {
      {"no diagnostics", {}, text},
      {"payloads get underscores, the enum name is not written",
       {gap("non-exhaustive match: missing `E.B`, `E.C`", lo, hi)},
       fixed_head + "\t  case B(_) => ()\n\t  case C(_, _) => ()\n" + fixed_tail},
      {"pieces trimmed of white space, then backticks", {gap("non-exhaustive match: missing \u3000`F.X`` ", lo, hi)},
       fixed_head + "\t  case X => ()\n" + fixed_tail},
      {"one insert per diagnostic, in list order",
       {gap("non-exhaustive match: missing `E.B`", lo, hi), gap("non-exhaustive match: missing `F.X`", lo, hi)},
       fixed_head + "\t  case X => ()\n\t  case B(_) => ()\n" + fixed_tail},
      {"another code, a warning too",
       {gap("non-exhaustive match: missing `E.B`", lo, hi),
        diag::Diagnostic::warning(diag::Code{"QRN5101"}, "unused", {diag::Span{diag::FileId{0}, 0, 1}, ""})},
       "refused: refactor add-missing-match-cases requires only QRN5021 diagnostics; found QRN5101"},
      {"not a variant gap", {gap("non-exhaustive match: missing `true`", lo, hi)},
       "refused: refactor add-missing-match-cases currently supports enum variant gaps only"},
      {"the prefix must match exactly", {gap("non-exhaustive match:  missing `E.B`", lo, hi)},
       "refused: refactor add-missing-match-cases currently supports enum variant gaps only"},
      {"an empty variant name", {gap("non-exhaustive match: missing `E.`", lo, hi)},
       "refused: refactor add-missing-match-cases currently supports enum variant gaps only"},
      {"a variant declared elsewhere", {gap("non-exhaustive match: missing `G.B`", lo, hi)},
       "refused: missing variant `G.B` is not declared in this file"},
      {"span end 0", {gap("non-exhaustive match: missing `E.B`", 0, 0)},
       "refused: non-exhaustive match span has no closing brace"},
      {"span end beyond the text", {gap("non-exhaustive match: missing `E.B`", lo, 9999)},
       "refused: non-exhaustive match span is outside the source text"},
      {"only white space before the end", {gap("non-exhaustive match: missing `E.B`", 0, 0)},
       "refused: non-exhaustive match span has no closing brace"},
      {"not ending at a brace", {gap("non-exhaustive match: missing `E.B`", lo, lo + 5)},
       "refused: non-exhaustive match span does not end at a closing brace"},
      {"a brace sharing its line", {gap("non-exhaustive match: missing `E.B`", lo, 36)},
       "refused: refactor add-missing-match-cases only rewrites multiline matches whose closing brace is on its own "
       "line"},
      {"no case line in the span", {gap("non-exhaustive match: missing `E.B`", hi - 1, hi)},
       "refused: refactor add-missing-match-cases needs a multiline match with indented case arms"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(planned(text, plan_missing_match_cases(text, program, c.diagnostics)), c.out) << c.name;
}

// Reads the file as raw bytes. If it cannot be opened the result is empty, which then fails
// against the row's text.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A write that fails leaves the file byte-identical and prints no summary.
// The directory is read-only, and since a privileged user writes there
// anyway, the child also runs under a file-size limit the new text passes.
TEST(RefactorWrites, AFailedWriteLeavesTheFileByteIdentical) {
  // 300 lines of 27 bytes make 8100 bytes, so whatever a command writes is well past the 4096-byte
  // limit set below.
  std::string padding;
  for (int i = 0; i < 300; ++i) padding += "// padding padding padding\n";
  struct Case {
    const char* name;
    std::string text;
    int (*command)(const std::string& path);
  };
  // Every text must really need its change, or the command would have nothing to write and the
  // failure would not occur: the imports are out of order, `E.B` has no case, `P` does not derive
  // JSON and `x` is there to rename.
  const Case cases[] = {
      {"organize-imports", "import std.math\nimport std.json\n" + padding + "print(\"{Math.abs(1)}\")\n",
       [](const std::string& path) { return refactor_organize_imports(std::nullopt, std::nullopt, path, syntax::CURRENT); }},
      {"add-missing-match-cases",
       "enum E { A, B }\nfunction f(e: E) {\n  match e {\n    case A => ()\n  }\n}\n" + padding + "f(E.A)\n",
       [](const std::string& path) {
         return refactor_add_missing_match_cases(std::nullopt, std::nullopt, path, syntax::CURRENT);
       }},
      {"derive-json", "record P { x: int }\n" + padding,
       [](const std::string& path) { return refactor_derive_json(std::nullopt, path + ":1", syntax::CURRENT); }},
      {"rename", "let x = 1\n" + padding + "print(\"{x}\")\n",
       [](const std::string& path) {
         return refactor_rename(std::nullopt, std::nullopt, "x", "z", path, syntax::CURRENT);
       }},
  };
  for (const Case& c : cases) {
    resolve::testing::TempTree tree;
    tree.write("ro/a.qrn", c.text);
    const std::filesystem::path dir = tree.path() / "ro";
    // Read and search stay allowed, so the command can still open the file; only creating or
    // replacing entries in the directory is refused.
    std::filesystem::permissions(dir, std::filesystem::perms(0555));
    ::testing::internal::CaptureStderr();
    // Stderr is already being captured, so the child inherits the redirected stream and its
    // message reaches the parent.
    pid_t child = ::fork();
    if (child == 0) {
      // Going over the limit raises this signal, which by default ends the process. Ignored, it
      // lets the write return an error that the command can report, and the child exits normally.
      std::signal(SIGXFSZ, SIG_IGN);
      // Lowers the hard limit too, which an ordinary process cannot raise again; the child keeps
      // that away from later tests. The limit also holds for the captured stderr file, and the
      // message is far shorter.
      rlimit limit{4096, 4096};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      ::_exit(c.command((dir / "a.qrn").string()));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Read only after the wait, when the child has finished writing.
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Write permission comes back before the first assertion, since a failed `ASSERT_TRUE` leaves
    // the test at once and entries in a read-only directory cannot be removed.
    std::filesystem::permissions(dir, std::filesystem::perms(0755));
    // A child ended by a signal has no exit status to compare.
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.name;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // output begins with the message.
    EXPECT_EQ(err.rfind("quarn: cannot write `" + (dir / "a.qrn").string() + "`: ", 0), 0u) << c.name << ": " << err;
    EXPECT_EQ(err.find("changed"), std::string::npos) << c.name << ": " << err;
    EXPECT_EQ(read_file(dir / "a.qrn"), c.text) << c.name;
    // The one entry is `a.qrn` itself; a temporary file left by the failed write would make it
    // two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1)
        << c.name << ": no sibling is left behind";
  }
}

}  // namespace
}  // namespace quarn::tools
