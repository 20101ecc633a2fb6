// `check --profile`: a unit resolved and checked as `check` does on the
// resolver path (never through the kernel), its diagnostics merged with the
// profile's findings, every row printed as text or as one
// quarn.profile-diagnostic/v1 object, and a summary line or the
// quarn.profile-check/v1 object.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_profile/profile_rules.h"
#include "quarn_diag/source_map.h"
#include "quarn_resolve/output.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::driver {
struct PackageTarget;
}

namespace quarn::profile {

// One row as printed, without the final line feed: "profile[{name}]" and the
// rendered diagnostic, or the JSON object with its fix.
std::string render_profile_diagnostic(CheckProfile profile, const ProfileDiagnostic& row, const diag::SourceMap& map,
                                      bool format_json);
// The quarn.profile-check/v1 object, on one line without a line feed.
std::string render_summary(CheckProfile profile, syntax::LangVersion language,
                           const std::vector<ProfileDiagnostic>& rows);

// Drops every row whose code, message, primary span and rule equal those of
// an earlier row (notes and labels are not compared).
void remove_duplicates(std::vector<ProfileDiagnostic>& rows);

// The common tail of both forms: rows are the resolution diagnostics, the
// checker's (when resolution has no error), `preset`, the syntax findings
// and the typed findings; printed, summarised; the exit status.
int check_resolved_unit_with_profile(resolve::ResolveOutput& unit, std::string_view entry,
                                     syntax::LangVersion language, CheckProfile profile, bool format_json,
                                     std::vector<ProfileDiagnostic> preset);

// The entry-file form; under bootstrap it always fails (a single file is not
// a locked package).
int check_unit_with_profile(std::string_view entry, const std::optional<std::string>& root,
                            syntax::LangVersion language, CheckProfile profile, bool format_json);

// The package form; under bootstrap the manifest's own rows come first.
int check_package_target_with_profile(const driver::PackageTarget& target, CheckProfile profile, bool format_json);

}  // namespace quarn::profile
