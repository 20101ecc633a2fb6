// The lexical text table and the emission pass that fills it, and the
// emission tree's predicates against their syntax-tree twins.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "lower_support.h"
#include "quarn_hir/emission.h"
#include "quarn_lower/emission_pass.h"
#include "quarn_syntax/ast_queries.h"

namespace quarn::lower {
namespace {

using hir::emission::LoweredText;
using namespace testing;

diag::Span span(uint32_t lo, uint32_t hi, uint32_t file = 0) { return diag::Span{diag::FileId{file}, lo, hi}; }

LoweredText table(std::string text) {
  return LoweredText("main", std::make_shared<const std::string>(std::move(text)));
}

TEST(TextTable, ExactKeysAndReplacement) {
  LoweredText t = table("let x = 1\n");
  t.record(span(4, 5));
  t.record(span(4, 5));
  t.seal();
  EXPECT_EQ(t.size(), 1u);
  EXPECT_EQ(t.get(span(4, 5)), "x");
  EXPECT_FALSE(t.get(span(4, 5, 1)));
  EXPECT_FALSE(t.get(span(3, 5)));
  EXPECT_FALSE(t.get(span(4, 6)));
  t.insert(span(4, 5), "y");
  EXPECT_EQ(t.get(span(4, 5)), "y");
  // Out of range, reversed or inside a character: recorded as empty.
  LoweredText u = table("é = 1");
  u.record(span(0, 40));
  u.record(span(1, 2));
  u.record(span(0, 2));
  u.seal();
  EXPECT_EQ(u.get(span(0, 40)), std::string_view());
  EXPECT_EQ(u.get(span(1, 2)), std::string_view());
  EXPECT_EQ(u.get(span(0, 2)), "é");
}

// Whether a recorded span is a slice, in texts of single-byte characters
// and in texts with a wider character at the start, inside the first
// eight bytes, past them, and in the last few bytes: a span is a slice
// when in order, inside the text (its end may be the text's end) and not
// inside a character.
TEST(TextTable, RecordSaysWhetherASpanIsASlice) {
  struct Case {
    std::string text;
    uint32_t lo, hi;
    bool slice;
  };
  const std::string plain = "let answer = 42 + 1\n";                  // 20 bytes
  const std::string wide_early = "\xC3\xA9 = 1 + 2 + 3 + 4\n";         // é at 0..2
  const std::string wide_mid = "let abc\xC3\xA9 = 1 + 2 + 3\n";        // é at 7..9
  const std::string wide_late = "let abcdefghijk = \xC3\xA9\n";        // é at 18..20
  const std::vector<Case> cases = {
      {plain, 4, 10, true},       {plain, 0, 20, true},          {plain, 20, 20, true},
      {plain, 19, 21, false},     {plain, 21, 21, false},        {plain, 10, 4, false},
      {wide_early, 0, 2, true},   {wide_early, 1, 2, false},     {wide_early, 0, 1, false},
      {wide_early, 2, 5, true},   {wide_mid, 7, 9, true},        {wide_mid, 8, 9, false},
      {wide_mid, 4, 8, false},    {wide_mid, 9, 12, true},       {wide_late, 18, 20, true},
      {wide_late, 19, 21, false}, {wide_late, 4, 19, false},     {wide_late, 0, 21, true},
  };
  for (const Case& c : cases) {
    LoweredText t = table(c.text);
    EXPECT_EQ(t.slices(span(c.lo, c.hi)), c.slice) << c.text << " " << c.lo << ".." << c.hi;
    EXPECT_EQ(t.record(span(c.lo, c.hi)), c.slice) << c.text << " " << c.lo << ".." << c.hi;
    t.seal();
    const std::optional<std::string_view> got = t.get(span(c.lo, c.hi));
    ASSERT_TRUE(got) << c.text << " " << c.lo << ".." << c.hi;
    EXPECT_EQ(*got, c.slice ? std::string_view(c.text).substr(c.lo, c.hi - c.lo) : std::string_view())
        << c.text << " " << c.lo << ".." << c.hi;
  }
}

// Large tables whose starts fall: a walk in order but for a few nodes
// reached late, one in no order at all, and one backwards, each with
// repeated spans. Every span answers its own text once sealed, each once.
TEST(TextTable, SealOrdersLargeTablesWhoseStartsFall) {
  std::string source;
  for (int i = 0; i < 3000; ++i) source += static_cast<char>('a' + i % 26);
  std::vector<std::pair<uint32_t, uint32_t>> in_order;
  for (uint32_t lo = 0; lo + 3 <= source.size(); lo += 2) {
    in_order.emplace_back(lo, lo + 3);
    in_order.emplace_back(lo, lo + 1);
  }
  std::vector<std::pair<uint32_t, uint32_t>> late = in_order;
  // A few spans moved past later ones, near and far, and a few repeated.
  for (auto [at, by] : {std::pair<size_t, size_t>{10, 120}, {500, 3}, {1200, 40}, {2000, 200}}) {
    const auto first = late.begin() + static_cast<std::ptrdiff_t>(at);
    std::rotate(first, first + 1, first + 1 + static_cast<std::ptrdiff_t>(by));
  }
  late.push_back(in_order[3]);
  late.insert(late.begin() + 100, in_order[2500]);
  std::vector<std::pair<uint32_t, uint32_t>> shuffled = in_order;
  for (size_t i = 0; i < shuffled.size(); ++i) std::swap(shuffled[i], shuffled[(i * 7919) % shuffled.size()]);
  std::vector<std::pair<uint32_t, uint32_t>> backwards(in_order.rbegin(), in_order.rend());
  backwards.push_back(in_order[0]);
  for (const auto* walk : {&late, &shuffled, &backwards}) {
    LoweredText t = table(source);
    for (auto [lo, hi] : *walk) t.record(span(lo, hi));
    t.seal();
    EXPECT_EQ(t.size(), in_order.size());
    for (auto [lo, hi] : in_order) EXPECT_EQ(t.get(span(lo, hi)), source.substr(lo, hi - lo)) << lo << ".." << hi;
    EXPECT_FALSE(t.get(span(1, 3)));
  }
}

// Whatever order lookups come in (forwards, backwards, far jumps, misses
// between, before and after every entry, other files), each finds exactly
// its own entry.
TEST(TextTable, LookupsInAnyOrderFindTheirOwnEntry) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "ab ";
  LoweredText t = table(text);
  for (uint32_t lo = 0; lo < 900; lo += 3) t.record(span(lo, lo + 2));
  t.seal();
  auto expect_at = [&](uint32_t lo) {
    SCOPED_TRACE(lo);
    EXPECT_EQ(t.get(span(lo, lo + 2)), "ab");
    EXPECT_FALSE(t.get(span(lo + 1, lo + 2)));
    EXPECT_FALSE(t.get(span(lo, lo + 2, 1)));
  };
  for (uint32_t lo = 0; lo < 900; lo += 3) expect_at(lo);
  for (uint32_t lo = 897; lo < 900; lo -= 3) expect_at(lo);
  for (uint32_t lo : {0u, 897u, 3u, 894u, 450u, 453u, 447u, 0u, 0u, 300u, 600u, 9u}) expect_at(lo);
  EXPECT_FALSE(t.get(span(900, 902)));
  EXPECT_EQ(t.get(span(0, 2)), "ab");
  EXPECT_FALSE(t.get(span(0, 1)));
  LoweredText empty = table("");
  EXPECT_FALSE(empty.get(span(0, 0)));
}

// Spans crowded together the way a parse leaves them: several starting at
// one offset (a node and the nodes it begins with), one-byte names side by
// side, starts on both sides of every eight-byte boundary. Every span of
// the text is asked for: exactly the recorded ones answer, each with its
// own text.
TEST(TextTable, EverySpanOfACrowdedTextAnswersExactlyWhenRecorded) {
  const std::string text = "f(a,b)+g[c]*(d-e)/h(i,j,k)%l.m";
  const auto n = static_cast<uint32_t>(text.size());
  // A fixed scatter over all spans, with every start recorded at least once.
  auto recorded = [&](uint32_t lo, uint32_t hi) { return hi == lo + 1 || (lo * 7 + hi * 13) % 5 == 0; };
  LoweredText t = table(text);
  for (uint32_t lo = 0; lo < n; ++lo)
    for (uint32_t hi = n; hi > lo; --hi)
      if (recorded(lo, hi)) t.record(span(lo, hi));
  t.seal();
  for (uint32_t lo = 0; lo <= n + 9; ++lo)
    for (uint32_t hi = lo; hi <= n + 9; ++hi) {
      const std::optional<std::string_view> got = t.get(span(lo, hi));
      if (hi <= n && hi > lo && recorded(lo, hi)) EXPECT_EQ(got, text.substr(lo, hi - lo)) << lo << ".." << hi;
      else EXPECT_FALSE(got) << lo << ".." << hi;
      EXPECT_FALSE(t.get(span(lo, hi, 1))) << lo << ".." << hi;
    }
}

// A text with long stretches no span starts in (a large literal), spans
// near its end, and spans of another file each take the table's other
// index: every one of them answers exactly as a dense table does.
TEST(TextTable, SparseAndMixedTablesAnswerAlike) {
  const std::string literal(200000, 'a');
  const std::string source = "x = \"" + literal + "\"\ny = 1\n";
  const uint32_t y = static_cast<uint32_t>(source.size() - 6);
  for (bool other_file : {false, true}) {
    SCOPED_TRACE(other_file);
    LoweredText t = table(source);
    t.record(span(0, 1));
    t.record(span(4, y - 1));
    t.record(span(y, y + 1));
    t.record(span(y + 4, y + 5));
    t.seal();
    if (other_file) t.insert(span(0, 1, 1), "z");
    EXPECT_EQ(t.get(span(0, 1)), "x");
    EXPECT_EQ(t.get(span(4, y - 1))->size(), literal.size() + 2);
    EXPECT_EQ(t.get(span(y, y + 1)), "y");
    EXPECT_EQ(t.get(span(y + 4, y + 5)), "1");
    EXPECT_EQ(t.get(span(0, 1, 1)), other_file ? std::optional<std::string_view>("z") : std::nullopt);
    for (diag::Span miss : {span(0, 2), span(1, 1), span(5, 6), span(y, y + 2), span(y + 5, y + 6),
                            span(y + 40, y + 41), span(UINT32_MAX - 1, UINT32_MAX), span(y, y + 1, 2)})
      EXPECT_FALSE(t.get(miss)) << miss.lo << ".." << miss.hi;
  }
}

// A table changed after it answered (a record, a sealing, an inserted
// span) answers from its new entries, not from what it held before.
TEST(TextTable, ChangesAfterALookupAreSeen) {
  LoweredText t = table("let x = 1\nlet yy = 2\n");
  t.record(span(4, 5));
  t.seal();
  EXPECT_EQ(t.get(span(4, 5)), "x");
  EXPECT_FALSE(t.get(span(14, 16)));
  t.record(span(14, 16));
  EXPECT_EQ(t.get(span(14, 16)), "yy");
  t.record(span(0, 9));  // out of order: unsealed until sealed again
  EXPECT_EQ(t.get(span(0, 9)), "let x = 1");
  t.seal();
  EXPECT_EQ(t.get(span(0, 9)), "let x = 1");
  EXPECT_EQ(t.get(span(4, 5)), "x");
  EXPECT_EQ(t.get(span(14, 16)), "yy");
  t.insert(span(2, 3), "t");
  t.insert(span(4, 5, 1), "other file");
  EXPECT_EQ(t.get(span(2, 3)), "t");
  EXPECT_EQ(t.get(span(4, 5)), "x");
  EXPECT_EQ(t.get(span(4, 5, 1)), "other file");
  EXPECT_EQ(t.get(span(14, 16)), "yy");
  EXPECT_EQ(t.size(), 5u);
  // A span recorded after a text was inserted under it reads as its slice again.
  t.insert(span(8, 9), "one");
  EXPECT_EQ(t.get(span(8, 9)), "one");
  t.record(span(19, 20));
  t.record(span(8, 9));
  t.seal();
  EXPECT_EQ(t.get(span(8, 9)), "1");
  EXPECT_EQ(t.get(span(19, 20)), "2");
  EXPECT_EQ(t.get(span(2, 3)), "t");
  EXPECT_EQ(t.size(), 7u);
  // A copy answers alike, and on its own.
  LoweredText copy = t;
  copy.insert(span(4, 5), "z");
  EXPECT_EQ(copy.get(span(4, 5)), "z");
  EXPECT_EQ(t.get(span(4, 5)), "x");
  // So does a table moved after it answered; the one moved from holds nothing.
  LoweredText moved = std::move(copy);
  EXPECT_EQ(moved.get(span(4, 5)), "z");
  EXPECT_EQ(moved.get(span(14, 16)), "yy");
  EXPECT_FALSE(copy.get(span(4, 5)));  // NOLINT: read after the move on purpose
}

// A table told its tree was recorded answers from the source, and must
// answer exactly as its entries do: for slices and non-slices, in texts of
// single-byte and of wider characters, for spans of another file, and
// after a text is inserted.
TEST(TextTable, ATableWhoseTreeWasRecordedAnswersAsItsEntries) {
  const std::vector<std::pair<uint32_t, uint32_t>> spans = {{0, 3},  {0, 0},  {2, 7},  {4, 5},  {5, 5}, {7, 9},
                                                            {8, 9},  {9, 12}, {10, 4}, {11, 13}, {0, 13}, {12, 30}};
  for (const std::string& source : {std::string("let \xC3\xA9 = \"ab\"\n"), std::string("let x = \"abcd\"\n")}) {
    SCOPED_TRACE(source);
    const auto n = static_cast<uint32_t>(source.size());
    LoweredText entries = table(source), sliced = table(source);
    for (LoweredText* t : {&entries, &sliced}) {
      for (auto [lo, hi] : spans) t->record(span(lo, hi));
      t->record(span(1, 2, 1));
      t->seal();
    }
    sliced.set_tree_recorded(diag::FileId{0});
    auto agree = [&](const char* when) {
      for (uint32_t file : {0u, 1u})
        for (uint32_t lo = 0; lo <= n + 2; ++lo)
          for (uint32_t hi = 0; hi <= n + 2; ++hi)
            ASSERT_EQ(sliced.get(span(lo, hi, file)), entries.get(span(lo, hi, file)))
                << when << " " << file << ":" << lo << ".." << hi;
    };
    agree("recorded");
    for (LoweredText* t : {&entries, &sliced}) t->insert(span(4, 5), "y");
    EXPECT_EQ(sliced.get(span(4, 5)), "y");
    agree("after an insert");
  }
}

// A table whose tree's spans were never entered (only checked to be
// slices) answers every span the entered table holds with the same text:
// slices and non-slices, in texts of single-byte and of wider characters,
// without a source, and after a text is inserted, when the entries hold
// the inserted text alone. Spans of another file still take the entries.
TEST(TextTable, ATreeNotEnteredAnswersAsAnEnteredOne) {
  const std::vector<std::pair<uint32_t, uint32_t>> spans = {{0, 3}, {0, 0}, {2, 7},   {4, 5},  {5, 5},
                                                            {7, 9}, {8, 9}, {9, 12}, {10, 4}, {12, 30}};
  const std::vector<std::optional<std::string>> sources = {std::string("let \xC3\xA9 = \"ab\"\n"),
                                                           std::string("let x = \"abcd\"\n"), std::nullopt};
  for (const std::optional<std::string>& source : sources) {
    SCOPED_TRACE(source.value_or("no source"));
    auto make = [&] {
      return source ? table(*source) : LoweredText("main", nullptr);
    };
    LoweredText entered = make(), unentered = make();
    for (auto [lo, hi] : spans) entered.record(span(lo, hi));
    for (LoweredText* t : {&entered, &unentered}) {
      t->record(span(1, 2, 1));
      t->seal();
    }
    entered.set_tree_recorded(diag::FileId{0});
    unentered.set_tree_recorded(diag::FileId{0}, false);
    auto agree = [&](const char* when) {
      for (auto [lo, hi] : spans) ASSERT_EQ(unentered.get(span(lo, hi)), entered.get(span(lo, hi))) << when << " " << lo << ".." << hi;
      EXPECT_EQ(unentered.get(span(1, 2, 1)), entered.get(span(1, 2, 1))) << when;
      EXPECT_FALSE(unentered.get(span(4, 5, 2))) << when;
    };
    agree("recorded");
    for (LoweredText* t : {&entered, &unentered}) t->insert(span(4, 5), "y");
    EXPECT_EQ(unentered.get(span(4, 5)), "y");
    agree("after an insert");
  }
}

// Sealing puts the records in order whether they come as the pass makes
// them (starts rising, a node before the nodes it begins with) or in no
// order at all; repeated spans stay once.
TEST(TextTable, SealOrdersRecordsFromAnyWalk) {
  const std::string source = "a.b.c + d.e";
  const std::vector<std::vector<std::pair<uint32_t, uint32_t>>> walks = {
      {{0, 11}, {0, 5}, {0, 3}, {0, 1}, {2, 3}, {4, 5}, {8, 11}, {8, 9}, {10, 11}},
      {{0, 11}, {0, 5}, {0, 5}, {0, 3}, {0, 1}, {0, 1}, {2, 3}, {4, 5}, {8, 11}, {8, 9}, {10, 11}},
      {{10, 11}, {0, 1}, {8, 11}, {0, 11}, {4, 5}, {0, 3}, {8, 9}, {2, 3}, {0, 5}, {0, 1}},
      {{0, 1}, {0, 3}, {0, 5}, {0, 11}, {2, 3}, {4, 5}, {8, 9}, {8, 11}, {10, 11}},
      // Starts rising, but one start's spans in no order, a repeat among them.
      {{0, 3}, {0, 11}, {0, 1}, {0, 3}, {0, 5}, {2, 3}, {4, 5}, {8, 9}, {8, 11}, {10, 11}},
      // Starts falling only once part of the table is in order, with
      // repeats on both sides of the fall.
      {{0, 11}, {0, 5}, {0, 5}, {0, 3}, {2, 3}, {4, 5}, {8, 11}, {0, 1}, {8, 9}, {10, 11}, {2, 3}, {0, 11}},
  };
  for (const auto& walk : walks) {
    LoweredText t = table(source);
    for (auto [lo, hi] : walk) t.record(span(lo, hi));
    t.seal();
    EXPECT_EQ(t.size(), 9u);
    for (auto [lo, hi] : walk) EXPECT_EQ(t.get(span(lo, hi)), source.substr(lo, hi - lo)) << lo << ".." << hi;
    EXPECT_FALSE(t.get(span(0, 2)));
    EXPECT_FALSE(t.get(span(8, 10)));
  }
}

// What a node's span is asked about closures: whether one recorded starts
// inside it, whatever order they were recorded in and in whichever file.
TEST(TextTable, AClosureStartsWithinASpanExactlyWhenOneIsRecordedThere) {
  LoweredText t = table(std::string(64, ' '));
  EXPECT_FALSE(t.closure_starts_within(span(0, 64)));
  // Recorded out of order, one of them twice and one in another file.
  t.record_closure_body(span(30, 40), span(35, 40));
  t.record_closure_body(span(10, 20), span(15, 20));
  t.record_closure_body(span(30, 40), span(36, 40));
  t.record_closure_body(span(50, 52, 1), span(51, 52, 1));
  struct Case {
    diag::Span asked;
    bool within;
  };
  for (const Case& c : std::vector<Case>{{span(0, 64), true},
                                         {span(10, 11), true},   // starts at the span's start
                                         {span(9, 10), false},   // ends where one starts
                                         {span(11, 30), false},  // inside one, none starting
                                         {span(20, 31), true},
                                         {span(29, 30), false},
                                         {span(41, 64), false},
                                         {span(45, 60), false},  // the closure there is another file's
                                         {span(45, 60, 1), true},
                                         {span(0, 50, 1), false},
                                         {span(0, 64, 2), false}})
    EXPECT_EQ(t.closure_starts_within(c.asked), c.within) << c.asked.file.value << ":" << c.asked.lo << ".." << c.asked.hi;
}

// Among many closures in two files, questions in the order code generation
// asks them (forwards, with nested spans), then backwards and in far jumps,
// each answer what a scan of every closure answers.
TEST(TextTable, ClosureStartsAndBodiesAnswerAlikeInAnyQuestionOrder) {
  LoweredText t = table(std::string(5000, ' '));
  struct Recorded {
    diag::Span closure, body;
  };
  std::vector<Recorded> recorded;
  for (uint32_t file : {0u, 1u})
    for (uint32_t i = 0; i < 120; ++i) {
      // Irregular gaps: some closures side by side, some far apart.
      const uint32_t lo = i * 37 + (i % 7) * 5;
      recorded.push_back({span(lo, lo + 20, file), span(lo + 6, lo + 20, file)});
    }
  for (const Recorded& r : recorded) t.record_closure_body(r.closure, r.body);
  t.set_captures_complete();
  for (size_t i = 0; i < recorded.size(); i += 3) t.insert_capture(recorded[i].closure, "c" + std::to_string(i));
  auto starts_within = [&](diag::Span s) {
    return std::any_of(recorded.begin(), recorded.end(), [&](const Recorded& r) {
      return r.closure.file == s.file && r.closure.lo >= s.lo && r.closure.lo < s.hi;
    });
  };
  std::vector<diag::Span> asked;
  for (uint32_t file : {0u, 1u})
    for (uint32_t lo = 0; lo < 4600; lo += 23) asked.push_back(span(lo, lo + 11 + lo % 40, file));
  std::vector<diag::Span> order = asked;
  order.insert(order.end(), asked.rbegin(), asked.rend());
  for (size_t i = 0; i < asked.size(); i += 17) order.push_back(asked[asked.size() - 1 - i]), order.push_back(asked[i]);
  for (const diag::Span& s : order)
    EXPECT_EQ(t.closure_starts_within(s), starts_within(s)) << s.file.value << ":" << s.lo << ".." << s.hi;
  // A body asked, then a nested one, the first again, then the next.
  std::vector<size_t> bodies;
  for (size_t i = 0; i + 2 < recorded.size(); i += 2) bodies.insert(bodies.end(), {i, i + 1, i, i + 2});
  for (size_t i = recorded.size(); i-- > 0;) bodies.push_back(i);
  for (size_t i : {200u, 3u, 239u, 0u, 119u, 120u, 57u}) bodies.push_back(i);
  for (size_t i : bodies) {
    auto got = t.captures_for_body(recorded[i].body);
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(std::vector<std::string>(got->begin(), got->end()),
              i % 3 == 0 ? std::vector<std::string>{"c" + std::to_string(i)} : std::vector<std::string>{})
        << i;
    EXPECT_FALSE(t.captures_for_body(span(recorded[i].body.lo + 1, recorded[i].body.hi, recorded[i].body.file.value)));
  }
}

TEST(TextTable, CapturesByBodyWithThreeOutcomes) {
  LoweredText t = table("(x) => x + y");
  const diag::Span closure = span(0, 12), body = span(7, 12);
  t.record_closure_body(closure, body);
  EXPECT_FALSE(t.captures_for_body(body));  // not complete: work it out
  t.set_captures_complete();
  ASSERT_TRUE(t.captures_for_body(body));
  EXPECT_TRUE(t.captures_for_body(body)->empty());
  EXPECT_FALSE(t.captures_for_body(closure));  // asked by closure, not body
  EXPECT_FALSE(t.captures_for_body(span(1, 2)));
  t.insert_capture(closure, "b");
  t.insert_capture(body, "a");
  t.insert_capture(closure, "b");
  auto names = t.captures_for_body(body);
  ASSERT_TRUE(names);
  EXPECT_EQ(std::vector<std::string>(names->begin(), names->end()), (std::vector<std::string>{"b", "a"}));
}

// Captures filed in any order come back grouped by body, in filing order
// within a body, each name once; a closure recorded again answers by its
// last body; a capture filed after a question is seen.
TEST(TextTable, CapturesGroupedByBodyInFilingOrder) {
  LoweredText t = table(std::string(400, ' '));
  const diag::Span a = span(10, 40), a_body = span(20, 40);
  const diag::Span b = span(50, 90), b_body = span(60, 90);
  const diag::Span c = span(100, 150), c_first_body = span(110, 150), c_body = span(120, 150);
  const diag::Span lone = span(300, 310);  // filed under, but no closure
  // Recorded out of order, `c` twice.
  t.record_closure_body(c, c_first_body);
  t.record_closure_body(b, b_body);
  t.record_closure_body(a, a_body);
  t.record_closure_body(c, c_body);
  t.set_captures_complete();
  const std::vector<std::pair<diag::Span, std::string>> filed = {
      {b, "q"}, {a, "x"}, {b, "p"}, {lone, "s"}, {a, "y"}, {b, "q"}, {a_body, "x"}, {c, "m"}, {b, "r"}};
  for (const auto& [at, name] : filed) t.insert_capture(at, name);
  auto names_of = [&](diag::Span body) -> std::optional<std::vector<std::string>> {
    auto got = t.captures_for_body(body);
    if (!got) return std::nullopt;
    return std::vector<std::string>(got->begin(), got->end());
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(names_of(a_body), (Names{"x", "y"}));
  EXPECT_EQ(names_of(b_body), (Names{"q", "p", "r"}));
  EXPECT_EQ(names_of(c_body), (Names{"m"}));
  EXPECT_FALSE(names_of(c_first_body));  // no closure's body any more
  EXPECT_EQ(names_of(lone), (Names{"s"}));
  EXPECT_FALSE(names_of(a));
  // Filed after the question: seen, once.
  t.insert_capture(a, "z");
  t.insert_capture(a, "x");
  EXPECT_EQ(names_of(a_body), (Names{"x", "y", "z"}));
  EXPECT_EQ(names_of(b_body), (Names{"q", "p", "r"}));
  // A closure of many captures, each filed twice.
  const diag::Span d = span(200, 280), d_body = span(210, 280);
  t.record_closure_body(d, d_body);
  EXPECT_EQ(names_of(d_body), Names{});
  Names many;
  for (int i = 0; i < 40; ++i) many.push_back("n" + std::to_string(i * 7 % 40));
  for (int round = 0; round < 2; ++round)
    for (const std::string& n : many) t.insert_capture(d, n);
  EXPECT_EQ(names_of(d_body), many);
  EXPECT_EQ(names_of(a_body), (Names{"x", "y", "z"}));
  // Asked forwards, backwards, twice running and between misses, each body
  // finds its own list.
  const std::vector<std::pair<diag::Span, Names>> every = {
      {a_body, {"x", "y", "z"}}, {b_body, {"q", "p", "r"}}, {c_body, {"m"}}, {d_body, many}, {lone, {"s"}}};
  for (size_t i = 0; i < every.size(); ++i) {
    EXPECT_EQ(names_of(every[i].first), every[i].second);
    EXPECT_EQ(names_of(every[i].first), every[i].second);
    EXPECT_FALSE(names_of(span(every[i].first.lo + 1, every[i].first.hi)));
  }
  for (size_t i = every.size(); i-- > 0;) EXPECT_EQ(names_of(every[i].first), every[i].second);
  for (size_t i : {4u, 0u, 3u, 1u, 2u}) EXPECT_EQ(names_of(every[i].first), every[i].second);
}

// Among many closures, a capture filed far before or after the one filed
// last, or under a span between two closures, finds its own body.
TEST(TextTable, CapturesFiledInAnyOrderAmongManyClosures) {
  LoweredText t = table(std::string(4000, ' '));
  const uint32_t count = 300;
  auto closure = [](uint32_t i) { return span(10 * i, 10 * i + 8); };
  auto body = [](uint32_t i) { return span(10 * i + 4, 10 * i + 8); };
  for (uint32_t i = 0; i < count; ++i) t.record_closure_body(closure(i), body(i));
  t.set_captures_complete();
  const std::vector<uint32_t> order = {0, 1, 299, 298, 150, 3, 151, 152, 7, 260, 5, 0, 299, 100, 101, 99, 2};
  for (uint32_t i : order) t.insert_capture(closure(i), "c" + std::to_string(i));
  const diag::Span between = span(10 * 42 + 1, 10 * 42 + 8);  // no closure's span
  t.insert_capture(between, "lone");
  for (uint32_t i = 0; i < count; ++i) {
    auto got = t.captures_for_body(body(i));
    ASSERT_TRUE(got) << i;
    const bool filed = std::find(order.begin(), order.end(), i) != order.end();
    EXPECT_EQ(std::vector<std::string>(got->begin(), got->end()),
              filed ? std::vector<std::string>{"c" + std::to_string(i)} : std::vector<std::string>{})
        << i;
  }
  auto lone = t.captures_for_body(between);
  ASSERT_TRUE(lone);
  EXPECT_EQ(std::vector<std::string>(lone->begin(), lone->end()), std::vector<std::string>{"lone"});
}

TEST(EmissionPass, RecordsEveryNameLiteralRunAndClosure) {
  const std::string src =
      "function f(a: int) -> Array<int> {\n  let s = html\"<b>\\n{a}</b>\"\n  loop 'outer { break 'outer }\n  [a]\n}\n";
  Unit u = unit_of(src);
  const resolve::ResolvedModule& m = u.resolve.modules[0];
  auto [program, text] = emission::program(m.name, m.program.shared(), u.resolve.source_map.file(m.file).shared_src());
  auto at = [&](std::string_view needle, size_t len) {
    const uint32_t lo = static_cast<uint32_t>(src.find(needle));
    return span(lo, lo + static_cast<uint32_t>(len));
  };
  EXPECT_EQ(text.get(span(0, static_cast<uint32_t>(src.size()))), src);
  EXPECT_EQ(text.get(at("f(", 1)), "f");
  EXPECT_EQ(text.get(at("Array", 5)), "Array");
  EXPECT_EQ(text.get(at("html", 4)), "html");
  EXPECT_EQ(text.get(at("<b>", 5)), "<b>\\n");  // escapes kept as written
  EXPECT_EQ(text.get(at("outer {", 5)), "outer");  // a label without its apostrophe
  // The function's closure runs from its name to the end of its body.
  const uint32_t body_lo = static_cast<uint32_t>(src.find("{\n"));
  const diag::Span body = span(body_lo, static_cast<uint32_t>(src.size() - 1));
  text.set_captures_complete();
  EXPECT_TRUE(text.captures_for_body(body));
  text.insert_capture(span(9, body.hi), "z");
  ASSERT_TRUE(text.captures_for_body(body));
  EXPECT_EQ(text.captures_for_body(body)->size(), 1u);
  ASSERT_EQ(program.tree->items.size(), 1u);
}

// Each top-level statement, asked whether a landmark of each kind starts in
// it: a `concurrent` or `defer` anywhere inside (in a lambda, a function or
// a string's interpolation too), an `impl` or `protocol`, a `?`, `return`
// or `return` arm, and a `let mut` of one name with no written type; never
// an optional access or a `??`, which are no exits, nor a keyword's
// spelling in a string or a name. Only a statement that is such a `let mut`
// itself is one exactly, not one holding it.
TEST(EmissionPass, FilesWhereEachLandmarkStarts) {
  struct Case {
    std::string stmt;
    // U: unlisted closure, M: methods, E: exit, L: a `let mut` inside, S: the statement is one
    const char* kinds;
  };
  const std::vector<Case> cases = {
      {"let a = [1].get(0)?.toString() ?? \"concurrent defer return\"", ""},
      {"let returned = 1", ""},
      {"let b = toInt(\"1\")?", "E"},
      {"let c = (x) => toInt(x)?", "E"},
      {"function d() -> int { return 1 }", "E"},
      {"function e(v: int) -> Result<int, string> {\n  match v {\n    case 0 => return Err(\"zero\")\n    case _ => Ok(v)\n  }\n}", "E"},
      {"let f = concurrent { a: 1; b: 2 }", "U"},
      {"let g = \"{concurrent { a: 1 }}\"", "U"},
      {"function h() { defer { print(\"done\") }\n  print(\"h\") }", "U"},
      {"let i = (n) => concurrent { a: n }", "U"},
      {"record Box { v: int }", ""},
      {"impl Box {\n  function get(self) -> int { self.v }\n}", "M"},
      {"protocol Shape {\n  function area(value: Self) -> float\n}", "M"},
      {"let mut j = 1", "LS"},
      {"let mut k: int = 2", "LS"},
      {"let [p, q] = [1, 2]", ""},
      {"let mutable = 3", ""},
      {"function n() -> int {\n  let mut m = 0\n  m += 1\n  m\n}", "L"},
      {"let r = { let mut t = 1\n t }", "L"},
      {"let mut s = (x) => { let mut u = x\n u }", "LS"},
  };
  std::string src;
  for (const Case& c : cases) src += c.stmt + "\n";
  Unit u = unit_of(src);
  const resolve::ResolvedModule& m = u.resolve.modules[0];
  auto [program, text] = emission::program(m.name, m.program.shared(), u.resolve.source_map.file(m.file).shared_src());
  ASSERT_EQ(program.tree->items.size(), cases.size());
  using Landmark = LoweredText::Landmark;
  for (size_t i = 0; i < cases.size(); ++i) {
    const diag::Span at = program.tree->items[i].span;
    const std::string kinds = cases[i].kinds;
    EXPECT_EQ(text.landmark_within(Landmark::Unlisted, at), kinds.find('U') != std::string::npos) << cases[i].stmt;
    EXPECT_EQ(text.landmark_within(Landmark::Methods, at), kinds.find('M') != std::string::npos) << cases[i].stmt;
    EXPECT_EQ(text.landmark_within(Landmark::Exit, at), kinds.find('E') != std::string::npos) << cases[i].stmt;
    EXPECT_EQ(text.landmark_within(Landmark::LetMut, at), kinds.find('L') != std::string::npos) << cases[i].stmt;
    EXPECT_EQ(text.landmark_at(Landmark::LetMut, at), kinds.find('S') != std::string::npos) << cases[i].stmt;
  }
  // A table no pass filed landmarks in cannot say.
  EXPECT_FALSE(table(src).landmark_within(Landmark::Exit, program.tree->items[0].span));
  EXPECT_FALSE(table(src).landmark_at(Landmark::LetMut, program.tree->items[0].span));
}

// Among many landmarks in two files, some filed out of order, questions in
// the order code generation asks them (forwards, nested, in small and large
// steps), then backwards and in far jumps, each answer what a scan of every
// landmark answers.
TEST(TextTable, LandmarksAnswerAlikeInAnyQuestionOrder) {
  using Landmark = LoweredText::Landmark;
  LoweredText t = table(std::string(5000, ' '));
  std::vector<diag::Span> filed;
  for (uint32_t file : {0u, 1u})
    for (uint32_t i = 0; i < 150; ++i) {
      // Irregular gaps: some side by side, some sharing a start, some far apart.
      const uint32_t lo = i * 29 + (i % 5) * 3 - (i % 11 == 3 ? 26 : 0);
      filed.push_back(span(lo, lo + 4, file));
    }
  std::swap(filed[40], filed[45]);
  std::swap(filed[200], filed[10]);
  for (const diag::Span& s : filed) t.record_landmark(Landmark::Exit, s);
  t.record_landmark(Landmark::Methods, span(100, 110));
  t.set_landmarks_complete();
  auto starts_within = [&](diag::Span s) {
    return std::any_of(filed.begin(), filed.end(),
                       [&](const diag::Span& f) { return f.file == s.file && f.lo >= s.lo && f.lo < s.hi; });
  };
  std::vector<diag::Span> asked;
  for (uint32_t file : {0u, 1u})
    for (uint32_t lo = 0; lo < 4600; lo += 7 + lo % 300) {
      asked.push_back(span(lo, lo + 3 + lo % 50, file));
      asked.push_back(span(lo + 1, lo + 2, file));
    }
  std::vector<diag::Span> order = asked;
  order.insert(order.end(), asked.rbegin(), asked.rend());
  for (size_t i = 0; i < asked.size(); i += 13) order.push_back(asked[asked.size() - 1 - i]), order.push_back(asked[i]);
  for (const diag::Span& s : order)
    EXPECT_EQ(t.landmark_within(Landmark::Exit, s), starts_within(s)) << s.file.value << ":" << s.lo << ".." << s.hi;
  // Asked for a node exactly, by the filed spans themselves and by spans
  // sharing their starts with other ends, in the same orders.
  std::vector<diag::Span> exact;
  for (const diag::Span& f : filed) {
    exact.push_back(f);
    exact.push_back(span(f.lo, f.hi + 1, f.file.value));
    exact.push_back(span(f.lo, f.lo, f.file.value));
  }
  std::sort(exact.begin(), exact.end(), hir::emission::SpanLess{});
  std::vector<diag::Span> exact_order = exact;
  exact_order.insert(exact_order.end(), exact.rbegin(), exact.rend());
  for (size_t i = 0; i < exact.size(); i += 17) {
    exact_order.push_back(exact[exact.size() - 1 - i]);
    exact_order.push_back(exact[i]);
  }
  for (const diag::Span& s : exact_order) {
    const bool filed_so = std::find(filed.begin(), filed.end(), s) != filed.end();
    EXPECT_EQ(t.landmark_at(Landmark::Exit, s), filed_so) << s.file.value << ":" << s.lo << ".." << s.hi;
  }
  // The kinds are kept apart.
  EXPECT_EQ(t.landmark_within(Landmark::Methods, span(0, 100)), false);
  EXPECT_EQ(t.landmark_within(Landmark::Methods, span(0, 101)), true);
  EXPECT_EQ(t.landmark_within(Landmark::Unlisted, span(0, 5000)), false);
}

// Lowering holds each module's resolved tree itself, not a copy, and the
// lowered unit keeps it (with its plans and texts) once the unit it was
// lowered from is gone.
TEST(EmissionPass, SharesTheResolvedTreesAndOutlivesThem) {
  const std::string lib = "export function twice(n: int) -> int { n * 2 }\n";
  const std::string main = "import lib\nlet a = lib.twice(21)\nprint(\"{a}\")\n";
  for (bool checked_lowering : {false, true}) {
    SCOPED_TRACE(checked_lowering);
    std::optional<Unit> held = unit_of({{"main.qrn", main}, {"lib.qrn", lib}});
    hir::LoweredUnit lowered = checked_lowering ? checked(*held) : compat(*held);
    ASSERT_EQ(lowered.modules.size(), held->resolve.modules.size());
    for (size_t i = 0; i < lowered.modules.size(); ++i)
      EXPECT_EQ(lowered.modules[i].program.tree.get(), &*held->resolve.modules[i].program) << i;
    held.reset();
    for (const hir::LoweredModule& m : lowered.modules) {
      const std::string& src = m.is_entry ? main : lib;
      EXPECT_EQ(m.text.get(m.program.tree->span), src) << m.name;
      ASSERT_FALSE(m.program.tree->items.empty()) << m.name;
      EXPECT_EQ(m.program.tree->items.back().span.hi + 1, src.size()) << m.name;
    }
    const syntax::Stmt& last = lowered.modules.back().program.tree->items[1];
    EXPECT_TRUE(lowered.modules.back().program.call_plan(last.kind.get<syntax::StmtKind::Let>().value));
  }
}

TEST(EmissionPass, CallsAndExpressionPipeStagesCarryPlans) {
  const std::string src = "let a = [1] |> map((x) => x)\nlet b = {v: 1} |> .v\nlet c = len<int>([1])\nlet d = len([1])\n";
  Unit u = unit_of(src);
  hir::LoweredUnit lowered = compat(u);
  const hir::emission::Program& program = lowered.modules[0].program;
  auto value_of = [&](size_t i) -> const syntax::Expr& {
    return program.tree->items[i].kind.get<syntax::StmtKind::Let>().value;
  };
  EXPECT_TRUE(program.call_plan(value_of(0)));
  EXPECT_FALSE(program.call_plan(value_of(1)));  // a `.field` stage has none
  EXPECT_TRUE(program.call_plan(value_of(2)));
  EXPECT_TRUE(program.call_plan(value_of(3)));
  EXPECT_EQ(value_of(2).kind.get<syntax::ExprKind::Call>().type_args.size(), 1u);
  EXPECT_TRUE(value_of(3).kind.get<syntax::ExprKind::Call>().type_args.empty());
}

// A plan is made when first asked for, its names sliced from the module's
// text, and asking again answers the same plan.
TEST(EmissionPass, APlanAskedForNamesItsArgumentsFromTheModuleText) {
  const std::string src = "let m = map { \"k\": 1 }\nlet n = m.update(k: \"k\", initial: 0, f: (v) => v + 1)\n";
  Unit u = unit_of(src);
  hir::LoweredUnit lowered = compat(u);
  const hir::emission::Program& program = lowered.modules[0].program;
  const syntax::Expr& call = program.tree->items[1].kind.get<syntax::StmtKind::Let>().value;
  const hir::CallPlan* plan = program.call_plan(call);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->callee.method, "update");
  std::vector<std::string> names;
  for (const hir::ArgPlan& a : plan->arguments) names.push_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{"k", "initial", "f"}));
  EXPECT_EQ(plan->node, call.id);
  EXPECT_EQ(program.call_plan(call), plan);
  // The receiver is no call: it has none.
  EXPECT_FALSE(program.call_plan(*call.kind.get<syntax::ExprKind::Call>().callee));
}

// Each case: a function whose parameter `v`'s type is judged.
struct GuardCase {
  std::string function;
  bool guardable;
};

TEST(Predicates, BoundaryGuardableAgreesWithTheSyntaxTree) {
  const GuardCase cases[] = {
      {"function f(v: int) {}", true},
      {"function f(v: float) {}", true},
      {"function f(v: string) {}", true},
      {"function f(v: bool) {}", true},
      {"function f(v: Option<int>) {}", true},
      {"function f(v: Array<string>) {}", true},
      {"function f(v: Set<bool>) {}", true},
      {"function f(v: Result<int, string>) {}", true},
      {"function f(v: Map<string, int>) {}", false},
      {"function f(v: Result<int, Map<string, int>>) {}", false},
      {"function f(v: Option<()>) {}", false},
      {"function f(v: { a: () }) {}", false},
      {"function f(v: int | ()) {}", false},
      {"function f(v: { a: int, b: Array<float> }) {}", true},
      {"function f(v: int | string) {}", true},
      {"function f<T>(v: T) {}", false},
      {"function f<T>(v: Array<T>) {}", false},
      {"function f<int>(v: int) {}", false},
      {"function f(v: Option<int, int>) {}", false},
      {"function f(v: Array) {}", false},
      {"function f(v: std.Thing) {}", false},
      {"function f(v: \"on\") {}", false},
      {"function f(v: ()) {}", false},
  };
  for (const GuardCase& c : cases) {
    Unit u = unit_of(c.function + "\n");
    hir::LoweredUnit lowered = compat(u);
    ASSERT_FALSE(lowered.modules.empty());
    const hir::LoweredModule& m = lowered.modules[0];
    ASSERT_EQ(m.program.tree->items.size(), 1u) << c.function;
    const syntax::FunctionDecl& f = m.program.tree->items[0].kind.get<syntax::StmtKind::Function>().value;
    const std::optional<bool> answer =
        hir::emission::boundary_guardable(f.params[0].ty, m.text, std::span(f.type_params));
    ASSERT_TRUE(answer) << c.function;
    EXPECT_EQ(*answer, c.guardable) << c.function;
    const std::string& src = u.resolve.source_map.file(u.resolve.modules[0].file).src();
    EXPECT_EQ(syntax::boundary_guardable(f.params[0].ty, src, std::span(f.type_params)), c.guardable) << c.function;
  }
}

TEST(Predicates, AMissingTypeNameIsAFault) {
  Unit u = unit_of("function f(v: int) {}\n");
  const syntax::FunctionDecl& f = u.resolve.modules[0].program->items[0].kind.get<syntax::StmtKind::Function>().value;
  LoweredText empty = table("function f(v: int) {}\n");
  EXPECT_FALSE(hir::emission::boundary_guardable(f.params[0].ty, empty, std::span(f.type_params)));
}

TEST(Predicates, PlaceholdersAsAPipeStageSeesThem) {
  struct Case {
    std::string stage;
    bool contains;
  };
  const Case cases[] = {
      {"f(_)", true},           {"(x) => _ + 1", true},   {"{ _ }", false},
      {"if c { _ } else { 1 }", false}, {"\"{_}\"", false}, {"(a |> g(_))", false},
      {"f(1, n: _)", true},
  };
  for (const Case& c : cases) {
    Unit u = unit_of("let c = true\nlet x = " + c.stage + "\n");
    hir::LoweredUnit lowered = compat(u);
    const syntax::Expr& e = lowered.modules[0].program.tree->items[1].kind.get<syntax::StmtKind::Let>().value;
    EXPECT_EQ(hir::emission::contains_placeholder(e), c.contains) << c.stage;
    EXPECT_EQ(syntax::contains_placeholder(e), c.contains) << c.stage;
  }
}

}  // namespace
}  // namespace quarn::lower
