// The execution gate over small checkouts: area rows judged against their
// manifest rows and sidecars, module rows run as whole units, the manifest
// totals, and the stops for a broken checkout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "checkout.h"
#include "corpus_report.h"
#include "quarn_corpus/counts.h"
#include "quarn_corpus/gates.h"

namespace quarn::corpus {
namespace {

using testing::Collect;
using testing::Lines;

// Longer than one scheduling quantum, so that a deadline is looked at
// before the arm finishes: with a tick the 10 ms pass at the first look,
// without one they never do.
constexpr std::string_view kTimedProgram =
    "let v = concurrent(timeout: 10ms) {\n"
    "  work: {\n"
    "    let mut n = 0\n"
    "    for i in 0..<200 { n += i }\n"
    "    n\n"
    "  }\n"
    "} else {\n"
    "  \"timed out\"\n"
    "}\n"
    "print(\"{v}\")\n";

// One area row: its manifest fields and the files written beside it.
struct RowCase {
  std::string fields;  // TOML lines after `file`
  std::string file;
  std::string source;
  std::vector<std::pair<std::string, std::string>> sidecars;  // suffix, text
};

class ExecGate : public quarn::corpus::testing::Checkout {
 protected:
  static std::string totals(size_t recorded, size_t runnable, size_t pending) {
    return "[totals]\nrecorded = " + std::to_string(recorded) + "\nrunnable = " + std::to_string(runnable) +
           "\npending = " + std::to_string(pending) + "\n";
  }
  // Writes the rows of an area with totals that agree with them.
  void area(std::string_view name, const std::vector<RowCase>& rows) {
    std::string dir = "corpus/exec/" + std::string(name) + "/";
    std::string manifest = totals(rows.size(), rows.size(), 0);
    for (const RowCase& row : rows) {
      manifest += "[[fixture]]\nfile = \"" + row.file + "\"\n" + row.fields + "\n";
      if (!row.source.empty()) write(dir + row.file, row.source);
      std::string stem = row.file.substr(0, row.file.find(".qrn"));
      for (const auto& [suffix, text] : row.sidecars) write(dir + stem + suffix, text);
    }
    write(dir + "MANIFEST.toml", manifest);
  }
  // The v5.2 modules manifest with `rows` as its fixture tables.
  void modules(const std::vector<std::string>& rows) {
    std::string manifest = totals(rows.size(), 0, rows.size());
    for (const std::string& row : rows) manifest += "[[fixture]]\n" + row + "\n";
    write("corpus/v5.2/modules/MANIFEST.toml", manifest);
  }
  // A module fixture: ENTRY naming main.qrn, and the given files.
  void fixture(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files) {
    write("corpus/v5.2/modules/" + dir + "/ENTRY", "main.qrn\n");
    for (const auto& [path, text] : files) write("corpus/v5.2/modules/" + dir + "/" + path, text);
  }
  // Runs the gate; keeps the failure lines that begin with `prefix`.
  GateResult<uint64_t> run_gate(std::string_view prefix) {
    CorpusRun run{report};
    GateResult<uint64_t> result = check_exec_corpus(root(), run);
    for (const std::string& line : report.err)
      if (line.starts_with(prefix)) lines.push_back(line);
    failures = run.failures;
    return result;
  }
  uint64_t ok_of(const GateResult<uint64_t>& result) {
    EXPECT_TRUE(std::holds_alternative<uint64_t>(result));
    return std::holds_alternative<uint64_t>(result) ? std::get<uint64_t>(result) : 0;
  }
  Collect report;
  Lines lines;
  uint64_t failures = 0;
};

constexpr const char* kOk = "phase = \"exec\"\nversions = \"both\"\nresult = \"ok\"";
// `using` blocks came after line 5.2.
constexpr const char* kOk57 = "phase = \"exec\"\nversions = \"5.7\"\nresult = \"ok\"";

std::string error_row(std::string_view code, std::string_view message) {
  std::string row = "phase = \"exec\"\nversions = \"5.2\"\nresult = \"error\"";
  if (!code.empty()) row += "\ncode = \"" + std::string(code) + "\"";
  return row + "\nmessage = \"" + std::string(message) + "\"";
}

TEST_F(ExecGate, AreaRowsAreJudgedOnOutcomeTranscriptFilesAndDeferLog) {
  const std::string prints = "print(\"a\")\nprint(\"b\")\n";
  const std::string stops = "print(\"a\")\n[1][5]\n";
  const std::string defers = "function f() -> int {\n  defer { Err(\"flush failed\") }\n  1\n}\nprint(\"{f()}\")\n";
  const std::string writes = "using f = open(\"out.txt\")? {\n  f.write(\"x\\ny\")?\n}\nprint(\"done\")\n";
  const std::string reads = "using f = open(\"data.txt\")? {\n  print(f.read()?)\n}\n";
  modules({});
  area("values",
       {
           {kOk, "pass.qrn", prints, {{".stdout", "a\nb\n"}}},
           {kOk, "crlf.qrn", prints, {{".stdout", "a\r\nb\r\n\n\n"}}},
           {kOk, "blank.qrn", prints, {{".stdout", "\n  \n"}}},
           {error_row("QRN4001", ""), "silent.qrn", "[1][5]\n", {{".stdout", ""}}},
           {error_row("QRN4001", ""), "noisy.qrn", stops, {{".stdout", ""}}},
           {error_row("QRN4001", "index 5 is out of bounds for an array of length 1"), "exact.qrn", stops,
            {{".stdout", "a\n"}}},
           {error_row("QRN4002", "other"), "both.qrn", stops, {{".stdout", "b\n"}}},
           {error_row("", ""), "nocode.qrn", stops, {{".stdout", "a\n"}}},
           {kOk, "stopped.qrn", stops, {{".stdout", "a\n"}}},
           {error_row("QRN4001", ""), "finished.qrn", prints, {{".stdout", "a\nb\n"}}},
           {kOk, "short.qrn", prints, {{".stdout", "a\n"}}},
           {kOk, "noparse.qrn", "let = 1\n", {{".stdout", "a\n"}}},
           {kOk, "gone.qrn", "", {{".stdout", "a\n"}}},
           {kOk, "nostdout.qrn", prints, {}},
           {kOk, "twice.qrn.qrn", prints, {{".stdout.stdout", "a\nb\n"}}},
           {kOk, "defer.qrn", defers, {{".stdout", "1\n"}, {".defer", "\nflush failed\n"}}},
           {kOk, "nodefer.qrn", defers, {{".stdout", "1\n"}, {".defer", ""}}},
           {kOk57, "files.qrn", writes,
            {{".stdout", "done\n"}, {".files-in", "out.txt = a = b\r\nempty.txt\n\n"},
             {".files", "empty.txt = \nout.txt = x\ny\n"}}},
           {kOk, "nofiles.qrn", prints, {{".stdout", "a\nb\n"}, {".files", ""}}},
           {kOk57, "readin.qrn", reads,
            {{".stdout", "a = b\n"}, {".files-in", "  data.txt  = a = b\nempty.txt\n"},
             {".files", "data.txt = a = b\n\nempty.txt = \n"}}},
       });
  EXPECT_EQ(ok_of(run_gate("exec/values/")), 8u);
  EXPECT_EQ(lines, (Lines{
                       "exec/values/blank.qrn: ok rows must pin meaningful output",
                       "exec/values/noisy.qrn: transcript mismatch",
                       "exec/values/both.qrn: wrong stop QRN4001: index 5 is out of bounds for an array of length 1",
                       "exec/values/both.qrn: transcript mismatch",
                       "exec/values/nocode.qrn: wrong stop QRN4001: index 5 is out of bounds for an array of length 1",
                       "exec/values/stopped.qrn: outcome class mismatch",
                       "exec/values/finished.qrn: outcome class mismatch",
                       "exec/values/short.qrn: transcript mismatch",
                       "exec/values/noparse.qrn: does not parse",
                       "exec/values/gone.qrn: unreadable",
                       "exec/values/nostdout.qrn: missing .stdout sidecar",
                       "exec/values/nodefer.qrn: deferred-error log mismatch",
                       "exec/values/files.qrn: virtual-file state mismatch",
                   }));
  // Twelve failing rows, the twelve other areas, the values area's count
  // and the module rows' count.
  EXPECT_EQ(failures, 12u + 12u + 1u + 1u);
}

TEST_F(ExecGate, LanguageLinesAndClockTicks) {
  modules({});
  auto row = [](std::string versions, std::string tick) {
    return "phase = \"exec\"\nversions = \"" + versions + "\"\nresult = \"ok\"\nclock_tick = \"" + tick + "\"";
  };
  const std::vector<std::pair<std::string, std::string>> done = {{".stdout", "{ work: 19900 }\n"}};
  const std::vector<std::pair<std::string, std::string>> gave_up = {{".stdout", "timed out\n"}};
  const std::string p(kTimedProgram);
  area("control", {
                      {row("both", "+25"), "plus.qrn", p, gave_up},
                      {row("5.7", "25"), "plain.qrn", p, gave_up},
                      {row("5.1", "-1"), "minus.qrn", p, done},
                      {row("5.2", "2.5"), "fraction.qrn", p, done},
                      {row("5.3", "abc"), "word.qrn", p, done},
                      {row("5.4", ""), "empty.qrn", p, done},
                      {row("5.5", "18446744073709551616"), "overflow.qrn", p, done},
                      {row("5.6", "++1"), "twoplus.qrn", p, done},
                      {row("5.8", ""), "v58.qrn", p, done},
                      {row("5.11", ""), "v511.qrn", p, done},
                      {row("", ""), "none.qrn", p, done},
                  });
  EXPECT_EQ(ok_of(run_gate("exec/control/")), 8u);
  EXPECT_EQ(lines, (Lines{"exec/control/v58.qrn: unsupported language version `5.8`",
                          "exec/control/v511.qrn: unsupported language version `5.11`",
                          "exec/control/none.qrn: unsupported language version ``"}));
}

// Programs that go wrong in ways a golden program should not: each is one
// counted row with its line, the gate goes on to the next row, and nothing
// is cut short but what the language itself stops.
TEST_F(ExecGate, ProgramsThatStopDeepPrintMuchOrRunLongAreCountedRows) {
  modules({});
  const std::string recurses = "function f(n: int) -> int { f(n + 1) + 1 }\nprint(\"start\")\nprint(\"{f(0)}\")\n";
  // 20000 lines of 256 characters: five megabytes printed.
  const std::string floods =
      "let mut line = \"x\"\nfor i in 0..<8 { line = \"{line}{line}\" }\nfor i in 0..<20000 { print(line) }\n";
  // Two arms that take many quanta each; the first finishes last.
  const std::string long_arms =
      "function spin(n: int) -> int {\n  let mut i = 0\n  while i < n { i += 1 }\n  i\n}\n"
      "let r = concurrent {\n  slow: spin(60000)\n  quick: spin(3)\n}\nprint(\"{r}\")\n";
  // A fault in one arm ends the block, however long the other runs.
  const std::string arm_faults =
      "let r = concurrent {\n  forever: {\n    while true {\n    }\n    1\n  }\n  broken: [1][5]\n}\nprint(\"{r}\")\n";
  // A deferred action of the module that faults is logged; the run ends well.
  const std::string defer_faults = "let zero = 0\ndefer { 1 / zero }\nprint(\"body\")\n";
  // Nothing is typed at the test host: its input is the empty text.
  const std::string reads = "print(\"[{input()}]\")\n";
  const std::string depth = "call depth exceeded the recursion limit of 1000";
  const std::string index = "index 5 is out of bounds for an array of length 1";
  area("values", {
                     {error_row("QRN5009", depth), "deep.qrn", recurses, {{".stdout", "start\n"}}},
                     {kOk, "deep-ok.qrn", recurses, {{".stdout", "start\n"}}},
                     {kOk, "flood.qrn", floods, {{".stdout", "x\n"}}},
                     {kOk, "long-arms.qrn", long_arms, {{".stdout", "{ quick: 3, slow: 60000 }\n"}}},
                     {error_row("QRN4001", index), "arm-faults.qrn", arm_faults, {{".stdout", ""}}},
                     {kOk, "defer-faults.qrn", defer_faults,
                      {{".stdout", "body\n"}, {".defer", "QRN4002: integer division by zero\n"}}},
                     {kOk, "reads.qrn", reads, {{".stdout", "[]\n"}}},
                 });
  EXPECT_EQ(ok_of(run_gate("exec/values/")), 5u);
  EXPECT_EQ(lines, (Lines{
                       "exec/values/deep-ok.qrn: outcome class mismatch",
                       "exec/values/flood.qrn: transcript mismatch",
                   }));
}

TEST_F(ExecGate, ManifestTotalsAndUnreadableManifests) {
  modules({});
  const std::string p = "print(\"a\")\n";
  area("files", {{kOk, "one.qrn", p, {{".stdout", "a\n"}}}});
  write("corpus/exec/control/MANIFEST.toml", "[totals]\nrecorded = 4\nrunnable = 4\npending = 0\n[[fixture]]\n"
                                             "file = \"one.qrn\"\nphase = \"exec\"\nversions = \"both\"\nresult = "
                                             "\"ok\"\n");
  write("corpus/exec/control/one.qrn", p);
  write("corpus/exec/control/one.stdout", "a\n");
  write("corpus/exec/records/MANIFEST.toml", "[totals]\nrecorded = 2\nrunnable = 1\npending = 1\n");
  write("corpus/exec/strings/MANIFEST.toml", "[[fixture]\n");
  EXPECT_EQ(ok_of(run_gate("exec/")), 2u);
  EXPECT_EQ(lines.size(), 13u);
  Lines expected;
  for (const Area& a : kExecAreas) {
    std::string name(a.name);
    if (name == "files") continue;
    if (name == "control" || name == "records")
      expected.push_back("exec/" + name + ": expected " + std::to_string(a.fixtures) +
                         " runnable fixtures, manifest disagrees");
    else if (name != "strings")
      expected.push_back("exec/" + name + ": manifest unreadable: No such file or directory (os error 2)");
  }
  expected.push_back("exec/modules: expected 11 exec rows, found 0");
  Lines without_strings = lines;
  std::erase_if(without_strings, [](const std::string& l) { return l.starts_with("exec/strings: "); });
  EXPECT_EQ(without_strings, expected);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("exec/strings: manifest unreadable: "); }),
            1);
  EXPECT_EQ(failures, 13u);
}

TEST_F(ExecGate, ModuleRowsRunAsUnits) {
  const std::string util_stops = "export let x = [1][5]\n";
  auto row = [](std::string dir, std::string result, std::string extra = "") {
    return "dir = \"" + dir + "\"\nentry = \"main.qrn\"\nphase = \"exec\"\nresult = \"" + result + "\"\n" + extra;
  };
  fixture("ok", {{"main.qrn", "import util\nprint(\"{util.x}\")\n"}, {"util.qrn", "export let x = 1\n"}});
  // LINKS.txt and ROOT are plain files here: neither a link nor a module
  // root is set up, so the import through the link does not resolve.
  fixture("linked", {{"main.qrn", "import lib\n"}, {"real.qrn", "export let x = 1\n"},
                     {"LINKS.txt", "lib.qrn -> real.qrn\n"}, {"ROOT", "nowhere\n"}});
  fixture("chain", {{"main.qrn", "import util\n1\n"}, {"util.qrn", util_stops}});
  fixture("entry_stops", {{"main.qrn", "[1][5]\n"}});
  fixture("nested", {{"main.qrn", "import a.b\n1\n"}, {"a/b.qrn", util_stops}});
  modules({
      row("ok", "ok"),
      row("linked", "ok"),
      row("chain", "error", "code = \"QRN4001\"\nmessage = \"\""),
      row("chain", "error", "code = \"QRN4001\"\nmessage = \"out of bounds\""),
      row("chain", "error", "code = \"QRN4001\"\nmessage = \"no such words\""),
      row("chain", "error", "message = \"\""),
      row("chain", "ok"),
      row("entry_stops", "error", "code = \"QRN4001\"\nmessage = \"\""),
      row("nested", "error", "code = \"QRN4001\""),
      "dir = \"ok\"\nphase = \"resolve\"\nresult = \"error\"",  // not an exec row
  });
  GateResult<uint64_t> result = run_gate("exec/modules");
  EXPECT_EQ(ok_of(result), 4u);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "exec/modules: expected 11 exec rows, found 9");
  EXPECT_EQ(lines[1], "exec/modules/linked: did not resolve");
  const std::string chain_prefix =
      "exec/modules/chain: wrong stop QRN4001: index 5 is out of bounds for an array of length 1 (during "
      "initialization of module `util`; import chain: ";
  EXPECT_TRUE(lines[2].starts_with(chain_prefix)) << lines[2];
  EXPECT_TRUE(lines[3].starts_with(chain_prefix)) << lines[3];
  EXPECT_EQ(lines[4], "exec/modules/chain: outcome class mismatch");
  // The entry's own stop has no import chain.
  EXPECT_EQ(lines[5], "exec/modules/entry_stops: wrong stop QRN4001: index 5 is out of bounds for an array of length 1");
}

// The gate pins what the interpreter does, not what the checker accepts: a
// match the checker calls non-exhaustive runs, here and in a unit, and a
// VFILES.txt is a plain file (no virtual module to import).
TEST_F(ExecGate, RowsRunWithoutTheChecker) {
  const std::string partial = "let v = match true {\n    case true => \"yes\"\n}\nprint(v)\n";
  area("values", {{kOk, "partial.qrn", partial, {{".stdout", "yes\n"}}}});
  fixture("partial", {{"main.qrn", "import util\nprint(util.v)\n"},
                      {"util.qrn", "export let v = match 1 {\n    case 1 => \"one\"\n}\n"}});
  fixture("vfiles", {{"main.qrn", "import virt\n"}, {"VFILES.txt", "virt.qrn\n"}});
  modules({"dir = \"partial\"\nphase = \"exec\"\nresult = \"ok\"",
           "dir = \"vfiles\"\nphase = \"exec\"\nresult = \"ok\""});
  // The values row and the first unit pass.
  EXPECT_EQ(ok_of(run_gate("exec/")), 2u);
  std::erase_if(lines, [](const std::string& l) {
    return !l.starts_with("exec/values/") && !l.starts_with("exec/modules/");
  });
  EXPECT_EQ(lines, Lines{"exec/modules/vfiles: did not resolve"});
}

// Backslashes become slashes, so two files can take one name: the walk is
// sorted, so which one the unit sees never depends on the file system.
TEST_F(ExecGate, ModuleFixturesAreWalkedInSortedOrder) {
  fixture("clash", {{"main.qrn", "import a.b.c\nprint(\"m\")\n"},
                    {"a\\b/c.qrn", "export let x = [1][5]\n"},
                    {"a/b/c.qrn", "export let x = 1\n"}});
  modules({"dir = \"clash\"\nphase = \"exec\"\nresult = \"ok\""});
  EXPECT_EQ(ok_of(run_gate("exec/modules/")), 1u);
  EXPECT_EQ(lines, Lines{});
}

TEST_F(ExecGate, BrokenModuleCheckoutsStopTheGate) {
  auto expect_broken = [&](std::string_view expectation, std::string_view error) {
    report = Collect{};
    GateResult<uint64_t> result = run_gate("");
    ASSERT_TRUE(std::holds_alternative<Broken>(result));
    EXPECT_EQ(std::get<Broken>(result).expectation, expectation);
    EXPECT_EQ(std::get<Broken>(result).error.value_or(""), error);
  };
  expect_broken("modules manifest readable", "No such file or directory (os error 2)");

  const std::string row = "dir = \"d\"\nphase = \"exec\"\nresult = \"ok\"";
  modules({row});
  write("corpus/v5.2/modules/d/main.qrn", "print(\"a\")\n");
  expect_broken("ENTRY", root() + "/corpus/v5.2/modules/d");

  write("corpus/v5.2/modules/d/ENTRY", "main.qrn");
  ASSERT_EQ(::mkfifo((root_ / "corpus/v5.2/modules/d/sub").c_str(), 0600), 0);
  expect_broken("fixture readable", root() + "/corpus/v5.2/modules/d/sub: not a regular file");
}

}  // namespace
}  // namespace quarn::corpus
