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
#include "quarn_diag/source_map.h"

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

struct PackageTarget;  // package_target.h

// The `quarn:` line to print after a package's diagnostics, when a module
// of the package itself imports a package of its dependency graph that it
// does not depend on: a dependency's own dependencies are its own, and the
// line says how to add one; nothing otherwise.
std::optional<std::string> dependency_scope_hint(const std::vector<diag::Diagnostic>& diagnostics,
                                                 const diag::SourceMap& sources, const PackageTarget& target);

}  // namespace quarn::driver
