// The web front end: the checking gate (web packages ship a typed facade,
// so it is never skipped), the refusal of `ByteBuffer` at the boundary, the
// declaration tables of the facade, then lowering and emission with the
// entry module's export entry points kept.
#pragma once

#include <string_view>
#include <variant>

#include "quarn_build/web_build.h"
#include "quarn_driver/front_end.h"
#include "quarn_resolve/output.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::driver {

struct PackageTarget;

using WebFrontEnd = std::variant<build::WebLowered, int>;

// `unit` has been resolved and its diagnostics printed; `entry` names it in
// the type-diagnostic line. `native_allowed` is false for a unit with
// extern modules.
WebFrontEnd lower_web_resolved_unit(resolve::ResolveOutput& unit, syntax::LangVersion language,
                                    const FrontEndFlags& flags, std::string_view entry, bool native_allowed,
                                    std::string_view target_label);

// The same over an entry file, and over a loaded package.
WebFrontEnd resolve_and_lower_for_web(std::string_view entry, const std::optional<std::string>& root,
                                      syntax::LangVersion language, const FrontEndFlags& flags,
                                      std::string_view target_label);
WebFrontEnd resolve_and_lower_package_for_web_with_report(const PackageTarget& package, const FrontEndFlags& flags,
                                                          std::string_view target_label);

}  // namespace quarn::driver
