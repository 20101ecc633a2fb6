// The plural ending of the checker's count messages: none for exactly one,
// "s" otherwise (zero included).
#pragma once

#include <cstddef>
#include <string_view>

namespace quarn::check {

inline std::string_view plural_s(size_t n) { return n == 1 ? "" : "s"; }

}  // namespace quarn::check
