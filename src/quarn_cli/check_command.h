// The `check` command with an entry path, and `split_absolute`, which every
// command taking an entry path uses to turn it into a base directory, a
// relative entry and an optional logical module root.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quarn_syntax/lang_version.h"

namespace quarn::cli {

struct SplitEntry {
  // The host directory every module path is read under.
  std::string base;
  // The entry's path relative to `base`.
  std::string entry;
  std::optional<std::string> root;
};

struct SplitError {
  std::string message;  // without the "quarn: " prefix
};

std::variant<SplitEntry, SplitError> split_absolute(std::string_view entry, const std::optional<std::string>& root);

// The entry and root checked to be UTF-8 and split; a problem is reported
// ("quarn: ...") and gives nothing.
std::optional<SplitEntry> locate_entry(std::string_view entry, const std::optional<std::string>& root);

// Resolves and checks the unit of `entry`, prints its diagnostics and the
// summary, and returns the exit status.
int check_unit(std::string_view entry, const std::optional<std::string>& root, syntax::LangVersion language,
               bool format_json, bool exports_json);

}  // namespace quarn::cli
