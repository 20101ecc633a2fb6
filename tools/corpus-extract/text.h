// Line splitting and trimming shared by the manifest reader and the fence
// scanner.
#pragma once

#include <string_view>
#include <vector>

namespace quarn::corpus {

// Lines ending at "\n", a "\r" before it dropped; a last line without a
// terminator counts, an empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// The first run of non-white-space characters of `s` (empty when `s`
// begins with white space).
std::string_view first_word(std::string_view s);

// Without Unicode White_Space at both ends, at the start, or at the end.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Without every leading and trailing `quote` character.
std::string_view strip_all(std::string_view s, char quote);

}  // namespace quarn::corpus
