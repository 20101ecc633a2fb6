// The text arena: ropes built in any order flatten to their pieces in rope
// order, whether or not their bytes lie next to each other in the arena.
#include <gtest/gtest.h>

#include <string>

#include "quarn_emit/emitter.h"

namespace quarn::emit {
namespace {

TEST(Arena, RopesKeepTheirOwnTextWhateverWasWrittenBetween) {
  Arena o;
  // Written in output order: one run.
  Rope in_order = o.text("f(");
  o.put(in_order, o.cat("x", ", "), "y", ")");
  EXPECT_EQ(o.flatten(in_order), "f(x, y)");

  // A text written after `a` belongs to another rope: appending a later
  // rope to `a` must not take it along.
  Rope a = o.text("a");
  Rope b = o.text("b");
  Rope c = o.text("c");
  o.append(a, c);
  EXPECT_EQ(o.flatten(a), "ac");
  o.put(a, "d");
  o.append(a, b);
  EXPECT_EQ(o.flatten(a), "acdb");

  // Operands emitted before the text that goes in front of them.
  Rope lhs = o.text("1");
  Rope rhs = o.text("2");
  EXPECT_EQ(o.flatten(o.cat("add(", lhs, ", ", rhs, ")")), "add(1, 2)");

  // A mangled name written in place, first and after other text.
  Rope named;
  o.put(named, Mangled{"ab"}, " = ", Mangled{""});
  EXPECT_EQ(o.flatten(named), "_q_6162 = _q_");
}

TEST(Arena, SharedTextsAndBlockBoundaries) {
  Arena o;
  Rope inner = o.text("v");
  const SharedText twice = o.share(inner);
  Rope both = o.text("(");
  o.put(both, twice, ", ", twice, ")");
  EXPECT_EQ(o.flatten(both), "(v, v)");

  // Pieces that fill the arena's blocks: a run ends where a block does.
  const std::string big(3u << 20, 'x');
  Rope r = o.text("<");
  for (int i = 0; i < 3; ++i) {
    o.put(r, big);
    o.put(r, Mangled{"k"});
  }
  o.put(r, ">");
  const std::string flat = o.flatten(r);
  ASSERT_EQ(flat.size(), 2 + 3 * (big.size() + 5));
  EXPECT_EQ(flat.substr(0, 2), "<x");
  EXPECT_EQ(flat.substr(1 + big.size(), 5), "_q_6b");
  EXPECT_EQ(flat.back(), '>');
}

// A rope is measured within a bound of chunks only when it has no more
// than that many; a placed shared text counts one chunk and all its bytes.
TEST(Arena, SizeWithinABoundOfChunks) {
  Arena o;
  Rope three = o.text("ab");
  o.append(three, o.place(o.share(o.text("cde"))));
  o.put(three, "f");  // after the shared text: a chunk of its own
  EXPECT_EQ(o.size(three), 6u);
  struct Case {
    Rope rope;
    size_t chunks;
    bool within;
    size_t size;
  };
  const Case cases[] = {
      {Rope{}, 0, true, 0}, {three, 2, false, 0}, {three, 3, true, 6}, {three, 16, true, 6},
      {o.text("one run"), 1, true, 7},
  };
  for (const Case& c : cases) {
    size_t size = 99;
    EXPECT_EQ(o.size_within(c.rope, c.chunks, size), c.within) << c.chunks;
    if (c.within) {
      EXPECT_EQ(size, c.size) << c.chunks;
    }
  }
}

}  // namespace
}  // namespace quarn::emit
