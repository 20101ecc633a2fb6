// The regex compiler and matcher: the syntax and its refusals, the search's
// results and captures, the step budget, and the memoised matcher against
// the literal one on random patterns, texts and budgets.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "quarn_data/regex_compile.h"
#include "quarn_data/regex_match.h"
#include "quarn_diag/utf8.h"
#include "regex_oracle.h"

namespace quarn::data {
namespace {

std::u32string scalars(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) out.push_back(diag::decode_at(s, i));
  return out;
}

std::string utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) diag::append_utf8(out, c);
  return out;
}

RegexCode compiled(std::string_view pattern) {
  auto r = regex_compile(pattern);
  EXPECT_TRUE(r) << pattern << ": " << (r ? "" : r.error());
  return r ? std::move(r).value() : RegexCode{};
}

// "start-end:text" plus "|group" per capture ("-" when absent), or "none".
std::string describe(std::string_view pattern, std::string_view text) {
  RegexCode code = compiled(pattern);
  std::u32string t = scalars(text);
  RegexMatcher m(code, t);
  RegexFound f;
  switch (m.find_from(0, f)) {
    case RegexOutcome::NotFound: return "none";
    case RegexOutcome::StepLimit: return "limit";
    case RegexOutcome::Found: break;
  }
  std::string out = std::to_string(f.start) + "-" + std::to_string(f.end) + ":" + utf8(t.substr(f.start, f.end - f.start));
  for (const auto& g : f.groups) out += "|" + (g ? utf8(t.substr(g->first, g->second - g->first)) : std::string("-"));
  return out;
}

TEST(Regex, SearchResultsAndCaptures) {
  struct Case {
    const char* pattern;
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"\\d+", "é12", "1-3:12"},
      {"ab", "aab", "1-3:ab"},
      {"^a$", "aa", "none"},
      {"(ab)", "abab", "0-2:ab|ab"},
      {"(a|ab)c", "abc", "none"},
      {"(a+)a", "aaa", "none"},
      {"a+a", "aaa", "0-3:aaa"},
      {"a|ab", "ab", "0-1:a"},
      {"(?:ab)+", "ababx", "0-4:abab"},
      {"(?P<word>[A-Za-z]+)-(\\d+)", "abc-42", "0-6:abc-42|abc|42"},
      {"(?<n>x)?y", "y", "0-1:y|-"},
      {"(a)|b", "b", "0-1:b|-"},
      {"((a)|b)*", "ab", "0-2:ab|b|a"},
      {".", "\n", "none"},
      {"a$", "a\n", "none"},
      {"^a", "ba", "none"},
      {"\\w", "é", "none"},
      {"\\s", "\f", "none"},
      {"[]a]+", "]a]", "0-3:]a]"},
      {"[^]]", "]x", "1-2:x"},
      {"[a-]+", "a-a", "0-3:a-a"},
      {"[\\d-z]+", "1-z", "0-3:1-z"},
      {"a{2}", "aa{2}", "1-5:a{2}"},
      {"\\1", "x1", "1-2:1"},
      {"a*", "baaa", "0-0:"},
      {"(a*)*b", "aab", "0-3:aab|"},
      {"(a|)+b", "aab", "0-3:aab|"},
      {"(x?)*y", "xxy", "0-3:xxy|"},
      {"$", "ab", "2-2:"},
      {"", "ab", "0-0:"},
      {"(?:(a)|(b))+", "ab", "0-2:ab|a|b"},
      {"[\\n\\t]", "a\tb", "1-2:\t"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.pattern, c.text), c.want) << c.pattern << " on " << c.text;
}

TEST(Regex, CompileRefusals) {
  struct Case {
    const char* pattern;
    const char* message;
  };
  const Case cases[] = {
      {"[abc", "unclosed character class"},
      {"[]", "unclosed character class"},
      {"[^]", "unclosed character class"},
      {"\\D+", "unsupported escape `\\D`"},
      {"[\\b]", "unsupported escape `\\b`"},
      {"(?P<x>a)(?<x>b)", "duplicate named group"},
      {"*a", "quantifier `*` has no target"},
      {"a|+", "quantifier `+` has no target"},
      {"(?)", "unsupported group syntax"},
      {"a**", "quantifier `*` has no target"},
      {"a*?", "quantifier `?` has no target"},
      {"(?=a)", "unsupported group syntax"},
      {"(?<1a>x)", "invalid named group"},
      {"(?<>x)", "invalid named group"},
      {"(?<a-b>x)", "invalid named group"},
      {"(?<ab", "unclosed named group"},
      {"a)", "unmatched `)`"},
      {"(a", "unclosed group"},
      {"(a|b", "unclosed group"},
      {"[z-a]", "character-class range is inverted"},
      {"[a-\\d]", "character-class ranges need literal endpoints"},
      {"^*", "anchors cannot be quantified"},
      {"$+", "anchors cannot be quantified"},
      {"a\\", "dangling escape"},
      {"[a\\", "dangling escape in character class"},
  };
  for (const Case& c : cases) {
    auto r = regex_compile(c.pattern);
    ASSERT_FALSE(r) << c.pattern;
    EXPECT_EQ(r.error(), c.message) << c.pattern;
  }
}

TEST(Regex, GroupNestingIsBounded) {
  const std::string ok = std::string(128, '(') + "a" + std::string(128, ')');
  EXPECT_TRUE(regex_compile(ok));
  EXPECT_EQ(describe(ok, "xa"), "1-2:a" + [] {
    std::string g;
    for (int i = 0; i < 128; ++i) g += "|a";
    return g;
  }());
  // The 129th `(` is refused with its scalar position, however deep the rest goes.
  const std::string deep = "é" + std::string(200'000, '(');
  auto r = regex_compile(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "group nesting exceeds 128 levels at position 129");
  EXPECT_EQ(regex_compile(std::string(200, '(') + "?").error(), "group nesting exceeds 128 levels at position 128");
}

TEST(Regex, StepBudgetCountsEveryStartPosition) {
  RegexCode code = compiled("x*y");
  for (auto [n, want] : {std::pair{444, RegexOutcome::NotFound}, std::pair{445, RegexOutcome::StepLimit}}) {
    std::u32string text(static_cast<size_t>(n), U'x');
    RegexFound f;
    EXPECT_EQ(RegexMatcher(code, text).find_from(0, f), want) << n;
  }
  // A failing search costs one call per start position, the end included.
  RegexCode digits = compiled("\\d+");
  std::u32string letters(99'999, U'a');
  RegexFound f;
  EXPECT_EQ(RegexMatcher(digits, letters).find_from(0, f), RegexOutcome::NotFound);
  letters.push_back(U'a');
  EXPECT_EQ(RegexMatcher(digits, letters).find_from(0, f), RegexOutcome::StepLimit);
}

TEST(Regex, ExplodingPatternsStayLinear) {
  // Literal backtracking makes billions of calls here; each search stays
  // within its budget, so every scalar is its own match.
  RegexCode code = compiled("x*x*x*y|.");
  std::u32string text;
  while (text.size() < 300'000) text += std::u32string(60, U'x') + U' ';
  RegexMatcher m(code, text);
  RegexFound f;
  uint32_t pos = 0, count = 0;
  while (pos <= text.size() && m.find_from(pos, f) == RegexOutcome::Found) {
    ASSERT_EQ(f.start, pos);
    ASSERT_EQ(f.end, pos + 1);
    pos = f.end;
    ++count;
  }
  EXPECT_EQ(count, text.size());
  // Long chains: of a plain atom, matched within the budget, and of a group,
  // which costs calls per repetition and so ends at the limit.
  RegexCode wide = compiled("(a*)c");
  std::u32string ab(400'000, U'a');
  ab += U'c';
  RegexMatcher w(wide, ab);
  ASSERT_EQ(w.find_from(0, f), RegexOutcome::Found);
  EXPECT_EQ(f.end, ab.size());
  EXPECT_EQ(f.groups[0], std::pair(uint32_t(0), uint32_t(400'000)));
  RegexCode grouped = compiled("((a|b)*)c");
  EXPECT_EQ(RegexMatcher(grouped, ab).find_from(0, f), RegexOutcome::StepLimit);
}

TEST(Regex, LongPatternsKeepTheirMemoSmall) {
  // Every node of a long pattern has its entry; the matcher holds only the
  // ones the searches reach, and the literal definition runs out of its
  // budget long before the pattern's end.
  const std::string pattern(200'000, 'a');
  RegexCode code = compiled(pattern);
  std::u32string text(200'000, U'a');
  RegexFound f;
  EXPECT_EQ(RegexMatcher(code, text).find_from(0, f), RegexOutcome::StepLimit);
  RegexCode shorter = compiled(std::string(5'000, 'a') + "b|a(a)");
  RegexMatcher m(shorter, text);
  ASSERT_EQ(m.find_from(0, f), RegexOutcome::Found);
  EXPECT_EQ(f.end, 2u);
  EXPECT_EQ(f.groups[0], std::pair(uint32_t(1), uint32_t(2)));
}

// ---- The memoised matcher against the literal one.

std::string random_pattern(std::mt19937& rng, int depth) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::string out;
  const int alts = pick(4) == 0 ? 2 : 1;
  for (int a = 0; a < alts; ++a) {
    if (a) out += '|';
    const int len = pick(4);
    for (int i = 0; i < len; ++i) {
      const int k = pick(depth > 0 ? 12 : 8);
      bool anchor = false;
      switch (k) {
        case 0: out += "a"; break;
        case 1: out += "b"; break;
        case 2: out += "."; break;
        case 3: out += "[ab]"; break;
        case 4: out += "[^a]"; break;
        case 5: out += pick(2) ? "^" : "$"; anchor = true; break;
        case 6: out += "a"; break;
        case 7: out += "\\d"; break;
        case 8: out += "(" + random_pattern(rng, depth - 1) + ")"; break;
        case 9: out += "(?:" + random_pattern(rng, depth - 1) + ")"; break;
        default: out += "(" + random_pattern(rng, depth - 1) + ")"; break;
      }
      if (!anchor) {
        const int q = pick(6);
        if (q == 0) out += '*';
        if (q == 1) out += '+';
        if (q == 2) out += '?';
      }
    }
  }
  return out;
}

std::string outcome_text(RegexOutcome o, const RegexFound& f) {
  if (o == RegexOutcome::NotFound) return "none";
  if (o == RegexOutcome::StepLimit) return "limit";
  std::string s = std::to_string(f.start) + "-" + std::to_string(f.end);
  for (const auto& g : f.groups) s += g ? "|" + std::to_string(g->first) + "," + std::to_string(g->second) : "|-";
  return s;
}

TEST(Regex, AgreesWithTheLiteralMatcher) {
  std::mt19937 rng(20261212);
  const char alphabet[] = {'a', 'a', 'b', '1', '\n'};
  for (int round = 0; round < 3000; ++round) {
    // Every tenth pattern is long enough that its entries live in the
    // matcher's hash table instead of dense rows.
    std::string pattern = random_pattern(rng, 3);
    if (round % 10 == 0)
      for (int k = 0; k < 12; ++k) pattern += "|" + random_pattern(rng, 2) + "(a|b)*c";
    auto code = regex_compile(pattern);
    ASSERT_TRUE(code) << pattern << ": " << code.error();
    std::u32string text;
    const size_t len = rng() % 14;
    for (size_t i = 0; i < len; ++i) text.push_back(static_cast<char32_t>(alphabet[rng() % 5]));
    // Small budgets put the limit at every boundary; the big one lets most finish.
    for (uint32_t budget : {1u, 2u, 3u, 5u, 8u, 13u, 30u, 100u, 1000u, 100'000u}) {
      RegexMatcher fast(code.value(), text, budget);
      const std::string bytes = utf8(text);  // ASCII: the same text as bytes
      RegexMatcher narrow(code.value(), std::string_view(bytes), budget);
      uint32_t pos = 0;
      // The scan of findAll: each search from where the last match ended.
      for (;;) {
        RegexFound want, got;
        testing::RegexOracle oracle(code.value(), text, budget);
        const RegexOutcome w = oracle.find_from(pos, want);
        const RegexOutcome g = fast.find_from(pos, got);
        ASSERT_EQ(outcome_text(g, got), outcome_text(w, want))
            << "pattern " << pattern << " text " << utf8(text) << " from " << pos << " budget " << budget;
        const RegexOutcome b = narrow.find_from(pos, got);
        ASSERT_EQ(outcome_text(b, got), outcome_text(w, want)) << "as bytes: pattern " << pattern;
        if (w != RegexOutcome::Found) break;
        pos = want.end == want.start ? want.end + 1 : want.end;
        if (pos > text.size()) break;
      }
    }
  }
}

}  // namespace
}  // namespace quarn::data
