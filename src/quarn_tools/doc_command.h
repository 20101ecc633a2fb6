// `quarn doc --out-dir <dir>`: the package's export-surface JSON and its
// Markdown documentation, written as `exports.json` and `index.md`.
#pragma once

#include <string>

#include "quarn_driver/package_target.h"

namespace quarn::tools {

// The exit status; the command line has made sure an out-dir is given.
int doc_package_target(const driver::PackageTarget& target, const std::string& out_dir);

}  // namespace quarn::tools
