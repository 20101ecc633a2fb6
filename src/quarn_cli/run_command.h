// The commands that take a program from one entry file: `run` executes it on
// the native host, `test` on the deterministic test host and judges the
// outcome, `bench` times resolution and checking without running anything.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_diag/source_map.h"
#include "quarn_interp/interp.h"
#include "quarn_interp/test_host.h"
#include "quarn_resolve/output.h"
#include "quarn_syntax/lang_version.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::cli {

struct PackageTarget;  // package_target.h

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
// capabilities; `run` and `test` answer extern calls from the package's
// replay store.
int run_package_target(const PackageTarget& target, bool unchecked, const std::vector<std::string>& program_args);
int test_package_target(const PackageTarget& target, const std::vector<std::string>& program_args);
int bench_package_target(const PackageTarget& target, bool json);

// The exit status a finished run gives: 0 without an exported `main`;
// otherwise `Ok(n)` with n in 0..=255 gives n, and anything else prints one
// line on standard error and gives 1.
int explicit_main_exit(const value::Value& result, bool has_main);

// Shows what a run on the test host printed and judges it: deferred-action
// errors fail the test first, then a stop, then `main`'s exit status.
int finish_test_run(const std::string& entry, const resolve::ResolveOutput& unit, const interp::TestHost& host,
                    bool has_main, const interp::RunResult& result);

// "{entry}: bench check-ok ({n} module[s]) elapsed_ms={ms}" or the one-line
// JSON object, on standard output.
void print_bench_result(std::string_view entry, size_t modules, std::chrono::nanoseconds elapsed, bool json);

// ---- Shared by the three commands (run_support.cpp).

// The entry split and its unit resolved over the file system, every
// resolution diagnostic printed. Nothing when the entry cannot be split or
// resolution reported an error; `count_errors` adds "{entry}: {n}
// diagnostic[s]" then.
std::optional<resolve::ResolveOutput> resolve_entry(std::string_view entry, const std::optional<std::string>& root,
                                                    syntax::LangVersion language, bool count_errors);
// The same for a package's entry, resolved through its provider under the
// empty logical root at the package's language.
std::optional<resolve::ResolveOutput> resolve_package(const PackageTarget& target, bool count_errors);

// Runs the unit on `host`. With an exported `main`, standard input is read
// before any module runs (input that cannot be read is reported and nothing
// runs) and `main` gets the program arguments and that text.
std::optional<interp::RunResult> run_on_host(const resolve::ResolveOutput& unit, std::shared_ptr<value::Host> host,
                                             const std::vector<std::string>& program_args);

// A runtime stop as one rendered error diagnostic on standard error.
void print_runtime_stop(const value::RtError& stop, const diag::SourceMap& map);

}  // namespace quarn::cli
