// NFD and full case folding by Unicode 16.0, checked against values of the
// Unicode Character Database.
#include <gtest/gtest.h>

#include "quarn_lexer/unicode_norm.h"
#include "quarn_resolve/norm.h"

namespace quarn::resolve::norm {
namespace {

TEST(Norm, CombiningClass) {
  EXPECT_EQ(ccc(U'a'), 0);
  EXPECT_EQ(ccc(0x0300), 230);
  EXPECT_EQ(ccc(0x0316), 220);
  EXPECT_EQ(ccc(0x1E94A), 7);
  EXPECT_EQ(ccc(0x110000), 0);
}

TEST(Norm, Decomposition) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"\u00E9", "e\u0301"},                  // precomposed e acute
      {"\u00C0", "A\u0300"},                  // the table's first entry
      {"\U0002FA1D", "\U0002A600"},           // and its last
      {"\u01D5", "U\u0308\u0304"},            // fully expanded
      {"\uAC00", "\u1100\u1161"},             // Hangul LV: no trailing jamo
      {"\uD55C", "\u1112\u1161\u11AB"},       // Hangul LVT
      {"\uD7A3", "\u1112\u1175\u11C2"},       // the last syllable
      {"a\u0301\u0316", "a\u0316\u0301"},     // reordered by class (220 before 230)
      {"a\u0301\u0300", "a\u0301\u0300"},     // equal classes keep their order
      {"\u1E0B\u0323", "d\u0323\u0307"},      // decomposition then reordering
      {"a\u0301b\u0316", "a\u0301b\u0316"},   // a starter stops reordering
  };
  for (const Case& c : cases) EXPECT_EQ(nfd(c.in), c.out) << c.in;
}

TEST(Norm, CaseFolding) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"ABC", "abc"},
      {"\u00DF", "ss"},        // sharp s, full folding
      {"\u1E9E", "ss"},        // capital sharp s
      {"\u0130", "i\u0307"},   // capital I with dot above
      {"\u03C2", "\u03C3"},    // final sigma
      {"\uFB03", "ffi"},       // one code point to three
      {"\U0001E921", "\U0001E943"},
      {"\u00E9", "\u00E9"},    // folding does not normalise
  };
  for (const Case& c : cases) EXPECT_EQ(casefold(c.in), c.out) << c.in;
}

// ASCII text is normalised without the tables: that shortcut must agree with
// them for every ASCII character, alone and amid others.
TEST(Norm, AsciiAgreesWithTheTables) {
  for (char32_t c = 0; c < 0x80; ++c) {
    EXPECT_TRUE(lexer::canonical_decomposition(c).empty()) << static_cast<uint32_t>(c);
    EXPECT_EQ(ccc(c), 0) << static_cast<uint32_t>(c);
    std::span<const char32_t> folded = lexer::case_folding(c);
    if (c >= U'A' && c <= U'Z') {
      ASSERT_EQ(folded.size(), 1u) << static_cast<uint32_t>(c);
      EXPECT_EQ(folded[0], c - U'A' + U'a');
    } else {
      EXPECT_TRUE(folded.empty()) << static_cast<uint32_t>(c);
    }
  }
  std::string all;
  for (int c = 0; c < 0x80; ++c) all.push_back(static_cast<char>(c));
  std::string lowered = all;
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  EXPECT_EQ(nfd(all), all);
  EXPECT_EQ(casefold(all), lowered);
  EXPECT_EQ(collision_key("Mixed_Case.QRN"), "mixed_case.qrn");
  // One non-ASCII byte sends the whole text through the tables.
  EXPECT_EQ(casefold("AB\u00C9"), "ab\u00E9");
  EXPECT_EQ(nfd("AB\u00C9"), "ABE\u0301");
}

TEST(Norm, CollisionKeys) {
  EXPECT_EQ(collision_key("Stra\u00DFe.qrn"), collision_key("STRASSE.qrn"));
  EXPECT_EQ(collision_key("Caf\u00C9"), collision_key("cafe\u0301"));
  EXPECT_NE(collision_key("util"), collision_key("utils"));
  // Ill-formed input reads as U+FFFD and never matches a well-formed name.
  EXPECT_EQ(nfd("a\xE9"), "a\uFFFD");
  EXPECT_NE(collision_key("\xE9"), collision_key("\u00E9"));
}

}  // namespace
}  // namespace quarn::resolve::norm
