// The binding list against a plain reverse search of the same entries:
// shadowing, nested levels taken away, and enough names that the index
// grows and removals move entries within its probe runs.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "quarn_emit/emitter.h"

namespace quarn::emit {
namespace {

// The innermost entry of `name` at `start` or later.
std::optional<size_t> reference(const std::vector<std::pair<std::string, Bind>>& entries, size_t start,
                                const std::string& name) {
  for (size_t i = entries.size(); i > start; --i)
    if (entries[i - 1].first == name) return i - 1;
  return std::nullopt;
}

TEST(Scope, ShadowingAndLevels) {
  Scope s;
  s.push("x", Bind::Plain);
  {
    Scope::Level level(s);
    s.push("x", Bind::Mutable);
    ASSERT_NE(s.lookup("x"), nullptr);
    EXPECT_EQ(s.lookup("x")->kind, Bind::Mutable);
    EXPECT_NE(s.lookup_level(level.start(), "x"), nullptr);
    EXPECT_EQ(s.lookup_level(level.start(), "y"), nullptr);
  }
  ASSERT_NE(s.lookup("x"), nullptr);
  EXPECT_EQ(s.lookup("x")->kind, Bind::Plain);
  EXPECT_EQ(s.lookup_level(1, "x"), nullptr);
  // A copy answers alike and changes apart.
  Scope copy = s;
  copy.push("y", Bind::Plain);
  EXPECT_EQ(s.lookup("y"), nullptr);
  EXPECT_NE(copy.lookup("y"), nullptr);
  EXPECT_EQ(Scope().lookup("x"), nullptr);
}

// The scope keeps its own spelling of every name: neither the caller's
// string going away nor a name taken from the scope itself, pushed back
// while the scope's text grows, changes what it finds.
TEST(Scope, KeepsItsOwnSpellingOfEachName) {
  Scope s;
  {
    std::string passing = "first_name_long_enough_for_the_heap";
    s.push(passing, Bind::Mutable);
    passing.assign(passing.size(), '?');
  }
  ASSERT_NE(s.lookup("first_name_long_enough_for_the_heap"), nullptr);
  EXPECT_EQ(s.lookup(std::string(35, '?')), nullptr);
  // Each round binds again the spelling the scope holds, so the text it
  // reads from moves while it is copied; short lists and indexed ones.
  for (int round = 0; round < 40; ++round) {
    const Binding* b = s.lookup("first_name_long_enough_for_the_heap");
    ASSERT_NE(b, nullptr) << round;
    s.push(s.name_of(*b), round % 2 ? Bind::Plain : Bind::MutableCell);
    ASSERT_EQ(s.name_of(*s.lookup("first_name_long_enough_for_the_heap")), "first_name_long_enough_for_the_heap");
    s.push("other" + std::to_string(round), Bind::Plain);
  }
  EXPECT_EQ(s.lookup("first_name_long_enough_for_the_heap")->kind, Bind::Plain);
  // Taking entries away and binding others in their place leaves no trace
  // of the names taken.
  s.truncate(1);
  s.push("fir", Bind::Plain);
  EXPECT_EQ(s.lookup("other3"), nullptr);
  EXPECT_EQ(s.lookup("first_name_long_enough_for_the_heap")->kind, Bind::Mutable);
  EXPECT_EQ(s.name_of(*s.lookup("fir")), "fir");
}

// Names are compared a word or two at a time: a name that differs from a
// bound one in any single byte, or only in length, is not found, in a short
// list read from its end and in an indexed one.
TEST(Scope, NamesThatDifferInOneByteOrInLength) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (size_t n = 1; n <= 34; ++n) {
    const std::string name = letters.substr(0, n);
    std::vector<std::string> others;
    for (size_t at = 0; at < n; ++at) {
      std::string other = name;
      other[at] = '_';
      others.push_back(other);
    }
    others.push_back(name.substr(0, n - 1));
    others.push_back(name + "_");
    for (const bool indexed : {false, true}) {
      Scope s;
      if (indexed)
        for (int k = 0; k < 20; ++k) s.push("filler" + std::to_string(k), Bind::Plain);
      s.push(name, Bind::Mutable);
      ASSERT_NE(s.lookup(name), nullptr) << name;
      EXPECT_EQ(s.lookup(name)->kind, Bind::Mutable) << name;
      for (const std::string& other : others) EXPECT_EQ(s.lookup(other), nullptr) << name << " / " << other;
    }
  }
}

TEST(Scope, AgreesWithAReverseSearchThroughRandomPushesAndTruncations) {
  std::mt19937 rng(7);
  Scope s;
  std::vector<std::pair<std::string, Bind>> model;
  for (int step = 0; step < 20000; ++step) {
    if (rng() % 4 != 0 || model.empty()) {
      const std::string name = "n" + std::to_string(rng() % 700);
      const Bind kind = rng() % 2 ? Bind::Plain : Bind::Mutable;
      s.push(name, kind);
      model.emplace_back(name, kind);
    } else {
      const size_t n = model.size() - rng() % (model.size() < 40 ? model.size() : 40);
      s.truncate(n);
      model.resize(n);
    }
    ASSERT_EQ(s.size(), model.size());
    for (int probe = 0; probe < 4; ++probe) {
      const std::string name = "n" + std::to_string(rng() % 700);
      const size_t start = model.empty() ? 0 : rng() % (model.size() + 1);
      const Binding* got = s.lookup_level(start, name);
      const std::optional<size_t> want = reference(model, start, name);
      ASSERT_EQ(got != nullptr, want.has_value()) << name << " from " << start << " at step " << step;
      if (got) {
        EXPECT_EQ(s.name_of(*got), name);
        EXPECT_EQ(got->kind, model[*want].second);
      }
    }
  }
}

// A module's top level is bound ahead and taken away again whole, or down
// to the few names before it: a large table mostly emptied at once must
// answer as one emptied name by name, shadowing and levels included, and
// go on growing and shrinking after.
TEST(Scope, AgreesWithAReverseSearchWhenMostOfALargeListIsTakenAway) {
  std::mt19937 rng(3);
  Scope s;
  std::vector<std::pair<std::string, Bind>> model;
  const auto check = [&](int round) {
    ASSERT_EQ(s.size(), model.size());
    for (int probe = 0; probe < 300; ++probe) {
      const std::string name = "v" + std::to_string(rng() % 3000);
      const size_t start = rng() % (model.size() + 1);
      const Binding* got = s.lookup_level(start, name);
      const std::optional<size_t> want = reference(model, start, name);
      ASSERT_EQ(got != nullptr, want.has_value()) << name << " from " << start << " in round " << round;
      if (got) {
        EXPECT_EQ(s.index_of(*got), *want);
        EXPECT_EQ(got->kind, model[*want].second);
      }
    }
  };
  for (int round = 0; round < 60; ++round) {
    const size_t batch = 50 + rng() % 4000;
    if (round % 3 == 0) s.reserve(batch);
    for (size_t k = 0; k < batch; ++k) {
      const std::string name = "v" + std::to_string(rng() % 3000);
      const Bind kind = rng() % 2 ? Bind::TopLetCell : Bind::Plain;
      s.push(name, kind);
      model.emplace_back(name, kind);
    }
    check(round);
    // Down to nothing, to a handful, to most of it, or to any point.
    const size_t sizes[] = {0, rng() % 12, model.size() - rng() % (model.size() / 8 + 1), rng() % (model.size() + 1)};
    const size_t n = sizes[rng() % 4];
    s.truncate(n);
    model.resize(n);
    check(round);
  }
}

// Binding a name unless it is bound answers as a lookup followed, on a
// miss, by a push: through shadowing, levels taken away, the index growing,
// and names both short and long enough to be compared apart.
TEST(Scope, PushUnlessBoundIsALookupThenAPush) {
  std::mt19937 rng(5);
  const std::string long_stem = "a_name_longer_than_sixteen_bytes_";
  Scope s;
  std::vector<std::pair<std::string, Bind>> model;
  for (int step = 0; step < 20000; ++step) {
    const unsigned roll = rng() % 8;
    const std::string name = (rng() % 3 ? "n" : long_stem) + std::to_string(rng() % 300);
    const Bind kind = rng() % 2 ? Bind::FunctionCell : Bind::Plain;
    if (roll < 4) {
      const std::optional<size_t> want = reference(model, 0, name);
      const Binding* got = s.push_unless_bound(name, kind);
      ASSERT_EQ(got != nullptr, want.has_value()) << name << " at step " << step;
      if (got) {
        EXPECT_EQ(got->kind, model[*want].second);
        EXPECT_EQ(s.index_of(*got), *want);
      } else {
        model.emplace_back(name, kind);
      }
    } else if (roll < 6) {
      s.push(name, kind);
      model.emplace_back(name, kind);
    } else if (roll < 7) {
      s.reserve(rng() % 50);
    } else {
      const size_t n = model.size() - rng() % (model.size() < 30 ? model.size() + 1 : 30);
      s.truncate(n);
      model.resize(n);
    }
    ASSERT_EQ(s.size(), model.size());
    const Binding* found = s.lookup(name);
    const std::optional<size_t> want = reference(model, 0, name);
    ASSERT_EQ(found != nullptr, want.has_value()) << name << " at step " << step;
    if (found) {
      EXPECT_EQ(s.index_of(*found), *want);
    }
  }
}

// A closure's own list stays short and is emptied for the next closure, so
// it crosses between read-from-the-end and indexed many times: every state
// it can be left in by one use must answer alike for the next, shadowing
// included, whether it grows one name at a time or is reserved ahead.
TEST(Scope, AgreesWithAReverseSearchWhileShortListsAreFilledAndEmptied) {
  std::mt19937 rng(11);
  Scope s;
  std::vector<std::pair<std::string, Bind>> model;
  for (int step = 0; step < 20000; ++step) {
    const unsigned roll = rng() % 10;
    if (roll < 6 && model.size() < 24) {
      const std::string name = "n" + std::to_string(rng() % 6);
      const Bind kind = rng() % 2 ? Bind::Plain : Bind::Mutable;
      s.push(name, kind);
      model.emplace_back(name, kind);
    } else if (roll < 7) {
      s.reserve(rng() % 20);
    } else {
      const size_t n = roll == 9 ? 0 : rng() % (model.size() + 1);
      s.truncate(n);
      model.resize(n);
    }
    ASSERT_EQ(s.size(), model.size());
    for (size_t start = 0; start <= model.size(); ++start)
      for (int k = 0; k < 7; ++k) {
        const std::string name = "n" + std::to_string(k);
        const Binding* got = s.lookup_level(start, name);
        const std::optional<size_t> want = reference(model, start, name);
        ASSERT_EQ(got != nullptr, want.has_value()) << name << " from " << start << " at step " << step;
        if (got) {
          // It is that entry: none of the name lies after it.
          EXPECT_EQ(s.lookup_level(*want + 1, name), nullptr);
          EXPECT_EQ(got->kind, model[*want].second);
        }
      }
  }
}

}  // namespace
}  // namespace quarn::emit
