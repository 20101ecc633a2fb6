// A kept result outlives its command, and keeping the next one frees it, so
// a driver run again and again in one process holds one result at a time.
#include <gtest/gtest.h>

#include <utility>

#include "quarn_driver/keep_until_exit.h"

namespace quarn::driver {
namespace {

struct Tracked {
  static inline int alive = 0;
  bool owner = true;
  Tracked() { ++alive; }
  Tracked(Tracked&& other) noexcept : owner(std::exchange(other.owner, false)) {}
  Tracked(const Tracked&) = delete;
  ~Tracked() {
    if (owner) --alive;
  }
};

TEST(KeepUntilExit, HoldsOneResultAtATime) {
  keep_until_exit(Tracked{});
  EXPECT_EQ(Tracked::alive, 1);
  for (int run = 0; run < 3; ++run) keep_until_exit(Tracked{});
  EXPECT_EQ(Tracked::alive, 1);
}

}  // namespace
}  // namespace quarn::driver
