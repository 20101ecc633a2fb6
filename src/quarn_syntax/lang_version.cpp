// Spellings of the language lines.
#include "quarn_syntax/lang_version.h"

namespace quarn::syntax {

namespace {
// Indexed by the enumerator's value, so the rows must stand in the order of LangVersion: V5_10 has
// the value 9 and finds "5.10" there.
constexpr std::string_view kSpellings[] = {"5.1", "5.2", "5.3", "5.4", "5.5", "5.6",
                                           "5.7", "5.8", "5.9", "5.10", "5.11"};
}

std::string_view as_str(LangVersion v) { return kSpellings[static_cast<size_t>(v)]; }

std::optional<LangVersion> parse_exact(std::string_view text) {
  for (size_t i = 0; i < std::size(kSpellings); ++i)
    if (kSpellings[i] == text) return static_cast<LangVersion>(i);
  return std::nullopt;
}

std::optional<LangVersion> parse_selectable(std::string_view text) {
  auto v = parse_exact(text);
  // A line declared after CURRENT would still parse exactly but be refused here.
  if (v && is_selectable(*v)) return v;
  return std::nullopt;
}

}  // namespace quarn::syntax
