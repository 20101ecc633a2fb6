// The package forms of `check`, `run`, `test` and `bench` driven as the
// command line drives them, over temporary package trees: what the loader
// refuses, what each command prints, and which entry its summary names.
#include <gtest/gtest.h>

#include <regex>

#include "../quarn_resolve/temp_tree.h"
#include "quarn_cli/dispatch.h"

namespace quarn::cli {
namespace {

using resolve::testing::TempTree;

// What one run of the driver left behind, with paths and timings already normalized by `drive`.
struct Ended {
  int status;
  std::string out;
  std::string err;
};

// Runs the driver on `args`, `{root}` standing for the tree's path; the
// bench's milliseconds read as `T`.
Ended drive(const TempTree& tree, std::vector<std::string> args) {
  // Only the first `{root}` of an argument is replaced, which is enough because no argument here
  // holds two. In the output below, every occurrence is turned back.
  for (std::string& a : args) {
    size_t at = a.find("{root}");
    if (at != std::string::npos) a.replace(at, 6, tree.str());
  }
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int status = run_driver(std::move(args));
  std::fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  // Matches both the JSON and the text form of the timing, with exactly three decimals:
  // `elapsed_ms=12.345` becomes `elapsed_ms=T`. A number in another format would stay and fail the
  // comparison.
  out = std::regex_replace(out, std::regex("(elapsedMs\":|elapsed_ms=)[0-9]+\\.[0-9]{3}"), "$1T");
  // Puts `{root}` back for the temporary path in both streams, so expected texts do not depend on
  // where the tree was created. The search restarts after each replacement and ends when the path
  // no longer occurs.
  for (std::string* text : {&out, &err}) {
    size_t at;
    while ((at = text->find(tree.str())) != std::string::npos) text->replace(at, tree.str().size(), "{root}");
  }
  return Ended{status, out, err};
}

std::string manifest(std::string_view language, std::string_view entry, std::string_view more = "") {
  // `more` is appended after the `[package]` keys, so it has to open with a table header of its
  // own; bare keys would become part of `[package]`.
  return "[package]\nname = \"app\"\nversion = \"1.0.0\"\nlanguage = \"" + std::string(language) +
         "\"\nentry = \"" + std::string(entry) + "\"\n" + std::string(more);
}

// Declares the extern module `util.net`. Its first segment is also the name of the `util`
// dependency, and that clash is what the case using it expects to be refused.
constexpr std::string_view kExtern =
    "[extern.util.net]\n"
    "hash = \"sha256:0000000000000000000000000000000000000000000000000000000000000000\"\n"
    "abi_hash = \"sha256:0000000000000000000000000000000000000000000000000000000000000000\"\n"
    "functions = [{ name = \"f\", params = [], result = \"()\" }]\n"
    "replay = { fixture = \"f.jsonl\" }\n"
    "sandbox = { kind = \"replay\" }\n";

// Each row builds a fresh tree, runs one command through `drive` and compares status, stdout and
// stderr.
TEST(PackageCommands, Table) {
  struct Case {
    std::string name;
    // Paths are relative to the tree, so a row can also place files next to `app`, as
    // `apple/t.qrn` does.
    std::vector<std::pair<std::string, std::string>> files;  // app/quarn.toml first
    std::vector<std::string> args;
    int status;
    // `err` is compared exactly unless it begins with `*`; then only the end of stderr has to
    // match.
    std::string out, err;
  };
  // The manifest of the dependency that lies beside `app`. Its `lib.qrn` exports `v`, which the
  // rows that import `util` read.
  const std::string util_toml = "[package]\nname = \"util\"\nversion = \"0.2.0\"\nlanguage = \"5.11\"\nentry = \"lib.qrn\"\n";
    // Without `--locked` the dependency's content hash is not verified.
  const std::string with_util =
      "[dependencies]\nutil = { path = \"../util\", hash = \"sha256:" + std::string(64, '0') + "\" }\n";
  // Module counts include dependencies: the `--json` row reports 2, for `src/main.qrn` and `util`,
  // while the row without an import reports 1. The last row writes `app/quarn.toml/keep`, which
  // makes `quarn.toml` a directory, so no manifest file exists and `t.qrn` runs as an ordinary
  // test, named by its full path.
  const std::vector<Case> cases = {
      {"a dependency shadowed by a root module file",
       {{"app/quarn.toml", manifest("5.11", "main.qrn", with_util)}, {"app/util.qrn", ""}},
       {"run", "--root", "{root}/app"},
       1,
       "",
       "quarn: local package dependency `util` conflicts with a root module path\n"},
      {"a dependency shadowed by a root directory",
       {{"app/quarn.toml", manifest("5.11", "main.qrn", with_util)}, {"app/util/x.txt", ""}},
       {"bench", "--root", "{root}/app"},
       1,
       "",
       "quarn: local package dependency `util` conflicts with a root module path\n"},
      {"an extern module under a dependency's name",
       {{"app/quarn.toml", manifest("5.11", "main.qrn", with_util + "\n" + std::string(kExtern))}},
       {"test", "--root", "{root}/app"},
       1,
       "",
       "quarn: extern module `util.net` conflicts with root module path `util`\n"},
      {"check on a clean unit prints nothing (5.11)",
       {{"app/quarn.toml", manifest("5.11", "main.qrn", with_util)}, {"app/main.qrn", "import util\nlet x = util.v\n"}},
       {"check", "--root", "{root}/app"},
       0,
       "",
       ""},
      {"check on a clean unit prints nothing (5.10)",
       {{"app/quarn.toml", manifest("5.10", "main.qrn")}, {"app/main.qrn", "let x = 1\n"}},
       {"check", "--root", "{root}/app"},
       0,
       "",
       ""},
      {"bench --json names the manifest's entry",
       {{"app/quarn.toml", manifest("5.11", "src/main.qrn", with_util)},
        {"app/src/main.qrn", "import util\nlet x = util.v\n"}},
       {"bench", "--root", "{root}/app", "--json"},
       0,
       "{\"status\":\"check-ok\",\"entry\":\"src/main.qrn\",\"modules\":2,\"elapsedMs\":T}\n",
       ""},
      {"bench in text",
       {{"app/quarn.toml", manifest("5.10", "main.qrn")}, {"app/main.qrn", "let x = 1\n"}},
       {"bench", "--root", "{root}/app"},
       0,
       "main.qrn: bench check-ok (1 module) elapsed_ms=T\n",
       ""},
      {"bench counts resolution errors",
       {{"app/quarn.toml", manifest("5.10", "main.qrn")}, {"app/main.qrn", "import a\nimport b\n"}},
       {"bench", "--root", "{root}/app"},
       1,
       "",
       "*main.qrn: 2 diagnostics\n"},
      {"a relative selected entry lies below the package root",
       {{"app/quarn.toml", manifest("5.11", "main.qrn")}, {"app/src/main.qrn", "print(\"t\")\n"}},
       {"test", "--root", "{root}/app", "src/main.qrn"},
       0,
       "t\nsrc/main.qrn: test-ok\n",
       ""},
      {"an absolute selected entry inside the root",
       {{"app/quarn.toml", manifest("5.11", "main.qrn")}, {"app/src/main.qrn", "print(\"t\")\n"}},
       {"test", "--root", "{root}/app", "{root}/app/src/main.qrn"},
       0,
       "t\nsrc/main.qrn: test-ok\n",
       ""},
      {"an absolute selected entry outside the root",
       {{"app/quarn.toml", manifest("5.11", "main.qrn")}, {"other/t.qrn", ""}},
       {"test", "--root", "{root}/app", "{root}/other/t.qrn"},
       1,
       "",
       "quarn: package test entry `{root}/other/t.qrn` must be a `.qrn` file inside `{root}/app`\n"},
      {"a root that is a prefix of the entry's directory name is not its parent",
       {{"app/quarn.toml", manifest("5.11", "main.qrn")}, {"apple/t.qrn", ""}},
       {"test", "--root", "{root}/app", "{root}/apple/t.qrn"},
       1,
       "",
       "quarn: package test entry `{root}/apple/t.qrn` must be a `.qrn` file inside `{root}/app`\n"},
      {"a selected entry with another extension",
       {{"app/quarn.toml", manifest("5.11", "main.qrn")}, {"app/t.QRN", ""}},
       {"test", "--root", "{root}/app", "t.QRN"},
       1,
       "",
       "quarn: package test entry `t.QRN` must be a `.qrn` file inside `{root}/app`\n"},
      {"without a manifest file a selected entry is an ordinary test",
       {{"app/quarn.toml/keep", ""}, {"app/t.qrn", "print(\"plain\")\n"}},
       {"test", "--root", "{root}/app", "{root}/app/t.qrn"},
       0,
       "plain\n{root}/app/t.qrn: test-ok\n",
       ""},
  };
  for (const Case& c : cases) {
    TempTree tree;
    // Written for every row, including those whose manifest does not mention `util`. It must sit
    // next to `app` because the dependency path is `../util`.
    tree.write("util/quarn.toml", util_toml);
    tree.write("util/lib.qrn", "export let v = 1\n");
    for (const auto& [path, text] : c.files) tree.write(path, text);
    Ended e = drive(tree, c.args);
    // Stderr is printed along with a wrong status, since it usually holds the reason.
    EXPECT_EQ(e.status, c.status) << c.name << "\n" << e.err;
    EXPECT_EQ(e.out, c.out) << c.name;
    // The star is dropped before comparing. For `*main.qrn: 2 diagnostics`, whatever the driver
    // prints about the two unresolved imports goes unchecked and only the closing count is fixed.
    if (c.err.starts_with("*"))
      EXPECT_TRUE(e.err.ends_with(c.err.substr(1))) << c.name << "\n" << e.err;
    else
      EXPECT_EQ(e.err, c.err) << c.name;
  }
}

}  // namespace
}  // namespace quarn::cli

namespace quarn::cli {
namespace {

// A dependency path that can never be resolved must end the command with one error line, before
// the program runs.
TEST(PackageCommands, ALinkLoopAsADependencyRootIsOneMessage) {
  TempTree tree;
  tree.write("app/quarn.toml",
             manifest("5.11", "main.qrn",
                      "[dependencies]\nloop = { path = \"../loop\", hash = \"sha256:" + std::string(64, '0') + "\" }\n"));
  // This would print `no` if it ran, so the empty stdout below shows that the entry was never
  // executed.
  tree.write("app/main.qrn", "print(\"no\")\n");
  // The two links point at each other, so following either one never reaches a directory and the
  // system gives up with its link-loop error.
  tree.symlink("loop2", "loop");
  tree.symlink("loop", "loop2");
  Ended e = drive(tree, {"run", "--root", "{root}/app"});
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.out, "");
  // The path is quoted as joined from the package root and the manifest, with `..` still in it,
  // because resolving it is the step that failed.
  EXPECT_EQ(e.err, "quarn: cannot resolve package root `{root}/app/../loop`: Too many levels of symbolic links\n");
}

}  // namespace
}  // namespace quarn::cli
