// The strict UTF-8 prefix: where the first ill-formed sequence starts,
// wherever it falls against the eight-byte steps over ASCII runs.
#include <gtest/gtest.h>

#include <string>

#include "quarn_diag/utf8.h"

namespace quarn::diag {
namespace {

TEST(ValidUtf8Prefix, FindsTheFirstBadSequenceAtEveryOffset) {
  struct Insert {
    std::string bytes;
    bool valid;
  };
  const Insert inserts[] = {
      {"\xC3\xA9", true},           // é
      {"\xE2\x82\xAC", true},       // €
      {"\xF0\x9F\x98\x80", true},   // a four-byte scalar
      {"\x80", false},              // a stray continuation byte
      {"\xC0\xAF", false},          // an overlong form
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xE2\x82", false},          // cut short before more ASCII
  };
  for (const Insert& insert : inserts) {
    for (size_t at = 0; at <= 19; ++at) {
      std::string text = std::string(at, 'a') + insert.bytes + std::string(19, 'b');
      const size_t expected = insert.valid ? text.size() : at;
      EXPECT_EQ(valid_utf8_prefix(text), expected) << "insert at " << at;
    }
  }
}

TEST(ValidUtf8Prefix, AsciiAndTruncatedEnds) {
  EXPECT_EQ(valid_utf8_prefix(""), 0u);
  for (size_t n = 1; n <= 17; ++n) EXPECT_EQ(valid_utf8_prefix(std::string(n, 'x')), n);
  // A scalar cut by the end of the text ends the valid prefix before it.
  for (size_t n = 0; n <= 9; ++n) EXPECT_EQ(valid_utf8_prefix(std::string(n, 'x') + "\xF0\x9F\x98"), n);
}

}  // namespace
}  // namespace quarn::diag
