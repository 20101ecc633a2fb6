// The corpus gates and their driver over small checkouts: the exact
// progress and failure lines, the failure count, and the stops for a broken
// checkout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "checkout.h"
#include "corpus_report.h"
#include "corpus-extract/extract.h"
#include "quarn_corpus/counts.h"
#include "quarn_corpus/gates.h"

namespace quarn::corpus {
namespace {

using testing::Collect;
using testing::Lines;

// With n = 2 and body `let a = 1` the text holds two separate fenced blocks, each of which the
// extraction turns into its own example. With n = 0 it is empty.
std::string repeat_fences(size_t n, std::string_view body) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text += "```quarn\n" + std::string(body) + "\n```\n";
  return text;
}

class CorpusGates : public quarn::corpus::testing::Checkout {
 protected:
  // Sources whose extraction has `parse_ok` fences, written into the
  // checkout so that nothing drifts.
  void fence_corpus(size_t fences, std::string_view body = "let a = 1") {
    // The specs must be written before generate() reads them, and its files after it. An empty
    // SPEC.md leaves EXAMPLES.md as the only source of fences, so the number of examples equals
    // `fences`.
    write("spec/v5.1/EXAMPLES.md", repeat_fences(fences, body));
    write("spec/v5.1/SPEC.md", "");
    auto g = quarn::corpus::generate(root());
    // A fatal assertion leaves only this helper; the calling test would go on with a checkout that
    // has no examples.
    ASSERT_TRUE(std::holds_alternative<quarn::corpus::Generated>(g));
    for (const auto& [path, text] : std::get<quarn::corpus::Generated>(g).files) write(path, text);
  }
  // Files are numbered from 0, so ten layout fixtures are f0.qrn to f9.qrn. In the invalid
  // directory the name carries the expectation: the part before the first hyphen, upper-cased, is
  // the primary code, so the prefix `qrn2001-case` asks for QRN2001.
  void fixtures(std::string_view dir, size_t n, std::string_view text, std::string_view prefix = "f") {
    for (size_t i = 0; i < n; ++i)
      write("corpus/v5.1/" + std::string(dir) + "/" + std::string(prefix) + std::to_string(i) + ".qrn", text);
  }
  // The areas are spelled out in the order the gate reports them, since the lines are compared as
  // a sequence.
  Lines v52_missing() {
    Lines lines;
    for (const char* area : {"syntax", "layout", "compat/same-shape", "compat/non-module-diagnostic",
                             "compat/module-eligible", "modules"})
      lines.push_back("v5.2: " + std::string(area) + ": No such file or directory (os error 2)");
    return lines;
  }
  // After the v5.2 line of a checkout without v5.4 and execution corpus:
  // every v5.4 and execution area missing, and the stop for the modules
  // manifest the execution gate cannot do without.
  static Lines missing_v54_and_exec() {
    // The stop comes last because a missing area manifest is only a counted failure, after which
    // the gate goes on, while the missing modules manifest ends the run.
    Lines lines;
    for (const Area& area : kV54Areas)
      lines.push_back("v5.4/" + std::string(area.name) + ": manifest unreadable: No such file or directory (os error 2)");
    for (const Area& area : kExecAreas)
      lines.push_back("exec/" + std::string(area.name) + ": manifest unreadable: No such file or directory (os error 2)");
    lines.emplace_back(
        "quarn: internal error: broken corpus checkout: modules manifest readable: No such file or directory (os "
        "error 2)");
    return lines;
  }
  // Every v5.2 and execution area with as many passing rows as it expects:
  // parse rows, and in the modules area eleven recorded rows of phase
  // "exec" beside them.
  void green_v52_and_exec() {
    // Rows are counted, not files, so one ok.qrn can serve every parse row of an area.
    const std::string parse_row = "[[fixture]]\nfile = \"ok.qrn\"\nphase = \"parse\"\nversions = \"5.2\"\nresult = \"ok\"\n";
    for (const Area& area : kV52Areas) {
      std::string dir = "corpus/v5.2/" + std::string(area.name) + "/";
      write(dir + "ok.qrn", "let a = 1\n");
      // Only the modules area has rows that are not parse rows. In the other areas parse_rows
      // equals the area's fixtures, so pending is 0 and the second row loop below does not run.
      uint64_t parse_rows = area.name == "modules" ? area.fixtures - kExecModuleRows : area.fixtures;
      std::string manifest = "[totals]\nrecorded = " + std::to_string(area.fixtures) +
                             "\nrunnable = " + std::to_string(parse_rows) +
                             "\npending = " + std::to_string(area.fixtures - parse_rows) + "\n";
      for (uint64_t i = 0; i < parse_rows; ++i) manifest += parse_row;
      for (uint64_t i = parse_rows; i < area.fixtures; ++i) {
        // Numbering goes on from the parse rows instead of starting at 0, so the names depend on
        // the area's expected total. The verdict test uses m130 and needs that number to stay
        // within this range.
        std::string name = "m" + std::to_string(i);
        write(dir + name + "/ENTRY", "main.qrn\n");
        write(dir + name + "/main.qrn", "print(\"m\")\n");
        manifest += "[[fixture]]\ndir = \"" + name +
                    "\"\nentry = \"main.qrn\"\nexpect = \"ok\"\nphase = \"exec\"\nstatus = \"pending\"\n"
                    "result = \"ok\"\n";
      }
      write(dir + "MANIFEST.toml", manifest);
    }
    for (const Area& area : kExecAreas) {
      std::string dir = "corpus/exec/" + std::string(area.name) + "/";
      std::string manifest = "[totals]\nrecorded = " + std::to_string(area.fixtures) +
                             "\nrunnable = " + std::to_string(area.fixtures) + "\npending = 0\n";
      // Unlike the parse rows, each row here has its own source and transcript, so a test can
      // break one row without touching its neighbours.
      for (uint64_t i = 0; i < area.fixtures; ++i) {
        std::string name = "r" + std::to_string(i);
        write(dir + name + ".qrn", "print(\"a\")\n");
        write(dir + name + ".stdout", "a\n");
        manifest += "[[fixture]]\nfile = \"" + name +
                    ".qrn\"\nphase = \"exec\"\nversions = \"both\"\nresult = \"ok\"\n";
      }
      write(dir + "MANIFEST.toml", manifest);
    }
  }
  // Every v5.4 area with as many passing parse rows as it expects.
  void green_v54() {
    for (const Area& area : kV54Areas) {
      std::string dir = "corpus/v5_4/" + std::string(area.name) + "/";
      write(dir + "ok.qrn", "let a = 1\n");
      std::string manifest = "[totals]\nrecorded = " + std::to_string(area.fixtures) +
                             "\nrunnable = " + std::to_string(area.fixtures) + "\npending = 0\n";
      // All rows of an area share ok.qrn, so spoiling that file fails as many rows as the area
      // expects. An area that expects no fixtures gets a manifest with zero totals and no rows.
      for (uint64_t i = 0; i < area.fixtures; ++i)
        manifest += "[[fixture]]\nfile = \"ok.qrn\"\nphase = \"parse\"\nversions = \"5.4\"\nresult = \"ok\"\n";
      write(dir + "MANIFEST.toml", manifest);
    }
  }
  // The status is 0 when every gate is green, 1 for counted failures or a failed generation, and 2
  // when a broken checkout stops the run. Lines are appended to `report`, so a test that runs the
  // driver again has to reset it first.
  int run_driver() { return check_corpus_at(root(), report); }
  Collect report;
};

TEST_F(CorpusGates, GreenV51GatesThenMissingV54AndExecutionCorpus) {
  // 610, 10 and 14 are the counts the v5.1 gates insist on; one fixture fewer would add a failure
  // line of its own.
  fence_corpus(610);
  fixtures("layout", 10, "let a = 1\n");
  fixtures("invalid", 14, "let = 1\n", "qrn2001-case");
  // The stop decides the status: 2 and not 1, although failures were counted before it. For the
  // same reason no exec line and no verdict appear in the output.
  EXPECT_EQ(run_driver(), 2);
  EXPECT_EQ(report.out, (Lines{"drift:    clean", "corpus:   610 parse-ok", "layout:   10 fixtures ok",
                               "invalid:  14 fixtures ok", "v5.2:     0 fixtures ok (6 areas)",
                               "v5.4:     0 fixtures ok (9 areas)"}));
  Lines err = v52_missing();
  for (const std::string& line : missing_v54_and_exec()) err.push_back(line);
  EXPECT_EQ(report.err, err);
}

// A checkout whose every gate passes gets the green verdict and status 0;
// one failure anywhere, in any gate, turns it into the counted verdict.
TEST_F(CorpusGates, VerdictIsGreenOnlyWhenNoGateFailed) {
  fence_corpus(610);
  fixtures("layout", 10, "let a = 1\n");
  fixtures("invalid", 14, "let = 1\n", "qrn2001-case");
  green_v52_and_exec();
  green_v54();
  const Lines out = {"drift:    clean",
                     "corpus:   610 parse-ok",
                     "layout:   10 fixtures ok",
                     "invalid:  14 fixtures ok",
                     "v5.2:     160 fixtures ok (6 areas)",
                     "v5.4:     57 fixtures ok (9 areas)",
                     "exec:     51 fixtures ok (14 areas incl. modules)",
                     "check-corpus: all gates green"};
  EXPECT_EQ(run_driver(), 0);
  EXPECT_EQ(report.out, out);
  EXPECT_EQ(report.err, Lines{});

  report = Collect{};
  // One fault for each of two exec rows and one shared v5.4 file. The program still prints `a`
  // against a transcript of `b`; the module's index is out of bounds though its row expects ok;
  // and the unfinished `let` fails all twelve stdlib rows that name the file.
  write("corpus/exec/values/r1.stdout", "b\n");
  write("corpus/v5.2/modules/m130/main.qrn", "[1][5]\n");
  write("corpus/v5_4/stdlib/ok.qrn", "let a = \n");
  EXPECT_EQ(run_driver(), 1);
  // The green verdict is dropped because the counted verdict goes to the failure lines instead.
  // The passing counts fall to 57 - 12 = 45 and 51 - 2 = 49. The v5.2 count stays at 160 although
  // m130 lies in its tree, as that row has phase exec.
  Lines failed(out.begin(), out.end() - 1);
  failed[5] = "v5.4:     45 fixtures ok (9 areas)";
  failed[6] = "exec:     49 fixtures ok (14 areas incl. modules)";
  EXPECT_EQ(report.out, failed);
  Lines err;
  for (int i = 0; i < 12; ++i) err.emplace_back("v5.4/stdlib/ok.qrn: expected ok, got QRN2001: expected an expression");
  // The total is 12 stdlib rows, one transcript and one module, so 14; the verdict line does not
  // count itself.
  for (const char* line : {"exec/values/r1.qrn: transcript mismatch", "exec/modules/m130: outcome class mismatch",
                           "check-corpus: 14 failure(s)"})
    err.emplace_back(line);
  EXPECT_EQ(report.err, err);
}

TEST_F(CorpusGates, EveryFailureIsOneLineAndTheRunGoesOn) {
  fence_corpus(3);
  // The three examples are 001 to 003. Changing 002 and removing 003 each give a drift line and a
  // corpus line, while the stray file gives only drift, because the parse gate follows the
  // generated rows and not the directory. Two diagnostics in one file still make one line.
  write("corpus/v5.1/examples/002.qrn", "let = 1\nlet = 2\n");
  write("corpus/v5.1/examples/stray.qrn", "");
  std::filesystem::remove(root_ / "corpus/v5.1/examples/003.qrn");
  fixtures("layout", 1, "let = 1\n");
  // Neither this file nor the one in the subdirectory may show up below: the first has another
  // extension, and subdirectories are not entered.
  write("corpus/v5.1/layout/notes.txt", "let = 1\n");
  write("corpus/v5.1/layout/sub/x.qrn", "let = 1\n");
  // A name without a hyphen is used whole and its case does not matter, so this fixture expects
  // QRN2001, gets it, and is the one counted as passing.
  write("corpus/v5.1/invalid/Qrn2001.qrn", "let = 1\n");
  write("corpus/v5.1/invalid/qrn2001-second.qrn", "let a = f(1; 2)\n");
  write("corpus/v5.1/invalid/qrn2001-clean.qrn", "let a = 1\n");
  EXPECT_EQ(run_driver(), 2);
  std::string r = root();
  EXPECT_EQ(report.out, (Lines{"corpus:   1 parse-ok", "layout:   0 fixtures ok", "invalid:  1 fixtures ok",
                               "v5.2:     0 fixtures ok (6 areas)", "v5.4:     0 fixtures ok (9 areas)"}));
  // Drift and corpus lines name paths relative to the checkout, layout and invalid lines full
  // ones. Fixtures are visited in name order, so `clean` precedes `second` although it was written
  // later.
  Lines err = {"drift: differs: corpus/v5.1/examples/002.qrn",
               "drift: missing: corpus/v5.1/examples/003.qrn",
               "drift: stray: corpus/v5.1/examples/stray.qrn",
               "corpus: corpus/v5.1/examples/002.qrn: 2 diagnostic(s)",
               "corpus: corpus/v5.1/examples/003.qrn: No such file or directory (os error 2)",
               "corpus: expected 610 parse-ok rows, counted 1",
               "layout: " + r + "/corpus/v5.1/layout/f0.qrn failed to parse",
               "layout: expected 10 fixtures, counted 0",
               "invalid: " + r + "/corpus/v5.1/invalid/qrn2001-clean.qrn expected primary QRN2001, got None",
               "invalid: " + r + "/corpus/v5.1/invalid/qrn2001-second.qrn expected primary QRN2001, got Some(\"QRN1001\")",
               "invalid: expected 14 fixtures, counted 1"};
  Lines v52 = v52_missing();
  err.insert(err.end(), v52.begin(), v52.end());
  for (const std::string& line : missing_v54_and_exec()) err.push_back(line);
  EXPECT_EQ(report.err, err);
}

TEST_F(CorpusGates, FailuresCountOncePerFixtureAndOncePerShortCount) {
  fence_corpus(2, "let = 1\nlet = 2");
  // Generated once more because fence_corpus keeps only the files, and the gate called directly
  // needs the rows.
  auto g = quarn::corpus::generate(root());
  CorpusRun run{report};
  parse_ok_gate(root(), std::get<quarn::corpus::Generated>(g).rows, run);
  EXPECT_EQ(run.failures, 3u);  // two fences of two diagnostics each, and the count
  fixtures("layout", 10, "let a = 1\n");
  CorpusRun layout{report};
  layout_gate(root(), layout);
  EXPECT_EQ(layout.failures, 0u);
  write("corpus/v5.1/layout/f9.qrn", "let = 1\n");
  // The same run is used again, so its count goes on from 0: one for the fixture that no longer
  // parses and one for nine fixtures instead of ten.
  layout_gate(root(), layout);
  EXPECT_EQ(layout.failures, 2u);
}

TEST_F(CorpusGates, GenerationErrorsEndTheRunAtOnce) {
  // Nothing has been written, so the specs cannot be read. Without rows there is nothing to gate,
  // and the run ends before the first progress line.
  EXPECT_EQ(run_driver(), 1);
  EXPECT_EQ(report.out, Lines{});
  EXPECT_EQ(report.err,
            Lines{"quarn: corpus generation failed: spec/v5.1/EXAMPLES.md: No such file or directory (os error 2)"});
}

TEST_F(CorpusGates, BrokenCheckoutStops) {
  fence_corpus(1);
  EXPECT_EQ(run_driver(), 2);
  // What was reported before the stop is kept. A missing v5.1 fixture directory is a stop, unlike
  // a missing v5.2 area, which is only a failure line.
  EXPECT_EQ(report.out, (Lines{"drift:    clean", "corpus:   1 parse-ok"}));
  EXPECT_EQ(report.err, (Lines{"corpus: expected 610 parse-ok rows, counted 1",
                               "quarn: internal error: broken corpus checkout: fixture directory exists: " + root() +
                                   "/corpus/v5.1/layout: No such file or directory (os error 2)"}));

  // A FIFO is not read (nor waited on): the fixture is unreadable.
  report = Collect{};
  fixtures("layout", 10, "let a = 1\n");
  // mkfifo does not create parent directories. The pipe is named .qrn so that the gate lists it;
  // opening it for reading without a writer would otherwise block the test.
  std::filesystem::create_directories(root_ / "corpus/v5.1/invalid");
  ASSERT_EQ(::mkfifo((root_ / "corpus/v5.1/invalid/qrn2001-pipe.qrn").c_str(), 0600), 0);
  EXPECT_EQ(run_driver(), 2);
  EXPECT_EQ(report.err.back(), "quarn: internal error: broken corpus checkout: fixture readable: " + root() +
                                   "/corpus/v5.1/invalid/qrn2001-pipe.qrn: not a regular file");
  EXPECT_EQ(report.out.back(), "layout:   10 fixtures ok");

  // A row built by hand that expects a clean parse but names no file. The gate answers with Broken
  // rather than counting a failure, since such rows contradict its own precondition.
  quarn::corpus::Row row;
  row.expect = quarn::corpus::Expect::ParseOk;
  CorpusRun run{report};
  GateResult<uint64_t> result = parse_ok_gate(root(), {row}, run);
  ASSERT_TRUE(std::holds_alternative<Broken>(result));
  EXPECT_EQ(std::get<Broken>(result).expectation, "parse_ok rows carry files");
}

TEST_F(CorpusGates, SkippedRowsAreNeverRead) {
  write("spec/v5.1/EXAMPLES.md", "");
  write("spec/v5.1/SPEC.md", "# §22 Signatures\n```quarn\nlen(a) -> int\n```\n");
  CorpusRun run{report};
  // The generated files are deliberately not written to the checkout. An attempt to read the
  // signature's example would add a line about a missing file, so the single count line below
  // proves that the row was passed over.
  auto g = quarn::corpus::generate(root());
  ASSERT_EQ(std::get<quarn::corpus::Generated>(g).rows.size(), 1u);
  EXPECT_EQ(std::get<uint64_t>(parse_ok_gate(root(), std::get<quarn::corpus::Generated>(g).rows, run)), 0u);
  EXPECT_EQ(report.err, Lines{"corpus: expected 610 parse-ok rows, counted 0"});
}

TEST_F(CorpusGates, FixtureNamesAreShownLossilyAndUpperCasedByUnicode) {
  // Names are given as raw bytes: a two-byte UTF-8 letter here, then bytes that are not valid
  // UTF-8 and appear as U+FFFD in the messages. The character after each escape must not be a hex
  // digit, or it would become part of the escape.
  write("corpus/v5.1/invalid/qrn\xc3\xa9-accent.qrn", "let = 1\n");
  write("corpus/v5.1/invalid/\xff-bytes.qrn", "let = 1\n");
  write("corpus/v5.1/layout/\xfe.qrn", "let = 1\n");
  CorpusRun run{report};
  invalid_gate(root(), run);
  layout_gate(root(), run);
  std::string r = root();
  EXPECT_EQ(report.err,
            (Lines{"invalid: " + r + "/corpus/v5.1/invalid/qrn\u00e9-accent.qrn expected primary QRN\u00c9, got Some(\"QRN2001\")",
                   "invalid: " + r + "/corpus/v5.1/invalid/\ufffd-bytes.qrn expected primary \ufffd, got Some(\"QRN2001\")",
                   "invalid: expected 14 fixtures, counted 0", "layout: " + r + "/corpus/v5.1/layout/\ufffd.qrn failed to parse",
                   "layout: expected 10 fixtures, counted 0"}));
}

TEST_F(CorpusGates, QrnFiles) {
  // Only the last extension counts and its case matters, so `d.qrn.txt` and `c.QRN` are left out.
  // A bare `.qrn` is a name without an extension. b.qrn is written before a.qrn to show that the
  // result is sorted.
  for (const char* name : {"b.qrn", "a.qrn", ".qrn", "c.QRN", "d.qrn.txt", "e.txt", "x.y.qrn", "sub/f.qrn"})
    write(std::string("dir/") + name, "");
  auto files = qrn_files(root() + "/dir");
  ASSERT_TRUE(std::holds_alternative<Lines>(files));
  std::string d = root() + "/dir/";
  EXPECT_EQ(std::get<Lines>(files), (Lines{d + "a.qrn", d + "b.qrn", d + "x.y.qrn"}));
}

TEST(Sidecars, Lines) {
  // Carriage returns at line ends go, then lines of nothing but white space, and a last line
  // without a newline is kept. Spaces around text stay, as in ` x ` below, so they still matter in
  // a comparison.
  EXPECT_EQ(sidecar_lines("a\r\n\r\n  \nb"), (Lines{"a", "b"}));
  EXPECT_EQ(sidecar_lines(" x \n\t\n"), (Lines{" x "}));
  EXPECT_EQ(sidecar_lines(""), Lines{});
  EXPECT_EQ(file_state_lines({}), Lines{});
  // Files come out in name order, one element each, and a newline inside a file's text does not
  // split its element.
  EXPECT_EQ(file_state_lines({{"b.txt", "two\nlines"}, {"a.txt", "x"}}), (Lines{"a.txt = x", "b.txt = two\nlines"}));
}

}  // namespace
}  // namespace quarn::corpus
