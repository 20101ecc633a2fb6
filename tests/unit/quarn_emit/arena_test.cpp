// The text arena: ropes built in any order flatten to their pieces in rope
// order, whether or not their bytes lie next to each other in the arena.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn_emit/emitter.h"
#include "quarn_emit/rust_text.h"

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

  // A rope begun with a text longer than a block, text begun after it in
  // a fresh block, and the first rope going on after that: each keeps its
  // own bytes.
  Rope large = o.text(big);
  Rope after = o.text("after");
  o.put(large, "!");
  o.put(after, Mangled{"k"});
  EXPECT_EQ(o.flatten(large), big + "!");
  EXPECT_EQ(o.flatten(after), "after_q_6b");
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

// A rope's size is kept as it grows rather than counted from its chunks:
// each way of growing one must count exactly the bytes it flattens to,
// including room given back after a span, a text joined in place to the
// open chunk, a text linked after another rope took the arena's end, a
// shared text placed again and again inside texts that are shared in turn,
// a piece past a block's end, and a rope read piece by piece.
TEST(Arena, KeptSizesMatchTheFlattenedText) {
  struct Case {
    const char* name;
    Rope (*build)(Arena& o);
  };
  const Case cases[] = {
      {"appends in place", [](Arena& o) { return o.cat("let ", Mangled{"x"}, " = ", QuotedText{"a\\"}, ";"); }},
      {"span room given back",
       [](Arena& o) {
         Rope r = o.text("f(");
         o.append_span(r, ", ", diag::Span{diag::FileId{2}, 7, 123456}, ")");
         return r;
       }},
      {"operand written first, joined in place",
       [](Arena& o) {
         Rope head = o.text("g(");
         Rope arg = o.text("1");
         o.put(arg, " + 2");
         o.append(head, arg);
         o.put(head, ")");
         return head;
       }},
      {"linked after another rope took the end",
       [](Arena& o) {
         Rope a = o.text("a");
         Rope b = o.text("bb");
         o.put(a, "ccc");
         o.append(a, b);
         o.put(a, "!");
         return a;
       }},
      {"nested shared texts",
       [](Arena& o) {
         SharedText inner = o.share(o.text("v"));
         for (int depth = 0; depth < 5; ++depth)
           inner = o.share(o.cat("(", inner, " ?? ", inner, ")"));
         return o.cat("x = ", inner, ";");
       }},
      {"past a block's end",
       [](Arena& o) {
         Rope r = o.text("<");
         o.put(r, std::string(3u << 20, 'x'), Mangled{"k"}, ">");
         return r;
       }},
      {"read piece by piece",
       [](Arena& o) {
         Rope r = o.cat("a", o.place(o.share(o.text("bc"))));
         Rope later = o.text("d");
         o.append(r, later);
         o.next_piece(r);
         return r;
       }},
  };
  for (const Case& c : cases) {
    Arena o;
    const Rope r = c.build(o);
    EXPECT_EQ(o.size(r), o.flatten(r).size()) << c.name;
  }
}

// A span written straight into the arena, with the text around it, reads
// as `span_text` does wherever the rope stands: fresh, continuing the
// arena's last run, continued after another rope was written, or with the
// block nearly full. The room it takes for the longest text is given back,
// so what follows in the rope, or in another rope, joins right after it.
TEST(Arena, SpansWrittenInPlace) {
  const diag::Span spans[] = {
      {diag::FileId{0}, 0, 0},
      {diag::FileId{3}, 9, 10},
      {diag::FileId{12}, 99999999, 100000000},
      {diag::FileId{UINT32_MAX}, UINT32_MAX, UINT32_MAX},
  };
  const std::string around[] = {"", ", ", std::string(17, 'b'), std::string(32, 'c'), std::string(40, 'd')};
  enum class Where { Fresh, Continuing, AfterAnotherRope, NearBlockEnd };
  for (const Where where : {Where::Fresh, Where::Continuing, Where::AfterAnotherRope, Where::NearBlockEnd}) {
    for (const diag::Span& span : spans) {
      for (const std::string& before : around) {
        const std::string after = before.empty() ? ")?" : before + ")";
        Arena o;
        Rope r;
        std::string want;
        if (where == Where::NearBlockEnd) {
          // Fills the first block up to a few bytes short of its end.
          const std::string fill((size_t{2} << 20) - 20, 'f');
          o.put(r, fill);
          want = fill;
        } else if (where != Where::Fresh) {
          o.put(r, "head(");
          want = "head(";
        }
        Rope other;
        if (where == Where::AfterAnotherRope) o.put(other, "other");
        o.append_span(r, before, span, after);
        o.put(r, "z");
        o.put(other, "!");
        Rope lit = o.cat("[", SpanLit{span}, "]");
        want += before + span_text(span) + after + "z";
        const std::string label = std::to_string(static_cast<int>(where)) + " " + span_text(span) + " " + before;
        EXPECT_EQ(o.flatten(r), want) << label;
        EXPECT_EQ(o.flatten(other), where == Where::AfterAnotherRope ? "other!" : "!") << label;
        EXPECT_EQ(o.flatten(lit), "[" + span_text(span) + "]") << label;
      }
    }
  }
}

// Views of every short length, which are copied a word or two at a time,
// join in order with no byte of a neighbour.
TEST(Arena, ViewsOfEveryShortLength) {
  Arena o;
  std::string source, want;
  for (int i = 0; i < 80; ++i) source.push_back(static_cast<char>('!' + i));
  Rope r;
  for (size_t n = 0; n <= 40; ++n) {
    const std::string_view piece = std::string_view(source).substr(n, n);
    o.put(r, piece, "|");
    want += std::string(piece) + "|";
  }
  EXPECT_EQ(o.flatten(r), want);
}

// The same lengths where each view starts a chunk of its own: as a fresh
// text, and at the end of a rope that no longer ends where the arena's
// last bytes do. Each keeps its own bytes whatever was written after it.
TEST(Arena, ViewsOfEveryShortLengthStartingAChunk) {
  Arena o;
  std::string source;
  for (int i = 0; i < 80; ++i) source.push_back(static_cast<char>('!' + i));
  Rope behind = o.text("<");
  std::vector<Rope> fresh;
  std::string want_behind = "<";
  for (size_t n = 0; n <= 40; ++n) {
    const std::string_view piece = std::string_view(source).substr(n, n);
    fresh.push_back(o.text(piece));
    o.put(behind, piece);  // after the fresh text: a chunk of its own each time
    want_behind += piece;
  }
  for (size_t n = 0; n <= 40; ++n) EXPECT_EQ(o.flatten(fresh[n]), source.substr(n, n)) << n;
  EXPECT_EQ(o.flatten(behind), want_behind);
}

// An arena that ends gives its blocks back for the next one to write over.
// Arenas alive together never share a block, an arena's text stays its own
// while others end and begin around it, and a block taken again shows none
// of the bytes it held. Pieces of a megabyte fill blocks of the kept size;
// one past a block's size takes a block of its own size, which is not kept.
TEST(Arena, BlocksGivenBackAndTakenAgain) {
  const size_t megabyte = size_t{1} << 20;
  std::string piece[128];
  auto of = [&](char c) -> const std::string& {
    std::string& p = piece[static_cast<unsigned char>(c)];
    if (p.empty()) p.assign(megabyte, c);
    return p;
  };
  auto fill = [&](Arena& o, char c, size_t pieces) {
    Rope r;
    for (size_t i = 0; i < pieces; ++i) o.put(r, of(static_cast<char>(c + i % 2)), Mangled{"k"});
    return r;
  };
  auto want = [&](char c, size_t pieces) {
    std::string s;
    for (size_t i = 0; i < pieces; ++i) s += of(static_cast<char>(c + i % 2)) + "_q_6b";
    return s;
  };
  Arena outer;
  const Rope kept = fill(outer, 'a', 5);
  for (char c : {'c', 'e'}) {
    Arena first;
    const Rope one = fill(first, c, 7);
    {
      Arena second;
      const Rope two = fill(second, 'x', 7);
      const Rope huge = second.text(std::string(3 * megabyte, 'h'));
      EXPECT_EQ(second.flatten(two), want('x', 7)) << c;
      EXPECT_EQ(second.size(huge), 3 * megabyte) << c;
    }
    // Blocks the second arena gave back, taken by a third while the first
    // is still being written.
    Arena third;
    const Rope three = third.text("short");
    Rope more = fill(first, c, 3);
    EXPECT_EQ(third.flatten(three), "short") << c;
    EXPECT_EQ(first.flatten(one) + first.flatten(more), want(c, 7) + want(c, 3)) << c;
  }
  EXPECT_EQ(outer.flatten(kept), want('a', 5));
}

}  // namespace
}  // namespace quarn::emit
