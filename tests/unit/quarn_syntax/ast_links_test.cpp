// Shared, boxed and list links: who owns what, and what a copy shares.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "quarn_syntax/ast_links.h"

namespace quarn::syntax {
namespace {

// Counts live instances so that leaks and double destruction show.
struct Counted {
  static inline int live = 0;
  int value;
  explicit Counted(int v) : value(v) { ++live; }
  Counted(const Counted& other) : value(other.value) { ++live; }
  Counted(Counted&& other) noexcept : value(other.value) { ++live; }
  ~Counted() { --live; }
  bool operator==(const Counted& other) const { return value == other.value; }
};

class LinksTest : public ::testing::Test {
 protected:
  void SetUp() override { Counted::live = 0; }
  void TearDown() override { EXPECT_EQ(Counted::live, 0); }
};

TEST_F(LinksTest, RcSharesOneNodeUntilTheLastHolderGoes) {
  Rc<Counted> a = Rc<Counted>::make(7);
  EXPECT_EQ(Counted::live, 1);
  {
    Rc<Counted> b = a;
    EXPECT_EQ(b.get(), a.get());
    EXPECT_EQ(a.use_count(), 2u);
    Rc<Counted> c = std::move(b);
    EXPECT_EQ(a.use_count(), 2u);
    c = Rc<Counted>::make(8);
    EXPECT_EQ(a.use_count(), 1u);
    EXPECT_EQ(Counted::live, 2);
  }
  EXPECT_EQ(Counted::live, 1);
  Rc<Counted>& same = a;
  a = same;  // assigning a link to itself keeps the node
  EXPECT_EQ(a->value, 7);
}

TEST_F(LinksTest, RcEqualityComparesContents) {
  Rc<Counted> a = share(Counted(1));
  Rc<Counted> b = share(Counted(1));
  Rc<Counted> c = share(Counted(2));
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

TEST_F(LinksTest, OptRcIsAbsentOrShared) {
  OptRc<Counted> none;
  OptRc<Counted> also_none = std::nullopt;
  OptRc<Counted> some = Rc<Counted>::make(3);
  EXPECT_FALSE(none);
  EXPECT_EQ(none, also_none);
  EXPECT_NE(none, some);
  EXPECT_EQ(some, OptRc<Counted>(Rc<Counted>::make(3)));
  EXPECT_NE(some, OptRc<Counted>(Rc<Counted>::make(4)));
  OptRc<Counted> copy = some;
  EXPECT_EQ((*copy).get(), (*some).get());
  EXPECT_EQ((*some)->value, 3);
  EXPECT_EQ(sizeof(OptRc<Counted>), sizeof(void*));
}

TEST_F(LinksTest, BoxCopiesItsContents) {
  Box<Counted> a = Counted(5);
  Box<Counted> b = a;
  EXPECT_NE(&*a, &*b);
  EXPECT_EQ(a, b);
  b->value = 6;
  EXPECT_NE(a, b);
  EXPECT_EQ(Counted::live, 2);
  a = std::move(b);
  EXPECT_EQ(a->value, 6);
  EXPECT_EQ(Counted::live, 1);
}

TEST_F(LinksTest, ListGrowsCopiesAndCompares) {
  List<Counted> list;
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.begin(), list.end());
  for (int i = 0; i < 100; ++i) list.emplace_back(i);
  EXPECT_EQ(list.size(), 100u);
  EXPECT_EQ(Counted::live, 100);
  List<Counted> copy = list;
  EXPECT_EQ(copy, list);
  EXPECT_NE(copy.data(), list.data());
  copy.back().value = -1;
  EXPECT_NE(copy, list);
  EXPECT_EQ(list.back().value, 99);
  List<Counted> shorter = {Counted(0), Counted(1)};
  EXPECT_NE(shorter, list);
  EXPECT_EQ(List<Counted>(), List<Counted>{});
  List<Counted> taken = std::move(list);
  EXPECT_EQ(taken.size(), 100u);
  EXPECT_TRUE(list.empty());  // NOLINT: a moved-from list is empty
  int sum = 0;
  for (const Counted& c : taken) sum += c.value;
  EXPECT_EQ(sum, 4950);
  EXPECT_EQ(sizeof(List<Counted>), sizeof(void*));
}

TEST_F(LinksTest, ListsOfListsAndOfSharedNodes) {
  List<List<Counted>> nested{{Counted(1)}, {}};
  EXPECT_EQ(nested.size(), 2u);
  EXPECT_EQ(nested[0].size(), 1u);
  EXPECT_TRUE(nested[1].empty());
  nested.push_back(nested[0]);  // an element of the list itself, while it grows
  EXPECT_EQ(nested[2], nested[0]);

  Rc<Counted> node = Rc<Counted>::make(9);
  List<Rc<Counted>> shared{node, node};
  List<Rc<Counted>> copy = shared;
  EXPECT_EQ(node.use_count(), 5u);
  EXPECT_EQ(copy[1].get(), node.get());
}

// Blocks are cut from shared chunks: a block kept alive while the blocks
// around it die, and many chunks are cut after it, still holds its value
// (its chunk is not reused while it lives).
TEST_F(LinksTest, KeptBlocksSurviveTheChunksAroundThemBeingReused) {
  std::vector<Rc<Counted>> kept;
  for (int round = 0; round < 4; ++round) {
    std::vector<Rc<Counted>> all;
    for (int i = 0; i < 50000; ++i) all.push_back(Rc<Counted>::make(round * 100000 + i));
    for (int i = 0; i < 50000; i += 997) kept.push_back(all[i]);
  }
  // Boxes and lists of every size, the large ones from the heap.
  std::vector<Box<Counted>> boxes;
  std::vector<List<Counted>> lists;
  for (int i = 0; i < 2000; ++i) {
    boxes.emplace_back(Counted(i));
    List<Counted> list;
    for (int j = 0; j < i % 700; ++j) list.emplace_back(j);
    lists.push_back(std::move(list));
  }
  for (int i = 0; i < 2000; i += 3) boxes[i] = Box<Counted>(Counted(-i));
  size_t k = 0;
  for (int round = 0; round < 4; ++round)
    for (int i = 0; i < 50000; i += 997) EXPECT_EQ(kept[k++]->value, round * 100000 + i);
  for (int i = 0; i < 2000; ++i) {
    EXPECT_EQ(boxes[i]->value, i % 3 == 0 ? -i : i);
    ASSERT_EQ(lists[i].size(), static_cast<size_t>(i % 700));
    if (!lists[i].empty()) {
      EXPECT_EQ(lists[i].back().value, i % 700 - 1);
    }
  }
  EXPECT_EQ(Counted::live, static_cast<int>(kept.size() + boxes.size()) + [&] {
    int n = 0;
    for (const auto& l : lists) n += static_cast<int>(l.size());
    return n;
  }());
}

// Nodes made on a thread that has ended are read and released by another.
TEST_F(LinksTest, NodesOutliveTheThreadThatMadeThem) {
  std::vector<Rc<Counted>> made;
  std::thread maker([&] {
    for (int i = 0; i < 1000; ++i) made.push_back(Rc<Counted>::make(i));
  });
  maker.join();
  std::vector<Rc<Counted>> more;
  for (int i = 0; i < 1000; ++i) more.push_back(Rc<Counted>::make(-i));
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(made[i]->value, i);
    EXPECT_EQ(more[i]->value, -i);
  }
  made.clear();
  EXPECT_EQ(Counted::live, 1000);
}

}  // namespace
}  // namespace quarn::syntax
