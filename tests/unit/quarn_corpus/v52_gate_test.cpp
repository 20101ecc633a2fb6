// The v5.2 gate over small checkouts: parse rows on both lines, module rows
// resolved and checked from their fixture directories, recorded rows, and
// the manifest totals.
#include <gtest/gtest.h>

#include <algorithm>

#include "checkout.h"
#include "corpus_report.h"
#include "quarn_corpus/gates.h"

namespace quarn::corpus {
namespace {

using testing::Collect;
using testing::Lines;

// A test writes its source files with write(), then the manifest with area(), and then calls
// run_gate(), which reads both from disk. The gate visits its other areas too, so a test compares
// only the lines kept for its own area.
class V52Gate : public quarn::corpus::testing::Checkout {
 protected:
  // Writes an area's manifest: totals, then one table per row.
  void area(std::string_view name, std::string_view totals, const std::vector<std::string_view>& rows) {
    // The totals are passed in as text and not counted from the rows, so a test can make them
    // disagree with the rows or hold something that is no number.
    std::string text = "[totals]\n" + std::string(totals) + "\n";
    for (std::string_view row : rows) text += "[[fixture]]\n" + std::string(row) + "\n";
    write("corpus/v5.2/" + std::string(name) + "/MANIFEST.toml", text);
  }
  // Runs the gate and keeps the failure lines of one area.
  uint64_t run_gate(std::string_view name) {
    CorpusRun run{report};
    uint64_t ok = check_v52_corpus(root(), run);
    // The name is followed by "/" for a row's line and ":" for the area's totals line; without the
    // separator an area would also collect lines of another whose name merely begins the same. The
    // third form catches read errors, which give the file's full path.
    std::string prefix = "v5.2: " + std::string(name);
    for (const std::string& line : report.err)
      if (line.starts_with(prefix + "/") || line.starts_with(prefix + ":") ||
          line.starts_with("v5.2: " + root() + "/corpus/v5.2/" + std::string(name) + "/"))
        lines.push_back(line);
    // This is the count for the whole gate, so it also includes areas the test never wrote and can
    // exceed the size of lines.
    failures = run.failures;
    return ok;
  }
  Collect report;
  // run_gate() appends here and rescans all of report.err, so a second run in one test must reset
  // both first or the earlier lines show up again.
  Lines lines;
  uint64_t failures = 0;
};

TEST_F(V52Gate, ParseRows) {
  write("corpus/v5.2/syntax/ok.qrn", "let a = 1\n");
  write("corpus/v5.2/syntax/bad.qrn", "let = 1\n");
  // This file yields QRN2009 at 5.2 alone, but the same row with versions "both" fails, so the two
  // language lines must not be judged by one parse.
  write("corpus/v5.2/syntax/lists.qrn", "export { a }\n");
  write("corpus/v5.2/syntax/d/main.qrn", "let b = 2\n");
  // Of the nine rows, the first, third, sixth and eighth pass. The others fail in manifest order,
  // and an unknown version such as 5.3 counts as a mismatch instead of being skipped.
  area("syntax", "recorded = 9\nrunnable = 9\npending = 0",
       {
           "file = \"ok.qrn\"\nphase = \"parse\"\nversions = \"both\"\nresult = \"ok\"",                 // passes
           "file = \"ok.qrn\"\nphase = \"parse\"\nversions = \"5.1\"\nresult = \"ok\"",                  // never
           "file = \"bad.qrn\"\nphase = \"parse\"\nversions = \"5.2\"\nresult = \"error\"\ncode = \"QRN2001\"",
           "file = \"bad.qrn\"\nphase = \"parse\"\nversions = \"5.2\"\nresult = \"error\"",              // no code
           "file = \"lists.qrn\"\nphase = \"parse\"\nversions = \"both\"\nresult = \"error\"\ncode = \"QRN2009\"",
           "file = \"lists.qrn\"\nphase = \"parse\"\nversions = \"5.2\"\nresult = \"error\"\ncode = \"QRN2009\"",
           "file = \"ok.qrn\"\nphase = \"parse\"\nversions = \"5.3\"\nresult = \"ok\"",
           "file = \"d\"\ndir = \"d\"\nentry = \"main.qrn\"\nphase = \"parse\"\nversions = \"5.2\"\nresult = \"ok\"",
           "file = \"gone.qrn\"\nphase = \"parse\"\nversions = \"5.2\"\nresult = \"ok\"",
       });
  EXPECT_EQ(run_gate("syntax"), 4u);
  EXPECT_EQ(lines, (Lines{"v5.2: syntax/ok.qrn did not match its manifest row",
                          "v5.2: syntax/bad.qrn did not match its manifest row",
                          "v5.2: syntax/lists.qrn did not match its manifest row",
                          "v5.2: syntax/ok.qrn did not match its manifest row",
                          "v5.2: " + root() + "/corpus/v5.2/syntax/gone.qrn: No such file or directory (os error 2)"}));
  // Five areas have no manifest; the syntax area's totals hold.
  EXPECT_EQ(failures, 5u + 5u);
}

TEST_F(V52Gate, TotalsMismatchIsOneLineAndRowsStillRun) {
  write("corpus/v5.2/layout/ok.qrn", "let a = 1\n");
  // One file serves four rows: duplicates are neither merged nor rejected, and each counts as a
  // pass of its own.
  const char* row = "file = \"ok.qrn\"\nphase = \"parse\"\nversions = \"5.2\"\nresult = \"ok\"";
  // The value x is not a number and is reported as 18446744073709551615, the largest uint64_t, so
  // the totals cannot hold by accident.
  area("layout", "recorded = 4\nrunnable = x\npending = 0", {row, row, row, row});
  EXPECT_EQ(run_gate("layout"), 4u);
  EXPECT_EQ(lines, (Lines{"v5.2: layout: expected 4 fixtures, manifest records 4 (runnable 18446744073709551615, "
                          "pending 0)"}));
  lines.clear();
  // In 64-bit arithmetic 5 + 18446744073709551615 wraps to 4, exactly the recorded count, so a
  // plain sum would accept these totals and leave lines empty.
  report = Collect{};
  // runnable + pending must not wrap around to recorded.
  area("layout", "recorded = 4\nrunnable = 5\npending = 18446744073709551615", {row, row, row, row});
  run_gate("layout");
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(V52Gate, ModuleRows) {
  write("corpus/v5.2/modules/two/main.qrn", "import util\n");
  write("corpus/v5.2/modules/two/util.qrn", "export let x = 1\n");
  write("corpus/v5.2/modules/missing/main.qrn", "import gone\n");
  write("corpus/v5.2/modules/special/ENTRY", "import nothing\n");
  write("corpus/v5.2/modules/special/main.qrn", "import lib.a\n");
  // The padding and the blank line check that entries are trimmed and empty ones dropped. The
  // import of lib.a in main.qrn has no file on disk and resolves only through this list.
  write("corpus/v5.2/modules/special/VFILES.txt", "  lib/a.qrn  \n\n");
  write("corpus/v5.2/modules/special/LINKS.txt", "alias.qrn -> real.qrn\nno arrow here\n");
  write("corpus/v5.2/modules/special/real.qrn", "export let r = 1\n");
  // The phase is fixed to resolve here, which is why the two check rows below are spelled out in
  // full.
  auto resolve_row = [](std::string_view dir, std::string_view extra) {
    return "dir = \"" + std::string(dir) + "\"\nentry = \"main.qrn\"\nphase = \"resolve\"\nstatus = \"runnable\"\n" +
           std::string(extra);
  };
  // For directory two, modules lists main before util while order puts the imported util first.
  // The lists are compared as written, so "util,main" for modules and "util, main" with a space
  // for order both fail.
  std::vector<std::string> rows = {
      resolve_row("two", "result = \"ok\"\nmodules = \"main,util\"\norder = \"util,main\"\nnot_read = \"other.qrn\""),
      resolve_row("two", "result = \"ok\"\nmodules = \"util,main\""),
      resolve_row("two", "result = \"ok\"\norder = \"util, main\""),
      resolve_row("two", "result = \"ok\"\nnot_read = \"util.qrn\""),
      resolve_row("missing", "result = \"error\"\ncode = \"QRN3001\"\nnot_read = \"x.qrn,\""),
      resolve_row("missing", "result = \"error\"\ncode = \"QRN3001\"\nnot_read = \"main.qrn\""),
      "dir = \"missing\"\nentry = \"main.qrn\"\nphase = \"check\"\nstatus = \"runnable\"\nresult = \"error\"\n"
      "code = \"QRN3001\"",
      "dir = \"two\"\nentry = \"main.qrn\"\nphase = \"check\"\nstatus = \"runnable\"\nresult = \"ok\"",
      resolve_row("special", "result = \"ok\"\nmodules = \"lib.a,main\""),
  };
  // The views point into the strings of rows, so rows must stay alive and unchanged until area()
  // has copied the text into the manifest.
  std::vector<std::string_view> views(rows.begin(), rows.end());
  std::string totals = "recorded = 9\nrunnable = 9\npending = 0";
  area("modules", totals, views);
  // The special files are not modules: the unit is main and the virtual lib.a.
  EXPECT_EQ(run_gate("modules"), 4u) << ::testing::PrintToString(lines);
  // The nine rows fall short of the 137 the gate expects for this area, hence the first line; the
  // rows are still judged. Failure lines name only the directory, so rows sharing one are told
  // apart by count and order alone.
  EXPECT_EQ(lines, (Lines{"v5.2: modules: expected 137 fixtures, manifest records 9 (runnable 9, pending 0)",
                          "v5.2: modules/two did not match its manifest row",
                          "v5.2: modules/two did not match its manifest row",
                          "v5.2: modules/two did not match its manifest row",
                          "v5.2: modules/missing did not match its manifest row",
                          "v5.2: modules/missing did not match its manifest row"}));
}

TEST_F(V52Gate, LoadModuleFixture) {
  write("fx/ENTRY", "main.qrn\n");
  write("fx/ROOT", "  src \n");
  write("fx/VFILES.txt", "  lib/a.qrn  \n\n");
  write("fx/LINKS.txt", "x.qrn -> y.qrn\nnot a link\n");
  // The special names count only at the top of the fixture; the same names in a subdirectory stay
  // ordinary readable files.
  write("fx/sub/ROOT", "inner");
  write("fx/sub/ENTRY", "e");
  write("fx/main.qrn", "main");
  ModuleFixture f = load_module_fixture(root() + "/fx");
  // The root comes back trimmed. No src directory exists here, and main.qrn is still read by its
  // path from the fixture directory, so the provider's paths are not relative to root.
  EXPECT_EQ(f.root, "src");
  EXPECT_EQ(f.provider.read("ENTRY"), std::nullopt);
  EXPECT_EQ(f.provider.read("ROOT"), std::nullopt);
  EXPECT_EQ(f.provider.read("VFILES.txt"), std::nullopt);
  EXPECT_EQ(f.provider.read("sub/ROOT"), "inner");
  EXPECT_EQ(f.provider.read("sub/ENTRY"), "e");
  EXPECT_EQ(f.provider.read("main.qrn"), "main");
  EXPECT_EQ(f.provider.read("lib/a.qrn"), "export function ok() -> int { 1 }\n");
  EXPECT_EQ(f.provider.resolve_links("x.qrn"), "y.qrn");
  // A line without an arrow creates no link, and a name without a link comes back unchanged.
  EXPECT_EQ(f.provider.resolve_links("not a link"), "not a link");
}

TEST_F(V52Gate, RecordedRows) {
  write("corpus/v5.2/compat/same-shape/done/ENTRY", " main.qrn \n");
  write("corpus/v5.2/compat/same-shape/done/main.qrn", "let = 1\n");
  write("corpus/v5.2/compat/same-shape/done/deep/more/x.qrn", "let = 2\n");
  write("corpus/v5.2/compat/same-shape/done/fine.qrn", "let a = 1\n");
  // The text is as broken as main.qrn's but yields no line, because only .qrn files are parsed.
  write("corpus/v5.2/compat/same-shape/done/notes.txt", "let = 1\n");
  // Rows without a dir produce no line. The third row differs from the second only in lacking
  // expect, and that alone makes it incomplete.
  area("compat/same-shape", "recorded = 7\nrunnable = 0\npending = 7",
       {"file = \"no-dir.qrn\"\nphase = \"resolve\"",
        "dir = \"done\"\nentry = \"main.qrn\"\nexpect = \"resolves\"\nphase = \"resolve\"",
        "dir = \"done\"\nentry = \"main.qrn\"\nphase = \"resolve\"",
        "dir = \"done\"\nentry = \"other.qrn\"\nexpect = \"x\"",
        "dir = \"none\"\nentry = \"main.qrn\"\nexpect = \"x\"",
        "dir = \"done\"\nentry = \"main.qrn\"\nexpect = \"x\"\nphase = \"check\"\nstatus = \"pending\"",
        "file = \"no-dir-either.qrn\""});
  // Recorded rows never add to the pass count here, not even those that report nothing.
  EXPECT_EQ(run_gate("compat/same-shape"), 0u);
  std::string d = root() + "/corpus/v5.2/compat/same-shape/done/";
  // main.qrn comes ahead of deep/more/x.qrn, so the expected order is not a plain sort by path.
  Lines parse_failures = {"v5.2: compat/same-shape/done: " + d + "main.qrn does not parse at 5.2",
                          "v5.2: compat/same-shape/done: " + d + "deep/more/x.qrn does not parse at 5.2"};
  Lines expected = parse_failures;
  expected.push_back("v5.2: compat/same-shape/done: recorded fixture is incomplete");
  expected.push_back("v5.2: compat/same-shape/done: recorded fixture is incomplete");
  expected.push_back("v5.2: compat/same-shape/none: recorded fixture is incomplete");
  // The sixth row names the same directory again, and its pending status does not spare it: the
  // tree is parsed anew and both lines repeat.
  expected.insert(expected.end(), parse_failures.begin(), parse_failures.end());
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace quarn::corpus
