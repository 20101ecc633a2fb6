// `quarn emit p.qrn`: the code-generation front end over one entry file
// (resolution, the checking gate unless `--unchecked`, lowering), then Rust
// emission, which this build does not contain yet.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quarn_check/unit.h"
#include "quarn_hir/lowered.h"
#include "quarn_resolve/output.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::cli {

// Returns the exit status.
int emit_entry(std::string_view entry, const std::optional<std::string>& root, syntax::LangVersion language,
               bool unchecked);

// Lowers a resolved unit for Rust: checked with the gate's unit, or the
// compatibility lowering without one. A failure has been reported; the
// status is then 1.
std::variant<hir::LoweredUnit, int> lower_rust_input(const resolve::ResolveOutput& unit,
                                                     const std::optional<check::CheckOutput>& checked);

}  // namespace quarn::cli
