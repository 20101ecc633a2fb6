// Hostile input: arbitrary bytes, invalid UTF-8, unterminated constructs at
// the end of the text, and inputs built to make a careless lexer or layout
// pass quadratic. Every run must finish quickly with sound token lists.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>

#include "cpu_clock.h"
#include "lexer_invariants.h"
#include "quarn_lexer/layout.h"
#include "quarn_lexer/lexer.h"

namespace quarn::lexer {
namespace {

using syntax::LangVersion;

// Time limits are set for the optimised build; unoptimised and sanitizer
// builds run the same inputs with proportionally more time.
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
constexpr double kSlowdown = 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr double kSlowdown = 20;
#else
constexpr double kSlowdown = 1;
#endif
#else
constexpr double kSlowdown = 1;
#endif

std::string repeat(std::string_view chunk, size_t n) {
  std::string out;
  out.reserve(chunk.size() * n);
  for (size_t i = 0; i < n; ++i) out += chunk;
  return out;
}

// Lexes and lays out on the first and the current line, checks every
// invariant, and returns the lexer's output. Fails when the whole takes
// longer than `seconds` of the thread's CPU time: a bound against hangs,
// several times what the largest inputs here need; growth with the input's
// size is tested by comparing sizes (`NoQuadraticCorners`).
LexOutput check_sound(const std::string& src, double seconds = 5.0) {
  double t0 = quarn::test::thread_cpu_seconds();
  diag::FileId file{2};
  LexOutput lexed = lex(file, src);
  auto boundary = quarn::testing::scalar_boundaries(src);
  EXPECT_EQ(quarn::testing::check_token_list(lexed.tokens, src, file, boundary), "");
  EXPECT_EQ(quarn::testing::check_diagnostics(lexed.diagnostics, src, file, boundary), "");
  for (LangVersion v : {LangVersion::V5_1, LangVersion::V5_11}) {
    LayoutOutput out = normalize_with_options(lexed.tokens, src, v);
    EXPECT_EQ(quarn::testing::check_token_list(out.tokens, src, file, boundary), "");
    EXPECT_EQ(quarn::testing::check_diagnostics(out.diagnostics, src, file, boundary), "");
  }
  double took = quarn::test::thread_cpu_seconds() - t0;
  EXPECT_LT(took, seconds * kSlowdown) << "input of " << src.size() << " bytes";
  return lexed;
}

size_t count_code(const diag::Diagnostics& diags, std::string_view code) {
  size_t n = 0;
  for (const auto& d : diags) n += d.code.as_str() == code;
  return n;
}

TEST(Robustness, RepeatedOpeners) {
  LexOutput braces = check_sound(repeat("{", 100000));
  EXPECT_EQ(braces.tokens.size(), 100001u);
  EXPECT_TRUE(braces.diagnostics.empty());

  // Six quotes are one empty multiline literal.
  LexOutput quotes = check_sound(repeat("\"", 100002));
  EXPECT_EQ(quotes.tokens.size(), 2 * 16667u + 1);
  EXPECT_TRUE(quotes.diagnostics.empty());
  // 100,000 leave a multiline literal open, with one quote of text in it.
  LexOutput open = check_sound(repeat("\"", 100000));
  EXPECT_EQ(open.tokens.size(), 2 * 16666u + 4);
  EXPECT_EQ(count_code(open.diagnostics, "QRN0003"), 1u);

  // Literals nested 100,000 deep through interpolations, all unterminated.
  LexOutput nested = check_sound(repeat("\"{", 100000));
  EXPECT_EQ(count_code(nested.diagnostics, "QRN0003"), 100000u);
  LexOutput nested_ml = check_sound(repeat("\"\"\"{", 50000));
  EXPECT_EQ(count_code(nested_ml.diagnostics, "QRN0003"), 50000u);

  check_sound(repeat("(", 100000) + repeat(")", 100000));
  check_sound(repeat("'", 100000));
  check_sound(repeat("/*", 100000));
  check_sound(repeat("//\n", 100000));
  check_sound(repeat("\\", 100000));
  check_sound(repeat("\"}", 100000));
  check_sound(repeat("\r\n", 100000));
}

TEST(Robustness, UnterminatedAtEndOfText) {
  for (const char* tail : {"/*", "/* x *", "\"", "\"abc\\", "\"\"\"", "\"\"\"\n  x", "\"{", "\"{\"", "\"\"\"{(",
                           "'", "sql\"", "x\"\"\"{\"{", "\"\\"}) {
    std::string src = std::string("let a = 1\n") + tail;
    LexOutput out = check_sound(src);
    EXPECT_FALSE(out.diagnostics.empty()) << tail;
  }
}

TEST(Robustness, ArbitraryBytes) {
  std::mt19937 rng(12345);
  // Bytes biased towards the ones the lexer treats specially.
  const std::string special = "\"{}\\'/*\n\r \t;:.?=<>|&_0123456789abcmsx\x80\xC3\xE2\xF0\xFF";
  for (int round = 0; round < 200; ++round) {
    std::string src(1 + rng() % 4000, '\0');
    for (auto& c : src) c = rng() % 2 ? special[rng() % special.size()] : static_cast<char>(rng() % 256);
    check_sound(src);
  }
  std::string big(1 << 20, '\0');
  for (auto& c : big) c = static_cast<char>(rng() % 256);
  check_sound(big);
}

TEST(Robustness, InvalidUtf8InEveryContext) {
  const char* bad = "\xFF\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xE2\x82";
  for (std::string_view ctx : {"x", "\"x\"", "\"\"\"\nx\n\"\"\"", "\"{x}\"", "// x", "/* x */", "'x", "5x"}) {
    std::string src(ctx);
    src.replace(src.find('x'), 1, bad);
    LexOutput out = check_sound(src);
    if (!ctx.starts_with("//") && !ctx.starts_with("/*")) {
      EXPECT_GE(count_code(out.diagnostics, "QRN0001"), 1u) << ctx;
    }
  }
}

// Each input is lexed at two sizes, eight times apart: linear work takes
// about eight times as long (somewhat more as the larger spills the caches),
// a quadratic walk about sixty-four times.
TEST(Robustness, NoQuadraticCorners) {
  // The comparison of sizes is the bound here, not a fixed time.
  const double unbounded = std::numeric_limits<double>::infinity();
  const quarn::test::GrowingInput corners[] = {
      // Nested multiline literals whose first lines share one physical line
      // and all fail the closing-indent check: a line-end search per
      // diagnostic would scan that line once per literal.
      {"nested multiline literals on one line", 25000,
       [&](size_t n) {
         std::string src = repeat("\"\"\" a{", n) + "\n" + repeat("  \"\"\"}\n", n) + "  \"\"\"";
         EXPECT_EQ(count_code(check_sound(src, unbounded).diagnostics, "QRN0006"), n);
       }},
      {"`concurrent` marks below a block full of separators", 12500,
       [&](size_t n) { check_sound(repeat("concurrent ", n) + "{" + repeat(";", n) + "}", unbounded); }},
      {"braces whose look-ahead crosses long runs of line breaks", 500,
       [&](size_t n) { check_sound(repeat("{" + repeat("\n", 100) + "a" + repeat("\n", 100), n), unbounded); }},
      {"a number followed by a very long name", 250000, [&](size_t n) { check_sound("1" + repeat("ms", n), unbounded); }},
      {"a long name of units", 150000, [&](size_t n) { check_sound(repeat("1ms", n), unbounded); }},
      {"multiline literals closed on the same line", 25000,
       [&](size_t n) { check_sound(repeat("\"\"\"a\"\"\" ", n), unbounded); }},
  };
  quarn::test::expect_linear_growth(corners);
}

}  // namespace
}  // namespace quarn::lexer
