// What `run`, `test` and `bench` share with the front end of the code
// generators and the corpus gates: an entry or a package resolved with its
// diagnostics printed, a unit run on a host, a runtime stop printed, and the
// exit status an exported `main` gives.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_diag/source_map.h"
#include "quarn_interp/interp.h"
#include "quarn_resolve/output.h"
#include "quarn_syntax/lang_version.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::driver {

struct PackageTarget;  // package_target.h

// The entry split and its unit resolved over the file system, every
// resolution diagnostic printed. Nothing when the entry cannot be split or
// resolution reported an error; `count_errors` adds "{entry}: {n}
// diagnostic[s]" then.
// `command` is named in the hint that an unresolved import is a dependency
// of the package the entry lies in.
std::optional<resolve::ResolveOutput> resolve_entry(std::string_view entry, const std::optional<std::string>& root,
                                                    syntax::LangVersion language, bool count_errors,
                                                    std::string_view command = "run");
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

// The exit status a finished run gives: 0 without an exported `main`;
// otherwise `Ok(n)` with n in 0..=255 gives n, and anything else prints one
// line on standard error and gives 1.
int explicit_main_exit(const value::Value& result, bool has_main);

}  // namespace quarn::driver
