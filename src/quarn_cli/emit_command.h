// `quarn emit`: the front end's module text for an entry file or for a
// package.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quarn_driver/front_end.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::cli {

// `quarn emit` with an entry and in package mode; each returns the exit
// status.
int emit_entry(std::string_view entry, const std::optional<std::string>& root,
               const std::optional<std::string>& out_dir, syntax::LangVersion language, const driver::FrontEndFlags& flags);
int emit_package_target(const driver::PackageTarget& package, const std::optional<std::string>& out_dir,
                        const driver::FrontEndFlags& flags);

}  // namespace quarn::cli
