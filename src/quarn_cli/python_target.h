// `emit --target python` and `build --target python` once the command's
// refusals have passed: the driver's Python front end, then `program.py` on
// standard output, the source set in the out-dir, or the managed bundle.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quarn_syntax/lang_version.h"

namespace quarn::driver {
struct PackageTarget;
}

namespace quarn::cli {

// Each returns the exit status.
int emit_python_entry(std::string_view entry, const std::optional<std::string>& root,
                      const std::optional<std::string>& out_dir, syntax::LangVersion language, bool unchecked);
int emit_python_package(const driver::PackageTarget& package, const std::optional<std::string>& out_dir,
                        bool unchecked);

// The managed output directory is opened first; an entry file gives a
// trace program, a package an application.
int build_python_entry(const std::string& out_dir, std::string_view entry, const std::optional<std::string>& root,
                       syntax::LangVersion language, bool unchecked);
int build_python_package(const std::string& out_dir, const driver::PackageTarget& package, bool unchecked);

}  // namespace quarn::cli
