// The hint an entry-file command adds when an import it could not find names
// a dependency of the package the entry lies in: dependencies are mounted
// only in package mode, which a user running `quarn run src/main.qrn` from
// the package root has left without knowing it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quarn_diag/diagnostic.h"

namespace quarn::driver {

// The `quarn:` line to print after the diagnostics, when an unresolved
// module's first segment is a dependency in the nearest `quarn.toml` at or
// above `base`; nothing otherwise.
std::optional<std::string> package_mode_hint(const std::vector<diag::Diagnostic>& diagnostics,
                                             const std::string& base);

}  // namespace quarn::driver
