// How every command that takes an entry path (check, and run, test and build
// as they arrive) turns it into a base directory, a relative entry and an
// optional logical module root.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarn::driver {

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

// The `/`-separated segments of a path, empty and `.` segments dropped.
std::vector<std::string_view> path_segments(std::string_view path);

// The path with every backslash written as `/`.
std::string forward_slashes(std::string_view text);

}  // namespace quarn::driver
