// The hint an entry-file command adds when an import it could not find names
// a dependency of the package the entry lies in: dependencies are mounted
// only in package mode, which a user running `quarn run src/main.qrn` from
// the package root has left without knowing it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_diag/diagnostic.h"

namespace quarn::driver {

// The `quarn:` line to print after the diagnostics, when an unresolved
// module's first segment is a dependency in the nearest `quarn.toml` at or
// above the directory of `entry` (as given, read from `base`); nothing
// otherwise. It says how to give `command` the
// package: `quarn test` keeps its entry and takes the package root,
// every other command leaves the entry out.
std::optional<std::string> package_mode_hint(const std::vector<diag::Diagnostic>& diagnostics,
                                             const std::string& base, std::string_view command,
                                             std::string_view entry);

}  // namespace quarn::driver
