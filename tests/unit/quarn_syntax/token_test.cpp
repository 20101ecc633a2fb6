// The token vocabulary in its fixed order.
#include <gtest/gtest.h>

#include "quarn_syntax/token.h"

namespace quarn::syntax {
namespace {

// Pins the token vocabulary by value: spellings, enum numbers, equality, debug text and the size
// of a token. Keywords are checked both ways, from spelling to enum and back, against a list in
// enum order. The tags are checked at a few fixed positions instead, and the tests share no state.
TEST(Keyword, EverySpellingRoundTrips) {
  // The order matters: entry i must be the keyword whose enum value is i, so `let` is 0 and `mut`
  // is 1.
  const char* spellings[] = {"let", "mut",  "const", "type",     "function",   "return", "if",
                             "else", "match", "case",  "for",      "in",         "by",     "while",
                             "break", "continue", "defer", "concurrent", "true", "false", "null"};
  // This has to stop the test on a mismatch, since the loop below indexes the list up to
  // `KEYWORD_COUNT`.
  ASSERT_EQ(std::size(spellings), KEYWORD_COUNT);
  for (size_t i = 0; i < KEYWORD_COUNT; ++i) {
    auto k = lookup_keyword(spellings[i]);
    ASSERT_TRUE(k) << spellings[i];
    EXPECT_EQ(static_cast<size_t>(*k), i);
    EXPECT_EQ(as_str(*k), spellings[i]);
  }
  // Lookup wants the whole word in exact case: `Let` and `lett` both miss.
  for (const char* not_kw : {"Let", "loop", "import", "export", "use", "ms", "sql", "enum", "", "lett"})
    EXPECT_FALSE(lookup_keyword(not_kw)) << not_kw;
}

TEST(DurationUnit, Lookup) {
  EXPECT_EQ(lookup_duration_unit("ms"), DurationUnit::Ms);
  EXPECT_EQ(lookup_duration_unit("s"), DurationUnit::S);
  EXPECT_EQ(lookup_duration_unit("m"), DurationUnit::M);
  EXPECT_FALSE(lookup_duration_unit("h"));
  EXPECT_FALSE(lookup_duration_unit("MS"));
}

// A tag inserted or removed shifts every later number, so the next pinned value fails and shows
// roughly where the order moved.
TEST(TokenKind, FixedOrderAndSpellings) {
  EXPECT_EQ(static_cast<int>(TokenTag::Kw), 0);
  EXPECT_EQ(static_cast<int>(TokenTag::Label), 6);
  EXPECT_EQ(static_cast<int>(TokenTag::StringEnd), 11);
  EXPECT_EQ(static_cast<int>(TokenTag::LParen), 12);
  EXPECT_EQ(static_cast<int>(TokenTag::Plus), 18);
  EXPECT_EQ(static_cast<int>(TokenTag::Semicolon), 55);
  EXPECT_EQ(static_cast<int>(TokenTag::Eof), 58);
  EXPECT_EQ(spelling(TokenTag::DotDotLt), "..<");
  EXPECT_EQ(spelling(TokenTag::QuestionQuestionEq), "?\?=");
  EXPECT_EQ(spelling(TokenTag::ThinArrow), "->");
}

TEST(TokenKind, PayloadsCompareAndPrint) {
  EXPECT_EQ(TokenKind::kw(Keyword::Let), TokenKind::kw(Keyword::Let));
  EXPECT_NE(TokenKind::kw(Keyword::Let), TokenKind::kw(Keyword::Mut));
  EXPECT_NE(TokenKind::string_start(true, false), TokenKind::string_start(false, false));
  EXPECT_EQ(debug_string(TokenKind::kw(Keyword::Concurrent)), "Kw(Concurrent)");
  EXPECT_EQ(debug_string(TokenKind::duration(DurationUnit::Ms)), "Duration(Ms)");
  EXPECT_EQ(debug_string(TokenKind::string_start(true, false)), "StringStart { tagged: true, multiline: false }");
  EXPECT_EQ(debug_string(TokenTag::Ident), "Ident");
  // A payload that grows the token past 16 bytes fails here.
  EXPECT_EQ(sizeof(Token), 16u);
}

}  // namespace
}  // namespace quarn::syntax
