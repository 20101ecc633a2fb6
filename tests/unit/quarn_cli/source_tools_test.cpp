// The pure renderers of the source tools: the export-surface JSON (order,
// shape, hash), the doc-comment collector and the Markdown page.
#include <gtest/gtest.h>

#include "quarn_cli/source_tools/doc_comments.h"
#include "quarn_cli/source_tools/docs_markdown.h"
#include "quarn_cli/source_tools/export_json.h"
#include "quarn_data/hash.h"
#include "quarn_data/hex.h"
#include "quarn_parser/parser.h"

namespace quarn::cli::source_tools {
namespace {

using check::Type;

Type int_type() { return Type::prim(check::PrimKind::Int); }
Type string_type() { return Type::prim(check::PrimKind::String); }

// Sets the type and leaves every other field at its default, which the JSON shows as no variables,
// no required arguments and unknown names.
check::ExportedValue constant(Type t) {
  check::ExportedValue v;
  v.ty = t;
  return v;
}

// For surfaces that are expected to render. A test that expects a refusal has to call the renderer
// directly and look at `error`.
std::string render(const ExportSurfaces& modules) {
  SurfaceText out = render_export_surface_json(modules);
  EXPECT_FALSE(out.error);
  return out.text;
}

// The hash member of the one module of `json`.
std::string hash_of(const std::string& json) {
  // The marker with its opening quote is 8 bytes long, and a SHA-256 digest is 64 hex digits. Only
  // the first marker is found, so text with several modules must be split before it comes here.
  const size_t at = json.find("\"sha256:");
  return at == std::string::npos ? "" : json.substr(at + 8, 64);
}

// What follows the identity in an empty module's object, closing brace included. It is kept apart
// because the hash member is inserted directly before it.
const char kEmptyTail[] =
    ",\"ambient\":false,\"values\":[],\"aliases\":[],\"records\":[],\"enums\":[],\"newtypes\":[],\"conformances\":[]}";

// A module's hash covers its own JSON object as it reads without the hash member. The expected
// digest is therefore computed from the unhashed text, and the member is then placed between
// `identity` and `ambient`.
TEST(ExportJson, EmptyMapAndEmptySurface) {
  EXPECT_EQ(render({}), "{\"modules\":[]}");
  ExportSurfaces one;
  // Indexing alone creates the module with an empty surface.
  one["m"];
  const std::string unhashed = std::string("{\"identity\":\"m\"") + kEmptyTail;
  const std::string digest = data::bytes_to_hex(data::sha256(data::as_bytes(unhashed)));
  EXPECT_EQ(render(one), "{\"modules\":[{\"identity\":\"m\",\"signatureHash\":\"sha256:" + digest + "\"" +
                             std::string(kEmptyTail + 0) + "]}");
  std::string alone;
  // With the last argument false the hash member is left out, which gives exactly the text that
  // the digest above was taken from.
  EXPECT_FALSE(render_export_module_json(alone, "m", one["m"], false));
  EXPECT_EQ(alone, unhashed);
}

TEST(ExportJson, ValuesSortedByBytesWithTheirFacts) {
  ExportSurfaces modules;
  check::ModuleExports& m = modules["m"];
  // A function of two parameters that fills in every optional fact, in contrast to the plain
  // constants beside it.
  check::ExportedValue generic = constant(Type::fn(std::vector<Type>{int_type(), string_type()}, std::nullopt,
                                                   int_type()));
  generic.vars = 2;
  // One list per type variable: the first has no bounds and the second has two. The empty list
  // must still be written, or the second list would seem to belong to the first variable.
  generic.bounds = {{}, {"Eq", "Hash"}};
  generic.required = 1;
  // Setting the names at all is what makes `namesKnown` true; the constants leave them unset and
  // show false with an empty list.
  generic.names = std::vector<std::string>{"a", "b"};
  generic.defaulted = {false, true};
  m.values.put("\xc3\xa9t\xc3\xa9", constant(int_type()));  // non-ASCII sorts after ASCII
  // `b` is put in before `B` but comes out after it, because the byte 0x62 is greater than 0x42.
  m.values.put("b", generic);
  m.values.put("B", constant(string_type()));
  const std::string json = render(modules);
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
  // The identity holds a quote, a backslash, a line feed and a control byte, one for each kind of
  // escape the JSON string needs.
  check::ModuleExports& m = modules["a\"b\\c\n\x01"];
  m.aliases.put("Id", check::ExportedAlias{int_type(), 1});
  m.records.put("R", check::ExportedRecord{"R", {{"x", int_type(), false}, {"y", string_type(), true}}, 0});
  m.enums.put("E", check::ExportedEnum{"E", {{"A", {}}, {"B", {int_type(), string_type()}}}, 0});
  m.newtypes.put("N", check::ExportedNewtype{"N", int_type(), 0});
  // Given out of order and with one pair twice. The output is sorted by protocol and then by type,
  // and the duplicate is dropped, so four entries become three.
  m.conformances = {{"Hash", "R"}, {"Eq", "R"}, {"Eq", "E"}, {"Eq", "R"}};
  m.ambient = false;
  const std::string json = render(modules);
  EXPECT_NE(json.find("{\"identity\":\"a\\\"b\\\\c\\n\\u0001\","), std::string::npos) << json;
  const size_t aliases = json.find(",\"aliases\"");
  // Compares from the aliases to the very end, so the closing brackets of the module, the list and
  // the outer object are checked as well.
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
  // Returns new surfaces on each call, so one change cannot carry over into the next.
  auto base = [] {
    ExportSurfaces modules;
    modules["a"].values.put("x", constant(int_type()));
    modules["a"].values.put("y", constant(string_type()));
    modules["b"].values.put("z", constant(int_type()));
    return modules;
  };
  const std::string reference = render(base());
  // The same content as `base`, with the modules and the values filled in the opposite order. The
  // whole text must be equal, not just the hashes.
  ExportSurfaces reordered;
  reordered["b"].values.put("z", constant(int_type()));
  reordered["a"].values.put("y", constant(string_type()));
  reordered["a"].values.put("x", constant(int_type()));
  EXPECT_EQ(render(reordered), reference);

  // Cuts the text where module `b` begins, so that each half holds one hash and `hash_of` finds
  // the right one. This relies on `a` being written before `b`.
  auto module_hashes = [](const std::string& json) {
    const size_t b = json.find("{\"identity\":\"b\"");
    return std::make_pair(hash_of(json.substr(0, b)), hash_of(json.substr(b)));
  };
  const auto [a_hash, b_hash] = module_hashes(reference);
  struct Change {
    const char* name;
    void (*apply)(ExportSurfaces&);
  };
  // Each entry touches module `a` alone. The flag case sets an empty name list: the written list
  // is `[]` before and after, and only `namesKnown` changes, so the hash must cover that member
  // too.
  const Change changes[] = {
      {"a type", [](ExportSurfaces& m) { m["a"].values.find("x")->ty = string_type(); }},
      {"a count", [](ExportSurfaces& m) { m["a"].values.find("x")->required = 1; }},
      {"a flag", [](ExportSurfaces& m) { m["a"].values.find("x")->names = std::vector<std::string>{}; }},
      {"the ambient flag", [](ExportSurfaces& m) { m["a"].ambient = true; }},
      {"a name", [](ExportSurfaces& m) {
         // The table is emptied and filled again with `x` renamed to `x2`; `y` is put back
         // unchanged so that the name is the only difference.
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
    // A hash that also covered its neighbours or the whole document would fail here.
    EXPECT_EQ(b2, b_hash) << c.name;
  }
  ExportSurfaces renamed;
  // The same surface under another identity. With a single module in the text, `hash_of` can be
  // used without splitting.
  renamed["a2"] = base()["a"];
  EXPECT_NE(hash_of(render(renamed)), a_hash) << "the identity is hashed";
}

// Aliases that double at each level: the text would pass every bound, so
// the surface is refused rather than cut.
TEST(ExportJson, ATypeTooLargeIsRefused) {
  Type t = int_type();
  // Each level holds the previous type twice, so after 40 levels the text would spell out `int`
  // 2^40 times, over 3 TB. The renderer therefore has to give up before it builds the text.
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
  // A refusal leaves no partial text that a caller could write out by mistake.
  EXPECT_TRUE(out.text.empty());
  // The Markdown page needs the same type text, so it must refuse as well and not only the JSON.
  MarkdownText page = render_docs_markdown({"p", "1", "main.qrn", "5.11"}, modules, {});
  EXPECT_TRUE(page.error);
}

// The collector walks upwards from the statement and stops at the first line that is not a doc
// comment. Lines already collected are kept: in the blank-only case `b` is returned although `a`
// lies beyond the stop. With nothing collected the result is an empty optional.
TEST(DocComments, LinesAbove) {
  struct Case {
    const char* name;
    std::string text;  // the statement starts at the `@`
    std::optional<std::string> doc;
  };
  // Exactly three slashes are removed, then the blanks after them, while trailing blanks stay.
  // `////x` thus gives `/x`, and a bare `///` gives an empty line inside the doc and does not end
  // it.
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
    // The collector takes a byte offset, not a line. Only white space may stand between the line
    // start and that offset, which is why code before the `@` yields no doc.
    const size_t at = c.text.find('@');
    EXPECT_EQ(doc_comment_above(c.text, at), c.doc) << c.name;
  }
}

// Every declaration here has a comment, but `g` and `P` lack `export` and so must be absent from
// the result. The constant after `P` shows that collecting goes on past a skipped declaration.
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
  // The program must come from this same text, because the comments are not looked up in the tree
  // but read from the text above each declaration.
  const ModuleDocComments docs = module_doc_comments(text, parsed.program);
  const ModuleDocComments expected = {{"E", "e"}, {"N", "n"}, {"R", "r"}, {"T", "t"}, {"c", "c"},
                                      {"c2", "again"}, {"f", "f"}, {"v", "v"}, {"w", "w"}};
  EXPECT_EQ(docs, expected);
}

// Modules are filled in a different order from the one on the page, where they are sorted by name:
// `amb`, `app.util`, `empty`.
TEST(DocsMarkdown, Page) {
  ExportSurfaces modules;
  check::ModuleExports& m = modules["app.util"];
  check::ExportedValue f = constant(int_type());
  // The backtick in the second name would end the code span early, so the page must write it with
  // a backslash.
  f.names = std::vector<std::string>{"a", "b`c"};
  f.defaulted = {false, true};
  f.required = 1;
  // A copy of `f` without defaults, so both parameters are required and neither gets the `=
  // default` mark. It has no doc either, so no indented lines follow it.
  check::ExportedValue g = f;
  g.required = 2;
  g.defaulted = {false, false};
  check::ExportedValue none = constant(int_type());
  // The names are known but empty, and nothing is required; the page then shows the type alone,
  // without the parenthesis.
  none.names = std::vector<std::string>{};
  m.values.put("g", g);
  m.values.put("f", f);
  m.values.put("k", none);
  // The last number is the count of type parameters. The page shows it for this record and leaves
  // it out for the enum below, where it is 0.
  m.records.put("R", check::ExportedRecord{"R", {{"x", int_type(), true}}, 1});
  m.enums.put("E", check::ExportedEnum{"E", {{"A", {}}, {"B", {int_type(), string_type()}}}, 0});
  // The repeated pair is listed once. The page puts the type first and the protocol after it, the
  // reverse of the order here.
  m.conformances = {{"Eq", "R"}, {"Eq", "R"}};
  // An ambient module gets one fixed sentence in place of its tables, so the value `x` added below
  // must not appear.
  modules["amb"].ambient = true;
  modules["amb"].values.put("x", constant(int_type()));
  // A module with no exports still gets its heading, with no section titles under it.
  modules["empty"];
  // Docs are looked up by module and then by name. Each doc line is indented by two blanks, the
  // empty one included, so that a multi-line doc stays inside its list item.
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

}  // namespace
}  // namespace quarn::cli::source_tools
