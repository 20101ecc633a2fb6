// The layout multiline literals shed: each row gives a literal's parts as
// the lexer leaves them (raw text runs, `{}` standing for an interpolation)
// and the text its value is made of before escapes are resolved.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quarn_syntax/literal_layout.h"

namespace quarn::syntax {
namespace {

using Parts = std::vector<std::optional<std::string>>;  // nullopt: an interpolation
// An empty optional converts from `std::nullopt`, so `I` can stand between string runs in a row's
// braces, as in `{"\n    a", I, "    b"}`.
constexpr std::nullopt_t I = std::nullopt;

// Lays out every run as an engine does and joins the parts.
std::string laid_out(const Parts& parts, bool multiline = true) {
  // A default layout is the single-line case: runs pass through it unchanged.
  LiteralLayout layout;
  // The layout is settled by the last part alone, because the closing quotes' indent is what
  // follows the last line break there. An empty literal or one ending in an interpolation has no
  // closing run. `empty()` is tested first, since `back()` on an empty vector is undefined.
  if (multiline) layout = multiline_layout(parts.empty() || !parts.back() ? std::nullopt
                                                                          : std::optional<std::string_view>(*parts.back()));
  std::string out, scratch;
  // Only part 0 follows the opening quotes, so only a run there can lose its leading line break.
  // In `{I, "\n    x\n    "}` part 0 is the interpolation, and the break after it stays:
  // `{}\nx\n`.
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!parts[i]) out += "{}";
    else out += lay_out_run(layout, *parts[i], i == 0, scratch);
  }
  return out;
}

// The first row, traced: the first line break goes, the closing line sets an indent of four
// spaces, and each line loses that much, so `world` keeps two of its six. A blank line shorter
// than the indent becomes empty.
TEST(LiteralLayout, MultilineLiterals) {
  const struct {
    const char* what;
    Parts parts;
    std::string value;
  } rows[] = {
      {"closing quotes alone on their line", {"\n    hello\n      world\n    "}, "hello\n  world\n"},
      {"interpolations inside and at the ends of lines",
       {"\n    Hi ", I, "!\n    ", I, " and ", I, "\n    "},
       "Hi {}!\n{} and {}\n"},
      {"a literal opening with an interpolation", {I, "\n    x\n    "}, "{}\nx\n"},
      {"blank lines: empty, shorter than the indent, longer than it",
       {"\n    a\n\n  \n      \n    b\n    "},
       "a\n\n\n  \nb\n"},
      {"tabs are compared byte for byte", {"\n\ta\n\t\tb\n\t"}, "a\n\tb\n"},
      {"an escaped line break is text: the indent after it stays",
       {"\n    a\\n    b\n    "},
       "a\\n    b\n"},
      {"an escaped tab at a line's start stays after the indent", {"\n    \\tx\n    "}, "\\tx\n"},
      {"CR LF line ends keep their carriage returns", {"\r\n    a\r\n    b\r\n    "}, "a\r\nb\r\n"},
      {"a blank line ending in CR", {"\r\n    a\r\n  \r\n    "}, "a\r\n\r\n"},
      {"closing quotes after text: no line is dedented", {"\n    a\n    b"}, "    a\n    b"},
      {"closing quotes after an interpolation", {"\n    a\n    ", I, "  "}, "    a\n    {}  "},
      {"closing quotes on the opening line", {"  a  "}, "  a  "},
      {"text on the opening line begins the first line", {"    a\n    b\n    "}, "a\nb\n"},
      {"an empty closing indent removes nothing", {"a\n  b\n"}, "a\n  b\n"},
      {"only the first line break after the opening quotes goes", {"\n\n    a\n    "}, "\na\n"},
      {"a carriage return alone is no leading line break", {"\r    a\n    "}, "\r    a\n"},
      {"the line break of an empty literal", {"\n"}, ""},
      {"nothing but the closing line", {"\n    "}, ""},
      {"no parts", {}, ""},
      {"a run after an interpolation begins mid-line", {"\n    a", I, "    b\n    c\n    "}, "a{}    b\nc\n"},
  };
  for (const auto& row : rows) EXPECT_EQ(laid_out(row.parts), row.value) << row.what;
}

TEST(LiteralLayout, SingleLineLiteralsAreTheirText) {
  EXPECT_EQ(laid_out({"  a\\n  b ", I, " c"}, false), "  a\\n  b {} c");
  // Nothing is copied: the run comes back as it was given.
  const std::string raw = "\n    x";
  std::string scratch;
  // Comparing addresses is stricter than comparing text: a copy made in `scratch` would read the
  // same but live elsewhere.
  EXPECT_EQ(lay_out_run(LiteralLayout{}, raw, true, scratch).data(), raw.data());
}

TEST(LiteralLayout, RunsWithoutLineStartsAreNotCopied) {
  const LiteralLayout layout = multiline_layout("\n    ");
  // The optional tells an indent from none at all.
  ASSERT_EQ(layout.indent, std::optional<std::string_view>("    "));
  const std::string middle = " and ";
  std::string scratch;
  EXPECT_EQ(lay_out_run(layout, middle, false, scratch).data(), middle.data());
  // The view pointing at `middle` does not by itself show that the buffer went unused, so this is
  // checked too.
  EXPECT_TRUE(scratch.empty());
}

}  // namespace
}  // namespace quarn::syntax
