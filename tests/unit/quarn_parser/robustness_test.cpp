// Seeded random mixtures of Quarn fragments, parsed on every language line:
// no crash, every span of the tree and of the diagnostics inside the text,
// and a parse without diagnostics accounts for every token in its items
// (a statement is never dropped silently).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "parse_support.h"
#include "quarn_lexer/layout.h"
#include "quarn_lexer/lexer.h"
#include "span_check_sink.h"

namespace quarn::parser {
namespace {

using namespace testing;
using namespace syntax;

// Builds sources by stringing random fragments together and checks the parser's results on them.
// One test parses each text on every language line and checks spans and token coverage; the other
// parses a text twice and compares. Fixed seeds make a failure repeatable, but fragments are
// picked modulo the table's size, so adding one changes the generated sources.
constexpr std::string_view kFragments[] = {
    "let ", "mut ", "x", "y", " = ", "1", "2.5", "\"s{x}t\"", "sql\"q {a}\"", "(", ")", "[", "]", "{", "}",
    " + ", " - ", " * ", " ** ", " ?? ", " |> ", " >> ", ".", "?.", "?", ",", ":", ";", "\n", " => ",
    " -> ", "..", "..<", " by ", "if ", " else ", "match ", "case ", "for ", " in ", "while ", "loop ",
    "break ", "'l ", "continue", "return ", "defer ", "function ", "type ", "const ", "record ", "enum ",
    "impl ", "protocol ", "newtype ", "import ", "export ", "use ", "using ", "set ", "map ", "derives ",
    "concurrent", "timeout", "3s", "_", "...", " < ", " > ", ">>", " >= ", " == ", "!", "~", " | ", "None",
    "Array<int>", "f<int>(", "self", "true", "null", " as ", "=", "+=", "?\?=", "\"\"\"\n  a\n  \"\"\"",
};

// Pieces are joined with nothing between them, so neighbours can merge into other tokens: "."
// followed by ".." reads as "...".
std::string random_source(std::mt19937& rng, size_t pieces) {
  std::string out;
  for (size_t i = 0; i < pieces; ++i) out += kFragments[rng() % std::size(kFragments)];
  return out;
}

TEST(ParserRobustness, RandomFragments) {
  std::mt19937 rng(20261212);
  for (int round = 0; round < 1500; ++round) {
    std::string src = random_source(rng, 1 + rng() % 40);
    // Relies on the language lines being numbered from 0 up to CURRENT without gaps.
    for (int v = 0; v <= static_cast<int>(CURRENT); ++v) {
      LangVersion version = static_cast<LangVersion>(v);
      StagedParse staged = parse_staged(diag::FileId{2}, src, version);
      const ParseOutput& out = staged.parsed;
      quarn::testing::SpanCheckSink sink(2, src.size());
      write_debug(sink, out.program, DebugLayout::SingleLine);
      ASSERT_EQ(sink.problem, "") << src << " on " << as_str(version);
      for (const auto& d : out.diagnostics) {
        ASSERT_EQ(d.primary.span.file, (diag::FileId{2}));
        ASSERT_LE(d.primary.span.lo, d.primary.span.hi) << src;
        ASSERT_LE(d.primary.span.hi, src.size()) << src;
      }
      // After an error the parser may skip tokens, so coverage is required only of parses without
      // diagnostics.
      if (!out.diagnostics.empty()) continue;
      // Clean: every token but separators lies inside some item.
      size_t item = 0;
      // The item index only moves forward, which relies on tokens and items both being in source
      // order. For a token at 4..5, an item ending at 3 is passed over, and the next one must
      // start at 4 or earlier.
      for (const Token& t : staged.layout.tokens) {
        if (t.kind.tag == TokenTag::Sep || t.kind.tag == TokenTag::Eof) continue;
        while (item < out.program.items.size() && out.program.items[item].span.hi < t.span.hi) ++item;
        ASSERT_LT(item, out.program.items.size()) << "token outside every item: " << src;
        ASSERT_GE(t.span.lo, out.program.items[item].span.lo) << "token outside every item: " << src;
      }
    }
  }
}

TEST(ParserRobustness, SameInputSameTree) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::string src = random_source(rng, 30);
    ParseOutput a = parse_at(src, V511);
    ParseOutput b = parse_at(src, V511);
    EXPECT_EQ(a.program, b.program);
    EXPECT_EQ(a.diagnostics, b.diagnostics);
  }
}

}  // namespace
}  // namespace quarn::parser
