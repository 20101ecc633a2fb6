// `quarn emit p.qrn`: the code-generation front end over one entry file
// (resolution, the checking gate unless `--unchecked`, lowering, Rust
// emission), then the module text on standard output.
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

// Returns the exit status. The native backend is not part of this build:
// `--backend native` falls back to the boxed emitter, as a declined native
// attempt does.
int emit_entry(std::string_view entry, const std::optional<std::string>& root,
               const std::optional<std::string>& out_dir, syntax::LangVersion language, bool unchecked);

// The boxed emitter over a lowered unit: the module text, or the status 1
// after the failure has been reported (a QRN6001 diagnostic against `map`,
// or one `quarn:` line).
std::variant<std::string, int> emit_rust(const hir::LoweredUnit& unit, const diag::SourceMap& map);

// Lowers a resolved unit for Rust: checked with the gate's unit, or the
// compatibility lowering without one. A failure has been reported; the
// status is then 1.
std::variant<hir::LoweredUnit, int> lower_rust_input(const resolve::ResolveOutput& unit,
                                                     const std::optional<check::CheckOutput>& checked);

}  // namespace quarn::cli
