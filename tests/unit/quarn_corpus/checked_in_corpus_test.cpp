// The checked-in v5.2, v5.4 and execution corpus, copied into a scratch
// checkout: the gates are green on it, and flipping one expectation of any
// area (a printed line, a code, a message, a count, a file state, a golden)
// makes the gate report exactly that row or area; putting it back makes it
// green again. The copy runs its packages built by cargo on the test host
// instead, with the same sidecars: the real builds are the corpus CTest's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "checkout.h"
#include "corpus_report.h"
#include "quarn_corpus/gates.h"

namespace quarn::corpus {
namespace {

namespace fs = std::filesystem;
using testing::Collect;
using testing::Lines;

// The totals of a green checkout, compared with what the gates return. Adding or removing a
// passing fixture means changing the matching number here, or run_gates reports its counts as not
// green.
constexpr uint64_t kV52Passing = 160;  // parse rows and runnable module rows
constexpr uint64_t kExecPassing = 51;  // 40 area rows and 11 module rows
constexpr uint64_t kV54Passing = 57;

// One edit of the copied corpus and its whole effect: after the edit the gates must print `line`
// and nothing else. An edit that upsets two rows, or a row and its area's total, does not fit this
// form.
struct Flip {
  const char* file;  // below corpus/
  const char* from;  // first occurrence replaced
  const char* to;
  const char* line;  // the one failure line the gates print
};

// Flips are independent, since each is undone before the next is applied. Most change an
// expectation in a manifest or sidecar; a few change the fixture source instead, such as `n * n`
// to `n * "n"`. The v5.2 modules manifest appears twice because two gates read it: its `order`
// flip is reported as v5.2, its `message` flip as exec/modules.
const Flip kFlips[] = {
    {"v5.2/syntax/MANIFEST.toml", "code = \"QRN2008\"", "code = \"QRN2009\"",
     "v5.2: syntax/use-reserved.qrn did not match its manifest row"},
    {"v5.2/layout/MANIFEST.toml", "recorded = 4", "recorded = 5",
     "v5.2: layout: expected 4 fixtures, manifest records 5 (runnable 4, pending 0)"},
    {"v5.2/compat/same-shape/continuations.qrn", "let small = a <", "let small = a >",
     "v5.2: compat/same-shape/continuations.qrn did not match its manifest row"},
    {"v5.2/compat/non-module-diagnostic/MANIFEST.toml", "code = \"QRN2013\"", "code = \"QRN2001\"",
     "v5.2: compat/non-module-diagnostic/tilde.qrn did not match its manifest row"},
    {"v5.2/compat/module-eligible/MANIFEST.toml", "versions = \"5.1\"", "versions = \"both\"",
     "v5.2: compat/module-eligible/import-namespace.qrn did not match its manifest row"},
    {"v5.2/modules/MANIFEST.toml", "order = \"a,b,main\"", "order = \"b,a,main\"",
     "v5.2: modules/order-by-name did not match its manifest row"},
    {"v5_4/parse/MANIFEST.toml", "code = \"QRN2001\"", "code = \"QRN2002\"",
     "v5.4/parse/missing-initialiser.qrn: expected primary QRN2002, got QRN2001"},
    {"v5_4/check/geometry.qrn", "n * n", "n * \"n\"",
     "v5.4/check/imports-module.qrn: expected ok, got QRN5001: arithmetic needs matching numeric operands, found "
     "`int` and `string`"},
    {"v5_4/exec/closures.stdout", "10 15 20", "10 15 25", "v5.4/exec/closures.qrn: transcript mismatch"},
    {"v5_4/diagnostics/MANIFEST.toml", "message = \"is immutable\"", "message = \"is mutable\"",
     "v5.4/diagnostics/immutable-assign.qrn: expected message containing `is mutable`, got ``x` is immutable; "
     "declare it with `let mut``"},
    {"v5_4/stdlib/split.stdout", "[x, y, , z]", "[x, y, z]", "v5.4/stdlib/split.qrn: transcript mismatch"},
    {"v5_4/native-negative/MANIFEST.toml", "recorded = 0", "recorded = 1",
     "v5.4/native-negative: expected 0 runnable fixtures, manifest disagrees"},
    {"v5_4/performance-smoke/MANIFEST.toml", "versions = \"5.4\"", "versions = \"5.8\"",
     "v5.4/performance-smoke/nested-loops.qrn: unsupported language version `5.8`"},
    {"v5_4/packages/run-defer.stdout", "closed last\nclosed first", "closed first\nclosed last",
     "v5.4/packages/run-defer: transcript mismatch"},
    {"v5_4/packages/doc-types.docs/index.md", "`North`", "`East`", "v5.4/packages/doc-types: index.md golden mismatch"},
    {"v5_4/packages/MANIFEST.toml", "dir = \"test-main-status\"\nphase = \"package-test\"",
     "dir = \"test-main-status\"\nphase = \"package-run\"",
     "v5.4/packages/test-main-status: explicit main returned a non-zero exit status"},
    {"v5_4/extern/replay-run.stdout", "Some(59)", "Some(60)", "v5.4/extern/replay-run: transcript mismatch"},
    {"exec/values/arithmetic.stdout", "3 -3 1 -1", "3 -4 1 -1", "exec/values/arithmetic.qrn: transcript mismatch"},
    {"exec/control/ranges.stdout", "down 0\n", "", "exec/control/ranges.qrn: transcript mismatch"},
    {"exec/functions-closures/counters.stdout", "1 2 1 3", "1 2 3 4",
     "exec/functions-closures/counters.qrn: transcript mismatch"},
    {"exec/collections/map-order.stdout", "Map{zeta: 3, alpha: 2}", "Map{alpha: 2, zeta: 3}",
     "exec/collections/map-order.qrn: transcript mismatch"},
    {"exec/strings/scalars.stdout", "5 6", "6 6", "exec/strings/scalars.qrn: transcript mismatch"},
    {"exec/records/update.stdout", "{ age: 37, name: Ada }", "{ name: Ada, age: 37 }",
     "exec/records/update.qrn: transcript mismatch"},
    {"exec/faults/MANIFEST.toml", "code = \"QRN4004\"", "code = \"QRN4002\"",
     "exec/faults/add-overflow.qrn: wrong stop QRN4004: integer addition overflows"},
    {"exec/guards/MANIFEST.toml", "message = \"`break` outside a loop\"", "message = \"`continue` outside a loop\"",
     "exec/guards/break-outside-loop.qrn: wrong stop QRN5001: `break` outside a loop"},
    {"exec/defer/escaped-errors.defer", "QRN4002: integer division by zero\nflush failed",
     "flush failed\nQRN4002: integer division by zero", "exec/defer/escaped-errors.qrn: deferred-error log mismatch"},
    {"exec/concurrent/record-of-arms.stdout", "{ alpha: 2, zeta: 30 }", "{ zeta: 30, alpha: 2 }",
     "exec/concurrent/record-of-arms.qrn: transcript mismatch"},
    {"exec/files/append.files", "log.txt = first;second;", "log.txt = first;",
     "exec/files/append.qrn: virtual-file state mismatch"},
    {"exec/templates/tagged-template.stdout", "sql|3", "sql|2", "exec/templates/tagged-template.qrn: transcript mismatch"},
    {"exec/examples/MANIFEST.toml", "recorded = 8", "recorded = 7",
     "exec/examples: expected 8 runnable fixtures, manifest disagrees"},
    {"v5.2/modules/MANIFEST.toml", "message = \"integer division by zero\"", "message = \"integer remainder by zero\"",
     "exec/modules/exec-init-division: wrong stop QRN4002: integer division by zero (during initialization of "
     "module `m`; import chain: main -> m)"},
    {"v5.2/modules/exec-init-order/main.qrn", "base.note(\"main\") == 3", "base.note(\"main\") == 4",
     "exec/modules/exec-init-order: outcome class mismatch"},
};

// Reads bytes unchanged, so that writing the text back restores the file exactly. A file that
// cannot be opened gives an empty string, which the flip test then catches because its search text
// is not found.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets its own fixture object and makes its own copy in SetUp, so the edits are made to
// the copy and not to the source tree.
class CheckedInCorpus : public quarn::corpus::testing::Checkout {
 protected:
  void SetUp() override {
    Checkout::SetUp();
    // The recursive copy creates each target directory but not its parents, so root_/corpus has to
    // exist by now; that is why the base SetUp runs first. A tree missing from the source
    // directory makes the copy throw, which fails the test before a gate runs.
    const fs::path source = fs::path(QUARN_SOURCE_DIR) / "corpus";
    for (const char* tree : {"v5.2", "exec", "v5_4"})
      fs::copy(source / tree, root_ / "corpus" / tree, fs::copy_options::recursive);
    const fs::path packages = root_ / "corpus" / "v5_4" / "packages" / "MANIFEST.toml";
    std::string manifest = read_file(packages);
    // The quotes belong to the search text, so only a complete TOML value matches. Searching from
    // the start each time still ends, because the replacement does not contain the text searched
    // for.
    for (size_t at; (at = manifest.find("\"package-build-run\"")) != std::string::npos;)
      manifest.replace(at, std::string_view("\"package-build-run\"").size(), "\"package-run\"");
    // The temporary stream is closed at the end of this statement, so the gates later read a
    // complete manifest. Opening it truncates the file, which is harmless only because the old
    // text is already in memory.
    std::ofstream(packages, std::ios::binary) << manifest;
  }

  // Runs both gates; their failure lines, and whether the counts are the
  // checked-in ones.
  Lines run_gates(bool& counts_green) {
    // A new report and a new run for every call keep the lines and failures of one flip out of the
    // next comparison. The three checks share them, so run.failures is the sum over all three.
    Collect report;
    CorpusRun run{report};
    uint64_t v52 = check_v52_corpus(root(), run);
    uint64_t v54 = check_v54_corpus(root(), run);
    GateResult<uint64_t> exec = check_exec_corpus(root(), run);
    // The variant is tested before its value is taken, so a gate stopped by a broken checkout
    // gives false here instead of throwing. The last condition ties the failure count to the
    // printed lines: a line printed without being counted, or counted without being printed, also
    // gives false.
    counts_green = v52 == kV52Passing && v54 == kV54Passing && std::holds_alternative<uint64_t>(exec) &&
                   std::get<uint64_t>(exec) == kExecPassing && run.failures == report.err.size();
    return report.err;
  }
};

TEST_F(CheckedInCorpus, GatesAreGreen) {
  bool counts = false;
  EXPECT_EQ(run_gates(counts), Lines{});
  EXPECT_TRUE(counts);
}

TEST_F(CheckedInCorpus, OneFlippedExpectationPerAreaIsReportedAndRestored) {
  // Every entry costs two complete runs of the gates, one with the flip and one after putting the
  // file back.
  for (const Flip& flip : kFlips) {
    SCOPED_TRACE(flip.file);
    const fs::path path = root_ / "corpus" / flip.file;
    const std::string original = read_file(path);
    const size_t at = original.find(flip.from);
    // Stops the test before anything is written if the fixture no longer contains the text;
    // replacing at npos would throw. The remaining flips are then not tried, so a changed fixture
    // needs its entry in kFlips updated too.
    ASSERT_NE(at, std::string::npos) << flip.from;
    std::string flipped = original;
    flipped.replace(at, std::string_view(flip.from).size(), flip.to);
    write("corpus/" + std::string(flip.file), flipped);

    // Overwritten by both runs and checked only after the second, since a flipped row can also
    // lower a passing count.
    bool counts = true;
    // A non-fatal expectation, so that the original is written back even when this one fails and
    // the next flip starts from an intact corpus.
    EXPECT_EQ(run_gates(counts), Lines{flip.line});
    write("corpus/" + std::string(flip.file), original);
    EXPECT_EQ(run_gates(counts), Lines{});
    EXPECT_TRUE(counts);
  }
}

}  // namespace
}  // namespace quarn::corpus
