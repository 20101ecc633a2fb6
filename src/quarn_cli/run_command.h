// The commands that take a program from one entry file: `run` executes it on
// the native host, `test` on the deterministic test host and judges the
// outcome, `bench` times resolution and checking without running anything.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_driver/run_support.h"
#include "quarn_interp/interp.h"
#include "quarn_interp/test_host.h"
#include "quarn_resolve/output.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::cli {

// Each returns the exit status.
int run_entry(std::string_view entry, const std::optional<std::string>& root, syntax::LangVersion language,
              bool unchecked, const std::vector<std::string>& program_args);
// With `--root` naming a package (a regular file quarn.toml), the entry is
// a module of that package and the test runs in package mode.
int test_selected_entry(std::string_view entry, const std::optional<std::string>& root,
                        std::optional<syntax::LangVersion> language_given, syntax::LangVersion language, bool locked,
                        const std::vector<std::string>& program_args);
int bench_entry(std::string_view entry, const std::optional<std::string>& root, syntax::LangVersion language,
                bool json);

// The package forms: the manifest's entry (or the selected one) resolved
// through the package's provider. `run` is confined to the package's file
// capabilities (unless `confined` is off: an entry named on the command
// line runs as an entry file of its own does); `run` and `test` answer
// extern calls from the package's replay store.
int run_package_target(const driver::PackageTarget& target, bool unchecked,
                       const std::vector<std::string>& program_args, bool confined = true);
int test_package_target(const driver::PackageTarget& target, const std::vector<std::string>& program_args);
int bench_package_target(const driver::PackageTarget& target, bool json);

// Shows what a run on the test host printed and judges it: deferred-action
// errors fail the test first, then a stop, then `main`'s exit status.
int finish_test_run(const std::string& entry, const resolve::ResolveOutput& unit, const interp::TestHost& host,
                    bool has_main, const interp::RunResult& result);

// "{entry}: bench check-ok ({n} module[s]) elapsed_ms={ms}" or the one-line
// JSON object, on standard output.
void print_bench_result(std::string_view entry, size_t modules, std::chrono::nanoseconds elapsed, bool json);

}  // namespace quarn::cli
