// Unicode 16.0 normalisation data for the module resolver's collision keys
// (canonical decomposition followed by full case folding). Lookups only: the
// algorithms that combine them (Hangul decomposition, canonical ordering)
// belong to their user.
#pragma once

#include <cstdint>
#include <span>

namespace quarn::lexer {

// The Canonical_Combining_Class of a scalar; 0 for every scalar without one
// (and for values that are not scalars).
uint8_t combining_class(char32_t c);

// The full canonical decomposition of a scalar: recursively expanded and in
// canonical order, one to four scalars. Empty when the scalar has none.
// Hangul syllables (U+AC00 to U+D7A3) are not in the table: their
// decomposition is arithmetic and left to the caller.
std::span<const char32_t> canonical_decomposition(char32_t c);

// The full case folding of a scalar (CaseFolding statuses C and F), one to
// three scalars. Empty when the scalar folds to itself.
std::span<const char32_t> case_folding(char32_t c);

}  // namespace quarn::lexer
