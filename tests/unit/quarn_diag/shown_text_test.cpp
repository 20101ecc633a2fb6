// Control characters of shown text: escaped in messages, pictured in source
// lines; everything else, invalid bytes included, as it was.
#include <gtest/gtest.h>

#include <string>

#include "quarn_diag/shown_text.h"
#include "quarn_diag/str_cat.h"

namespace quarn::diag {
namespace {

TEST(ShownText, ControlCharactersAreEscapedOrPictured) {
  struct Row {
    std::string text;
    std::string escaped;       // a quoted value: nothing kept
    std::string message_line;  // a whole message: line feeds and tabs kept
    std::string pictured;      // a source line
  } rows[] = {
      {"plain é €", "plain é €", "plain é €", "plain é €"},
      {"a\x1b]0;t\x07", "a\\u{1b}]0;t\\u{7}", "a\\u{1b}]0;t\\u{7}", "a\u241b]0;t\u2407"},
      {"a\nb\tc", "a\\u{a}b\\u{9}c", "a\nb\tc", "a\u240ab\tc"},
      {std::string("nul\0!", 5), "nul\\u{0}!", "nul\\u{0}!", "nul\u2400!"},
      {"del\x7f cr\r", "del\\u{7f} cr\\u{d}", "del\\u{7f} cr\\u{d}", "del\u2421 cr\u240d"},
      // C1: U+009B is a CSI of its own to some terminals.
      {"c1\xc2\x9b[2J \xc2\xa0", "c1\\u{9b}[2J \xc2\xa0", "c1\\u{9b}[2J \xc2\xa0", "c1\ufffd[2J \xc2\xa0"},
      // Bytes that are not UTF-8 are no characters.
      {"\x9b\xff", "\x9b\xff", "\x9b\xff", "\x9b\xff"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(escape_controls(row.text), row.escaped) << row.text;
    EXPECT_EQ(escape_controls(row.text, true), row.message_line) << row.text;
    EXPECT_EQ(picture_controls(row.text), row.pictured) << row.text;
    EXPECT_EQ(has_control_characters(row.text, false), row.escaped != row.text) << row.text;
  }
  EXPECT_EQ(backquoted("x\x1b"), "`x\\u{1b}`");
}

// A long text is read eight bytes at a time: a control character is found
// at every position, one that spans two such words included, and the bytes
// that look alike (0xC2 before no C1 byte, other high bytes, line feeds
// where they are kept) are not taken for one.
TEST(ShownText, ControlsAreFoundAtEveryPositionOfALongText) {
  struct Probe {
    std::string bytes;
    bool control;
    bool kept_control;  // with line feeds and tabs kept
  } probes[] = {{"\x1b", true, true},     {"\x7f", true, true},         {"\xc2\x9b", true, true},
                {"\n", true, false},      {"\t", true, false},          {std::string(1, '\0'), true, true},
                {"\xc2\xa0", false, false}, {"\xc3\xa9", false, false}, {"\x9f", false, false}};
  for (const Probe& probe : probes)
    for (size_t at = 0; at < 26; ++at) {
      const std::string text = std::string(at, 'a') + probe.bytes + std::string(25 - at, 'b');
      EXPECT_EQ(has_control_characters(text, false), probe.control) << at << " " << escape_controls(probe.bytes);
      EXPECT_EQ(has_control_characters(text, true), probe.kept_control) << at << " " << escape_controls(probe.bytes);
    }
  EXPECT_FALSE(has_control_characters(std::string(100, 'x') + "\xc2", false));
}

}  // namespace
}  // namespace quarn::diag
