// The shared pieces of Rust text: names, literals and folded values.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quarn_emit/emitter.h"
#include "quarn_emit/rust_text.h"
#include "quarn_emit_embedded.h"

namespace quarn::emit {
namespace {

TEST(RustText, MangledNamesAndModuleRecords) {
  EXPECT_EQ(mangle(""), "_q_");
  EXPECT_EQ(mangle("x"), "_q_78");
  EXPECT_EQ(mangle("\xc3\xa9"), "_q_c3a9");
  EXPECT_EQ(mangle("\n"), "_q_0a");
  EXPECT_EQ(canonical_module("std.json"), "__mod__q_7374642e6a736f6e");
  EXPECT_EQ(span_text(diag::Span{diag::FileId{3}, 12, 13}), "Span::new(FileId(3), 12, 13)");
  EXPECT_EQ(span_text(diag::Span{diag::FileId{0}, 0, 0}), "Span::new(FileId(0), 0, 0)");
  // The widest numbers fill the whole text.
  EXPECT_EQ(span_text(diag::Span{diag::FileId{UINT32_MAX}, UINT32_MAX, UINT32_MAX}),
            "Span::new(FileId(4294967295), 4294967295, 4294967295)");
}

// Names of every length up to a few times the widest step the spelling
// takes at once, over every byte value (each at every position of a step),
// spelt as two lowercase hex digits a byte; the spelling fills exactly its
// measured size and leaves the bytes after it alone.
TEST(RustText, MangledNamesOfEveryLengthAndByte) {
  auto expected = [](std::string_view name) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "_q_";
    for (const char c : name) {
      const auto b = static_cast<unsigned char>(c);
      out += kDigits[b >> 4];
      out += kDigits[b & 15];
    }
    return out;
  };
  for (size_t length = 0; length <= 40; ++length)
    for (unsigned first = 0; first < 256; first += length ? 1 : 256) {
      std::string name(length, '\0');
      for (size_t i = 0; i < length; ++i) name[i] = static_cast<char>((first + 37 * i) & 0xff);
      std::string buffer(mangled_size(name) + 16, '#');
      mangle_into(buffer.data(), name);
      const std::string want = expected(name);
      ASSERT_EQ(buffer.substr(0, want.size()), want) << "length " << length << ", first byte " << first;
      ASSERT_EQ(buffer.substr(want.size()), std::string(16, '#')) << "length " << length;
      ASSERT_EQ(mangle(name), want);
    }
}

// Every number of digits, at both edges of its range (where a digit count
// taken from the bit length is one off if anywhere), and numbers whose
// digits all differ (where a digit written in another's place would show),
// spelt as decimal text.
TEST(RustText, SpanNumbersAtEveryDigitCountEdge) {
  std::vector<uint32_t> numbers = {0,       1,        7,        8,        9,         UINT32_MAX, 12,
                                   987,     1203,     98765,    123456,   9081726,   12345678,   87654321,
                                   10203040, 99000099, 123456789, 3141592653};
  for (uint64_t p = 10; p <= UINT32_MAX; p *= 10)
    for (uint64_t n : {p - 1, p, p + 1, 2 * p - 1, 2 * p, p / 10 * 16})
      if (n <= UINT32_MAX) numbers.push_back(static_cast<uint32_t>(n));
  for (uint32_t bits = 1; bits < 32; ++bits) {
    numbers.push_back((uint32_t{1} << bits) - 1);
    numbers.push_back(uint32_t{1} << bits);
  }
  for (uint32_t n : numbers) {
    const std::string d = std::to_string(n);
    EXPECT_EQ(span_text(diag::Span{diag::FileId{n}, n, 0}), "Span::new(FileId(" + d + "), " + d + ", 0)");
    EXPECT_EQ(std::string_view(SpanText(diag::Span{diag::FileId{0}, 5, n})), "Span::new(FileId(0), 5, " + d + ")");
  }
}

// Spans written one after another, as a module's are: a file's text up to
// the start is spelt again only when the file changes, so a run of one
// file, a change to a wider or narrower number and back must each read as
// their own. Each is written at the start of exactly the room promised,
// with a fence after it that no store may reach.
TEST(RustText, SpansInSequenceStayInTheirRoom) {
  using diag::FileId;
  using diag::Span;
  const Span spans[] = {{FileId{3}, 10, 12},
                        {FileId{3}, 9999, 10000},
                        {FileId{3}, 100, 1000},
                        {FileId{1234567890}, 5, 99},
                        {FileId{1234567890}, UINT32_MAX, UINT32_MAX},
                        {FileId{3}, 0, 7},
                        {FileId{UINT32_MAX}, 4294967295, 1000000000},
                        {FileId{0}, 99999999, 12345678},
                        {FileId{UINT32_MAX}, 1, 2},
                        {FileId{42}, 1234, 567}};
  for (const Span& span : spans) {
    const std::string want = "Span::new(FileId(" + std::to_string(span.file.value) + "), " +
                             std::to_string(span.lo) + ", " + std::to_string(span.hi) + ")";
    char buf[kSpanTextRoom + 16];
    std::memset(buf, '#', sizeof buf);
    const char* end = write_span_text(buf, span);
    EXPECT_EQ(std::string_view(buf, static_cast<size_t>(end - buf)), want);
    EXPECT_EQ(std::string_view(buf + kSpanTextRoom, 16), std::string(16, '#')) << want;
    EXPECT_EQ(span_text(span), want);
  }
}

// Offsets spelt close after one another, as a module's spans are: the next
// in the same hundred as the last one spelt, in the hundred beside it, with
// more or fewer digits, and ten-digit ones, through each way a span is
// spelt. Each reads as its own number, within the room promised.
TEST(RustText, OffsetsSpeltCloseToTheLastOne) {
  using diag::FileId;
  using diag::Span;
  const uint32_t offsets[] = {1700,       1705,       1799,       1800,       1800,       1899,       99,
                              100,        199,        5,          150,        12345678,   12345601,   12345699,
                              123456789,  123456700,  4294967200, 4294967295, 4294967201, 4294967195, 1001,
                              1000,       999,        1000000099, 1000000000, 7,          107,        100};
  for (size_t i = 0; i + 1 < std::size(offsets); ++i) {
    const Span span{FileId{2}, offsets[i], offsets[i + 1]};
    const std::string want =
        "Span::new(FileId(2), " + std::to_string(span.lo) + ", " + std::to_string(span.hi) + ")";
    char buf[kSpanTextRoom + 16];
    std::memset(buf, '#', sizeof buf);
    const char* end = write_span_text(buf, span);
    EXPECT_EQ(std::string_view(buf, static_cast<size_t>(end - buf)), want);
    EXPECT_EQ(std::string_view(buf + kSpanTextRoom, 16), std::string(16, '#')) << want;
    const SpanText fresh(span);
    EXPECT_EQ(fresh.view(), want);
    const Span wider{FileId{2}, span.lo, offsets[(i + 2) % std::size(offsets)]};
    EXPECT_EQ(SpanText(fresh, wider).view(),
              "Span::new(FileId(2), " + std::to_string(wider.lo) + ", " + std::to_string(wider.hi) + ")");
  }
}

// A span spelt from a near one's text: the near head is taken only when
// the file and start agree, whatever the widths of the numbers involved.
TEST(RustText, SpanSpeltFromANearSpan) {
  using diag::FileId;
  using diag::Span;
  const Span nears[] = {{FileId{0}, 161, 171}, {FileId{0}, 9, 9}, {FileId{12}, 0, UINT32_MAX},
                        {FileId{UINT32_MAX}, UINT32_MAX, UINT32_MAX}};
  const Span spans[] = {{FileId{0}, 161, 185},  {FileId{0}, 161, 9},   {FileId{1}, 161, 185},
                        {FileId{0}, 16, 185},   {FileId{0}, 9, 1000},  {FileId{0}, 10, 10},
                        {FileId{12}, 0, 0},     {FileId{12}, 0, 99},   {FileId{UINT32_MAX}, UINT32_MAX, 5},
                        {FileId{UINT32_MAX}, 0, UINT32_MAX}};
  for (const Span& near : nears) {
    const SpanText head(near);
    for (const Span& span : spans)
      EXPECT_EQ(std::string_view(SpanText(head, span)), span_text(span))
          << span_text(near) << " then " << span_text(span);
  }
}

TEST(RustText, StringLiteralsRustcAccepts) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\r", "\"\\n\\t\\r\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
      {"\xc2\x85", "\"\\u{85}\""},                      // a C1 control
      {"\xe2\x80\xa8", "\"\xe2\x80\xa8\""},              // U+2028 stays raw
      {"\xe2\x80\xae\xe2\x81\xa6", "\"\\u{202e}\\u{2066}\""},  // bidi controls
      {"\xe2\x80\xa9\xe2\x81\xaa", "\"\xe2\x80\xa9\xe2\x81\xaa\""},  // neighbours of the bidi ranges
      {"\xc3\xa9{}", "\"\xc3\xa9{}\""},
      {"\xff" "a", "\"\\u{fffd}a\""},  // not UTF-8
      {"key: \"v\"\nnext\xff" "end \xc3\xa9 tail", "\"key: \\\"v\\\"\\nnext\\u{fffd}end \xc3\xa9 tail\""},  // runs between
      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote(c.text), c.want) << c.want;
}

// Whether a text is written between quotes as it is, for every byte value
// at every place of texts of every length around the eight bytes tested at
// once, beside plain bytes that lie just above the rule's edges: one byte
// that needs an escape anywhere makes the whole text need `quote`.
TEST(RustText, TextsQuotedAsTheyAreByteByByte) {
  auto plain = [](unsigned char b) { return b >= 0x20 && b < 0x7F && b != '"' && b != '\\'; };
  for (const char filler : {'a', ' ', '~', '!', '#', ']', '[', '0'}) {
    for (size_t n = 1; n <= 20; ++n) {
      for (size_t at = 0; at < n; ++at) {
        for (int b = 0; b < 256; ++b) {
          std::string text(n, filler);
          text[at] = static_cast<char>(b);
          ASSERT_EQ(quotes_as_is(text), plain(static_cast<unsigned char>(b)))
              << "filler " << filler << ", length " << n << ", byte " << b << " at " << at;
        }
      }
    }
  }
  EXPECT_TRUE(quotes_as_is(""));
  EXPECT_FALSE(quotes_as_is(std::string(16, 'a') + "\x1f"));
  EXPECT_FALSE(quotes_as_is("\xc3\xa9t\xc3\xa9 and more"));
}

TEST(RustText, FloatsInRustsDebugLayout) {
  struct Case {
    double x;
    const char* want;
  };
  const Case cases[] = {
      {1.0, "1.0"},         {3.0, "3.0"},        {0.5, "0.5"},       {-0.5, "-0.5"},
      {0.1, "0.1"},         {0.0001, "0.0001"},  {1e-5, "1e-5"},     {1.5e-5, "1.5e-5"},
      {2.5e-7, "2.5e-7"},   {1e16, "1e16"},      {1.5e16, "1.5e16"}, {1e15, "1000000000000000.0"},
      {0.0, "0.0"},         {-0.0, "-0.0"},      {123.456, "123.456"}, {1e300, "1e300"},
      {5e-324, "5e-324"},   {9007199254740993.0, "9007199254740992.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(rust_float(c.x), c.want) << c.want;
}

// Values written with few digits take a quicker path than the rest: every
// spelling must still read back to its value with the fewest significant
// digits that do, as the general shortest-digits search finds them.
TEST(RustText, FloatsAreTheShortestSpellingThatReadsBack) {
  auto significant = [](std::string_view text) {
    std::string digits;
    for (char c : text.substr(0, text.find('e')))
      if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits += c;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    return digits;
  };
  auto check = [&](double x) {
    const std::string got = rust_float(x);
    EXPECT_EQ(std::strtod(got.c_str(), nullptr), x) << got;
    char buf[64];
    const char* end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific).ptr;
    EXPECT_EQ(significant(got), significant(std::string_view(buf, static_cast<size_t>(end - buf)))) << got;
  };
  const double edges[] = {0.1 + 0.2,          1.0 / 3,           2.0 / 3,        0.0001,        0.00009999,
                          999999999999999.9,  4503599627370495.5, 4503599627370496.0, 1e15 - 0.5, 123456789012345.6,
                          0.30000000000000004, 1.7976931348623157e308, 2.2250738585072014e-308, 9.999999999999999e-5};
  for (double x : edges) {
    check(x);
    check(-x);
    check(std::nextafter(x, 0.0));
    check(std::nextafter(x, 1e300));
  }
  // Decimals of 1 to 17 digits at every scale the plain layout covers.
  uint64_t m = 7;
  for (int digits = 1; digits <= 17; ++digits, m = m * 10 + static_cast<uint64_t>(digits % 10))
    for (int k = 0; k <= 22; ++k) {
      const double x = std::strtod((std::to_string(m) + "e-" + std::to_string(k)).c_str(), nullptr);
      check(x);
      check(std::nextafter(x, 1e300));
    }
}

// A literal whose text is taken as its Rust spelling must be exactly what
// parsing and writing it gives; one that is not takes that longer way.
TEST(RustText, LiteralsSpeltAsRustNeedNoParse) {
  const std::pair<std::string_view, bool> ints[] = {
      {"0", true},   {"7", true},    {"123456789012345678", true}, {"1234567890123456789", false}, {"007", false},
      {"00", false}, {"", false},    {"-1", false},                {"+1", false},                  {"1_000", false}};
  for (const auto& [text, spelt] : ints) {
    EXPECT_EQ(int_spelt_as_rust(text), spelt) << text;
    if (!spelt) continue;
    char buf[24];
    const char* end = std::to_chars(buf, buf + sizeof buf, *parse_int_literal(text)).ptr;
    EXPECT_EQ(std::string_view(buf, static_cast<size_t>(end - buf)), text);
  }
  const std::pair<std::string_view, bool> floats[] = {
      {"0.0", true},        {"0.5", true},         {"1.0", true},       {"10.25", true},     {"0.0001", true},
      {"12345678901234.5", true}, {"0.000123456789012345", true}, {"1.50", false}, {"0.00001", false},
      {"00.5", false},      {"1e5", false},        {"1.", false},       {".5", false},       {"0.00", false},
      {"123456789012345.0", false}, {"0.0001234567890123456", false}, {"-1.5", false}, {"1.5e0", false}};
  for (const auto& [text, spelt] : floats) EXPECT_EQ(float_spelt_as_rust(text), spelt) << text;
  // Every float spelling of up to 15 whole and fraction digits, at random,
  // with the zeros that decide the layout: each one taken as it is reads
  // back to the text the general path writes.
  uint64_t state = 0x9E3779B97F4A7C15u;
  auto digit = [&] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<char>('0' + (state >> 33) % 10);
  };
  size_t taken = 0;
  for (int whole = 0; whole <= 15; ++whole)
    for (int fraction = 1; fraction <= 16; ++fraction)
      for (int zeros = 0; zeros <= 5; ++zeros)
        for (int round = 0; round < 40; ++round) {
          std::string text = whole == 0 ? "0" : std::string(1, static_cast<char>('1' + (state >> 40) % 9));
          for (int i = 1; i < whole; ++i) text += digit();
          text += '.';
          text.append(static_cast<size_t>(zeros), '0');
          for (int i = 0; i < fraction; ++i) text += digit();
          if (!float_spelt_as_rust(text)) continue;
          ++taken;
          EXPECT_EQ(rust_float(*parse_float_literal(text)), text);
        }
  EXPECT_GT(taken, 10000u);
}

TEST(RustText, FoldedValuesAsRust) {
  using value::Value;
  EXPECT_EQ(render_value_rust(Value::from_int(-7)), "Value::Int(-7)");
  EXPECT_EQ(render_value_rust(Value::from_float(1e16)), "Value::Float(1e16)");
  EXPECT_EQ(render_value_rust(Value::from_float(3)), "Value::Float(3.0)");
  EXPECT_EQ(render_value_rust(Value::from_float(NAN)), "Value::Float(f64::NAN)");
  EXPECT_EQ(render_value_rust(Value::from_float(-INFINITY)), "Value::Float(f64::NEG_INFINITY)");
  EXPECT_EQ(render_value_rust(Value::str("a\tb")), "Value::str(\"a\\tb\")");
  EXPECT_EQ(render_value_rust(Value::from_bool(true)), "Value::Bool(true)");
  EXPECT_EQ(render_value_rust(Value::null()), "Value::Null");
  // `None` is a constant too.
  EXPECT_EQ(render_value_rust(Value::none()), "Value::None");
}

// The method table belongs to the run: a service's handlers interleaved on
// one thread must not call each other's methods, nor keep them once done.
TEST(RustText, TheEmbeddedRegistriesKeepTheirBytes) {
  EXPECT_EQ(data::registry_noop_rs_txt().size(), 216u);
  EXPECT_EQ(data::registry_real_rs_txt().size(), 343u);
  for (std::string_view registry : {data::registry_noop_rs_txt(), data::registry_real_rs_txt()}) {
    const bool per_run = registry.find("fn __method_register(_cx: &RtCx, ") != std::string_view::npos ||
                         registry.find("fn __method_register(cx: &RtCx, ") != std::string_view::npos;
    EXPECT_TRUE(per_run) << registry;
    EXPECT_EQ(registry.find("thread_local!"), std::string_view::npos);
  }
  EXPECT_NE(data::registry_real_rs_txt().find("cx.lookup_method(id, m)"), std::string_view::npos);
  EXPECT_TRUE(data::skeleton_rs_txt().starts_with("use std::rc::Rc;\nuse quarn_rt::*;\n"));
  EXPECT_TRUE(data::skeleton_rs_txt().ends_with("{4}{6}}\n"));
}

}  // namespace
}  // namespace quarn::emit
