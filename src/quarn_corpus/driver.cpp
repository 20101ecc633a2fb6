// `check-corpus`: the corpus gates in their fixed order, the failure count,
// and the stop for a checkout that lacks what a gate needs.
#include <string>

#include "corpus-extract/extract.h"
#include "quarn_corpus/check_corpus.h"
#include "quarn_corpus/counts.h"
#include "quarn_corpus/gates.h"
#include "quarn_driver/output.h"

namespace quarn::corpus {

using namespace driver;

void StdReport::progress(std::string_view line) {
  write_out(line);
  write_out("\n");
}

void StdReport::failure(std::string_view line) {
  write_err(line);
  write_err("\n");
}

namespace {

// The line goes straight to the report, not through `CorpusRun::fail`, so a stop is not counted
// and no failure summary follows it. With an error present the text reads "...checkout: workspace
// root exists: <message>"; without one it ends at the expectation.
int broken_checkout(Report& report, const Broken& broken) {
  std::string line = "quarn: internal error: broken corpus checkout: " + broken.expectation;
  if (broken.error) line += ": " + *broken.error;
  report.failure(line);
  return 2;
}

}  // namespace

// Gate failures gather in `run.failures` and let later gates go on, so one run can show them all.
// An `IoError` or a `Broken` returns at once, leaving the remaining gates unrun.
int check_corpus_at(const std::string& root, Report& report) {
  CorpusRun run{report};
  auto drifted = quarn::corpus::drift(root);
  if (auto* err = std::get_if<quarn::corpus::IoError>(&drifted)) {
    report.failure("quarn: corpus generation failed: " + err->message);
    return 1;
  }
  const auto& lines = std::get<std::vector<std::string>>(drifted);
  if (lines.empty()) report.progress("drift:    clean");
  // Drift is counted but does not stop the run: two drifted lines and no other failure still run
  // every gate, then end in "2 failure(s)" and status 1.
  for (const std::string& line : lines) run.fail("drift: " + line);

  auto generated = quarn::corpus::generate(root);
  if (auto* err = std::get_if<quarn::corpus::IoError>(&generated)) {
    report.failure("quarn: corpus generation failed: " + err->message);
    return 1;
  }
  // A reference into `generated`, which must therefore outlive the parse gate's use of the rows.
  const std::vector<quarn::corpus::Row>& rows = std::get<quarn::corpus::Generated>(generated).rows;
  // One after the other: a broken checkout stops the run before the next.
  GateResult<uint64_t> parse_ok = parse_ok_gate(root, rows, run);
  // Only the `Broken` case matters here; failures the gate counted are already in `run`.
  if (auto* broken = std::get_if<Broken>(&parse_ok)) return broken_checkout(report, *broken);
  GateResult<uint64_t> layout = layout_gate(root, run);
  if (auto* broken = std::get_if<Broken>(&layout)) return broken_checkout(report, *broken);
  GateResult<uint64_t> invalid = invalid_gate(root, run);
  if (auto* broken = std::get_if<Broken>(&invalid)) return broken_checkout(report, *broken);

  // This gate and the v5.4 one return a plain count, so neither can stop the run.
  uint64_t v52 = check_v52_corpus(root, run);
  report.progress("v5.2:     " + std::to_string(v52) + " fixtures ok (" + std::to_string(std::size(kV52Areas)) +
                  " areas)");
  uint64_t v54 = check_v54_corpus(root, run);
  report.progress("v5.4:     " + std::to_string(v54) + " fixtures ok (" + std::to_string(std::size(kV54Areas)) +
                  " areas)");
  GateResult<uint64_t> exec = check_exec_corpus(root, run);
  if (auto* broken = std::get_if<Broken>(&exec)) return broken_checkout(report, *broken);
  // The 14 is written by hand: the 13 entries of `kExecAreas` plus the module rows. Unlike the two
  // lines above, it does not follow its table when an area is added.
  report.progress("exec:     " + std::to_string(std::get<uint64_t>(exec)) + " fixtures ok (14 areas incl. modules)");
  // The "fixtures ok" lines print even when rows failed, so this count alone decides between 0 and
  // 1.
  if (run.failures > 0) {
    report.failure("check-corpus: " + std::to_string(run.failures) + " failure(s)");
    return 1;
  }
  report.progress("check-corpus: all gates green");
  return 0;
}

int check_corpus() {
  StdReport report;
  auto root = quarn::corpus::repo_root();
  if (auto* err = std::get_if<quarn::corpus::IoError>(&root))
    return broken_checkout(report, Broken{"workspace root exists", err->message});
  return check_corpus_at(std::get<std::string>(root), report);
}

}  // namespace quarn::corpus
