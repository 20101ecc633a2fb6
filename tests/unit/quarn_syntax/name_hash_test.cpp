// The names' hash: every byte of a name and its length count, the bytes
// around the name do not, and a module's worth of similar names spreads
// over both the low bits (a table's home slot) and the high ones (its tag).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "quarn_syntax/name_hash.h"

namespace quarn::syntax {
namespace {

TEST(NameHash, EveryByteCounts) {
  // Lengths around each way a name is read: a few bytes, two overlapping
  // halves, whole words and a tail.
  for (size_t length = 1; length <= 40; ++length) {
    std::string base;
    for (size_t i = 0; i < length; ++i) base.push_back(static_cast<char>('a' + i % 26));
    const uint64_t h = name_hash(base);
    for (size_t at = 0; at < length; ++at) {
      for (int to : {int{'A'}, int{'0'}, int{'_'}, 0x00, 0xFF}) {
        std::string changed = base;
        if (changed[at] == static_cast<char>(to)) continue;
        changed[at] = static_cast<char>(to);
        EXPECT_NE(name_hash(changed), h) << "length " << length << ", byte " << at;
      }
    }
  }
}

TEST(NameHash, LengthCounts) {
  std::set<uint64_t> seen;
  for (char fill : {'\0', 'a'})
    for (size_t length = fill == '\0' ? 0 : 1; length <= 40; ++length)
      EXPECT_TRUE(seen.insert(name_hash(std::string(length, fill))).second) << int(fill) << " x " << length;
}

TEST(NameHash, ReadsOnlyTheNamesBytes) {
  const std::string text = "let alpha_beta_gamma = x1 + x12";
  for (size_t from = 0; from < text.size(); ++from)
    for (size_t length = 0; from + length <= text.size(); ++length)
      EXPECT_EQ(name_hash(std::string_view(text).substr(from, length)), name_hash(text.substr(from, length)))
          << from << "+" << length;
}

TEST(NameHash, GeneratedNamesSpreadOverLowAndHighBits) {
  // Names as generated code spells them: a letter or two and a counter.
  for (const char* prefix : {"a", "K", "f_", "value"}) {
    constexpr size_t kNames = 4096;
    std::vector<unsigned> per_slot(kNames);
    std::set<uint32_t> tags;
    for (size_t i = 0; i < kNames; ++i) {
      const uint64_t h = name_hash(prefix + std::to_string(i));
      ++per_slot[h & (kNames - 1)];
      tags.insert(static_cast<uint32_t>(h >> 32));
    }
    EXPECT_LE(*std::max_element(per_slot.begin(), per_slot.end()), 12u) << prefix;
    EXPECT_EQ(tags.size(), kNames) << prefix;
  }
}

}  // namespace
}  // namespace quarn::syntax
