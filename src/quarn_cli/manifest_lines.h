// quarn.toml as lines of text, for the commands that edit it line by line
// (`add` and `migrate`) and must leave every other line as it was.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarn::cli {

// The lines of `text` without their line feeds, and without a carriage
// return right before one; a final line feed ends the last line rather than
// opening an empty one.
std::vector<std::string_view> split_manifest_lines(std::string_view text);

// `text` without white space at either end.
std::string_view trimmed(std::string_view text);

// A line whose trimmed text is non-empty, begins with "[" and ends with "]".
bool is_table_header(std::string_view line);

}  // namespace quarn::cli
