// Unit resolution over memory: entry checks, the worklist, reserved roots,
// duplicate imports, exact names and collisions, free statements, extern
// answers, cycles and the order of the result.
#include <gtest/gtest.h>

#include <algorithm>

#include "quarn_lexer/lexer.h"
#include "quarn_resolve/codes.h"
#include "quarn_resolve/graph.h"
#include "quarn_resolve/resolve.h"
#include "test_provider.h"

namespace quarn::resolve {
namespace {

using syntax::LangVersion;
using testing::ScriptedProvider;

// V5_3 and V5_4 stand on either side of the change that opens the `std` root; V5_10 is the default
// for `resolve` below.
constexpr LangVersion V5_3 = LangVersion::V5_3;
constexpr LangVersion V5_4 = LangVersion::V5_4;
constexpr LangVersion V5_10 = LangVersion::V5_10;

// A module that every line accepts as an import.
constexpr const char* kLibrary = "export function f() -> int { 1 }\n";

// The listed pairs are the provider's whole content. It is returned by value and not const, so a
// test can still add links or replace a file afterwards.
InMemoryProvider tree(std::initializer_list<std::pair<const char*, const char*>> files) {
  InMemoryProvider p;
  for (auto& [path, text] : files) p.add_file(path, text);
  return p;
}

// Leaving `root` out is not the same as naming the provider root: without it the entry's own
// directory becomes the root, so `src/app/main.qrn` is module `main`, while with "." it is
// `src.app.main`.
ResolveOutput resolve(const FileProvider& p, std::string_view entry, std::optional<std::string_view> root = {},
                      LangVersion version = V5_10) {
  return resolve_with_version(p, entry, root, version);
}

// "QRN3001 message" per diagnostic.
std::vector<std::string> diagnostics(const ResolveOutput& out) {
  std::vector<std::string> v;
  for (const auto& d : out.diagnostics) v.push_back(std::string(d.code.as_str()) + " " + d.message);
  return v;
}

// The order carries meaning. A clean unit lists a module after everything it imports; after an
// import, parse or cycle error the tests expect the order in which modules were met, entry first.
std::vector<std::string> module_names(const ResolveOutput& out) {
  std::vector<std::string> v;
  for (const auto& m : out.modules) v.push_back(m.name);
  return v;
}

// Edges stay in the order the imports were met, even where the modules themselves have been
// sorted, and a repeated import gives a repeated edge.
std::vector<std::string> edge_texts(const ResolveOutput& out) {
  std::vector<std::string> v;
  for (const auto& e : out.import_edges) v.push_back(e.importer + "->" + e.imported);
  return v;
}

// The source text under the primary label of diagnostic `i`.
std::string_view labelled(const ResolveOutput& out, size_t i) {
  // `at` throws on a bad index instead of reading past the end. The result is a view and not a
  // copy, so callers keep `out` in a variable while they use it.
  const diag::Span s = out.diagnostics.at(i).primary.span;
  return std::string_view(out.source_map.file(s.file).src()).substr(s.lo, s.len());
}

// Checks the shape shared by refusals that come before the entry has been loaded. A failed ASSERT
// here leaves only this helper, so the calling test carries on with its own checks.
void expect_early_stop(const ResolveOutput& out, std::string_view file_name) {
  EXPECT_TRUE(out.modules.empty());
  EXPECT_TRUE(out.import_edges.empty());
  EXPECT_TRUE(out.facts.empty());
  // One file is registered even though nothing was loaded, because the diagnostic's span needs a
  // file id to point at.
  ASSERT_EQ(out.source_map.size(), 1u);
  EXPECT_EQ(out.source_map.file(diag::FileId{0}).name(), file_name);
  ASSERT_EQ(out.diagnostics.size(), 1u);
  const diag::Diagnostic& d = out.diagnostics[0];
  EXPECT_EQ(d.primary.span, (diag::Span{diag::FileId{0}, 0, 0}));
  EXPECT_EQ(d.primary.message, "");
  EXPECT_TRUE(d.secondary.empty() && d.notes.empty());
}

// ---------------------------------------------------------------- entry

TEST(ResolveEntry, ParentSegmentsStopAtOnce) {
  InMemoryProvider p = tree({{"main.qrn", ""}});
  // The cases put `..` first, in the middle, in the root only, and behind a backslash that has to
  // be normalised before the segment shows. `a/../main.qrn` would lead to a file that exists, so
  // it is the presence of the segment that counts, not where it leads.
  for (auto [entry, root] : {std::pair<const char*, std::optional<std::string_view>>{"../main.qrn", {}},
                             {"a/../main.qrn", {}},
                             {"main.qrn", "x/.."},
                             {"./a//..\\main.qrn", {}}}) {
    ResolveOutput out = resolve(p, entry, root);
    // The registered name is the normalised entry even when the root is the argument at fault.
    expect_early_stop(out, normalize_path(entry));
    // Nothing was read, so the registered text is a single space and not the content of main.qrn.
    EXPECT_EQ(out.source_map.file(diag::FileId{0}).src(), " ");
    EXPECT_EQ(diagnostics(out),
              std::vector<std::string>{"QRN3002 entry and root paths must not contain parent (`..`) segments"});
  }
  EXPECT_TRUE(p.reads().empty());  // refused before any provider call
}

TEST(ResolveEntry, MissingEntry) {
  InMemoryProvider p;
  // The leading `./` goes and the backslash becomes a slash, and both the file name and the
  // message use that form, `app/main.qrn`.
  ResolveOutput out = resolve(p, "./app\\main.qrn");
  expect_early_stop(out, "app/main.qrn");
  EXPECT_EQ(out.source_map.file(diag::FileId{0}).src(), " ");
  EXPECT_EQ(diagnostics(out), std::vector<std::string>{"QRN3001 entry file `app/main.qrn` does not exist"});
}

TEST(ResolveEntry, AbsoluteEntryIsReadFromTheProviderRoot) {
  InMemoryProvider p = tree({{"app/main.qrn", "import util\n"}, {"app/util.qrn", kLibrary}});
  // The leading slash is dropped and `app` becomes the root, so `util` is looked for in
  // `app/util.qrn` and neither module name starts with `app`.
  ResolveOutput out = resolve(p, "/app/main.qrn");
  // The streamed part is evaluated only when the expectation fails, so taking element 0 is in
  // range whenever it runs.
  EXPECT_TRUE(out.diagnostics.empty()) << diagnostics(out)[0];
  EXPECT_EQ(module_names(out), (std::vector<std::string>{"util", "main"}));
  EXPECT_EQ(out.modules[1].path, "app/main.qrn");
  EXPECT_EQ(out.modules[0].path, "app/util.qrn");
}

TEST(ResolveEntry, DotRootIsTheProviderRoot) {
  InMemoryProvider p = tree({{"sub/main.qrn", "import lib.x\n"}, {"lib/x.qrn", kLibrary}});
  // Each spelling means the provider root. With no root at all, `sub` would be the root and
  // `lib.x` would be looked for under `sub/lib`.
  for (const char* root : {".", "./", ""}) {
    ResolveOutput out = resolve(p, "sub/main.qrn", root);
    EXPECT_TRUE(out.diagnostics.empty()) << root;
    EXPECT_EQ(module_names(out), (std::vector<std::string>{"lib.x", "sub.main"})) << root;
  }
}

TEST(ResolveEntry, EntryOutsideTheRoot) {
  // `srcx` begins with the text `src` but is another directory, so containment has to compare
  // whole segments and not string prefixes.
  InMemoryProvider p = tree({{"lib/main.qrn", "let x = 1\n"}, {"srcx/main.qrn", "let x = 1\n"}});
  for (const char* entry : {"lib/main.qrn", "srcx/main.qrn"}) {
    ResolveOutput out = resolve(p, entry, "src");
    EXPECT_EQ(diagnostics(out), std::vector<std::string>{"QRN3002 the root `src` does not contain the entry `" +
                                                         std::string(entry) + "`"});
    // The entry was read and registered, so the diagnostic shows its first line.
    ASSERT_EQ(out.source_map.size(), 1u);
    EXPECT_EQ(out.source_map.file(diag::FileId{0}).src(), "let x = 1\n");
    EXPECT_TRUE(out.modules.empty());
  }
}

TEST(ResolveEntry, EntryThroughAnAliasOutsideTheRoot) {
  InMemoryProvider p = tree({{"elsewhere/main.qrn", "let x = 1\n"}});
  p.add_link("src/main.qrn", "elsewhere/main.qrn");
  // With no root given, `src` is the root. The entry's written path lies inside it but the link
  // lands in `elsewhere`, and containment goes by where the file really is.
  ResolveOutput out = resolve(p, "src/main.qrn");
  EXPECT_EQ(diagnostics(out), std::vector<std::string>{
                                  "QRN3005 the entry `src/main.qrn` resolves outside the root (symlink/alias containment)"});
  EXPECT_TRUE(out.modules.empty());
}

TEST(ResolveEntry, EntryModuleNames) {
  // A name is the path below the root with slashes turned into dots. `tool.test.qrn.qrn` loses
  // both `.qrn` endings but keeps its inner dot, and the dotted directory `v1.2` stays out of the
  // name because it is the root. The last case shows that outer slashes on entry and root make no
  // difference.
  struct Case {
    const char* entry;
    std::optional<std::string_view> root;
    const char* name;
  } cases[] = {
      {"main.qrn", {}, "main"},
      {"src/app/main.qrn", "src", "app.main"},
      {"src/app/main.qrn", {}, "main"},
      {"src/app/main.qrn", ".", "src.app.main"},
      {"v1.2/tool.test.qrn.qrn", {}, "tool.test"},
      {"/src/app/main.qrn", "/src/", "app.main"},
  };
  for (const Case& c : cases) {
    InMemoryProvider p = tree({{"main.qrn", ""}, {"src/app/main.qrn", ""}, {"v1.2/tool.test.qrn.qrn", ""}});
    ResolveOutput out = resolve(p, c.entry, c.root);
    // Stops the test before `modules[0]` is read from an empty list.
    ASSERT_EQ(out.modules.size(), 1u) << c.entry;
    EXPECT_EQ(out.modules[0].name, c.name) << c.entry;
    EXPECT_TRUE(out.modules[0].is_entry);
  }
}

// ---------------------------------------------------------------- imports

TEST(ResolveImports, DuplicateImportKeepsBothEdges) {
  InMemoryProvider p = tree({{"main.qrn", "import util\nimport util\n"}, {"util.qrn", kLibrary}});
  ResolveOutput out = resolve(p, "main.qrn");
  ASSERT_EQ(diagnostics(out), std::vector<std::string>{"QRN3017 `util` is already imported by this module; a logical "
                                                       "module may appear in at most one import item"});
  // The first line takes 12 bytes with its newline and "import " takes 7 more, so the second path
  // starts at 19.
  EXPECT_EQ(out.diagnostics[0].primary.span.lo, 19u);  // the second import's path
  EXPECT_EQ(labelled(out, 0), "util");
  EXPECT_EQ(module_names(out), (std::vector<std::string>{"main", "util"}));  // worklist order after an error
  EXPECT_EQ(edge_texts(out), (std::vector<std::string>{"main->util", "main->util"}));
  // The duplicate is an error and adds an edge, but the file is not read a second time.
  EXPECT_EQ(p.reads(), (std::vector<std::string>{"main.qrn", "util.qrn"}));
}

TEST(ResolveImports, SharedModuleIsLoadedOnce) {
  // The scripted provider counts reads per path, which is what shows that `c`, reached through
  // both `a` and `b`, is loaded once.
  ScriptedProvider p;
  p.files.add_file("main.qrn", "import a\nimport b\n");
  p.files.add_file("a.qrn", "import c\nexport function fa() -> int { 1 }\n");
  p.files.add_file("b.qrn", "import c\nexport function fb() -> int { 1 }\n");
  p.files.add_file("c.qrn", kLibrary);
  ResolveOutput out = resolve(p, "main.qrn");
  EXPECT_TRUE(out.diagnostics.empty());
  // `c` imports nothing and comes first; that frees `a` and `b`, which go by name, and `main`
  // waits for both.
  EXPECT_EQ(module_names(out), (std::vector<std::string>{"c", "a", "b", "main"}));
  EXPECT_EQ(edge_texts(out), (std::vector<std::string>{"main->a", "main->b", "a->c", "b->c"}));
  EXPECT_EQ(p.read_count, (std::map<std::string, int>{{"a.qrn", 1}, {"b.qrn", 1}, {"c.qrn", 1}, {"main.qrn", 1}}));
  // File ids follow load order: the entry, then modules as their imports were met.
  std::vector<std::pair<std::string, uint32_t>> ids;
  for (const auto& m : out.modules) ids.emplace_back(m.name, m.file.value);
  EXPECT_EQ(ids, (std::vector<std::pair<std::string, uint32_t>>{{"c", 3}, {"a", 1}, {"b", 2}, {"main", 0}}));
}

// Each import item names its module by position in the ordered unit, so the
// checker reads imports without working them out again; an item whose module
// failed to load names none.
TEST(ResolveImports, ImportItemsNameModulesByPosition) {
  InMemoryProvider ok = tree({{"main.qrn", "import b\nimport a\nlet x = 1\n"},
                              {"a.qrn", "import c\nexport let y = 1\n"},
                              {"b.qrn", "import c\nimport a\nexport let z = 1\n"},
                              {"c.qrn", "export let w = 1\n"}});
  ResolveOutput out = resolve(ok, "main.qrn");
  ASSERT_TRUE(out.diagnostics.empty());
  ASSERT_EQ(module_names(out), (std::vector<std::string>{"c", "a", "b", "main"}));
  std::vector<std::vector<uint32_t>> imports;
  for (const ResolvedModule& m : out.modules) imports.push_back(m.imports);
  // The numbers are positions in the sorted list c=0, a=1, b=2, main=3, while each inner list
  // keeps source order. `main` imports `b` and then `a`, hence {2, 1}.
  EXPECT_EQ(imports, (std::vector<std::vector<uint32_t>>{{}, {0}, {0, 1}, {2, 1}}));

  InMemoryProvider missing = tree({{"main.qrn", "import a\nimport gone\n"}, {"a.qrn", "export let x = 1\n"}});
  ResolveOutput bad = resolve(missing, "main.qrn");
  ASSERT_EQ(module_names(bad), (std::vector<std::string>{"main", "a"}));
  // The failed import keeps its slot, marked `kNoModule`, so slot i still belongs to the i-th
  // import item. Dropping it would shift all later ones.
  EXPECT_EQ(bad.modules[0].imports, (std::vector<uint32_t>{1, kNoModule}));
}

TEST(ResolveImports, MissingModuleIsReportedOncePerUnit) {
  // Both modules import `gone`, and the one report goes to the importer met first in the worklist.
  // The second import fails silently, so a module can have a failed import with no diagnostic of
  // its own.
  InMemoryProvider p = tree({{"main.qrn", "import a\nimport gone\n"}, {"a.qrn", "import gone\nexport let x = 1\n"}});
  ResolveOutput out = resolve(p, "main.qrn");
  EXPECT_EQ(diagnostics(out),
            std::vector<std::string>{"QRN3001 no module file for `gone` (expected `gone.qrn` by exact scalars)"});
  EXPECT_EQ(edge_texts(out), std::vector<std::string>{"main->a"});  // edges to failed modules disappear
}

TEST(ResolveImports, ReservedRoots) {
  InMemoryProvider p = tree({{"main.qrn", "import quarn.anything\nimport std.json\n"}});
  // This text names v5.4 whichever version is being resolved, so one string serves all the
  // versions tested here.
  const std::string quarn_reserved =
      "QRN3016 the module path root `quarn` is reserved in v5.4; user modules cannot live under it";
  EXPECT_EQ(diagnostics(resolve(p, "main.qrn", {}, V5_3)),
            (std::vector<std::string>{
                quarn_reserved,
                "QRN3016 the module path root `std` is reserved before v5.4; user modules cannot live under it"}));
  // V5_2 takes the branch that adds the `std` error. From V5_4 on `std.json` resolves to the
  // built-in module, and only the `quarn` import is refused.
  for (LangVersion v : {LangVersion::V5_2, V5_4, LangVersion::V5_11}) {
    ResolveOutput out = resolve(p, "main.qrn", {}, v);
    std::vector<std::string> expected{quarn_reserved};
    if (v < V5_4)
      expected.push_back(
          "QRN3016 the module path root `std` is reserved before v5.4; user modules cannot live under it");
    ASSERT_EQ(diagnostics(out), expected);
    EXPECT_EQ(labelled(out, 0), "quarn.anything");
  }
  // A reserved import records no edge.
  EXPECT_TRUE(resolve(p, "main.qrn", {}, V5_3).import_edges.empty());
}

TEST(ResolveImports, StandardLibrary) {
  // Of the four imports only `std.json` succeeds: an unknown name, a name in the wrong case and
  // the bare root each fail, and each is reported as the virtual path it would have had.
  InMemoryProvider p = tree({{"main.qrn", "import std.json\nimport std.nosuch\nimport std.JSON\nimport std\n"}});
  ResolveOutput out = resolve(p, "main.qrn", {}, V5_4);
  EXPECT_EQ(diagnostics(out),
            (std::vector<std::string>{"QRN3001 no std module for `std.nosuch` (expected virtual `std/nosuch.qrn`)",
                                      "QRN3001 no std module for `std.JSON` (expected virtual `std/JSON.qrn`)",
                                      "QRN3001 no std module for `std` (expected virtual `std.qrn`)"}));
  ASSERT_EQ(module_names(out), (std::vector<std::string>{"main", "std.json"}));
  const ResolvedModule& json = out.modules[1];
  // The path is virtual yet has the form of a real one, and the source map files the text under
  // the same name, so diagnostics can point into it.
  EXPECT_EQ(json.path, "std/json.qrn");
  EXPECT_EQ(out.source_map.file(json.file).name(), "std/json.qrn");
  EXPECT_FALSE(json.is_entry || json.is_extern);
  EXPECT_FALSE(json.extern_replay_error);
  EXPECT_EQ(p.reads(), std::vector<std::string>{"main.qrn"});  // never looked for on disk
}

TEST(ResolveImports, EveryStandardModuleResolvesCleanly) {
  std::string main;
  for (const char* name : {"io", "gen", "fs", "cli", "csv", "url", "math", "hash", "path", "toml", "json",
                           "http", "date", "test", "bytes", "regex", "codec", "bigint", "parser", "decimal",
                           "dom", "encoding"})
    main += "import std." + std::string(name) + "\n";
  InMemoryProvider p = tree({{"main.qrn", main.c_str()}});
  // Every line that has the standard library parses every module cleanly.
  for (int line = static_cast<int>(V5_4); line <= static_cast<int>(LangVersion::V5_11); ++line) {
    const LangVersion v = static_cast<LangVersion>(line);
    ResolveOutput out = resolve(p, "main.qrn", {}, v);
    EXPECT_EQ(diagnostics(out), std::vector<std::string>{}) << syntax::as_str(v);
    // The 22 imports and the entry make 23. A standard module that imported one not listed above
    // would raise the count.
    EXPECT_EQ(out.modules.size(), 23u);
    EXPECT_EQ(out.modules.back().name, "main");  // everything else sorts before it
  }
}

TEST(ResolveImports, ExactNamesAndCollisions) {
  // A name that matches only after case is ignored is neither accepted nor called a collision:
  // with `Foo.qrn` alone, `foo` is simply not found.
  InMemoryProvider only_upper = tree({{"main.qrn", "import foo\n"}, {"Foo.qrn", kLibrary}});
  EXPECT_EQ(diagnostics(resolve(only_upper, "main.qrn")),
            std::vector<std::string>{"QRN3001 no module file for `foo` (expected `foo.qrn` by exact scalars)"});
  // Here `foo.qrn` matches exactly, and the import is still refused because `Foo.qrn` shares its
  // key. An exact match does not win over a collision.
  InMemoryProvider both = tree({{"main.qrn", "import foo\n"}, {"Foo.qrn", kLibrary}, {"foo.qrn", kLibrary}});
  ResolveOutput out = resolve(both, "main.qrn");
  ASSERT_EQ(diagnostics(out), std::vector<std::string>{"QRN3004 the path `foo` collides with another candidate under "
                                                       "the module name keys: Foo.qrn / foo.qrn"});
  EXPECT_EQ(labelled(out, 0), "foo");
  // The collision is found from the names alone, so neither candidate is read.
  EXPECT_EQ(both.reads(), std::vector<std::string>{"main.qrn"});
  // The check covers directories on the way too. `Lib` holds no `x.qrn`, yet its name collides
  // with `lib`, and the message lists the two directories and not the files.
  InMemoryProvider dirs = tree({{"main.qrn", "import lib.x\n"}, {"lib/x.qrn", kLibrary}, {"Lib/y.qrn", kLibrary}});
  EXPECT_EQ(diagnostics(resolve(dirs, "main.qrn")),
            std::vector<std::string>{"QRN3004 the path `lib.x` collides with another candidate under the module "
                                     "name keys: Lib / lib"});
}

TEST(ResolveImports, ModulesLiveUnderTheEffectiveRoot) {
  // Both directories hold a `lib/util.qrn`, so the module name is `lib.util` either way and only
  // the path shows which root was used.
  InMemoryProvider p = tree({{"src/app/main.qrn", "import lib.util\n"},
                             {"src/lib/util.qrn", kLibrary},
                             {"src/app/lib/util.qrn", kLibrary}});
  ResolveOutput rooted = resolve(p, "src/app/main.qrn", "src");
  EXPECT_EQ(module_names(rooted), (std::vector<std::string>{"lib.util", "app.main"}));
  EXPECT_EQ(rooted.modules[0].path, "src/lib/util.qrn");
  ResolveOutput unrooted = resolve(p, "src/app/main.qrn");
  EXPECT_EQ(module_names(unrooted), (std::vector<std::string>{"lib.util", "main"}));
  EXPECT_EQ(unrooted.modules[0].path, "src/app/lib/util.qrn");
}

TEST(ResolveImports, ModuleThroughAnAliasOutsideTheRoot) {
  InMemoryProvider p = tree({{"src/main.qrn", "import vendor.x\n"}, {"outside/x.qrn", kLibrary}});
  // The link is a directory in the middle of the path: `src/vendor/x.qrn` really lies at
  // `outside/x.qrn`, which is not below the root `src`.
  p.add_link("src/vendor", "outside");
  ResolveOutput out = resolve(p, "src/main.qrn");
  EXPECT_EQ(diagnostics(out), std::vector<std::string>{
                                  "QRN3005 `vendor.x` resolves outside the root (symlink/alias containment)"});
}

// An enum or record without `export` counts as a free statement just as the assignment does. The
// exported enum and the function, let, const and type items are accepted, and so is the entry's
// own `print` call.
TEST(ResolveImports, FreeStatementsInImportedModules) {
  InMemoryProvider p = tree({{"main.qrn", "import m\nprint(\"entry may\")\n"},
                             {"m.qrn",
                              "enum Color { Red }\n"
                              "export enum Shape { Dot }\n"
                              "export function f() -> int { 1 }\n"
                              "x = 2\n"
                              "let y = 1\n"
                              "const Z = 3\n"
                              "type T = int\n"
                              "record R { a: int }\n"}});
  ResolveOutput out = resolve(p, "main.qrn", {}, V5_4);
  const std::string text = "QRN3007 imported module `m` contains a top-level free statement; free statements are "
                           "entry-only (the same file is valid as an entry)";
  // The message names the module but not the item, so the three texts are equal and the labels
  // below tell them apart.
  ASSERT_EQ(diagnostics(out), (std::vector<std::string>{text, text, text}));
  EXPECT_EQ(labelled(out, 0), "enum Color { Red }");
  EXPECT_EQ(labelled(out, 1), "x = 2");
  EXPECT_EQ(labelled(out, 2), "record R { a: int }");
}

TEST(ResolveImports, ExternAnswers) {
  ScriptedProvider p;
  p.files.add_file("main.qrn", "import vendor.api\nimport vendor.missing\nimport other\n");
  p.files.add_file("vendor/api.qrn", kLibrary);
  p.extern_files.insert("vendor/api.qrn");
  // Claiming the namespace changes the error: `vendor.missing` gets QRN5030 about the manifest,
  // while `other`, outside that namespace, gets the usual QRN3001.
  p.extern_namespaces.insert("vendor");
  p.replay_errors["vendor.api"] = "fixtures are stale";
  ResolveOutput out = resolve(p, "main.qrn");
  EXPECT_EQ(diagnostics(out),
            (std::vector<std::string>{"QRN5030 extern module `vendor.missing` is not declared in quarn.toml",
                                      "QRN3001 no module file for `other` (expected `other.qrn` by exact scalars)"}));
  ASSERT_EQ(module_names(out), (std::vector<std::string>{"main", "vendor.api"}));
  EXPECT_TRUE(out.modules[1].is_extern);
  // A replay error travels on the module as data. It is not among the diagnostics above, so
  // whoever uses the module has to look at it.
  EXPECT_EQ(out.modules[1].extern_replay_error, "fixtures are stale");
  EXPECT_FALSE(out.modules[0].is_extern);
}

TEST(ResolveImports, ProviderFaults) {
  ScriptedProvider p;
  p.files.add_file("main.qrn", "import a\nimport lib.b\nimport c\n");
  p.files.add_file("a.qrn", kLibrary);
  p.files.add_file("lib/b.qrn", kLibrary);
  p.files.add_file("c.qrn", kLibrary);
  p.unreadable.insert("a.qrn");       // listed, then unreadable
  p.unlistable.insert("lib");         // a directory that cannot be listed
  p.unidentifiable.insert("c.qrn");   // no physical identity: not an escape
  ResolveOutput out = resolve(p, "main.qrn");
  // A provider that cannot answer is treated like an absent file. `a` was found by name and then
  // failed to read, so its message drops "by exact scalars"; `lib` could not be listed, so no name
  // was ever matched.
  EXPECT_EQ(diagnostics(out),
            (std::vector<std::string>{"QRN3001 no module file for `a` (expected `a.qrn`)",
                                      "QRN3001 no module file for `lib.b` (expected `lib/b.qrn` by exact scalars)"}));
  EXPECT_EQ(module_names(out), (std::vector<std::string>{"main", "c"}));
}

TEST(ResolveImports, ParseErrorsKeepWorklistOrder) {
  InMemoryProvider p = tree({{"main.qrn", "import b\nimport a\n"}, {"a.qrn", kLibrary}, {"b.qrn", "let = 1\n"}});
  ResolveOutput out = resolve(p, "main.qrn");
  ASSERT_FALSE(out.diagnostics.empty());
  EXPECT_EQ(out.diagnostics[0].code.as_str(), "QRN2001");
  EXPECT_EQ(out.source_map.file(out.diagnostics[0].primary.span.file).name(), "b.qrn");
  // `b` stays in the output although it did not parse, and it comes before `a` because it was
  // imported first. Sorting by name would swap them.
  EXPECT_EQ(module_names(out), (std::vector<std::string>{"main", "b", "a"}));
  EXPECT_TRUE(out.facts.empty());
}

TEST(ResolveImports, DiagnosticsComePerModuleInWorklistOrder) {
  // `gone` and `also.gone` are different modules, so the once-per-unit rule for missing modules
  // does not merge the two reports.
  InMemoryProvider p = tree({{"main.qrn", "import m\nimport gone\n"},
                             {"m.qrn", "import also.gone\nlet = 1\n"}});
  ResolveOutput out = resolve(p, "main.qrn");
  std::vector<std::string> codes;
  for (const auto& d : out.diagnostics) codes.emplace_back(d.code.as_str());
  // main's import error, then m's parse error before m's import error.
  EXPECT_EQ(codes, (std::vector<std::string>{"QRN3001", "QRN2001", "QRN3001"}));
}

// ---------------------------------------------------------------- graph

TEST(ResolveGraph, CycleIsReportedOnTheAnchorsImport) {
  InMemoryProvider p = tree({{"main.qrn", "import b\n"},
                             {"a.qrn", "import b\nexport let x = 1\n"},
                             {"b.qrn", "import a\nexport let y = 1\n"}});
  ResolveOutput out = resolve(p, "main.qrn");
  // The loop is entered at `b`, yet the report starts from `a`, the smallest name in it, so the
  // text does not depend on the way in. `main` leads to the loop but is not part of it and is not
  // named.
  ASSERT_EQ(diagnostics(out), std::vector<std::string>{"QRN3006 import cycle: a -> b -> a"});
  EXPECT_EQ(out.source_map.file(out.diagnostics[0].primary.span.file).name(), "a.qrn");
  EXPECT_EQ(labelled(out, 0), "b");
  EXPECT_EQ(module_names(out), (std::vector<std::string>{"main", "b", "a"}));
  // Edges inside the cycle are kept, unlike edges to modules that failed to load.
  EXPECT_EQ(edge_texts(out), (std::vector<std::string>{"main->b", "b->a", "a->b"}));
}

TEST(ResolveGraph, SelfImport) {
  // A module that imports itself is a cycle of one and has its own wording, with no arrow chain.
  InMemoryProvider p = tree({{"main.qrn", "import x\n"}, {"x.qrn", "import x\nexport let v = 1\n"}});
  EXPECT_EQ(diagnostics(resolve(p, "main.qrn")), std::vector<std::string>{"QRN3006 module imports itself: `x`"});
}

TEST(ResolveGraph, NormativeOrderOfACleanUnit) {
  InMemoryProvider p = tree({{"main.qrn", "import c\nimport b\n"},
                             {"b.qrn", "import a\nexport let x = 1\n"},
                             {"a.qrn", kLibrary},
                             {"c.qrn", kLibrary}});
  ResolveOutput out = resolve(p, "main.qrn");
  EXPECT_TRUE(out.diagnostics.empty());
  // `a` and `c` are both free at the start and `a` goes first by name. That frees `b`, which then
  // goes before `c`. Neither import order (`c` first) nor sorting level by level (a, c, b) would
  // give this list.
  EXPECT_EQ(module_names(out), (std::vector<std::string>{"a", "b", "c", "main"}));
  EXPECT_EQ(edge_texts(out), (std::vector<std::string>{"main->c", "main->b", "b->a"}));
}

TEST(ResolveOutput, SingleModuleUnit) {
  InMemoryProvider p = tree({{"main.qrn", "print(\"hi\")\n"}});
  ResolveOutput out = resolve(p, "main.qrn");
  EXPECT_TRUE(out.diagnostics.empty());
  ASSERT_EQ(out.modules.size(), 1u);
  const ResolvedModule& m = out.modules[0];
  EXPECT_EQ(m.name, "main");
  EXPECT_EQ(m.path, "main.qrn");
  EXPECT_TRUE(m.is_entry);
  EXPECT_EQ(m.program->items.size(), 1u);
  // The lexer's list for the text, down to its closing Eof.
  EXPECT_EQ(m.token_count, lexer::lex(m.file, "print(\"hi\")\n").tokens.size());
  EXPECT_GT(m.layout_token_count, 0u);
  EXPECT_TRUE(out.import_edges.empty());
}

TEST(ResolveOutput, ExplicitMain) {
  // Only an exported `main` counts as explicit; the plain function in b.qrn does not.
  InMemoryProvider p = tree({{"a.qrn", "export function main() -> int { 0 }\n"},
                             {"b.qrn", "function main() -> int { 0 }\n"}});
  ResolveOutput a = resolve(p, "a.qrn");
  ASSERT_TRUE(explicit_main_span(a));
  // "export " is 7 bytes and "function " is 9, so the span starts at 16, on the name and not on
  // the item.
  EXPECT_EQ(explicit_main_span(a)->lo, 16u);
  EXPECT_TRUE(has_explicit_main(a));
  EXPECT_FALSE(has_explicit_main(resolve(p, "b.qrn")));
}

TEST(ResolveScale, ThousandsOfModulesInALongChain) {
  InMemoryProvider p;
  // The chain is as deep as it is long, so any step that recursed once per import would be 3000
  // calls deep here.
  const int n = 3000;
  p.add_file("main.qrn", "import m0\n");
  for (int i = 0; i < n; ++i) {
    // The last module, m2999, gets no import and so ends the chain.
    std::string next = i + 1 < n ? "import m" + std::to_string(i + 1) + "\n" : "";
    p.add_file("m" + std::to_string(i) + ".qrn", next + "export let v = 1\n");
  }
  ResolveOutput out = resolve(p, "main.qrn");
  EXPECT_TRUE(out.diagnostics.empty());
  ASSERT_EQ(out.modules.size(), size_t(n) + 1);
  // The order is the reverse of loading: m2999 depends on nothing and comes first, while the entry
  // waits for all the others.
  EXPECT_EQ(out.modules.front().name, "m" + std::to_string(n - 1));
  EXPECT_EQ(out.modules.back().name, "main");
  // Close the chain into one long cycle.
  p.add_file("m" + std::to_string(n - 1) + ".qrn", "import m0\nexport let v = 1\n");
  // Adding m2999 again replaced its text, so it now imports m0. The whole loop of 3000 modules
  // must give one report, not one per module or per edge.
  ResolveOutput cyclic = resolve(p, "main.qrn");
  ASSERT_EQ(cyclic.diagnostics.size(), 1u);
  EXPECT_TRUE(cyclic.diagnostics[0].message.starts_with("import cycle: m0 -> m1 -> m2 -> "));
}

}  // namespace
}  // namespace quarn::resolve
