// The `run` command on a single entry: resolve, (check,) and interpret.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quarn_syntax/lang_version.h"

namespace quarn::cli {

// Returns the exit status: 0 when the program finished, 1 after a
// diagnostic or a runtime stop.
int run_entry(std::string_view entry, const std::optional<std::string>& root, syntax::LangVersion language,
              bool unchecked);

}  // namespace quarn::cli
