// `test`: the unit of an entry file resolved, always checked, and run on the
// deterministic test host; then its printed lines are shown and the run is
// judged. Deferred-action errors fail the test whatever `main` returned.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "quarn_driver/check_gate.h"
#include "quarn_cli/command_line.h"
#include "quarn_driver/entry_path.h"
#include "quarn_cli/info_commands.h"
#include "quarn_driver/output.h"
#include "quarn_driver/package_target.h"
#include "quarn_cli/run_command.h"
#include "quarn_interp/interp.h"
#include "quarn_interp/test_host.h"
#include "quarn_resolve/graph.h"

namespace quarn::cli {

using namespace driver;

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
  if (host.output_cut()) {
    report_error("the program printed more than " + std::to_string(interp::MAX_TEST_OUTPUT_BYTES >> 20) +
                 " MiB, all a test keeps; it was stopped there");
    write_err(entry + ": test failed\n");
    return 1;
  }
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
    // A status `main` chose says nothing else: the line says where it came from.
    const bool chosen = result.value->is(value::ValueTag::Ok) && result.value->inner().is(value::ValueTag::Int) &&
                        result.value->inner().as_int() == status;
    write_err(entry + ": test failed" +
              (chosen ? " (main returned exit status " + std::to_string(status) + ")" : std::string()) + "\n");
    return status;
  }
  write_out(entry + ": test-ok\n");
  return 0;
}

namespace {

// The checking gate, then the run on the test host, judged.
int test_resolved_unit(const resolve::ResolveOutput& unit, const std::string& entry, syntax::LangVersion language,
                       const std::shared_ptr<interp::TestHost>& host, const std::vector<std::string>& program_args) {
  if (!check_resolved_unit(unit, entry, false, language)) return 1;
  std::optional<interp::RunResult> result = run_on_host(unit, host, program_args);
  if (!result) return 1;
  return finish_test_run(entry, unit, *host, resolve::has_explicit_main(unit), *result);
}

}  // namespace

int test_package_target(const PackageTarget& target, const std::vector<std::string>& program_args) {
  // The package's file capabilities are not the test host's.
  auto host = std::make_shared<interp::TestHost>();
  host->set_extern_replay(target.replay_store);
  std::optional<resolve::ResolveOutput> unit = resolve_package(target, false);
  if (!unit) return 1;
  return test_resolved_unit(*unit, target.entry, target.language, host, program_args);
}

int test_selected_entry(std::string_view entry_arg, const std::optional<std::string>& root,
                        std::optional<syntax::LangVersion> language_given, syntax::LangVersion language, bool locked,
                        const std::vector<std::string>& program_args) {
  if (root && probe_manifest_file(*root)) {
    std::optional<PackageTarget> target =
        load_package_entry_target(entry_arg, *root, language_given, locked, "package test entry", "test");
    return target ? test_package_target(*target, program_args) : 1;
  }
  if (locked) {
    report_usage_error("`--locked` applies only to package-mode test");
    return 1;
  }
  if (language == syntax::LangVersion::V5_1) {
    report_error("`test` needs v5.2+ (v5.11 is the default); `--language-version 5.1` has no module system");
    return 1;
  }
  std::optional<resolve::ResolveOutput> unit = resolve_entry(entry_arg, root, language, false, "test");
  if (!unit) return 1;
  return test_resolved_unit(*unit, forward_slashes(entry_arg), language, std::make_shared<interp::TestHost>(),
                            program_args);
}

}  // namespace quarn::cli
