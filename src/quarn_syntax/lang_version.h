// Language lines 5.1 to 5.11, declared in release order so that comparison is
// release order: a feature of line X is on for every line >= X.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarn::syntax {

enum class LangVersion : uint8_t { V5_1, V5_2, V5_3, V5_4, V5_5, V5_6, V5_7, V5_8, V5_9, V5_10, V5_11 };

inline constexpr LangVersion CURRENT = LangVersion::V5_11;
// The line of library conveniences that take none.
inline constexpr LangVersion DEFAULT_LANG = LangVersion::V5_1;

std::string_view as_str(LangVersion v);
// The line spelled exactly so ("5.1" ... "5.11"), or none.
std::optional<LangVersion> parse_exact(std::string_view text);
inline constexpr bool is_selectable(LangVersion v) { return v <= CURRENT; }
std::optional<LangVersion> parse_selectable(std::string_view text);

}  // namespace quarn::syntax
