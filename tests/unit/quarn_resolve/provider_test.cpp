// Logical-path normalisation, the containment test and the two library
// providers, over memory and over real temporary directories.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "quarn_diag/utf8.h"
#include "quarn_resolve/provider.h"
#include "temp_tree.h"

namespace quarn::resolve {
namespace {

using testing::TempTree;

// Keeps the pairs in the order written and does no sorting, so a comparison with `list` checks the
// order of the entries as well as their names and directory flags.
Listing entries(std::initializer_list<std::pair<const char*, bool>> list) {
  Listing out;
  for (auto& [name, dir] : list) out.push_back(ListingEntry{name, dir});
  return out;
}

// Both slashes separate segments, and empty and `.` segments drop out, which also strips leading
// and trailing separators. A `..` is kept, not folded into the segment before it, so
// `has_parent_segment` can still find it afterwards.
TEST(NormalizePath, Cases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"./a//b\\c/", "a/b/c"}, {"", ""},           {"./", ""},         {".", ""},
      {"a/../b", "a/../b"},    {"/a/b", "a/b"},    {"\\\\x\\.\\y", "x/y"}, {"..", ".."},
      {"a/./b/.", "a/b"},      {"main.qrn", "main.qrn"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_path(c.in), c.out) << c.in;
}

// Only a segment that is exactly `..` counts: `..b` and `c..` merely contain the dots, so a plain
// substring search would be wrong here.
TEST(NormalizePath, ParentSegments) {
  EXPECT_TRUE(has_parent_segment(".."));
  EXPECT_TRUE(has_parent_segment("a/../b"));
  EXPECT_FALSE(has_parent_segment("a/..b/c.."));
  EXPECT_FALSE(has_parent_segment(""));
}

TEST(InMemoryProvider, LinksSubstituteOnceAtSegmentBoundaries) {
  InMemoryProvider p;
  p.add_link("a", "x");
  p.add_link("a/b", "y");
  p.add_link("x", "never");
  // Both `a` and `a/b` match, and the longer key gets no preference. The result starts with `x`,
  // itself a key, yet is not substituted again, so `never` does not appear.
  EXPECT_EQ(p.resolve_links("a/b/c"), "x/b/c");  // the first key in order wins
  EXPECT_EQ(p.resolve_links("a"), "x");
  EXPECT_EQ(p.resolve_links("ab"), "ab");  // a key must end at a segment boundary
  EXPECT_EQ(p.resolve_links("q/a"), "q/a");
  p.add_link("a", "z");  // replaces the target
  EXPECT_EQ(p.resolve_links("a/k"), "z/k");
}

// Directories are never added here; they follow from the paths of the files below them. The two
// files under `src/lib` give one `lib` entry, and `srcx/d.qrn` must not show up under `src`
// although its path starts with the same letters.
TEST(InMemoryProvider, ListsImplicitDirectories) {
  InMemoryProvider p;
  p.add_file("src/a.qrn", "");
  p.add_file("src/lib/b.qrn", "");
  p.add_file("src/lib/c.qrn", "");
  p.add_file("src.qrn", "");
  p.add_file("srcx/d.qrn", "");
  EXPECT_EQ(p.list("src"), entries({{"a.qrn", false}, {"lib", true}}));
  EXPECT_EQ(p.list(""), entries({{"src", true}, {"src.qrn", false}, {"srcx", true}}));
  EXPECT_EQ(p.list("src/lib"), entries({{"b.qrn", false}, {"c.qrn", false}}));
  EXPECT_TRUE(p.list("nothing").empty());
  EXPECT_TRUE(p.list("src/a.qrn").empty());
  // Links add no entries of their own, but a linked directory lists its target.
  p.add_link("alias", "src/lib");
  EXPECT_EQ(p.list("alias"), entries({{"b.qrn", false}, {"c.qrn", false}}));
  EXPECT_EQ(p.list("").size(), 3u);
}

// Name and directory flag together tell entries apart: the two files below `lib/` merge into one
// directory entry, while the file `lib` stays separate and comes first.
TEST(InMemoryProvider, FileAndDirectoryOfOneNameAreBothListed) {
  InMemoryProvider p;
  p.add_file("lib", "x");
  p.add_file("lib/a.qrn", "");
  p.add_file("lib/b.qrn", "");
  EXPECT_EQ(p.list(""), entries({{"lib", false}, {"lib", true}}));
}

TEST(InMemoryProvider, ReadsAreRecordedAsPassed) {
  InMemoryProvider p;
  p.add_file("x/m.qrn", "text");
  p.add_link("a", "x");
  EXPECT_EQ(p.read("a/m.qrn"), "text");
  EXPECT_EQ(p.read("missing.qrn"), std::nullopt);  // still recorded
  EXPECT_EQ(p.read("a/m.qrn"), "text");
  // Three reads leave two records: the repeated path is not added again, and the linked path is
  // kept as `a/m.qrn`, not as the `x/m.qrn` it resolves to.
  EXPECT_EQ(p.reads(), (std::vector<std::string>{"a/m.qrn", "missing.qrn"}));
  EXPECT_TRUE(p.is_file("a/m.qrn"));
  EXPECT_FALSE(p.is_file("a"));
  EXPECT_EQ(p.physical_id("a/whatever"), "x/whatever");  // present even when nothing is there
  EXPECT_FALSE(p.is_extern_file("a/m.qrn"));
  EXPECT_FALSE(p.is_extern_namespace("a.m"));
  EXPECT_EQ(p.extern_replay_error("a.m"), std::nullopt);
}

// Containment is judged after links are resolved, and no file need exist: `src/in/b.qrn` becomes
// `src/lib/b.qrn`, still below `src`, while `src/out/b.qrn` becomes `elsewhere/b.qrn`.
TEST(EscapesRoot, InMemory) {
  InMemoryProvider p;
  p.add_file("src/a.qrn", "");
  p.add_link("src/out", "elsewhere");
  p.add_link("src/in", "src/lib");
  p.add_link("src/up", "../x");
  EXPECT_FALSE(escapes_root(p, "src", "src/a.qrn"));
  EXPECT_FALSE(escapes_root(p, "src", "src"));
  EXPECT_TRUE(escapes_root(p, "src", "src/out/b.qrn"));
  EXPECT_FALSE(escapes_root(p, "src", "src/in/b.qrn"));
  EXPECT_FALSE(escapes_root(p, "", "anything/at/all.qrn"));
  // A target with a `..` segment is outside every root.
  EXPECT_TRUE(escapes_root(p, "", "src/up/b.qrn"));
  // Root and path both resolve to below `../x`, so comparing prefixes alone would find the path
  // contained; the `..` segment has to decide first.
  EXPECT_TRUE(escapes_root(p, "src/up", "src/up/b.qrn"));
  EXPECT_TRUE(escapes_root(p, "src", "srcx/a.qrn"));  // a sibling sharing a name prefix
}

// Exactly one slash goes between root and path, whether or not the root ends in one, and an empty
// path gives the root back without a trailing slash.
TEST(PhysicalProvider, JoinAppendsNonEmptySegments) {
  EXPECT_EQ(PhysicalProvider("/r").join("a//b"), "/r/a/b");
  EXPECT_EQ(PhysicalProvider("/r/").join("a"), "/r/a");
  EXPECT_EQ(PhysicalProvider("/r").join(""), "/r");
  EXPECT_EQ(PhysicalProvider(".").join("m.qrn"), "./m.qrn");
}

TEST(PhysicalProvider, ReadListAndIdentify) {
  TempTree t;
  t.write("a.qrn", "let x = 1\n");
  t.write("lib/b.qrn", "");
  // The byte 0xFF cannot occur in UTF-8, so reading this file gives nullopt although it exists,
  // and `list` still shows it.
  t.write("bad.qrn", std::string("ok\xff", 3));
  t.mkdir("empty");
  PhysicalProvider p(t.str());
  EXPECT_EQ(p.read("a.qrn"), "let x = 1\n");
  EXPECT_EQ(p.read("bad.qrn"), std::nullopt);  // not UTF-8
  EXPECT_EQ(p.read("lib"), std::nullopt);      // a directory
  EXPECT_EQ(p.read("nope.qrn"), std::nullopt);
  EXPECT_TRUE(p.is_file("a.qrn"));
  EXPECT_FALSE(p.is_file("lib"));
  EXPECT_EQ(p.list(""), entries({{"a.qrn", false}, {"bad.qrn", false}, {"empty", true}, {"lib", true}}));
  EXPECT_TRUE(p.list("a.qrn").empty());    // a file
  EXPECT_TRUE(p.list("missing").empty());  // a missing directory
  EXPECT_TRUE(p.list("empty").empty());
  // The ids are compared with `t.str()` as text, so the temporary root's path must already be in
  // the form `physical_id` returns.
  EXPECT_EQ(p.physical_id("lib/b.qrn"), t.str() + "/lib/b.qrn");
  EXPECT_EQ(p.physical_id(""), t.str());
  // Unlike the in-memory provider, which gives an id even where nothing is, this one needs the
  // file to exist.
  EXPECT_EQ(p.physical_id("lib/none.qrn"), std::nullopt);
}

TEST(PhysicalProvider, UnreadableDirectoryListsNothing) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root; the scripted-provider tests cover this";
  TempTree t;
  t.write("locked/m.qrn", "");
  // Mode 0 denies both listing the directory and reaching the file in it. The checks that follow
  // are EXPECTs, so a failing one still gets to the `chmod` that restores access; without it an
  // ordinary user could not delete the contents.
  ASSERT_EQ(::chmod((t.path() / "locked").c_str(), 0), 0);
  PhysicalProvider p(t.str());
  EXPECT_TRUE(p.list("locked").empty());
  EXPECT_EQ(p.read("locked/m.qrn"), std::nullopt);
  ::chmod((t.path() / "locked").c_str(), 0700);
}

// Opening a FIFO for reading normally waits for a writer, and none comes here, so a `read` that
// simply opened the path would hang the test instead of failing it.
TEST(PhysicalProvider, FifoIsNotReadAndDoesNotBlock) {
  TempTree t;
  ASSERT_EQ(::mkfifo((t.path() / "pipe.qrn").c_str(), 0600), 0);
  PhysicalProvider p(t.str());
  EXPECT_EQ(p.read("pipe.qrn"), std::nullopt);
  EXPECT_FALSE(p.is_file("pipe.qrn"));
  EXPECT_EQ(p.list(""), entries({{"pipe.qrn", false}}));
}

TEST(PhysicalProvider, SymbolicLinksAreFollowed) {
  TempTree t;
  t.write("real/m.qrn", "m");
  // The target comes first and the link's name second.
  t.symlink("real", "alias");
  t.symlink("real/m.qrn", "m.qrn");
  t.symlink("loop", "loop");  // a link to itself
  t.symlink("nowhere", "dangling");
  PhysicalProvider p(t.str());
  EXPECT_EQ(p.read("alias/m.qrn"), "m");
  EXPECT_EQ(p.physical_id("alias/m.qrn"), t.str() + "/real/m.qrn");
  // Two paths to one file must share one id, so the same file reached through a link can be
  // recognised.
  EXPECT_EQ(p.physical_id("m.qrn"), p.physical_id("real/m.qrn"));
  EXPECT_EQ(p.physical_id("loop"), std::nullopt);
  EXPECT_EQ(p.read("loop"), std::nullopt);
  // Entries whose kind cannot be determined are listed as non-directories.
  EXPECT_EQ(p.list(""), entries({{"alias", true}, {"dangling", false}, {"loop", false}, {"m.qrn", false},
                                 {"real", true}}));
}

TEST(EscapesRoot, PhysicalLinks) {
  TempTree outside;
  outside.write("secret.qrn", "");
  TempTree t;
  t.write("src/a.qrn", "");
  t.write("src/lib/b.qrn", "");
  t.symlink(outside.str(), "src/out");
  // A relative target is resolved from the directory holding the link, so `src/in` leads to
  // `src/lib` and stays inside the root.
  t.symlink("lib", "src/in");
  PhysicalProvider p(t.str());
  EXPECT_TRUE(escapes_root(p, "src", "src/out"));
  EXPECT_TRUE(escapes_root(p, "src", "src/out/secret.qrn"));
  EXPECT_FALSE(escapes_root(p, "src", "src/in/b.qrn"));
  EXPECT_FALSE(escapes_root(p, "src", "src/a.qrn"));
  EXPECT_FALSE(escapes_root(p, "src", "src/missing.qrn"));
  // A path that does not exist never escapes, even under a missing root.
  EXPECT_FALSE(escapes_root(p, "nowhere", "nowhere/x.qrn"));
  // A root that is the file-system root contains every path.
  PhysicalProvider top("/");
  // Logical paths carry no leading slash, so it is cut off: `/tmp/t` gives `tmp/t/src/a.qrn`. The
  // root `/` already ends in a separator, so a containment test that appended another would look
  // for `//` and miss.
  std::string rel = t.str().substr(1) + "/src/a.qrn";
  EXPECT_FALSE(escapes_root(top, "", rel));
}

// Each of the two stray bytes becomes its own U+FFFD (EF BF BD), while the well-formed C3 A9
// passes through unchanged.
TEST(PhysicalProvider, NonUtf8NamesAreListedLossily) {
  TempTree t;
  t.write(std::string("bad\xff\xfe.qrn"), "");
  t.write(std::string("caf\xc3\xa9.qrn"), "");
  PhysicalProvider p(t.str());
  EXPECT_EQ(p.list(""), entries({{"bad\xEF\xBF\xBD\xEF\xBF\xBD.qrn", false}, {"caf\xc3\xa9.qrn", false}}));
}

// A cut-off but valid beginning such as E2 82 is replaced as one unit. In E0 80 80 the second byte
// may not follow E0, so E0 is replaced alone and then each 80. The literal `"a\xff" "b"` is split
// because `b` is a hex digit and would otherwise join the escape.
TEST(LossyText, MaximalSubparts) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
      {"\xe2\x82", "\xEF\xBF\xBD"},                   // truncated three-byte sequence: one replacement
      {"\xe0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: each byte alone
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xf0\x9f\x98", "\xEF\xBF\xBD"},
      {"\xf0\x9f\x98x", "\xEF\xBF\xBDx"},
  };
  for (const Case& c : cases) EXPECT_EQ(diag::to_text_lossy(c.in), c.out);
}

// The root package depends on `lib`; `lib`, entered at src/lib.qrn, on `leaf`.
PackageGraph graph_of_three() {
  // Keys are package names, with the empty one for the root. Each scope gives the entry file, the
  // names of its dependencies and the directory its files are shown under.
  PackageGraph g;
  g[""] = PackageScope{"main.qrn", {"lib"}, ""};
  g["lib"] = PackageScope{"src/lib.qrn", {"leaf"}, "../lib"};
  g["leaf"] = PackageScope{"leaf.qrn", {}, "vendor/leaf/1.0.0"};
  return g;
}

// The importer's name tells its package: `lib.src.helpers` belongs to `lib`, `main` to the root. A
// written name starting with one of that package's dependencies stays as it is; otherwise it gets
// the package's prefix, so `src.more` becomes `lib.src.more`. `src.lib` would become
// `lib.src.lib`, but that is the entry file, whose module is just `lib`.
TEST(PackageGraph, EachPackageImportsInItself) {
  const PackageGraph g = graph_of_three();
  struct Case {
    const char* importer;
    const char* written;
    std::optional<std::string> named;
  } cases[] = {
      {"main", "lib", "lib"},                       // a dependency by its name
      {"main", "lib.src.helpers", "lib.src.helpers"},  // a dependency's module by its path
      {"main", "src.helpers", "src.helpers"},       // the root's own
      {"main", "leaf", std::nullopt},               // not the root's dependency
      {"lib", "src.helpers", "lib.src.helpers"},    // the entry of `lib` names its own
      {"lib.src.helpers", "src.more", "lib.src.more"},
      {"lib.src.helpers", "leaf", "leaf"},          // its dependency as written
      {"lib.src.helpers", "src.lib", "lib"},        // its entry by its path is its entry
      {"lib", "lib", "lib.lib"},                    // its own name is no dependency of its own
      {"leaf", "x", "leaf.x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(import_in_graph(g, c.importer, c.written), c.named) << c.importer << " " << c.written;
  // With no packages in the graph, the written name comes back unchanged.
  EXPECT_EQ(import_in_graph(PackageGraph{}, "a", "b.c"), "b.c");
}

TEST(PackageGraph, FilesAreShownWhereTheyLie) {
  const PackageGraph g = graph_of_three();
  // `lib.qrn` stands for the package's entry, so it is shown as the entry file `src/lib.qrn` under
  // `../lib`; other files only swap the leading `lib` for that directory.
  EXPECT_EQ(shown_in_graph(g, "lib.qrn"), "../lib/src/lib.qrn");
  EXPECT_EQ(shown_in_graph(g, "lib/src/helpers.qrn"), "../lib/src/helpers.qrn");
  EXPECT_EQ(shown_in_graph(g, "lib"), "../lib");
  EXPECT_EQ(shown_in_graph(g, "leaf/x.qrn"), "vendor/leaf/1.0.0/x.qrn");
  EXPECT_EQ(shown_in_graph(g, "src/main.qrn"), "src/main.qrn");
  // The package name must match a whole segment, so `library` is not taken for `lib`, and paths of
  // no listed package, such as `std/json.qrn`, stay as they are.
  EXPECT_EQ(shown_in_graph(g, "library/x.qrn"), "library/x.qrn");
  EXPECT_EQ(shown_in_graph(g, "std/json.qrn"), "std/json.qrn");
}

}  // namespace
}  // namespace quarn::resolve
