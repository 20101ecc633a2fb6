// Unicode 16.0 identifier classes and normalisation lookups, checked against
// known values of the Unicode Character Database.
#include <gtest/gtest.h>

#include <vector>

#include "quarn_lexer/unicode.h"
#include "quarn_lexer/unicode_norm.h"
#include "quarn_lexer/unicode_tables.h"

namespace quarn::lexer {
namespace {

// Pins the Unicode tables and the lookups beside them to known values. The tables are checked for
// exact size and strict order, and the lookups are then probed with single scalars and whole UTF-8
// strings. The probes reach past the end of Unicode with 0x110000, for which a lookup must answer
// false, 0 or an empty sequence.
TEST(Unicode, TablesHaveTheirSizesAndAreSorted) {
  EXPECT_EQ(tables::kLettersCount, 677u);
  EXPECT_EQ(tables::kEmojiCount, 147u);
  EXPECT_EQ(tables::kNumbersCount, 144u);
  EXPECT_EQ(tables::kCombiningCount, 934u);
  EXPECT_EQ(tables::kDecompositionCount, 2081u);
  EXPECT_EQ(tables::kFoldingCount, 1557u);
  // Binary search needs sorted, disjoint ranges and sorted keys.
  auto ranges_ok = [](const tables::CodeRange* r, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (r[i].lo > r[i].hi) return false;
      // A range ending at 0x5A may be followed by one starting at 0x5C but not at 0x5B, since 0x5A
      // + 1 >= 0x5B.
      if (i > 0 && r[i - 1].hi + 1 >= r[i].lo) return false;  // merged: never adjacent
    }
    return true;
  };
  EXPECT_TRUE(ranges_ok(tables::kLetters, tables::kLettersCount));
  EXPECT_TRUE(ranges_ok(tables::kEmoji, tables::kEmojiCount));
  EXPECT_TRUE(ranges_ok(tables::kNumbers, tables::kNumbersCount));
  // The ranges ascend, so a first range above 0x7F keeps the whole table clear of ASCII.
  EXPECT_GT(tables::kEmoji[0].lo, 0x7Fu);
  // Strict less-than rejects a repeated key as well as a misplaced one, so a search can match one
  // entry at most.
  for (size_t i = 1; i < tables::kCombiningCount; ++i)
    EXPECT_LT(tables::kCombiningScalars[i - 1], tables::kCombiningScalars[i]);
  for (size_t i = 1; i < tables::kDecompositionCount; ++i)
    EXPECT_LT(tables::kDecomposition[i - 1].scalar, tables::kDecomposition[i].scalar);
  for (size_t i = 1; i < tables::kFoldingCount; ++i) EXPECT_LT(tables::kFolding[i - 1].scalar, tables::kFolding[i].scalar);
}

TEST(Unicode, IdentifierClasses) {
  struct Row {
    char32_t c;
    bool start;
    bool cont;
  };
  const Row rows[] = {
      {U'a', true, true},     {U'Z', true, true},       {U'_', true, true},      {U'0', false, true},
      {U'$', false, false},   {U'#', false, false},     {U'*', false, false},  // ASCII emoji are excluded
      {0x00AA, true, true},   {0x3042, true, true},     {0xAC00, true, true},    {0x1C89, true, true},  // new in 16.0
      {0x1F600, true, true},  {0x00A9, true, true},     {0x2122, true, true},    // emoji above ASCII
      {0x00B2, false, true},  {0x0660, false, true},    {0x2160, false, true},   // numbers No, Nd, Nl
      {0x0301, false, false}, {0x200D, false, false},   {0xFE0F, false, false},  {0x00A0, false, false},
      {0xFEFF, false, false}, {0x203F, false, false},   // connector punctuation other than `_`
      {0x10FFFF, false, false}, {0x110000, false, false}, {0xD800, false, false},
  };
  for (const auto& r : rows) {
    // C++20 deletes output of char32_t to a narrow stream; the cast lets a failure print the
    // scalar as a hex number.
    EXPECT_EQ(is_identifier_start(r.c), r.start) << std::hex << uint32_t(r.c);
    EXPECT_EQ(is_identifier_continue(r.c), r.cont) << std::hex << uint32_t(r.c);
  }
}

TEST(Unicode, IdentifierText) {
  // `__` passes although a lone `_` is refused below, and `import` passes although it opens an
  // import statement, unlike `let`.
  for (const char* yes : {"a", "abc", "_x", "__", "a1", "\xED\x95\x9C\xEA\xB8\x80", "x\xC2\xB2", "\xF0\x9F\x98\x80", "loop", "import"})
    EXPECT_TRUE(is_identifier(yes)) << yes;
  // `e` with U+0301 fails because the mark is in neither class, `a\xFF` because it is not valid
  // UTF-8, and the last because U+00B2 may continue a name but not start one.
  for (const char* no : {"", "_", "let", "null", "1a", "a b", "a-b", "e\xCC\x81", "a\xFF", "\xC2\xB2x"})
    EXPECT_FALSE(is_identifier(no)) << no;
}

// std::span has no operator==, so the result is copied into a vector that EXPECT_EQ can compare
// and print.
std::vector<char32_t> vec(std::span<const char32_t> s) { return {s.begin(), s.end()}; }

TEST(Unicode, CombiningClass) {
  EXPECT_EQ(combining_class(0x0300), 230);
  EXPECT_EQ(combining_class(0x1E94A), 7);
  EXPECT_EQ(combining_class(0x05B0), 10);
  EXPECT_EQ(combining_class(0x0F71), 129);
  EXPECT_EQ(combining_class(0x0323), 220);
  // Class 0 is also the answer for a scalar that is no combining mark or lies outside Unicode.
  EXPECT_EQ(combining_class(U'A'), 0);
  EXPECT_EQ(combining_class(0xAC00), 0);
  EXPECT_EQ(combining_class(0x110000), 0);
}

TEST(Unicode, CanonicalDecomposition) {
  using V = std::vector<char32_t>;
  EXPECT_EQ(vec(canonical_decomposition(0x00C0)), (V{0x41, 0x300}));
  EXPECT_EQ(vec(canonical_decomposition(0x2FA1D)), (V{0x2A600}));
  // Fully expanded: Angstrom sign via U+00C5, s with two dots via U+1E61.
  EXPECT_EQ(vec(canonical_decomposition(0x212B)), (V{0x41, 0x30A}));
  // The marks come out in canonical order: U+0323 has class 220 and so precedes U+0307 with 230.
  EXPECT_EQ(vec(canonical_decomposition(0x1E69)), (V{0x73, 0x323, 0x307}));
  // Empty means that the scalar has no canonical mapping and stands for itself; a mapping to a
  // single scalar, as for U+2FA1D above, is not empty.
  EXPECT_TRUE(canonical_decomposition(U'A').empty());
  EXPECT_TRUE(canonical_decomposition(0x00A0).empty());  // a compatibility decomposition only
  EXPECT_TRUE(canonical_decomposition(0xAC00).empty());  // Hangul is computed by the caller
  EXPECT_TRUE(canonical_decomposition(0x110000).empty());
}

TEST(Unicode, CaseFolding) {
  using V = std::vector<char32_t>;
  EXPECT_EQ(vec(case_folding(U'A')), (V{U'a'}));
  EXPECT_EQ(vec(case_folding(0x00DF)), (V{U's', U's'}));
  EXPECT_EQ(vec(case_folding(0x1E9E)), (V{U's', U's'}));  // status F wins over S
  // Full folding can lengthen text: one scalar becomes two here and three for U+FB03.
  EXPECT_EQ(vec(case_folding(0x0130)), (V{U'i', 0x307}));
  EXPECT_EQ(vec(case_folding(0xFB03)), (V{U'f', U'f', U'i'}));
  EXPECT_EQ(vec(case_folding(0x1E921)), (V{0x1E943}));
  // Empty again means unchanged, so a caller must keep the scalar and not drop it.
  EXPECT_TRUE(case_folding(U'a').empty());
  EXPECT_TRUE(case_folding(U'@').empty());
  EXPECT_TRUE(case_folding(0x110000).empty());
}

}  // namespace
}  // namespace quarn::lexer
