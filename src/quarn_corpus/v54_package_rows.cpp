// The package rows of the v5.4 gate: a package directory next to its
// sidecars, loaded, resolved and checked as the package commands do, then
// emitted, run on the test host or documented. Building with cargo lives in
// v54_build_run.cpp.
#include <memory>
#include <optional>
#include <string>

#include "corpus-extract/io.h"
#include "corpus-extract/text.h"
#include "quarn_driver/check_gate.h"
#include "quarn_corpus/row_inputs.h"
#include "quarn_corpus/v54_package.h"
#include "quarn_corpus/v54_row.h"
#include "quarn_driver/front_end.h"
#include "quarn_driver/package_provider.h"
#include "quarn_driver/run_support.h"
#include "quarn_tools/doc_comments.h"
#include "quarn_tools/docs_markdown.h"
#include "quarn_driver/export_json.h"
#include "quarn_diag/utf8.h"
#include "quarn_interp/interp.h"
#include "quarn_interp/test_host.h"
#include "quarn_resolve/graph.h"
#include "quarn_resolve/resolve.h"
#include "quarn_value/transcript.h"

namespace quarn::corpus {

using namespace driver;

// Every check in this file starts with resolve_checked_package, which loads, resolves and checks
// the package in that order and returns nothing at the first step that refuses it. The emit, run
// and doc checks then work on the unit, the checked exports or the target it hands back. Sidecars
// and goldens are found by putting a suffix on the package's own path, so they sit beside the
// directory and not inside it. A bool false means that the row failed, and row.fail supplies that
// false while it reports why.
std::optional<CheckedPackage> resolve_checked_package(const V54Row& row, std::string_view phase) {
  const quarn::corpus::V52Fixture& f = row.fields;
  if (f.result != "ok") {
    row.fail(std::string(phase) + " rows only support result `ok`");
    return std::nullopt;
  }
  // The loader prints why it refuses a package (a stale lock, a line other
  // than the row's, a non-deterministic build section).
  std::optional<PackageTarget> target =
      load_package_target(diag::to_text_lossy(row.area_dir + "/" + f.dir), row.line, f.status == "locked", false);
  if (!target) return std::nullopt;
  resolve::ResolveOutput unit = resolve_package_unit(*target);
  // Only errors stop the row here, so a unit with nothing worse than resolver warnings goes on to
  // the checker. Returning at this point keeps the checker away from a unit that did not resolve.
  if (diag::has_errors(unit.diagnostics)) {
    print_diagnostics(unit.diagnostics, unit.source_map, false);
    row.fail("package did not resolve");
    return std::nullopt;
  }
  // checked_unit fills this through the pointer, and it is read only for the failure text: 1 gives
  // "1 type diagnostic", 2 gives "2 type diagnostics".
  size_t count = 0;
  std::optional<check::CheckOutput> checked = checked_unit(unit, target->entry, false, target->language, &count);
  if (!checked) {
    row.fail("package produced " + std::to_string(count) + " type diagnostic" + (count == 1 ? "" : "s"));
    return std::nullopt;
  }
  // The three locals are moved into the result, which then owns them. Nothing may read them after
  // this line, so any further use of the target or the unit has to come before it.
  return CheckedPackage{std::move(*target), std::move(unit), std::move(*checked)};
}

// The blank test works on a trimmed view of the text, but the text is returned untrimmed, so the
// later transcript comparison still sees its original white space. A blank sidecar is refused
// because it would match a program that prints nothing.
std::optional<std::string> package_stdout_sidecar(const V54Row& row, std::string_view phase) {
  std::optional<std::string> text = read_if(row.area_dir + "/" + row.fields.dir + ".stdout");
  if (!text) {
    row.fail("missing " + std::string(phase) + " .stdout sidecar");
    return std::nullopt;
  }
  if (quarn::corpus::trim(*text).empty()) {
    row.fail("ok rows must pin meaningful output");
    return std::nullopt;
  }
  return text;
}

// Takes one line off the front per turn. "a\r\n\nb" gives "a", "" and "b", while "a\n" gives only
// "a", because the text is empty after the LF and the loop ends.
std::vector<std::string> argument_lines(std::string_view text) {
  std::vector<std::string> args;
  while (!text.empty()) {
    size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // The CR is dropped only as part of a CR LF pair. A last line without an LF keeps a trailing
    // CR as part of its argument.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    args.emplace_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return args;
}

// A missing .args file and an empty one both give no arguments, and a missing .stdin reads as
// empty input, so neither absence fails the row.
PackageProgramInput package_program_input(const V54Row& row) {
  const std::string stem = row.area_dir + "/" + row.fields.dir;
  std::optional<std::string> args = read_if(stem + ".args");
  return {read_if(stem + ".stdin").value_or(""), args ? argument_lines(*args) : std::vector<std::string>{}};
}

namespace {

// Lowers the unit that was just checked and looks only at whether text came out; the text itself
// is not compared with anything. The checked output is moved into the call, so package->checked
// must not be used after it.
bool package_emits(const V54Row& row, std::string_view phase, bool native) {
  std::optional<CheckedPackage> package = resolve_checked_package(row, phase);
  if (!package) return false;
  FrontEndFlags flags;
  flags.native = native;
  FrontEnd text = lower_checked_unit_with_report(package->unit, row.line, flags, std::move(package->checked), true,
                                                 "build", "native");
  return std::holds_alternative<std::string>(text) || row.fail("package did not emit");
}

// `run` and `test` on the test host: only a run answers extern calls from
// the package's replay store and judges an explicit `main`'s status.
bool package_runs(const V54Row& row, std::string_view phase, bool run) {
  std::optional<CheckedPackage> package = resolve_checked_package(row, phase);
  if (!package) return false;
  // The expected output is read before the program is run, so a row with a missing or blank
  // sidecar fails without running anything.
  std::optional<std::string> expected = package_stdout_sidecar(row, phase);
  if (!expected) return false;
  // The host is shared with the interpreter and also kept here, because the printed lines and the
  // defer errors are read from it after the run has ended.
  auto host = std::make_shared<interp::TestHost>();
  if (run) host->set_extern_replay(package->target.replay_store);
  PackageProgramInput input = package_program_input(row);
  host->set_input(input.stdin_text);
  const bool has_main = resolve::has_explicit_main(package->unit);
  // Without an explicit main the unit is run through a call that takes no arguments, so the
  // sidecar's lines would be dropped silently. The row fails before the run instead.
  if (!has_main && !input.args.empty()) return row.fail(".args sidecar requires an explicit main");
  interp::RunResult result = has_main ? interp::run_unit_with_main(package->unit, host, input.args, input.stdin_text)
                                      : interp::run_unit(package->unit, host);
  // From here failures are collected and do not return early, so one row can report both a stop
  // and a transcript mismatch. The chain below reports at most one outcome of the run: a stop
  // first, then an internal error, then main's status. row.fail returns false, so passed can never
  // turn true again.
  bool passed = true;
  if (result.stop)
    passed = row.fail("unexpected stop " + std::string(result.stop->code.text) + ": " + result.stop->message);
  else if (result.internal_error)
    passed = row.fail("internal error: " + *result.internal_error);
  else if (run && result.value && explicit_main_exit(*result.value, has_main) != 0)
    passed = row.fail("explicit main returned a non-zero exit status");
  if (host->stdout_lines() != value::transcript_lines(*expected)) passed = row.fail("transcript mismatch");
  if (!host->defer_errors().empty()) passed = row.fail("defer-error log was not empty");
  return passed;
}

// A golden compared byte for byte with what `doc` would write.
bool golden_matches(const V54Row& row, const std::string& dir, std::string_view name, std::string_view rendered) {
  const std::string path = dir + "/" + std::string(name);
  auto read = quarn::corpus::read_text(path);
  if (const auto* error = std::get_if<quarn::corpus::IoError>(&read))
    return row.fail("unreadable " + std::string(name) + " golden `" + diag::to_text_lossy(path) +
                    "`: " + error->message);
  return std::get<std::string>(read) == rendered || row.fail(std::string(name) + " golden mismatch");
}

}  // namespace

bool check_v54_package_check_row(const V54Row& row) {
  return resolve_checked_package(row, "package-check").has_value();
}

bool check_v54_package_emit_row(const V54Row& row) { return package_emits(row, "package-emit", false); }

bool check_v54_package_native_emit_row(const V54Row& row) { return package_emits(row, "package-native-emit", true); }

bool check_v54_package_run_row(const V54Row& row) { return package_runs(row, "package-run", true); }

bool check_v54_package_test_row(const V54Row& row) { return package_runs(row, "package-test", false); }

bool check_v54_package_doc_row(const V54Row& row) {
  std::optional<CheckedPackage> package = resolve_checked_package(row, "package-doc");
  if (!package) return false;
  const PackageTarget& target = package->target;
  const tools::DocComments docs = tools::collect_doc_comments(package->unit);
  SurfaceText json = render_export_surface_json(package->checked.exports);
  const package::PackageSection& section = target.project.manifest.package;
  const tools::DocsTitle title{section.name, section.version, target.entry, syntax::as_str(target.language)};
  tools::MarkdownText page = tools::render_docs_markdown(title, package->checked.exports, docs);
  // A surface too large to render has no text to compare.
  if (json.error) return row.fail(*json.error);
  if (page.error) return row.fail(*page.error);
  const std::string goldens = row.area_dir + "/" + row.fields.dir + ".docs";
  // Each result is stored before the two are combined. Joining the calls directly with && would
  // skip index.md whenever exports.json differs, and its mismatch would go unreported.
  const bool exports_ok = golden_matches(row, goldens, "exports.json", json.text);
  const bool index_ok = golden_matches(row, goldens, "index.md", page.text);
  return exports_ok && index_ok;
}

}  // namespace quarn::corpus
