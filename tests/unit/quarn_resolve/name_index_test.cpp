// The flat name index against a standard map: long runs of mixed
// insertions, lookups and erasures over a small pool of names, so that probe
// runs collide, wrap around the end of the array and are closed up by
// erasures again and again.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "quarn_resolve/name_index.h"

namespace quarn::resolve {
namespace {

TEST(NameIndex, AgreesWithAStandardMapThroughMixedEdits) {
  std::vector<std::string> pool;
  pool.push_back("");  // a name of no bytes is a name like any other
  for (int i = 0; i < 40; ++i) pool.push_back("n" + std::to_string(i));
  for (size_t reserved : {size_t{0}, size_t{30}}) {
    NameIndex index;
    index.reserve(reserved);
    std::unordered_map<std::string_view, uint32_t> model;
    std::mt19937 rng(7);
    for (uint32_t step = 0; step < 20000; ++step) {
      std::string_view name = pool[rng() % pool.size()];
      switch (rng() % 3) {
        case 0: {
          auto [value, inserted] = index.try_emplace(name, step);
          auto [it, model_inserted] = model.try_emplace(name, step);
          ASSERT_EQ(inserted, model_inserted) << name;
          ASSERT_EQ(*value, it->second) << name;
          break;
        }
        case 1:
          index.erase(name);
          model.erase(name);
          break;
        default:
          if (uint32_t* value = index.find(name)) *value = step;
          if (auto it = model.find(name); it != model.end()) it->second = step;
          break;
      }
      ASSERT_EQ(index.size(), model.size());
      for (std::string_view probe : pool) {
        const uint32_t* found = index.find(probe);
        auto it = model.find(probe);
        ASSERT_EQ(found != nullptr, it != model.end()) << "step " << step << ", name " << probe;
        if (found) {
          ASSERT_EQ(*found, it->second) << "step " << step << ", name " << probe;
        }
      }
    }
  }
}

TEST(NameIndex, EmptyIndexFindsAndErasesNothing) {
  NameIndex index;
  EXPECT_EQ(index.find("x"), nullptr);
  index.erase("x");
  EXPECT_EQ(index.size(), 0u);
}

TEST(NameIndex, KeepsEveryEntryAcrossGrowth) {
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) names.push_back("name" + std::to_string(i));
  NameIndex index;
  for (uint32_t i = 0; i < names.size(); ++i) ASSERT_TRUE(index.try_emplace(names[i], i).second);
  for (uint32_t i = 0; i < names.size(); ++i) {
    const uint32_t* found = index.find(names[i]);
    ASSERT_NE(found, nullptr) << names[i];
    EXPECT_EQ(*found, i);
  }
  EXPECT_EQ(index.find("name5000"), nullptr);
}

}  // namespace
}  // namespace quarn::resolve
