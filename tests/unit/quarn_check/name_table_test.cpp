// The interned names of a module's check: one id per distinct text, found
// again by any equal text, kept as the table grows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn_check/name_table.h"

namespace quarn::check {
namespace {

TEST(NameTable, EachDistinctTextHasOneIdForGood) {
  NameTable names;
  EXPECT_EQ(names.find("x"), NameTable::kNone);
  // Texts that share prefixes, lengths and the empty text; far more than
  // the first table holds, so it grows many times.
  std::vector<std::string> texts{"", "x", "xx", "x0", "0x"};
  for (int i = 0; i < 20000; ++i) texts.push_back("name" + std::to_string(i));
  texts.push_back(std::string(70000, 'q'));  // longer than a text block
  std::vector<uint32_t> ids;
  for (const std::string& t : texts) ids.push_back(names.intern(t));
  ASSERT_EQ(names.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(ids[i], i);
    EXPECT_EQ(names.intern(std::string(texts[i])), ids[i]) << texts[i];
    EXPECT_EQ(names.find(texts[i]), ids[i]) << texts[i];
    EXPECT_EQ(names.text(ids[i]), texts[i]);
    EXPECT_EQ(names.innermost(ids[i]), NameTable::kNone);
  }
  EXPECT_EQ(names.size(), texts.size());
  EXPECT_EQ(names.find("name20000"), NameTable::kNone);
  EXPECT_EQ(names.find("nam"), NameTable::kNone);
}

TEST(NameTable, InnermostDeclarationIsKeptPerName) {
  NameTable names;
  names.reserve(4);
  const uint32_t a = names.intern("a"), b = names.intern("b");
  names.innermost(a) = 7;
  for (int i = 0; i < 1000; ++i) names.intern("n" + std::to_string(i));
  EXPECT_EQ(names.innermost(a), 7u);
  EXPECT_EQ(names.innermost(b), NameTable::kNone);
}

}  // namespace
}  // namespace quarn::check
