// The v5.4 gate: every row of the v5.4 areas checked with the phase it
// names, at its own language line. The file rows parse, check, run and emit
// one source file through what `check`, `run` and `emit` call; the package
// rows take a whole package directory (v54_package_rows.cpp).
#include <memory>
#include <string>

#include "corpus-extract/manifests.h"
#include "corpus-extract/text.h"
#include "quarn_check/resolved_input.h"
#include "quarn_corpus/counts.h"
#include "quarn_corpus/gates.h"
#include "quarn_corpus/row_inputs.h"
#include "quarn_corpus/v54_row.h"
#include "quarn_driver/front_end.h"
#include "quarn_emit/native/native.h"
#include "quarn_interp/interp.h"
#include "quarn_interp/test_host.h"
#include "quarn_lower/lower.h"
#include "quarn_parser/parser.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"
#include "quarn_value/transcript.h"

namespace quarn::corpus {

using namespace driver;

namespace {

using quarn::corpus::IoError;
using quarn::corpus::V52Fixture;
using syntax::LangVersion;

using Row = V54Row;

// The row's file resolved below its area directory, no module root; any
// diagnostic, of either severity, refuses the row before `stage`.
std::optional<resolve::ResolveOutput> resolve_row(const Row& row, std::string_view stage) {
  resolve::PhysicalProvider provider(row.area_dir);
  resolve::ResolveOutput unit = resolve::resolve_with_version(provider, row.fields.file, std::nullopt, row.line);
  if (unit.diagnostics.empty()) return unit;
  row.fail("did not resolve before " + std::string(stage));
  return std::nullopt;
}

check::CheckOutput check_row(const resolve::ResolveOutput& unit, const Row& row) {
  return check::check_unit(unit, row.line, true);
}

// The first diagnostic against the row: only its code (exactly) and, when
// the row pins one, a part of its message.
bool diagnostics_match(const Row& row, const diag::Diagnostics& diagnostics) {
  const V52Fixture& f = row.fields;
  const std::string expected = f.code.value_or("");
  if (f.result == "error") {
    if (diagnostics.empty()) return row.fail("expected an error, got ok");
    const diag::Diagnostic& first = diagnostics.front();
    if (first.code.text != expected)
      return row.fail("expected primary " + expected + ", got " + std::string(first.code.text));
    if (first.message.find(f.message) == std::string::npos)
      return row.fail("expected message containing `" + f.message + "`, got `" + first.message + "`");
    return true;
  }
  if (f.result == "ok") {
    if (diagnostics.empty()) return true;
    const diag::Diagnostic& first = diagnostics.front();
    return row.fail("expected ok, got " + std::string(first.code.text) + ": " + first.message);
  }
  return row.fail("unsupported result `" + f.result + "`");
}

// A clean unit emitted boxed, then asking for the native backend (which
// falls back to the boxed emitter on what it declines); the texts are
// dropped. Each emitter reports its own failure as `emit` does.
bool emits_both_ways(const resolve::ResolveOutput& unit, const check::CheckOutput& checked, const Row& row) {
  auto emit = [&](bool native) {
    FrontEndFlags flags;
    flags.native = native;
    FrontEnd text = lower_checked_unit_with_report(unit, row.line, flags, std::optional<check::CheckOutput>(checked),
                                                   true, "build", "native");
    return std::holds_alternative<std::string>(text);
  };
  if (!emit(false)) return row.fail("boxed emit did not lower");
  if (!emit(true)) return row.fail("native emit did not lower or fall back");
  return true;
}

bool parse_row(const Row& row) {
  std::optional<std::string> text = read_if(row.area_dir + "/" + row.fields.file);
  if (!text) return row.fail("unreadable");
  parser::ParseOutput parsed = parser::parse_with_options(diag::FileId{0}, *text, row.line);
  return diagnostics_match(row, parsed.diagnostics);
}

// `check`, `diagnostics` and `performance-smoke` rows: every diagnostic of
// the checker counts, warnings included; a clean unit of the first and last
// kinds must also emit.
bool source_row(const Row& row) {
  std::optional<resolve::ResolveOutput> unit = resolve_row(row, "check");
  if (!unit) return false;
  check::CheckOutput checked = check_row(*unit, row);
  if (!diagnostics_match(row, checked.diagnostics)) return false;
  if (row.fields.result == "ok" && (row.fields.phase == "check" || row.fields.phase == "performance-smoke"))
    return emits_both_ways(*unit, checked, row);
  return true;
}

// Every judgement after the run is made, so that one row can print several
// lines; the row passes only when none failed.
bool exec_row(const Row& row) {
  const V52Fixture& f = row.fields;
  auto sidecar = [&](std::string_view suffix) { return read_if(row.area_dir + "/" + sidecar_name(f.file, suffix)); };
  std::optional<std::string> golden = sidecar(".stdout");
  if (!golden) return row.fail("missing .stdout sidecar");
  if (f.result == "ok" && quarn::corpus::trim(*golden).empty()) return row.fail("ok rows must pin meaningful output");
  std::optional<resolve::ResolveOutput> unit = resolve_row(row, "exec");
  if (!unit) return false;
  check::CheckOutput checked = check_row(*unit, row);
  if (diag::has_errors(checked.diagnostics)) return row.fail("did not check before exec");

  auto host = std::make_shared<interp::TestHost>();
  if (std::optional<uint64_t> tick = clock_tick(f.clock_tick)) host->set_tick_per_poll(*tick);
  if (std::optional<std::string> input = sidecar(".stdin")) host->set_input(std::move(*input));
  if (std::optional<std::string> files_in = sidecar(".files-in")) place_input_files(*host, *files_in);
  interp::RunResult result = interp::run_unit(*unit, host);

  bool passed = true;
  auto judge = [&](bool ok, const std::string& why) {
    if (!ok && !why.empty()) row.fail(why);
    passed = passed && ok;
  };
  if (f.result == "ok") {
    if (result.stop)
      judge(false, "unexpected stop " + std::string(result.stop->code.text) + ": " + result.stop->message);
  } else if (f.result == "error") {
    if (!result.stop)
      judge(false, "expected a stop, ran clean");
    else
      judge(result.stop->code.text == f.code.value_or("") && value::message_matches(f.message, result.stop->message),
            "");
  } else {
    judge(false, "unsupported result `" + f.result + "`");
  }
  judge(host->stdout_lines() == value::transcript_lines(*golden), "transcript mismatch");
  if (std::optional<std::string> files = sidecar(".files"))
    judge(sidecar_lines(*files) == file_state_lines(host->files()), "virtual-file state mismatch");
  if (std::optional<std::string> defer = sidecar(".defer"))
    judge(sidecar_lines(*defer) == host->defer_errors(), "deferred-error log mismatch");
  judge(emits_both_ways(*unit, checked, row), "");
  return passed;
}

// The native backend's whole-unit attempt on a lowered unit, without the
// hybrid and boxed fallbacks `emit` would take: a decline, the native text,
// or another failure of the emitter.
struct NativeVerdict {
  bool declined = false;
  std::optional<std::string> error;
};
NativeVerdict native_verdict(const hir::LoweredUnit& unit) {
  emit::Emitted emitted = emit::emit_native_checked(unit);
  const auto* failure = std::get_if<emit::Failure>(&emitted);
  if (!failure) return {};
  if (const auto* error = std::get_if<emit::EmitError>(failure)) {
    if (error->kind == emit::EmitError::Kind::NativeDeclined) return {true, std::nullopt};
    return {false, emit::display(*error)};
  }
  if (const auto* missing = std::get_if<emit::NotBuilt>(failure)) return {false, emit::display(*missing)};
  return {false, std::get<emit::InternalError>(*failure).message};
}

bool native_negative_row(const Row& row) {
  std::optional<resolve::ResolveOutput> unit = resolve_row(row, "native-negative");
  if (!unit) return false;
  check::CheckOutput checked = check_row(*unit, row);
  if (diag::has_errors(checked.diagnostics)) return row.fail("did not check before native-negative");
  lower::Lowered lowered = lower::lower_checked(*unit, std::move(checked));
  if (const auto* error = std::get_if<lower::LowerError>(&lowered))
    return row.fail("could not lower native-negative input — " + lower::display(*error));
  NativeVerdict verdict = native_verdict(std::get<hir::LoweredUnit>(lowered));
  if (row.fields.result != "error") return row.fail("unsupported result `" + row.fields.result + "` for native-negative");
  if (verdict.declined)
    return row.fields.code == "QRN6002" || row.fail("native decline row must pin code QRN6002");
  if (verdict.error) return row.fail("expected native decline, got " + *verdict.error);
  return row.fail("expected native decline, lowered natively");
}

struct Phase {
  std::string_view name;
  bool (*check)(const Row&);
};

constexpr Phase kPhases[] = {
    {"parse", parse_row},
    {"check", source_row},
    {"diagnostics", source_row},
    {"performance-smoke", source_row},
    {"exec", exec_row},
    {"native-negative", native_negative_row},
    {"package-check", check_v54_package_check_row},
    {"package-emit", check_v54_package_emit_row},
    {"package-native-emit", check_v54_package_native_emit_row},
    {"package-run", check_v54_package_run_row},
    {"package-test", check_v54_package_test_row},
    {"package-doc", check_v54_package_doc_row},
    {"package-build-run", check_v54_package_build_run_row},
};

bool check_row_of_area(const std::string& area_dir, const std::string& area, const V52Fixture& fields,
                       Report& report) {
  const std::string label = "v5.4/" + area + "/" + (fields.file.empty() ? fields.dir : fields.file);
  std::optional<LangVersion> line = row_line(fields.versions);
  if (!line) {
    report.failure(label + ": unsupported language version `" + fields.versions + "`");
    return false;
  }
  const Row row{area_dir, label, *line, fields, report};
  for (const Phase& phase : kPhases)
    if (phase.name == fields.phase) return phase.check(row);
  return row.fail("unsupported v5.4 corpus phase `" + fields.phase + "`");
}

}  // namespace

uint64_t check_v54_corpus(const std::string& root, CorpusRun& run) {
  uint64_t passed = 0;
  for (const Area& area : kV54Areas) {
    const std::string name(area.name);
    const std::string area_dir = root + "/corpus/v5_4/" + name;
    auto read = quarn::corpus::read_v52_manifest(area_dir + "/MANIFEST.toml");
    if (auto* err = std::get_if<IoError>(&read)) {
      run.fail("v5.4/" + name + ": manifest unreadable: " + err->message);
      continue;
    }
    const quarn::corpus::V52Manifest& m = std::get<quarn::corpus::V52Manifest>(read);
    if (m.fixtures.size() != m.recorded || m.runnable != m.recorded || m.pending != 0 || m.recorded != area.fixtures)
      run.fail("v5.4/" + name + ": expected " + std::to_string(area.fixtures) +
               " runnable fixtures, manifest disagrees");
    for (const V52Fixture& row : m.fixtures) {
      if (check_row_of_area(area_dir, name, row, run.report))
        ++passed;
      else
        ++run.failures;
    }
  }
  return passed;
}

}  // namespace quarn::corpus
