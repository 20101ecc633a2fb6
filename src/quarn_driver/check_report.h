// What `check` runs on an entry path, and the report of a checked unit
// (diagnostics, summary lines or the export surfaces) that its package form
// and the checking gate share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quarn_driver/entry_path.h"
#include "quarn_driver/source_overlay.h"
#include "quarn_kernel/drive.h"
#include "quarn_kernel/execute.h"
#include "quarn_resolve/output.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::driver {

// What `check` runs on an entry before it reports, with `overlay` (logical
// paths below `where.base`) standing in for the files it names: on the
// current line the compilation kernel's run over the file system below the
// base, on lines 5.2 to 5.10 the resolver's unit, which `check` then
// type-checks. The language server and the refactor commands check a file
// through these, so that they see it as `check` does.
kernel::KernelExecution drive_entry_check(const SplitEntry& where, syntax::LangVersion language,
                                          const SourceOverlay& overlay = {});
resolve::ResolveOutput resolve_entry_sources(const SplitEntry& where, syntax::LangVersion language,
                                             const SourceOverlay& overlay = {});

// Why a kernel run gave no unit, as `check` reports it (without "quarn: "),
// or none when it completed or rejected one.
std::optional<std::string> kernel_stop_message(const kernel::KernelOutcome& outcome);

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
