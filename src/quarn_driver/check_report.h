// What `check` runs on an entry path, and the report of a checked unit
// (diagnostics, summary lines or the export surfaces) that its package form
// and the checking gate share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quarn_kernel/execute.h"
#include "quarn_resolve/output.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::driver {

// Resolves and checks the unit of `entry`, prints its diagnostics and the
// summary, and returns the exit status.
// Type-checks a resolved unit without resolution errors, prints the
// checker's diagnostics and the summary; the exit status. Package mode
// drops the two ok lines.
int check_resolved(const resolve::ResolveOutput& unit, std::string_view entry, bool format_json, bool exports_json,
                   syntax::LangVersion language, bool package_mode = false);

// Prints a kernel outcome (diagnostics, summary lines, or the kernel's own
// `quarn:` line) and returns the exit status. Package mode drops the
// resolution count and the two ok lines.
int check_kernel_execution(const kernel::KernelOutcome& outcome, std::string_view entry, bool format_json,
                           bool exports_json, bool package_mode);

int check_unit(std::string_view entry, const std::optional<std::string>& root, syntax::LangVersion language,
               bool format_json, bool exports_json);

}  // namespace quarn::driver
