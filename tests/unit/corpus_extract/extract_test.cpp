// The fence scanner, the classification, corpus file names, and whole
// extractions and drift checks over small checkouts.
#include "corpus-extract/extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "checkout.h"

namespace quarn::corpus {
namespace {

namespace fs = std::filesystem;

// Tests the extraction from the smallest piece up: tables drive the fence scanner and the row
// classification directly, then fixture tests write sources into a temporary checkout, run a
// generation or a drift check on it, and compare rows, paths and error messages exactly. A drift
// test writes its sources first, then stores the generated files in the same checkout, and only
// then changes the tree, so each reported line comes from a change the test made.
struct Scanned {
  std::string section, language, body;
  uint64_t index;
  bool operator==(const Scanned&) const = default;
  // GoogleTest finds this by argument-dependent lookup and uses it to show both lists when a table
  // row fails.
  friend void PrintTo(const Scanned& s, std::ostream* os) {
    *os << "{" << s.section << " | " << s.language << " | " << s.body << " | " << s.index << "}";
  }
};

std::vector<Scanned> scan(std::string_view text) {
  std::vector<Scanned> out;
  for (const Fence& f : scan_fences("doc.md", text)) {
    // Checked here for each fence, so the expected rows need not repeat the source name.
    EXPECT_EQ(f.source, "doc.md");
    out.push_back({f.section, f.language, f.body, f.index});
  }
  return out;
}

// Bodies come without their final newline and indices start at 1, counting fences of other
// languages too. A closing line may hold only the three backticks and trailing blanks: in the
// unclosed case "```b" does not end the `quarn` fence, so only the fence `a` is returned.
TEST(ScanFences, Table) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::vector<Scanned> fences;
  } cases[] = {
      {"front matter title, then a heading",
       "--- \ntitle: \"Intro\"\ntitle: Other\n---\n```quarn\na\n```\n## Install\n```quarn\nb\n```\n",
       {{"Intro", "quarn", "a", 1}, {"Install", "quarn", "b", 2}}},
      {"title quotes of both kinds stripped", "---\ntitle:  \"'Q'\"  \n---\n```\n```\n", {{"Q", "", "", 1}}},
      {"title only at column 0, front matter only from line 1",
       "---\n title: no\n---\n---\ntitle: no\n---\n```x\n```\n", {{"", "x", "", 1}}},
      {"front matter that never closes swallows everything", "---\n```quarn\na\n```\n", {}},
      {"info string: first word only", "```quarn title=x\na\n```\n```  quarn\nb\n```\n",
       {{"", "quarn", "a", 1}, {"", "quarn", "b", 2}}},
      {"indented backticks neither open nor close", " ```quarn\n```quarn\n ```\n```   \n",
       {{"", "quarn", " ```", 1}}},
      {"four backticks stay in the content", "```quarn\n````\n# not a heading\n---\n```\n",
       {{"", "quarn", "````\n# not a heading\n---", 1}}},
      {"an unclosed fence is dropped but counted", "```a\n```\n```quarn\nx\n```b\n", {{"", "a", "", 1}}},
      {"indices count every fence", "```quarn\n```\n```txt\n```\n```quarn\n1\n```\n",
       {{"", "quarn", "", 1}, {"", "txt", "", 2}, {"", "quarn", "1", 3}}},
      {"headings: lone hashes leave the section", "# A\n#\n#   \n```q\n```\n#tag\n```q\n```\n",
       {{"A", "q", "", 1}, {"tag", "q", "", 2}}},
      {"CR LF reads as LF", "# H\r\n```quarn\r\na\r\nb\r\n```\r\n", {{"H", "quarn", "a\nb", 1}}},
      {"a lone CR stays", "```quarn\na\rb\n```", {{"", "quarn", "a\rb", 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(scan(c.text), c.fences) << c.name;
}

// Near misses sit beside the matches: `Quarn` differs only in case, "See §22" mentions the section
// without starting with it, and `guides/recursion-2` merely begins like an archived page. A plain
// fence is a Program in the examples but a Snippet in the spec.
TEST(MakeRow, Classification) {
  struct Case {
    std::string_view language, section;
    SourceKind kind;
    Mode mode;
    Expect expect;
    // Set in each skipped case and absent in each ParseOk one.
    std::optional<std::string_view> reason;
  } cases[] = {
      {"Quarn", "", {SourceKind::Examples, ""}, Mode::Excluded, Expect::Skip, "not a `quarn` fence"},
      {"", "", {SourceKind::Spec, ""}, Mode::Excluded, Expect::Skip, "not a `quarn` fence"},
      {"quarn", "Maps (Snippet)", {SourceKind::Examples, ""}, Mode::Snippet, Expect::ParseOk, std::nullopt},
      {"quarn", "Maps", {SourceKind::Examples, ""}, Mode::Program, Expect::ParseOk, std::nullopt},
      {"quarn", "§22.1 Builtins", {SourceKind::Spec, ""}, Mode::SignatureNotation, Expect::Skip,
       "§22 signatures use declaration-style notation, not Program grammar"},
      {"quarn", "See §22", {SourceKind::Spec, ""}, Mode::Snippet, Expect::ParseOk, std::nullopt},
      {"quarn", "", {SourceKind::Site, "guides/recursion"}, Mode::Historical, Expect::Skip,
       "archival legacy-guide page; historical forms are excluded from the v5.1 corpus"},
      {"quarn", "", {SourceKind::Site, "guides/recursion-2"}, Mode::Snippet, Expect::ParseOk, std::nullopt},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> files;
    // With no corpus path given, the row must leave the file map untouched, whatever its mode.
    Row row = make_row(Fence{"s", std::string(c.section), std::string(c.language), "b", 1}, c.kind, std::nullopt, files);
    EXPECT_EQ(row.mode, c.mode) << c.language << " " << c.section;
    EXPECT_EQ(row.expect, c.expect) << c.language << " " << c.section;
    EXPECT_EQ(row.reason, c.reason) << c.language << " " << c.section;
    EXPECT_TRUE(files.empty());
  }
}

TEST(MakeRow, CorpusFileTextReplacesEarlierEntry) {
  std::map<std::string, std::string> files{{"f.qrn", "old\n"}};
  Row row = make_row(Fence{"s", "", "quarn", "", 1}, {SourceKind::Spec, ""}, "f.qrn", files);
  // An empty body is stored as an empty text, not as a lone newline; a body with text gets one
  // newline added, as the second call shows.
  EXPECT_EQ(files.at("f.qrn"), "");
  EXPECT_EQ(row.file, "f.qrn");
  make_row(Fence{"s", "", "quarn", "let x = 1", 2}, {SourceKind::Spec, ""}, "f.qrn", files);
  EXPECT_EQ(files.at("f.qrn"), "let x = 1\n");
}

// The width is a minimum: three digits for examples, two for spec and site pages, and larger
// numbers keep all their digits. Slashes in a page name become dashes.
TEST(CorpusFileNames, PaddedNeverCut) {
  EXPECT_EQ(examples_file(7), "corpus/v5.1/examples/007.qrn");
  EXPECT_EQ(examples_file(1000), "corpus/v5.1/examples/1000.qrn");
  EXPECT_EQ(spec_file(7), "corpus/v5.1/spec/07.qrn");
  EXPECT_EQ(spec_file(123), "corpus/v5.1/spec/123.qrn");
  EXPECT_EQ(site_file("ko", "guides/a/b", 3), "corpus/v5.1/site/ko/guides-a-b/03.qrn");
}

// One pass, without rescanning its own output: the trailing CR CR LF loses one CR and becomes CR
// LF, so a second pass would change the text again.
TEST(Normalize, OnlyCrLf) { EXPECT_EQ(normalize("a\r\nb\rc\r\r\n"), "a\nb\rc\r\n"); }

// The base is the fixture from checkout.h: inside this namespace `testing` names
// quarn::corpus::testing, not GoogleTest's namespace.
class Checkout : public testing::Checkout {
 protected:
  Generated generated() {
    auto g = generate(root());
    if (auto* err = std::get_if<IoError>(&g)) {
      ADD_FAILURE() << err->message;
      // The failure is already recorded, so the empty result cannot let the test pass.
      return {};
    }
    return std::get<Generated>(std::move(g));
  }
  std::vector<std::string> drift_lines() {
    auto d = drift(root());
    if (auto* err = std::get_if<IoError>(&d)) {
      ADD_FAILURE() << err->message;
      // A drift-free tree gives an empty list as well; the recorded failure is what tells an error
      // from it.
      return {};
    }
    return std::get<std::vector<std::string>>(d);
  }
  // Writes a fresh extraction into the checkout.
  void write_generated() {
    // The loop binds straight to a member of the returned temporary, which keeps the whole
    // temporary alive until the loop ends.
    for (const auto& [path, text] : generated().files) write(path, text);
  }
  // The smallest input a generation accepts, together with the locale directories from SetUp. The
  // `txt` fence gives a row that has no corpus file.
  void minimal_sources() {
    write("spec/v5.1/EXAMPLES.md", "# Hello\n```quarn\nprint(1)\n```\n");
    write("spec/v5.1/SPEC.md", "# §22 Builtins\n```quarn\nlen(a) -> int\n```\n```txt\n```\n");
  }
};

// Pages are ordered by path component, not by the whole string: `a/b.mdx` comes before `a-b.mdx`
// although '-' sorts before '/'. `a.md` and the nameless `.mdx` yield no rows.
TEST_F(Checkout, GenerateOrdersRowsAndPages) {
  minimal_sources();
  write("corpus/v5.1/site/source/en/docs/a-b.mdx", "```quarn\n1\n```\n");
  write("corpus/v5.1/site/source/en/docs/a/b.mdx", "```quarn\n2\n```\n");
  write("corpus/v5.1/site/source/en/docs/a.md", "```quarn\n3\n```\n");
  write("corpus/v5.1/site/source/en/docs/.mdx", "```quarn\n4\n```\n");
  write("corpus/v5.1/site/source/ru/docs/guides/using-map.mdx", "```quarn\n5\n```\n");
  write("corpus/v5.1/site/source/ko/docs/z.mdx", "```quarn\n6\n```\n");
  Generated g = generated();
  std::vector<std::string> sources, files;
  for (const Row& row : g.rows) {
    sources.push_back(row.fence.source);
    files.push_back(row.file.value_or("-"));
  }
  EXPECT_EQ(sources, (std::vector<std::string>{
                         "spec/v5.1/EXAMPLES.md", "spec/v5.1/SPEC.md", "spec/v5.1/SPEC.md",
                         "corpus/v5.1/site/source/en/docs/a/b.mdx", "corpus/v5.1/site/source/en/docs/a-b.mdx",
                         "corpus/v5.1/site/source/ko/docs/z.mdx", "corpus/v5.1/site/source/ru/docs/guides/using-map.mdx"}));
  // The two pages share one corpus directory; the later fence's text wins.
  EXPECT_EQ(files, (std::vector<std::string>{"corpus/v5.1/examples/001.qrn", "corpus/v5.1/spec/01.qrn", "-",
                                             "corpus/v5.1/site/en/a-b/01.qrn", "corpus/v5.1/site/en/a-b/01.qrn",
                                             "corpus/v5.1/site/ko/z/01.qrn", "corpus/v5.1/site/ru/guides-using-map/01.qrn"}));
  // Pages `a/b` and `a-b` both map to `a-b/01.qrn`; `a-b` comes later, so its "1" replaces the
  // "2".
  EXPECT_EQ(g.files.at("corpus/v5.1/site/en/a-b/01.qrn"), "1\n");
  EXPECT_EQ(g.rows.back().mode, Mode::Historical);
  std::vector<std::string> keys;
  for (const auto& [path, text] : g.files) keys.push_back(path);
  // Seven rows, less one without a file and one sharing a path, leave five texts; three manifests
  // make eight. In byte order digits come before `MANIFEST`, and that before lowercase names.
  EXPECT_EQ(keys, (std::vector<std::string>{"corpus/v5.1/examples/001.qrn", "corpus/v5.1/examples/MANIFEST.toml",
                                            "corpus/v5.1/site/MANIFEST.toml", "corpus/v5.1/site/en/a-b/01.qrn",
                                            "corpus/v5.1/site/ko/z/01.qrn", "corpus/v5.1/site/ru/guides-using-map/01.qrn",
                                            "corpus/v5.1/spec/01.qrn", "corpus/v5.1/spec/MANIFEST.toml"}));
  EXPECT_NE(g.files.at("corpus/v5.1/site/MANIFEST.toml").find("[provenance]\n"), std::string::npos);
}

TEST_F(Checkout, GenerateErrors) {
  minimal_sources();
  // A missing locale directory is an error, unlike an empty one, which just has no pages.
  fs::remove_all(root_ / "corpus/v5.1/site/source/ko");
  auto g = generate(root());
  ASSERT_TRUE(std::holds_alternative<IoError>(g));
  EXPECT_EQ(std::get<IoError>(g).message, "corpus/v5.1/site/source/ko/docs: No such file or directory (os error 2)");

  // Put back so that the bad byte below is the only thing left to fail.
  fs::create_directories(root_ / "corpus/v5.1/site/source/ko/docs");
  // The byte 0xFF occurs nowhere in valid UTF-8.
  write("spec/v5.1/SPEC.md", "\xff");
  g = generate(root());
  ASSERT_TRUE(std::holds_alternative<IoError>(g));
  EXPECT_EQ(std::get<IoError>(g).message, "spec/v5.1/SPEC.md: stream did not contain valid UTF-8");
}

TEST_F(Checkout, LinkLoopIsAnErrorAndFifoPageIsRefused) {
  minimal_sources();
  fs::create_directories(root_ / "corpus/v5.1/site/source/en/docs/d");
  // The target is relative to the link's own directory, so `d/up` leads back to `docs`, which is
  // already being walked.
  fs::create_directory_symlink("..", root_ / "corpus/v5.1/site/source/en/docs/d/up");
  auto g = generate(root());
  ASSERT_TRUE(std::holds_alternative<IoError>(g));
  EXPECT_EQ(std::get<IoError>(g).message, "corpus/v5.1/site/source/en/docs/d/up: directory loop through a symbolic link");

  fs::remove(root_ / "corpus/v5.1/site/source/en/docs/d/up");
  // A plain blocking open of a FIFO waits for a writer, so the page has to be refused by its type
  // or the test would hang.
  ASSERT_EQ(::mkfifo((root_ / "corpus/v5.1/site/source/en/docs/p.mdx").c_str(), 0600), 0);
  g = generate(root());
  ASSERT_TRUE(std::holds_alternative<IoError>(g));
  EXPECT_EQ(std::get<IoError>(g).message, "corpus/v5.1/site/source/en/docs/p.mdx: not a regular file");
}

TEST_F(Checkout, DriftReports) {
  minimal_sources();
  write("corpus/v5.1/site/source/en/docs/g.mdx", "```quarn\nx\n```\n");
  write_generated();
  // The baseline: an untouched extraction reports nothing, so the lines below come from the edits
  // alone.
  EXPECT_EQ(drift_lines(), std::vector<std::string>{});

  // CR LF does not drift; an extra trailing space does; strays only in owned
  // directories.
  write("corpus/v5.1/examples/001.qrn", "print(1)\r\n");
  write("corpus/v5.1/site/en/g/01.qrn", "x \n");
  write("corpus/v5.1/site/en/g/sub/old.qrn", "");
  write("corpus/v5.1/site/en/zz.qrn", "");
  // Directly under `site`, outside any locale directory, so it is not reported; neither is the
  // extra file under `site/source`.
  write("corpus/v5.1/site/loose.qrn", "");
  write("corpus/v5.1/site/source/en/extra.qrn", "");
  // A directory that is gone altogether gives one missing line per expected file, not a listing
  // error.
  fs::remove_all(root_ / "corpus/v5.1/spec");
  EXPECT_EQ(drift_lines(), (std::vector<std::string>{"differs: corpus/v5.1/site/en/g/01.qrn",
                                                     "missing: corpus/v5.1/spec/01.qrn",
                                                     "missing: corpus/v5.1/spec/MANIFEST.toml",
                                                     "stray: corpus/v5.1/site/en/zz.qrn",
                                                     "stray: corpus/v5.1/site/en/g/sub/old.qrn"}));
}

TEST_F(Checkout, DriftFailsWhenGenerationOrListingFails) {
  // No sources exist yet, so the generation inside the drift check fails first and its error is
  // passed on.
  auto d = drift(root());
  ASSERT_TRUE(std::holds_alternative<IoError>(d));
  EXPECT_EQ(std::get<IoError>(d).message, "spec/v5.1/EXAMPLES.md: No such file or directory (os error 2)");

  minimal_sources();
  write_generated();
  fs::create_directories(root_ / "corpus/v5.1/spec/a");
  // From `spec/a` the link leads to `corpus/v5.1`, which lies above the listed directory and is
  // not itself a repeat. The loop shows one step later, when `spec` is reached again, hence the
  // reported `loop/spec`.
  fs::create_directory_symlink("../..", root_ / "corpus/v5.1/spec/a/loop");
  d = drift(root());
  ASSERT_TRUE(std::holds_alternative<IoError>(d));
  EXPECT_EQ(std::get<IoError>(d).message, "corpus/v5.1/spec/a/loop/spec: directory loop through a symbolic link");
}

TEST(RepoRoot, IsTheCanonicalCheckout) {
  auto root = repo_root();
  ASSERT_TRUE(std::holds_alternative<std::string>(root));
  // Both sides are canonical, so a source directory reached through a symbolic link still compares
  // equal.
  EXPECT_EQ(std::get<std::string>(root), fs::canonical(QUARN_SOURCE_DIR).string());
}

}  // namespace
}  // namespace quarn::corpus
