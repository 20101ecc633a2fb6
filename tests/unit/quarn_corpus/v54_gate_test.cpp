// The v5.4 gate over small checkouts: the manifest totals, row labels and
// language lines, the phase dispatch, the first-diagnostic matcher, exec
// rows judged on every count, and the phases this build cannot check.
#include <gtest/gtest.h>

#include "checkout.h"
#include "corpus_report.h"
#include "quarn_corpus/counts.h"
#include "quarn_corpus/gates.h"

namespace quarn::corpus {
namespace {

using testing::Collect;
using testing::Lines;

// One row: its manifest fields (after the name line) and files written into
// the area directory.
struct RowCase {
  std::string name;  // `file = name`, or `dir = name` when it has no ".qrn"
  // These lines are pasted unchanged between this row's name line and the next `[[fixture]]`
  // header, so the last one must end in a newline.
  std::string fields;
  // Paths are relative to the area directory, so a sidecar sits beside its source. An empty list
  // leaves the manifest naming something that does not exist, which is how `gone.qrn` and `demo`
  // are made.
  std::vector<std::pair<std::string, std::string>> files;
};

// Quotes the three fields that the rows here have in common, without escaping them. `extra` is
// appended raw, so it must hold whole `key = value` lines, each with its own quotes and final
// newline.
std::string fields(std::string_view phase, std::string_view versions, std::string_view result,
                   std::string_view extra = "") {
  return "phase = \"" + std::string(phase) + "\"\nversions = \"" + std::string(versions) + "\"\nresult = \"" +
         std::string(result) + "\"\n" + std::string(extra);
}

// Builds a checkout area by area and runs the whole gate over it. A test calls `area` first, then
// `run_gate`, and then compares the returned pass count with `lines` and `failures`.
class V54Gate : public quarn::corpus::testing::Checkout {
 protected:
  // Writes `area` with its rows; the totals agree unless given.
  void area(std::string_view name, const std::vector<RowCase>& rows, std::optional<std::string> totals = {}) {
    std::string dir = "corpus/v5_4/" + std::string(name) + "/";
    // Three rows give `recorded = 3`, `runnable = 3`, `pending = 0`. That agrees with the rows
    // written, not with the fixture count the gate expects of the area, so a short area still
    // earns a line of its own.
    std::string manifest = totals.value_or("[totals]\nrecorded = " + std::to_string(rows.size()) +
                                           "\nrunnable = " + std::to_string(rows.size()) + "\npending = 0\n");
    for (const RowCase& row : rows) {
      // The suffix is searched for anywhere in the name: `ok.qrn` becomes a `file` row and `demo`
      // a `dir` row.
      const bool file = row.name.find(".qrn") != std::string::npos;
      manifest += "[[fixture]]\n" + std::string(file ? "file" : "dir") + " = \"" + row.name + "\"\n" + row.fields;
      for (const auto& [path, text] : row.files) write(dir + path, text);
    }
    write(dir + "MANIFEST.toml", manifest);
  }
  // Runs the gate; keeps the failure lines that begin with `prefix`.
  uint64_t run_gate(std::string_view prefix) {
    // The gate visits every area, and a test usually writes just one. The missing areas also
    // report failures, so the lines are filtered by prefix, while the pass count and `failures`
    // cover the whole run.
    Collect report;
    CorpusRun run{report};
    uint64_t passed = check_v54_corpus(root(), run);
    for (const std::string& line : report.err)
      if (line.starts_with(prefix)) lines.push_back(line);
    // Taken from the run and not from the number of lines, because the two can differ: an exec row
    // with the wrong message fails without a line, and one row can print two.
    failures = run.failures;
    return passed;
  }
  // Kept in the order the gate reported them, so comparing the whole list also pins the order of
  // the rows.
  Lines lines;
  uint64_t failures = 0;
};

// Parses, checks, emits boxed code and prints `1`. Its interpolated string is also what makes the
// native backend decline it, so the native-negative rows reuse it.
constexpr const char* kClean = "let a = 1\nprint(\"{a}\")\n";
// Parses without a diagnostic but fails the type check with QRN5001, so it separates the phases
// that check from those that stop at parsing.
constexpr const char* kTypeError = "let a: int = \"x\"\n";
// A clean unit the boxed emitter refuses (blocks nested deeper than rustc
// compiles); it still runs.
const std::string kNotEmitted = "let mut m: Map<string, int> = Map.new()\nm.insert(\"a\", " + std::string(2100, '{') +
                                "1" + std::string(2100, '}') + ")\nprint(\"{m}\")\n";

// Ten rows, of which `ok`, `err` and `err-part` pass. A pinned message is a case-sensitive
// substring: `an expr` is found in `expected an expression`, `An expr` is not.
TEST_F(V54Gate, ParseRowsMatchOnlyTheFirstDiagnostic) {
  // Both lines lack an initialiser, so there are two faults to find. The expected lines name one
  // diagnostic per row, which shows that the second fault plays no part in the verdict.
  const std::string two_errors = "let a = \nlet b = \n";
  area("parse", {
                    {"ok.qrn", fields("parse", "5.4", "ok"), {{"ok.qrn", kClean}}},
                    {"bad-ok.qrn", fields("parse", "5.4", "ok"), {{"bad-ok.qrn", two_errors}}},
                    {"err.qrn", fields("parse", "both", "error", "code = \"QRN2001\"\n"), {{"err.qrn", two_errors}}},
                    {"err-part.qrn", fields("parse", "5.7", "error", "code = \"QRN2001\"\nmessage = \"an expr\"\n"),
                     {{"err-part.qrn", two_errors}}},
                    {"err-case.qrn", fields("parse", "5.7", "error", "code = \"QRN2001\"\nmessage = \"An expr\"\n"),
                     {{"err-case.qrn", two_errors}}},
                    {"err-code.qrn", fields("parse", "5.4", "error", "code = \"QRN2002\"\n"),
                     {{"err-code.qrn", two_errors}}},
                    {"no-code.qrn", fields("parse", "5.4", "error"), {{"no-code.qrn", two_errors}}},
                    {"clean-err.qrn", fields("parse", "5.4", "error", "code = \"QRN2001\"\n"),
                     {{"clean-err.qrn", kClean}}},
                    {"maybe.qrn", fields("parse", "5.4", "maybe"), {{"maybe.qrn", kClean}}},
                    {"gone.qrn", fields("parse", "5.4", "ok"), {}},
                });
  EXPECT_EQ(run_gate("v5.4/parse/"), 3u);
  // A row without `code` is compared against an empty code, which is why nothing stands between
  // `primary` and the comma in the `no-code` line.
  EXPECT_EQ(lines, (Lines{
                       "v5.4/parse/bad-ok.qrn: expected ok, got QRN2001: expected an expression",
                       "v5.4/parse/err-case.qrn: expected message containing `An expr`, got `expected an expression`",
                       "v5.4/parse/err-code.qrn: expected primary QRN2002, got QRN2001",
                       "v5.4/parse/no-code.qrn: expected primary , got QRN2001",
                       "v5.4/parse/clean-err.qrn: expected an error, got ok",
                       "v5.4/parse/maybe.qrn: unsupported result `maybe`",
                       "v5.4/parse/gone.qrn: unreadable",
                   }));
}

// The language line is judged before the phase: `v510.qrn` has an unknown phase as well, yet only
// its version is reported. `phase.qrn` gets past its version 5.2 and fails on the capital letter
// in `Parse`.
TEST_F(V54Gate, LinesPhasesLabelsAndTotals) {
  area("check",
       {
           {"v510.qrn", fields("no-such-phase", "5.10", "ok"), {{"v510.qrn", kClean}}},
           {"v58.qrn", fields("parse", "5.8", "ok"), {{"v58.qrn", kClean}}},
           {"both.qrn", fields("parse", "both", "ok"), {{"both.qrn", kClean}}},
           {"phase.qrn", fields("Parse", "5.2", "ok"), {{"phase.qrn", kClean}}},
           {"demo", fields("package-check", "5.4", "ok"), {}},
       },
       "[totals]\nrecorded = 5\nrunnable = 5\npending = 1\n");
  // The prefix has no trailing slash, so the line about the area itself, `v5.4/check: ...`, is
  // kept along with the lines of its rows. The one passing row is `both.qrn`.
  EXPECT_EQ(run_gate("v5.4/check"), 1u);
  EXPECT_EQ(lines, (Lines{
                       "v5.4/check: expected 2 runnable fixtures, manifest disagrees",
                       "v5.4/check/v510.qrn: unsupported language version `5.10`",
                       "v5.4/check/v58.qrn: unsupported language version `5.8`",
                       "v5.4/check/phase.qrn: unsupported v5.4 corpus phase `Parse`",
                   }));
  // The disagreement, four failing rows (the missing package is reported by
  // its loader), and the eight missing areas.
  EXPECT_EQ(failures, 1u + 4u + 8u);
}

// Eight rows, five passing. `refused.qrn` and `refused-diag.qrn` hold the same program and differ
// in phase: `check` also demands that a clean unit can be emitted, `diagnostics` does not.
TEST_F(V54Gate, SourceRowsResolveThenCheckThenEmitCleanUnits) {
  area("diagnostics",
       {
           {"clean.qrn", fields("check", "5.4", "ok"), {{"clean.qrn", kClean}}},
           {"smoke.qrn", fields("performance-smoke", "5.7", "ok"),
            {{"smoke.qrn", "let mut n = 0\nfor i in 0..<100 { n += i }\nprint(\"{n}\")\n"}}},
           {"typed.qrn", fields("diagnostics", "5.4", "error", "code = \"QRN5001\"\nmessage = \"found `string`\"\n"), {{"typed.qrn", kTypeError}}},
           {"typed-ok.qrn", fields("check", "5.4", "ok"), {{"typed-ok.qrn", kTypeError}}},
           {"imports.qrn", fields("check", "5.4", "ok"),
            {{"imports.qrn", "import lib\nprint(\"{lib.two}\")\n"}, {"lib.qrn", "export let two = 2\n"}}},
           {"missing.qrn", fields("diagnostics", "5.4", "error", "code = \"QRN3001\"\n"),
            {{"missing.qrn", "import nowhere\n"}}},
           {"refused.qrn", fields("check", "5.4", "ok"), {{"refused.qrn", kNotEmitted}}},
           {"refused-diag.qrn", fields("diagnostics", "5.4", "ok"), {{"refused-diag.qrn", kNotEmitted}}},
       });
  // The passing rows are `clean`, `smoke`, `typed`, `imports` and `refused-diag`. `imports` shows
  // that a row may import a sibling file of the area directory.
  EXPECT_EQ(run_gate("v5.4/diagnostics/"), 5u);
  // An ASSERT, because the next lines index into `lines` and must not run on a shorter list.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("v5.4/diagnostics/typed-ok.qrn: expected ok, got QRN5001: ")) << lines[0];
  // The row pins QRN3001, but an import that does not resolve fails the row before its code is
  // compared. The wording says `check` although the row's phase is `diagnostics`.
  EXPECT_EQ(lines[1], "v5.4/diagnostics/missing.qrn: did not resolve before check");
  EXPECT_EQ(lines[2], "v5.4/diagnostics/refused.qrn: boxed emit did not lower");
}

// Thirteen rows, five passing: `pass`, `twice`, `stop`, `stdin` and `files`. The other eight give
// eight lines, but not one each: `unexpected` has two and `message` none.
TEST_F(V54Gate, ExecRowsJudgeEveryCountAndEmitWhateverTheResult) {
  // The `pass` row pins this output as `a\r\nb\n` and still passes, so CRLF and LF count as the
  // same line end in a transcript.
  const std::string prints = "print(\"a\")\nprint(\"b\")\n";
  // Prints `a` and then stops with QRN4001 on index 5 of a one-element array. Output from before
  // the stop is still compared, so `stop.stdout` holds `a`.
  const std::string stops = "print(\"a\")\nlet xs = [1]\nprint(\"{xs[5]}\")\n";
  // The `stdin` sidecar has no final newline; the one in the expected transcript comes from
  // `print`.
  const std::string reads = "print(input())\n";
  // Overwrites `out.txt` in the row's virtual files. In `files.files-in` the content starts after
  // the first ` = `, so `notes.txt` holds `a = b`, and a bare name is trimmed and means an empty
  // file. `files.files` is the state after the run, with `out.txt` now `x`. `badfiles` pins the
  // old content and fails.
  const std::string writes =
      "function save() -> Result<int, string> {\n  using f = open(\"out.txt\")? {\n    f.write(\"x\")?\n  }\n"
      "  Ok(1)\n}\nlet r = save()\nprint(\"done\")\n";
  // In `twice.qrn.qrn` each `.qrn` is replaced to form the sidecar name, giving
  // `twice.stdout.stdout`. The `blank` sidecar exists but holds only whitespace, which is refused
  // just as a missing one is, with a different line.
  area("exec",
       {
           {"pass.qrn", fields("exec", "5.4", "ok"), {{"pass.qrn", prints}, {"pass.stdout", "a\r\nb\n"}}},
           {"twice.qrn.qrn", fields("exec", "5.4", "ok"),
            {{"twice.qrn.qrn", prints}, {"twice.stdout.stdout", "a\nb\n"}}},
           {"blank.qrn", fields("exec", "5.4", "ok"), {{"blank.qrn", prints}, {"blank.stdout", " \n"}}},
           {"nosidecar.qrn", fields("exec", "5.4", "ok"), {{"nosidecar.qrn", prints}}},
           {"stop.qrn", fields("exec", "5.4", "error", "code = \"QRN4001\"\n"),
            {{"stop.qrn", stops}, {"stop.stdout", "a\n"}}},
           // The right code with another message: no line of its own.
           {"message.qrn", fields("exec", "5.4", "error", "code = \"QRN4001\"\nmessage = \"other\"\n"),
            {{"message.qrn", stops}, {"message.stdout", "a\n"}}},
           {"unexpected.qrn", fields("exec", "5.4", "ok"), {{"unexpected.qrn", stops}, {"unexpected.stdout", "b\n"}}},
           {"clean.qrn", fields("exec", "5.4", "error", "code = \"QRN4001\"\n"),
            {{"clean.qrn", prints}, {"clean.stdout", "a\nb\n"}}},
           {"stdin.qrn", fields("exec", "5.7", "ok"),
            {{"stdin.qrn", reads}, {"stdin.stdout", "typed\n"}, {"stdin.stdin", "typed"}}},
           {"files.qrn", fields("exec", "5.7", "ok"),
            {{"files.qrn", writes},
             {"files.stdout", "done\n"},
             {"files.files-in", "notes.txt = a = b\nout.txt = old\n  empty.txt  \n"},
             {"files.files", "empty.txt = \nnotes.txt = a = b\nout.txt = x\n"}}},
           {"badfiles.qrn", fields("exec", "5.7", "ok"),
            {{"badfiles.qrn", writes},
             {"badfiles.stdout", "done\n"},
             {"badfiles.files-in", "out.txt = old\n"},
             {"badfiles.files", "out.txt = old\n"}}},
           {"typed.qrn", fields("exec", "5.4", "ok"), {{"typed.qrn", kTypeError}, {"typed.stdout", "a\n"}}},
           {"refused.qrn", fields("exec", "5.4", "ok"), {{"refused.qrn", kNotEmitted}, {"refused.stdout", "Map{a: 1}\n"}}},
       });
  EXPECT_EQ(run_gate("v5.4/exec/"), 5u);
  // `unexpected` is judged on two counts, the stop and the transcript, and reports both. `refused`
  // pins the right output, so its failure to emit is its only line.
  EXPECT_EQ(lines, (Lines{
                       "v5.4/exec/blank.qrn: ok rows must pin meaningful output",
                       "v5.4/exec/nosidecar.qrn: missing .stdout sidecar",
                       "v5.4/exec/unexpected.qrn: unexpected stop QRN4001: "
                       "index 5 is out of bounds for an array of length 1",
                       "v5.4/exec/unexpected.qrn: transcript mismatch",
                       "v5.4/exec/clean.qrn: expected a stop, ran clean",
                       "v5.4/exec/badfiles.qrn: virtual-file state mismatch",
                       "v5.4/exec/typed.qrn: did not check before exec",
                       "v5.4/exec/refused.qrn: boxed emit did not lower",
                   }));
}

// Eight rows, two passing: `decline` and `any-message`. The second pins a message unrelated to the
// decline and still passes, so only the code counts here. The code must match exactly: `QRN6002`
// with a trailing space is refused like a missing one.
TEST_F(V54Gate, NativeNegativeRowsNeedAnErrorResultAndADecline) {
  // The native backend computes on bare scalars: an interpolated string is
  // beyond it, a function adding integers is not.
  const std::string declined = kClean;
  // Adds integers and prints a plain literal, with no interpolation, so it lowers natively and the
  // row that expects a decline fails.
  const std::string native = "function add(a: int, b: int) -> int { a + b }\nlet x = add(1, 2)\nprint(\"done\")\n";
  area("stdlib", {
                     {"ok.qrn", fields("native-negative", "5.4", "ok"), {{"ok.qrn", declined}}},
                     {"decline.qrn", fields("native-negative", "5.4", "error", "code = \"QRN6002\"\n"),
                      {{"decline.qrn", declined}}},
                     {"any-message.qrn",
                      fields("native-negative", "5.4", "error", "code = \"QRN6002\"\nmessage = \"unrelated\"\n"),
                      {{"any-message.qrn", declined}}},
                     {"blank.qrn", fields("native-negative", "5.4", "error", "code = \"QRN6002 \"\n"),
                      {{"blank.qrn", declined}}},
                     {"no-code.qrn", fields("native-negative", "5.4", "error"), {{"no-code.qrn", declined}}},
                     {"native.qrn", fields("native-negative", "5.4", "error", "code = \"QRN6002\"\n"),
                      {{"native.qrn", native}}},
                     {"typed.qrn", fields("native-negative", "5.4", "error", "code = \"QRN6002\"\n"),
                      {{"typed.qrn", kTypeError}}},
                     {"lost.qrn", fields("native-negative", "5.4", "error", "code = \"QRN6002\"\n"),
                      {{"lost.qrn", "import nowhere\n"}}},
                 });
  EXPECT_EQ(run_gate("v5.4/stdlib/"), 2u);
  // The `ok` row fails on its result alone, though its program would be declined. `typed` and
  // `lost` fail earlier, at the check and at the imports, so an unrelated error cannot pass for a
  // native decline.
  EXPECT_EQ(lines, (Lines{
                       "v5.4/stdlib/ok.qrn: unsupported result `ok` for native-negative",
                       "v5.4/stdlib/blank.qrn: native decline row must pin code QRN6002",
                       "v5.4/stdlib/no-code.qrn: native decline row must pin code QRN6002",
                       "v5.4/stdlib/native.qrn: expected native decline, lowered natively",
                       "v5.4/stdlib/typed.qrn: did not check before native-negative",
                       "v5.4/stdlib/lost.qrn: did not resolve before native-negative",
                   }));
}

// Every area agreeing with its count and every row passing: the sum of the
// counts, and nothing failed.
TEST_F(V54Gate, AGreenCheckoutPassesEveryRow) {
  // Takes the row counts from the gate's own table, so each area has exactly as many rows as the
  // gate expects and no area is missing.
  for (const Area& a : kV54Areas) {
    std::vector<RowCase> rows;
    for (uint64_t i = 0; i < a.fixtures; ++i) {
      std::string name = "r" + std::to_string(i) + ".qrn";
      // Even rows use `check` and odd rows `parse`, so any area with two or more rows goes through
      // both phases.
      rows.push_back({name, fields(i % 2 ? "parse" : "check", "5.4", "ok"), {{name, kClean}}});
    }
    area(a.name, rows);
  }
  // The sum is written out, so changing a count in `kV54Areas` means changing this number too. The
  // empty prefix keeps every failure line.
  EXPECT_EQ(run_gate(""), 57u);
  EXPECT_EQ(lines, Lines{});
  EXPECT_EQ(failures, 0u);
}

}  // namespace
}  // namespace quarn::corpus

namespace quarn::corpus {
namespace {

// Programs a golden row should not hold: a recursion without end, five
// megabytes printed, a construct the emitter cannot take yet. Each is one
// counted row with its lines; the gate goes on to the next row.
TEST_F(V54Gate, ProgramsThatStopDeepPrintMuchOrDoNotEmitAreCountedRows) {
  // The `+ 1` after the call means each level still has work to do when the call returns, so the
  // recursion is not a tail call and keeps growing deeper.
  const std::string recurses = "function f(n: int) -> int {\n    f(n + 1) + 1\n}\nprint(\"start\")\nprint(\"{f(0)}\")\n";
  // Eight doublings make a line of 256 characters. With its newline that is 257 bytes, and 20000
  // of them come to 5,140,000 bytes.
  const std::string floods =
      "let mut line = \"x\"\nfor i in 0..<8 {\n    line = \"{line}{line}\"\n}\nfor i in 0..<20000 {\n    print(line)\n}\n";
  area("exec", {
                   {"deep.qrn", fields("exec", "5.4", "ok"), {{"deep.qrn", recurses}, {"deep.stdout", "start\n"}}},
                   {"flood.qrn", fields("exec", "5.4", "ok"), {{"flood.qrn", floods}, {"flood.stdout", "x\n"}}},
                   {"refused.qrn", fields("exec", "5.7", "ok"), {{"refused.qrn", kNotEmitted}, {"refused.stdout", "Map{a: 2}\n"}}},
                   {"after.qrn", fields("exec", "5.4", "ok"), {{"after.qrn", kClean}, {"after.stdout", "1\n"}}},
               });
  // The one pass is `after.qrn`, the last row, which shows that the three before it did not end
  // the run.
  EXPECT_EQ(run_gate("v5.4/exec/"), 1u);
  ASSERT_EQ(lines.size(), 4u);
  // Only the start of the code is pinned, so the test does not depend on which limit ends the
  // recursion. No transcript line follows, because `start`, printed before the stop, was kept and
  // matches.
  EXPECT_TRUE(lines[0].starts_with("v5.4/exec/deep.qrn: unexpected stop QRN")) << lines[0];
  EXPECT_EQ(lines[1], "v5.4/exec/flood.qrn: transcript mismatch");
  // The program prints `Map{a: 1}` and the sidecar says `a: 2`, so the row is reported for its
  // output and again for the emitter. A wrong transcript does not skip the emit step.
  EXPECT_EQ(lines[2], "v5.4/exec/refused.qrn: transcript mismatch");
  EXPECT_EQ(lines[3], "v5.4/exec/refused.qrn: boxed emit did not lower");
}

}  // namespace
}  // namespace quarn::corpus
