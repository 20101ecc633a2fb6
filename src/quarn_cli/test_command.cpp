// `test`: the unit of an entry file resolved, always checked, and run on the
// deterministic test host; then its printed lines are shown and the run is
// judged. Deferred-action errors fail the test whatever `main` returned.
#include <cstdio>
#include <memory>
#include <string>

#include "quarn_cli/check_gate.h"
#include "quarn_cli/command_line.h"
#include "quarn_cli/entry_path.h"
#include "quarn_cli/info_commands.h"
#include "quarn_cli/output.h"
#include "quarn_cli/run_command.h"
#include "quarn_interp/interp.h"
#include "quarn_interp/test_host.h"
#include "quarn_resolve/graph.h"

namespace quarn::cli {

int finish_test_run(const std::string& entry, const resolve::ResolveOutput& unit, const interp::TestHost& host,
                    bool has_main, const interp::RunResult& result) {
  std::string printed;
  for (const std::string& line : host.stdout_lines()) {
    printed += line;
    printed += '\n';
  }
  write_out(printed);
  // The printed lines come first wherever the two streams end up together.
  std::fflush(stdout);
  if (!host.defer_errors().empty()) {
    std::string text;
    for (const std::string& e : host.defer_errors()) text += "quarn test defer error: " + e + "\n";
    write_err(text + entry + ": test failed (defer errors)\n");
    return 1;
  }
  if (result.internal_error) {
    report_error("internal error: " + *result.internal_error);
    write_err(entry + ": test failed\n");
    return 1;
  }
  if (result.stop) {
    print_runtime_stop(*result.stop, unit.source_map);
    write_err(entry + ": test failed\n");
    return 1;
  }
  int status = explicit_main_exit(*result.value, has_main);
  if (status != 0) {
    write_err(entry + ": test failed\n");
    return status;
  }
  write_out(entry + ": test-ok\n");
  return 0;
}

int test_selected_entry(std::string_view entry_arg, const std::optional<std::string>& root,
                        syntax::LangVersion language, bool locked, const std::vector<std::string>& program_args) {
  if (root && probe_manifest_file(*root)) {
    report_error("package-mode `test` is not available in this build yet");
    return 1;
  }
  if (locked) {
    write_err("quarn: `--locked` applies only to package-mode test\n\n" + std::string(usage_text()) + "\n");
    return 1;
  }
  if (language == syntax::LangVersion::V5_1) {
    report_error("`test` needs v5.2+ (v5.11 is the default); `--language-version 5.1` has no module system");
    return 1;
  }
  std::optional<resolve::ResolveOutput> unit = resolve_entry(entry_arg, root, language, false);
  if (!unit) return 1;
  const std::string entry = forward_slashes(entry_arg);
  if (!check_resolved_unit(*unit, entry, false, language)) return 1;

  auto host = std::make_shared<interp::TestHost>();
  std::optional<interp::RunResult> result = run_on_host(*unit, host, program_args);
  if (!result) return 1;
  return finish_test_run(entry, *unit, *host, resolve::has_explicit_main(*unit), *result);
}

}  // namespace quarn::cli
