// Unicode 16.0 normalisation for module-path collision keys: canonical
// decomposition (NFD) and full case folding. Two file names collide when
// their NFD forms are equal or their collision keys (NFD, then folded) are.
#pragma once

#include <string>
#include <string_view>

namespace quarn::resolve::norm {

// Canonical combining class of a code point (0 for most).
uint8_t ccc(char32_t c);
// Canonical decomposition (Hangul arithmetically, the rest by table),
// then canonical ordering. Ill-formed input is read as U+FFFD per ill-formed
// subsequence first.
std::string nfd(std::string_view text);
// Full case folding (statuses C and F), no normalisation before or after.
std::string casefold(std::string_view text);
// casefold(nfd(text)).
std::string collision_key(std::string_view text);

}  // namespace quarn::resolve::norm
