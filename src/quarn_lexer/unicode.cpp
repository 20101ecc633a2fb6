// Lookups over the generated Unicode tables: binary search over sorted
// arrays, with ASCII answered before any table is touched.
#include <algorithm>

#include "quarn_lexer/unicode.h"
#include "quarn_lexer/unicode_norm.h"
#include "quarn_lexer/unicode_tables.h"
#include "quarn_diag/utf8.h"
#include "quarn_syntax/token.h"

namespace quarn::lexer {

namespace {

// Needs ranges sorted and disjoint, with both ends inclusive. With 10-20 and 30-40, the search for
// 25 lands on 30-40 and fails on its lower end, while 35 passes.
bool in_ranges(const tables::CodeRange* ranges, size_t count, char32_t c) {
  const tables::CodeRange* end = ranges + count;
  // First range whose upper end is not below c.
  const tables::CodeRange* it =
      std::lower_bound(ranges, end, c, [](const tables::CodeRange& r, char32_t v) { return r.hi < v; });
  return it != end && it->lo <= c;
}

bool ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Entries must be sorted by scalar. Each names a slice of the shared pool, and the result is a
// view into that pool, not a copy; it is empty when c has no entry.
std::span<const char32_t> find_mapping(const tables::MappingEntry* entries, size_t count,
                                       const char32_t* pool, char32_t c) {
  const tables::MappingEntry* end = entries + count;
  const tables::MappingEntry* it =
      std::lower_bound(entries, end, c, [](const tables::MappingEntry& e, char32_t v) { return e.scalar < v; });
  if (it == end || it->scalar != c) return {};
  return {pool + it->offset, it->len};
}

}  // namespace

bool is_identifier_start(char32_t c) {
  // Unicode gives the digits, `#` and `*` the Emoji property, so ASCII has to be decided before
  // the emoji table is asked.
  if (c < 0x80) return c == '_' || ascii_letter(c);
  return in_ranges(tables::kLetters, tables::kLettersCount, c) || in_ranges(tables::kEmoji, tables::kEmojiCount, c);
}

bool is_identifier_continue(char32_t c) {
  if (c < 0x80) return c == '_' || ascii_letter(c) || (c >= '0' && c <= '9');
  return is_identifier_start(c) || in_ranges(tables::kNumbers, tables::kNumbersCount, c);
}

bool is_identifier(std::string_view text) {
  // `lex_identifier` gives these texts other tokens, so they are refused here to keep the two in
  // agreement.
  if (text.empty() || text == "_" || syntax::lookup_keyword(text)) return false;
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  for (const unsigned char* p = begin; p < end;) {
    char32_t c;
    size_t len = diag::decode_strict(p, end, c);
    // A failed decode is tested first, as `c` holds nothing usable then. `a1` passes; `1a` fails
    // on its first scalar.
    if (len == 0 || !(p == begin ? is_identifier_start(c) : is_identifier_continue(c))) return false;
    p += len;
  }
  return true;
}

// Scalars and classes lie in two parallel arrays, so the index found in the first must be valid
// for the second.
uint8_t combining_class(char32_t c) {
  if (c < 0x300) return 0;
  const char32_t* end = tables::kCombiningScalars + tables::kCombiningCount;
  const char32_t* it = std::lower_bound(tables::kCombiningScalars, end, c);
  if (it == end || *it != c) return 0;
  return tables::kCombiningClasses[it - tables::kCombiningScalars];
}

std::span<const char32_t> canonical_decomposition(char32_t c) {
  // U+00C0 is the lowest scalar with a canonical decomposition, so smaller ones skip the search.
  if (c < 0xC0) return {};
  return find_mapping(tables::kDecomposition, tables::kDecompositionCount, tables::kDecompositionPool, c);
}

std::span<const char32_t> case_folding(char32_t c) {
  // `A` (U+0041) is the lowest scalar that folds to something else.
  if (c < 0x41) return {};
  return find_mapping(tables::kFolding, tables::kFoldingCount, tables::kFoldingPool, c);
}

}  // namespace quarn::lexer
