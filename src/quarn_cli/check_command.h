// The `check` command with an entry path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quarn_syntax/lang_version.h"

namespace quarn::cli {

// Resolves and checks the unit of `entry`, prints its diagnostics and the
// summary, and returns the exit status.
int check_unit(std::string_view entry, const std::optional<std::string>& root, syntax::LangVersion language,
               bool format_json, bool exports_json);

}  // namespace quarn::cli
