// `run`: the unit of an entry file resolved, checked (unless `--unchecked`)
// and run by the interpreter on the native host. An exported `main` gets
// the arguments after `--` and standard input, read before any module runs;
// its result is the exit status. Printed lines are buffered and written
// before anything the run puts on standard error.
#include <csignal>
#include <memory>
#include <string>

#include "quarn_cli/check_gate.h"
#include "quarn_cli/entry_path.h"
#include "quarn_cli/output.h"
#include "quarn_cli/run_command.h"
#include "quarn_cli/source_files.h"
#include "quarn_diag/source_map.h"
#include "quarn_host_native/native_host.h"
#include "quarn_interp/interp.h"
#include "quarn_parser/parser.h"
#include "quarn_resolve/graph.h"

namespace quarn::cli {

namespace {

// Ends a run on the native host: what the interpreter gave becomes the
// exit status. Standard output that could not be written fails the run,
// also when the program itself never learnt of it.
int finish_native_run(host_native::NativeHost& host, const interp::RunResult& result, const diag::SourceMap& map,
                      bool has_main) {
  host.flush();
  int status = 0;
  if (result.internal_error) {
    report_error("internal error: " + *result.internal_error);
    status = 1;
  } else if (result.stop) {
    print_runtime_stop(*result.stop, map);
    status = 1;
  } else {
    status = explicit_main_exit(*result.value, has_main);
  }
  if (host.output_failed()) {
    report_error("cannot write to standard output");
    output_failure_reported();
    if (status == 0) status = 1;
  }
  return status;
}

// A closed pipe on standard output is a failed write for the host to note,
// not a signal that ends the process halfway through the program.
void keep_running_on_closed_pipes() { std::signal(SIGPIPE, SIG_IGN); }

// The frozen single-file line: no modules, no resolver, no `main`.
int run_single_file(std::string_view entry) {
  const std::string file(entry);
  diag::SourceMap map;
  std::optional<diag::FileId> id = load_source_file(file, map, "cannot read `" + file + "`");
  if (!id) return 1;
  const std::string& src = map.file(*id).src();
  parser::ParseOutput out = parser::parse_with_options(*id, src, syntax::LangVersion::V5_1);
  print_diagnostics(out.diagnostics, map, false);
  if (diag::has_errors(out.diagnostics)) return 1;
  keep_running_on_closed_pipes();
  auto host = std::make_shared<host_native::NativeHost>();
  interp::RunResult result = interp::run_single(out.program, src, host);
  return finish_native_run(*host, result, map, false);
}

}  // namespace

int run_entry(std::string_view entry, const std::optional<std::string>& root, syntax::LangVersion language,
              bool unchecked, const std::vector<std::string>& program_args) {
  if (language == syntax::LangVersion::V5_1) return run_single_file(entry);
  std::optional<resolve::ResolveOutput> unit = resolve_entry(entry, root, language, false);
  if (!unit) return 1;
  // The checked unit lives as long as the run, for the interpreter to read;
  // a run with `--unchecked` has none and needs none.
  std::optional<check::CheckOutput> checked;
  if (!unchecked) {
    checked = checked_unit(*unit, forward_slashes(entry), false, language);
    if (!checked) return 1;
  }

  keep_running_on_closed_pipes();
  auto host = std::make_shared<host_native::NativeHost>();
  std::optional<interp::RunResult> result = run_on_host(*unit, host, program_args);
  if (!result) return 1;
  return finish_native_run(*host, *result, unit->source_map, resolve::has_explicit_main(*unit));
}

}  // namespace quarn::cli
