// The package rows of the v5.4 gate over small checkouts: what refuses a
// package before it runs, the sidecars, run against test, the doc goldens;
// and what of the build-run rows needs no cargo: the private
// temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "checkout.h"
#include "corpus_report.h"
#include "quarn_corpus/gates.h"
#include "quarn_corpus/v54_build_run.h"
#include "quarn_corpus/v54_package.h"
#include "quarn_driver/package_target.h"
#include "quarn_tools/doc_command.h"

namespace quarn::corpus {
namespace {

using namespace driver;

namespace fs = std::filesystem;
using testing::Collect;
using testing::Lines;

// One package row: the row's fields and the files below the area directory.
struct PackageCase {
  // Names the package directory and, in the helpers below, the package itself. Sidecars carry this
  // name too and sit beside the directory: `hello.stdout` is next to `hello/`, not inside it.
  std::string dir;
  std::string phase;
  std::string extra;  // more manifest lines
  // May be empty when an earlier row or the test itself has already written the package.
  std::vector<std::pair<std::string, std::string>> files;
};

// The text of a `quarn.toml`. Language 5.4 matches the `versions` line that `run_rows` gives each
// row, and the entry matches the `main.qrn` that `package` writes.
std::string manifest(std::string_view name) {
  return "[package]\nname = \"" + std::string(name) +
         "\"\nversion = \"0.1.0\"\nlanguage = \"5.4\"\nentry = \"main.qrn\"\n";
}

// A package `dir` whose entry is `main`; more files may follow.
std::vector<std::pair<std::string, std::string>> package(const std::string& dir, const std::string& main) {
  return {{dir + "/quarn.toml", manifest(dir)}, {dir + "/main.qrn", main}};
}

// Returns the package's files followed by `more`, in argument order. `files` is taken by value, so
// the caller's list is not changed.
template <class... More>
std::vector<std::pair<std::string, std::string>> with(std::vector<std::pair<std::string, std::string>> files,
                                                      More... more) {
  (files.push_back(more), ...);
  return files;
}

// A package without an explicit main: its top-level statement prints. Having only a plain literal,
// it is accepted by the boxed and the native emit rows alike.
constexpr const char* kPrints = "print(\"hello\")\n";
// Succeeds as a program but returns 3 as its exit status, which is what separates a package-run
// row from a package-test row.
constexpr const char* kMainStatus3 =
    "export function main(args: Array<string>, input: string) -> Result<int, string> {\n"
    "  print(\"status 3\")\n  Ok(3)\n}\n";
// Prints the argument count, the arguments joined by `|` and the input, so one transcript shows
// what reached main from both sidecars.
constexpr const char* kMainEcho =
    "export function main(args: Array<string>, input: string) -> Result<int, string> {\n"
    "  print(\"{args.length} [{args.join(\"|\")}] {input}\")\n  Ok(0)\n}\n";

// Declares one extern function, `lookup` of `net.geo`, taking a string and giving `Option<int>`,
// with its answers recorded in `geo.jsonl`. The test writes that file inside the package directory
// as `ext/geo.jsonl`.
const std::pair<std::string, std::string> kExternManifest = {
    "ext/quarn.toml",
    manifest("ext") +
        "\n[extern.net.geo]\n"
        "hash = \"sha256:0000000000000000000000000000000000000000000000000000000000000000\"\n"
        "abi_hash = \"sha256:0000000000000000000000000000000000000000000000000000000000000000\"\n"
        "functions = [{ name = \"lookup\", params = [\"string\"], result = \"Option<int>\" }]\n"
        "replay = { fixture = \"geo.jsonl\" }\nsandbox = { kind = \"replay\" }\n"};

class V54PackageRows : public quarn::corpus::testing::Checkout {
 protected:
  // Writes the `packages` area and runs the gate; the failure lines of the
  // area's rows and the number of rows that passed.
  uint64_t run_rows(const std::vector<PackageCase>& rows) {
    // The totals stay at 21 however many rows a test writes. A line about the area itself would
    // begin `v5.4/packages:`, and the filter below, with its slash, drops it.
    std::string text = "[totals]\nrecorded = 21\nrunnable = 21\npending = 0\n";
    for (const PackageCase& row : rows) {
      // `extra` follows the fixed `versions` line, so a row can repeat that key, as `other-line`
      // does.
      text += "[[fixture]]\ndir = \"" + row.dir + "\"\nphase = \"" + row.phase +
              "\"\nversions = \"5.4\"\n" + row.extra;
      // A row passes for `ok` unless its extra lines set a result. Testing for the key first keeps
      // `result` from being written twice.
      if (row.extra.find("result =") == std::string::npos) text += "result = \"ok\"\n";
      for (const auto& [path, body] : row.files) write("corpus/v5_4/packages/" + path, body);
    }
    write("corpus/v5_4/packages/MANIFEST.toml", text);
    Collect report;
    CorpusRun run{report};
    uint64_t passed = check_v54_corpus(root(), run);
    for (const std::string& line : report.err)
      if (line.starts_with("v5.4/packages/")) lines.push_back(line);
    // Counts passes over the whole gate. These tests write no other area, so the number is that of
    // the package rows.
    return passed;
  }
  Lines lines;
};

// Eight rows, of which `clean`, `boxed` and `native` pass. The first is refused for its result
// although its program runs. `other-line` is the fifth failure but has no entry in `lines`.
TEST_F(V54PackageRows, RefusalsBeforeAndWhileLoading) {
  const uint64_t passed = run_rows({
      {"refused", "package-run", "result = \"error\"\n", package("refused", kPrints)},
      {"other-line", "package-check", "versions = \"5.3\"\n", package("other-line", kPrints)},
      {"unresolved", "package-emit", "", package("unresolved", "import nowhere\n")},
      {"one-error", "package-check", "", package("one-error", "let a: int = \"x\"\n")},
      {"two-errors", "package-doc", "", package("two-errors", "let a: int = \"x\"\nlet b: string = 1\n")},
      {"clean", "package-check", "", package("clean", kPrints)},
      {"boxed", "package-emit", "", package("boxed", kPrints)},
      {"native", "package-native-emit", "", package("native", kPrints)},
  });
  // The row's own line wins over a second `versions` key, so `other-line`
  // loads at 5.3 against the manifest's 5.4; the loader says why.
  EXPECT_EQ(passed, 3u);
  // The count of diagnostics is part of the line and decides between `diagnostic` and
  // `diagnostics`, so both one and two are tried.
  EXPECT_EQ(lines, (Lines{
                       "v5.4/packages/refused: package-run rows only support result `ok`",
                       "v5.4/packages/unresolved: package did not resolve",
                       "v5.4/packages/one-error: package produced 1 type diagnostic",
                       "v5.4/packages/two-errors: package produced 2 type diagnostics",
                   }));
}

// Nine rows, three passing, and seven lines from the six failures, because `stops` is reported
// both for the stop and for its transcript.
TEST_F(V54PackageRows, RunAndTestJudgeOutputStopsAndMainStatus) {
  // Names the sidecar after the package directory, at the level of the area.
  const auto out = [](std::string name, std::string text) { return std::make_pair(name + ".stdout", text); };
  // `args.args` holds `a`, an empty line and `b`, so main sees three arguments and the join gives
  // `a||b`. The two status rows share a program that returns 3: package-test accepts it,
  // package-run does not. `args-no-main` prints exactly what its sidecar pins and still fails,
  // because there is no main to take the arguments.
  uint64_t passed = run_rows({
      {"hello", "package-run", "", with(package("hello", kPrints), out("hello", "hello\r\n"))},
      {"blank", "package-test", "", with(package("blank", kPrints), out("blank", " \n\n"))},
      {"no-stdout", "package-test", "", package("no-stdout", kPrints)},
      {"wrong", "package-test", "", with(package("wrong", kPrints), out("wrong", "goodbye\n"))},
      {"stops", "package-run", "", with(package("stops", "let z = 0\nprint(\"{1 / z}\")\n"), out("stops", "x\n"))},
      {"status-test", "package-test", "", with(package("status-test", kMainStatus3), out("status-test", "status 3\n"))},
      {"status-run", "package-run", "", with(package("status-run", kMainStatus3), out("status-run", "status 3\n"))},
      {"args", "package-run", "",
       with(package("args", kMainEcho), out("args", "3 [a||b] in\n"), std::make_pair("args.args", "a\n\r\nb\n"),
            std::make_pair("args.stdin", "in"))},
      {"args-no-main", "package-test", "",
       with(package("args-no-main", kPrints), out("args-no-main", "hello\n"), std::make_pair("args-no-main.args", "a\n"))},
  });
  EXPECT_EQ(passed, 3u);  // hello, status-test, args
  EXPECT_EQ(lines, (Lines{
                       "v5.4/packages/blank: ok rows must pin meaningful output",
                       "v5.4/packages/no-stdout: missing package-test .stdout sidecar",
                       "v5.4/packages/wrong: transcript mismatch",
                       "v5.4/packages/stops: unexpected stop QRN4002: integer division by zero",
                       "v5.4/packages/stops: transcript mismatch",
                       "v5.4/packages/status-run: explicit main returned a non-zero exit status",
                       "v5.4/packages/args-no-main: .args sidecar requires an explicit main",
                   }));
}

// Two rows share one package, so their lines carry the same label. One passes with the recorded
// answer; the other stops with QRN5032 at the extern call and so also misses its transcript.
TEST_F(V54PackageRows, OnlyRunAnswersExternCallsFromTheReplayStore) {
  const std::string main = "import net.geo\nprint(\"{geo.lookup(\"oslo\")}\")\n";
  // One recorded call: `lookup` with the string `oslo` answers `Some` of the int 59, which the
  // program prints as `Some(59)`. The integer is stored as a JSON string.
  const std::pair<std::string, std::string> fixture = {
      "ext/geo.jsonl",
      "{\"module\":\"net.geo\",\"function\":\"lookup\",\"args\":[{\"$\":\"string\",\"value\":\"oslo\"}],"
      "\"result\":{\"$\":\"some\",\"value\":{\"$\":\"int\",\"value\":\"59\"}}}\n"};
  const std::vector<std::pair<std::string, std::string>> files = {
      kExternManifest, fixture, {"ext/main.qrn", main}, {"ext.stdout", "Some(59)\n"}};
  // The second row lists no files; it uses the package and the sidecar that the first row wrote.
  EXPECT_EQ(run_rows({{"ext", "package-run", "", files}, {"ext", "package-test", "", {}}}), 1u);
  ASSERT_EQ(lines.size(), 2u);
  // Only the code is pinned, not the message that follows it.
  EXPECT_TRUE(lines[0].starts_with("v5.4/packages/ext: unexpected stop QRN5032: ")) << lines[0];
  EXPECT_EQ(lines[1], "v5.4/packages/ext: transcript mismatch");
}

// Compares `doc` output with goldens made by the same code, so the test covers the comparison and
// not the content of the documentation. The package sources must be written before the goldens are
// generated, and the goldens before the gate runs.
TEST_F(V54PackageRows, DocGoldensCompareByteForByte) {
  const std::string lib = "/// Twice `n`.\nexport function twice(n: int) -> int { n * 2 }\n";
  const std::string area = "corpus/v5_4/packages/";
  // All three packages get the same source, but `missing` is left out of the loop below and so has
  // no goldens.
  for (const char* dir : {"docs", "lf", "missing"}) {
    write(area + dir + "/quarn.toml", manifest(dir));
    write(area + dir + "/main.qrn", lib);
  }
  // The goldens written by `doc` itself, for each package.
  for (const char* dir : {"docs", "lf"}) {
    std::optional<PackageTarget> target = load_package_target(root() + "/" + area + dir, std::nullopt, false, false);
    ASSERT_TRUE(target);
    // The goldens go to `<dir>.docs` beside the package. A failure here ends the test, since the
    // comparison below would have nothing to compare with.
    ASSERT_EQ(tools::doc_package_target(*target, root() + "/" + area + dir + ".docs"), 0);
  }
  const std::string exports = root() + "/" + area + "lf.docs/exports.json";
  // One extra newline at the end must be enough for a mismatch. The temporary stream is destroyed
  // at the end of the statement, which flushes the byte before the gate reads the file.
  std::ofstream(exports, std::ios::app) << "\n";
  // The pass count is ignored: `docs` must simply have no line. For `missing` both goldens are
  // reported, so the first unreadable file does not hide the second.
  run_rows({{"docs", "package-doc", "", {}}, {"lf", "package-doc", "", {}}, {"missing", "package-doc", "", {}}});
  const std::string missing = root() + "/" + area + "missing.docs/";
  EXPECT_EQ(lines, (Lines{
                       "v5.4/packages/lf: exports.json golden mismatch",
                       "v5.4/packages/missing: unreadable exports.json golden `" + missing +
                           "exports.json`: No such file or directory (os error 2)",
                       "v5.4/packages/missing: unreadable index.md golden `" + missing +
                           "index.md`: No such file or directory (os error 2)",
                   }));
}

// A newline ends an argument and does not separate two: `a\n` would be one argument and `\n` is
// one empty argument, while empty text gives none. A carriage return is dropped just before a
// newline and kept anywhere else, as in `a\rb`.
TEST(V54ArgumentLines, EveryLineIsOneArgumentUntrimmed) {
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {"", {}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\r\nb", {"a", "b"}},
      {" padded \n", {" padded "}},
      {"\n", {""}},
      {"a\rb\n", {"a\rb"}},
  };
  for (const auto& [text, args] : cases) EXPECT_EQ(argument_lines(text), args) << text;
}

class TempRootTest : public quarn::corpus::testing::Checkout {};

// The runtime directory is used only when it names an existing directory. Unset, empty, missing
// and a plain file all fall back to the system's temporary directory without an error.
TEST_F(TempRootTest, PrivateDirectoryUnderTheRuntimeDirectoryOrTheSystemTemp) {
  const fs::path runtime = root_ / "runtime";
  fs::create_directories(runtime);
  const fs::path not_dir = root_ / "file";
  write("file", "x");
  const std::pair<std::optional<std::string>, fs::path> cases[] = {
      {runtime.string(), runtime},
      {std::nullopt, fs::temp_directory_path()},
      {(root_ / "missing").string(), fs::temp_directory_path()},
      {not_dir.string(), fs::temp_directory_path()},
      {"", fs::temp_directory_path()},
  };
  for (const auto& [value, parent] : cases) {
    // Stands in for the process environment, so the result does not depend on the runtime
    // directory of the machine running the test.
    auto env = [&](std::string_view name) -> std::optional<std::string> {
      return name == "XDG_RUNTIME_DIR" ? value : std::nullopt;
    };
    auto made = make_temp_root(env);
    ASSERT_TRUE(made) << made.error();
    const fs::path dir = made.value();
    EXPECT_EQ(dir.parent_path(), parent);
    // The process id in the name keeps the directories of two running processes apart; what
    // follows the last dash is left open.
    EXPECT_TRUE(dir.filename().string().starts_with("quarn-build-" + std::to_string(::getpid()) + "-"));
    struct stat st{};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask drops the file type bits. The permissions must be exactly those of the owner, with
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Four of the five cases create their directory in the system's temporary directory, outside
    // the checkout, so it is removed here.
    fs::remove(dir);
  }
}

// Unlike a missing directory, an existing one that cannot be written to does not lead to the
// fallback: the failure to create the directory is returned.
TEST_F(TempRootTest, AParentThatCannotHoldItIsAnError) {
  // Writing a file is what brings the `runtime` directory into being. Mode 0500 then leaves it
  // readable and searchable but not writable.
  write("runtime/.keep", "");
  ::chmod((root_ / "runtime").c_str(), 0500);
  auto env = [&](std::string_view) -> std::optional<std::string> { return (root_ / "runtime").string(); };
  auto made = make_temp_root(env);
  ::chmod((root_ / "runtime").c_str(), 0700);
  // Permission bits do not hold root back, so the call would succeed. The skip comes after the
  // mode is restored, so the directory is writable again on every way out of the test.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace quarn::corpus
