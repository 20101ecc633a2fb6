// The execution gate: every golden program of the execution areas run on
// the test host and judged against its manifest row and sidecars, then the
// v5.2 module rows of phase "exec" run as whole units. The programs run
// through the interpreter entry points `run` and `test` use.
#include <algorithm>
#include <memory>
#include <string>

#include "corpus-extract/io.h"
#include "corpus-extract/manifests.h"
#include "corpus-extract/text.h"
#include "quarn_corpus/counts.h"
#include "quarn_corpus/gates.h"
#include "quarn_corpus/row_inputs.h"
#include "quarn_diag/utf8.h"
#include "quarn_interp/interp.h"
#include "quarn_interp/test_host.h"
#include "quarn_parser/parser.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"
#include "quarn_value/transcript.h"

namespace quarn::corpus {

namespace {

using quarn::corpus::IoError;
using quarn::corpus::V52Fixture;
using syntax::LangVersion;

bool judge_stop(const V52Fixture& row, const value::RtError& stop) {
  return stop.code.text == row.code.value_or("") && value::message_matches(row.message, stop.message);
}

std::string wrong_stop(const std::string& label, const value::RtError& stop) {
  return label + ": wrong stop " + std::string(stop.code.text) + ": " + stop.message;
}

// Runs one area row; true when it passed. Each mismatch prints its line,
// and the row counts once however many it printed.
bool run_area_row(const std::string& area_dir, const std::string& label, const V52Fixture& row, Report& report) {
  // A row refused before its run prints one line.
  auto refuse = [&](const std::string& why) {
    report.failure(label + ": " + why);
    return false;
  };
  std::optional<std::string> source = read_if(area_dir + "/" + row.file);
  if (!source) return refuse("unreadable");
  std::optional<std::string> golden = read_if(area_dir + "/" + sidecar_name(row.file, ".stdout"));
  if (!golden) return refuse("missing .stdout sidecar");
  if (row.result == "ok" && quarn::corpus::trim(*golden).empty()) return refuse("ok rows must pin meaningful output");
  std::optional<LangVersion> line = row_line(row.versions);
  if (!line) return refuse("unsupported language version `" + row.versions + "`");
  std::vector<std::string> expected = value::transcript_lines(*golden);

  parser::ParseOutput parsed = parser::parse_with_options(diag::FileId{0}, *source, *line);
  if (!parsed.diagnostics.empty()) return refuse("does not parse");

  auto host = std::make_shared<interp::TestHost>();
  if (std::optional<uint64_t> tick = clock_tick(row.clock_tick)) host->set_tick_per_poll(*tick);
  if (std::optional<std::string> files_in = read_if(area_dir + "/" + sidecar_name(row.file, ".files-in")))
    place_input_files(*host, *files_in);
  interp::RunResult result = interp::run_single(parsed.program, *source, host);

  bool clean = true;
  auto mismatch = [&](const std::string& message) {
    report.failure(message);
    clean = false;
  };
  if (row.result == "ok" && result.value) {
  } else if (row.result == "error" && result.stop) {
    if (!judge_stop(row, *result.stop)) mismatch(wrong_stop(label, *result.stop));
  } else {
    mismatch(label + ": outcome class mismatch");
  }
  if (host->stdout_lines() != expected) mismatch(label + ": transcript mismatch");
  if (std::optional<std::string> files = read_if(area_dir + "/" + sidecar_name(row.file, ".files")))
    if (file_state_lines(host->files()) != sidecar_lines(*files)) mismatch(label + ": virtual-file state mismatch");
  if (std::optional<std::string> defer = read_if(area_dir + "/" + sidecar_name(row.file, ".defer")))
    if (host->defer_errors() != sidecar_lines(*defer)) mismatch(label + ": deferred-error log mismatch");
  return clean;
}

uint64_t run_area(const std::string& root, const Area& area, CorpusRun& run) {
  std::string name(area.name);
  std::string area_dir = root + "/corpus/exec/" + name;
  auto read = quarn::corpus::read_v52_manifest(area_dir + "/MANIFEST.toml");
  if (auto* err = std::get_if<IoError>(&read)) {
    run.fail("exec/" + name + ": manifest unreadable: " + err->message);
    return 0;
  }
  const quarn::corpus::V52Manifest& m = std::get<quarn::corpus::V52Manifest>(read);
  if (m.recorded != m.fixtures.size() || m.runnable != m.recorded || m.pending != 0 || m.recorded != area.fixtures)
    run.fail("exec/" + name + ": expected " + std::to_string(area.fixtures) +
             " runnable fixtures, manifest disagrees");
  uint64_t ok = 0;
  for (const V52Fixture& row : m.fixtures) {
    if (run_area_row(area_dir, "exec/" + name + "/" + row.file, row, run.report))
      ++ok;
    else
      ++run.failures;
  }
  return ok;
}

// A module fixture as the execution rows load it: every file below the
// fixture directory a plain file of the provider, walked in sorted order,
// but for the entry path that `ENTRY` at its top names. Unlike the v5.2
// rows, no link, virtual module or module root is set up.
struct ExecFixture {
  resolve::InMemoryProvider provider;
  std::optional<std::string> entry;
};

GateResult<ExecFixture> load_exec_fixture(const std::string& fixture_dir) {
  ExecFixture fixture;
  auto walked = quarn::corpus::walk_files(fixture_dir, "", quarn::corpus::Walk::Lenient);
  for (const std::string& rel : std::get<std::vector<std::string>>(walked)) {
    auto read = quarn::corpus::read_text(fixture_dir + "/" + rel);
    if (auto* err = std::get_if<IoError>(&read))
      return Broken{"fixture readable", diag::to_text_lossy(fixture_dir + "/" + rel) + ": " + err->message};
    std::string name = diag::to_text_lossy(rel);
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name == "ENTRY")
      fixture.entry = std::string(quarn::corpus::trim(std::get<std::string>(read)));
    else
      fixture.provider.add_file(std::move(name), std::move(std::get<std::string>(read)));
  }
  return fixture;
}

GateResult<uint64_t> run_module_rows(const std::string& root, CorpusRun& run) {
  std::string modules_dir = root + "/corpus/v5.2/modules";
  auto read = quarn::corpus::read_v52_manifest(modules_dir + "/MANIFEST.toml");
  if (auto* err = std::get_if<IoError>(&read)) return Broken{"modules manifest readable", err->message};
  std::vector<const V52Fixture*> rows;
  for (const V52Fixture& row : std::get<quarn::corpus::V52Manifest>(read).fixtures)
    if (row.phase == "exec") rows.push_back(&row);
  if (rows.size() != kExecModuleRows)
    run.fail("exec/modules: expected " + std::to_string(kExecModuleRows) + " exec rows, found " +
             std::to_string(rows.size()));

  uint64_t ok = 0;
  for (const V52Fixture* row : rows) {
    std::string label = "exec/modules/" + row->dir;
    GateResult<ExecFixture> loaded = load_exec_fixture(modules_dir + "/" + row->dir);
    if (auto* broken = std::get_if<Broken>(&loaded)) return std::move(*broken);
    ExecFixture& fixture = std::get<ExecFixture>(loaded);
    if (!fixture.entry) return Broken{"ENTRY", diag::to_text_lossy(modules_dir + "/" + row->dir)};
    resolve::ResolveOutput unit =
        resolve::resolve_with_version(fixture.provider, *fixture.entry, std::nullopt, LangVersion::V5_2);
    if (!unit.diagnostics.empty()) {
      run.fail(label + ": did not resolve");
      continue;
    }
    interp::RunResult result = interp::run_unit(unit, std::make_shared<interp::TestHost>());
    if (row->result == "ok" && result.value) {
      ++ok;
    } else if (row->result == "error" && result.stop) {
      // A stop while an imported module initialises carries its import
      // chain; a row expecting an error pins exactly that.
      const value::RtError& stop = *result.stop;
      if (stop.code.text == row->code.value_or("") && stop.message.find(row->message) != std::string::npos &&
          stop.message.find("import chain:") != std::string::npos)
        ++ok;
      else
        run.fail(wrong_stop(label, stop));
    } else {
      run.fail(label + ": outcome class mismatch");
    }
  }
  return ok;
}

}  // namespace

GateResult<uint64_t> check_exec_corpus(const std::string& root, CorpusRun& run) {
  uint64_t ok = 0;
  for (const Area& area : kExecAreas) ok += run_area(root, area, run);
  GateResult<uint64_t> modules = run_module_rows(root, run);
  if (std::holds_alternative<Broken>(modules)) return modules;
  return ok + std::get<uint64_t>(modules);
}

}  // namespace quarn::corpus
