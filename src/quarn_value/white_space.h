// Unicode White_Space: the characters that the number parsers trim.
#pragma once

#include <string_view>

namespace quarn::value {

bool is_white_space(char32_t c);
// The text without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view s);

}  // namespace quarn::value
