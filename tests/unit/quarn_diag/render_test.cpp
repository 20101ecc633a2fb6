// Human and JSON renderings, byte for byte.
#include <gtest/gtest.h>

#include "quarn_diag/render.h"

namespace quarn::diag {
namespace {

// Renders diagnostics against small in-memory sources and compares the terminal text or JSON with
// literal strings. The fixture owns the source map: adding a text yields the file id that spans
// are made from, and the same map then goes to the renderer, which needs it to turn offsets back
// into names, lines and columns. Spans count bytes while columns and marks count characters, so
// the two differ wherever a line is not ASCII.
struct Fixture {
  SourceMap map;
  FileId add(std::string name, std::string src) { return map.add_file(std::move(name), std::move(src)).id; }
};

TEST(Render, WorkedExampleWithUnicodeAndSecondaryLabel) {
  Fixture fx;
  FileId f = fx.add("유니코드.qrn", "let 한글 = 1\nlet x = 한글\n");
  // The first line takes 15 bytes with its line feed, as each Hangul syllable is three bytes long,
  // and "let x = " takes 8 more, so the span starts at 23. Its six bytes are two characters, hence
  // column 9 and two marks.
  Diagnostic d = Diagnostic::error(Code{"QRN2002"}, "demo", Label{Span::make(f, 23, 29), "used here"})
                     .with_secondary(Span::make(f, 4, 10), "defined here")
                     .with_note("columns count Unicode scalars");
  EXPECT_EQ(render(d, fx.map),
            "error[QRN2002]: demo\n"
            " --> 유니코드.qrn:2:9\n"
            "  |\n"
            "2 | let x = 한글\n"
            "  |         ^^ used here\n"
            " --> 유니코드.qrn:1:5\n"
            "  |\n"
            "1 | let 한글 = 1\n"
            "  |     -- defined here\n"
            "  = note: columns count Unicode scalars\n");
}

TEST(Render, GutterFollowsWidestLineOfAnyLabel) {
  Fixture fx;
  std::string src;
  for (int i = 0; i < 12; ++i) src += "a\n";
  FileId f = fx.add("wide.qrn", src);
  Diagnostic d = Diagnostic::error(Code{"QRN2001"}, "x", Label{Span::make(f, 0, 1), ""})
                     .with_secondary(Span::make(f, 20, 21), "")
                     .with_note("n");
  EXPECT_EQ(render(d, fx.map),
            "error[QRN2001]: x\n"
            "  --> wide.qrn:1:1\n"
            "   |\n"
            " 1 | a\n"
            "   | ^\n"
            "  --> wide.qrn:11:1\n"
            "   |\n"
            "11 | a\n"
            "   | -\n"
            "   = note: n\n");
}

TEST(Render, MarkRuns) {
  struct Row {
    std::string src;
    uint32_t lo, hi;
    std::string message;
    std::string mark_line;
  };
  // In the first row offset 7 is the line feed itself, marked one column past the last character.
  // In the second, bytes 6 to 17 cover "line" and all of "second", but only the four columns of
  // "line" get marks.
  const Row rows[] = {
      {"let x =\n", 7, 7, "", "  |        ^\n"},  // empty span: one mark, no trailing space
      {"first line\nsecond\n", 6, 17, "", "  |       ^^^^\n"},  // multi-line span: rest of the first line
      {"let answer = 42\n", 4, 10, "here", "  |     ^^^^^^ here\n"},
  };
  for (const Row& row : rows) {
    Fixture fx;
    FileId f = fx.add("t.qrn", row.src);
    std::string out = render(Diagnostic::error(Code{"QRN2001"}, "m", Label{Span::make(f, row.lo, row.hi), row.message}),
                             fx.map);
    EXPECT_TRUE(out.ends_with(row.mark_line)) << out;
  }
}

TEST(Render, SecondaryLabelInAnotherFile) {
  Fixture fx;
  FileId a = fx.add("a.qrn", "x\n");
  FileId b = fx.add("lib/b.qrn", "\n\nyy\n");
  std::string out = render(Diagnostic::error(Code{"QRN3008"}, "m", Label{Span::make(a, 0, 1), ""})
                               .with_secondary(Span::make(b, 2, 4), "first"),
                           fx.map);
  EXPECT_NE(out.find(" --> lib/b.qrn:3:1\n  |\n3 | yy\n  | -- first\n"), std::string::npos) << out;
}

// A file's name reaches the terminal only as escapes, in the primary and a
// secondary label alike: `run`'s faults are rendered here as `check`'s are.
TEST(Render, LocationLinesEscapeControlCharactersOfTheFileName) {
  Fixture fx;
  FileId a = fx.add("a\x1b]0;pwned\x07.qrn", "x\n");
  FileId b = fx.add("b\x1b[2J\n.qrn", "y\n");
  std::string out = render(Diagnostic::error(Code{"QRN4001"}, "m", Label{Span::make(a, 0, 1), ""})
                               .with_secondary(Span::make(b, 0, 1), ""),
                           fx.map);
  EXPECT_NE(out.find(" --> a\\u{1b}]0;pwned\\u{7}.qrn:1:1\n"), std::string::npos) << out;
  // The line feed in this name is escaped too, so a name cannot break its location line in two.
  EXPECT_NE(out.find(" --> b\\u{1b}[2J\\u{a}.qrn:1:1\n"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
}

// A line too long to print whole shows an excerpt around the span, with
// "…" where the line goes on; a line of the limit's length is printed whole.
// Each row gives the line (repeats spelled out), the span's bytes, and the
// excerpt and mark lines after the gutter's " | ".
TEST(Render, LongLinesShowAnExcerptAroundTheSpan) {
  // The rows fix three sizes: a line of 256 bytes is printed whole, a longer one keeps up to 64
  // bytes on either side of the marked part, and at most 128 bytes are marked. For the span 200 to
  // 203 the excerpt runs from byte 136 to 267, and its marks sit 65 columns in: one for the
  // ellipsis, 64 for the context.
  const std::string x100 = std::string(100, 'x'), x200 = std::string(200, 'x');
  struct Row {
    const char* what;
    std::string src;
    // In the split-character row 154 - 64 = 90 is the second byte of é, so the cut moves back to
    // 89; likewise 157 + 64 = 221 moves on to 222. In the last row the span is clipped to the
    // line's end at 403, marked for 128 bytes up to 328, and 64 bytes of context end the excerpt
    // at 392.
    uint32_t lo, hi;
    std::string excerpt, marks;
  } rows[] = {
      {"a line of 256 bytes, whole", std::string(250, 'a') + "bad!!!\n", 250, 253, std::string(250, 'a') + "bad!!!",
       std::string(250, ' ') + "^^^"},
      {"in the middle of a long line", x200 + "bad" + x200 + "\n", 200, 203,
       "\u2026" + std::string(64, 'x') + "bad" + std::string(64, 'x') + "\u2026", std::string(65, ' ') + "^^^"},
      {"near the start: nothing cut before", "bad" + x200 + x100 + "\n", 0, 3,
       "bad" + std::string(64, 'x') + "\u2026", "^^^"},
      {"near the end: nothing cut after", x200 + x100 + "bad\n", 300, 303, "\u2026" + std::string(64, 'x') + "bad",
       std::string(65, ' ') + "^^^"},
      {"a long span shows its first 128 bytes", x100 + std::string(300, 's') + x100 + "\n", 100, 400,
       "\u2026" + std::string(64, 'x') + std::string(128, 's') + std::string(64, 's') + "\u2026",
       std::string(65, ' ') + std::string(128, '^')},
      {"cuts that would split a character take it whole",
       std::string(89, 'x') + "\u00e9" + std::string(63, 'x') + "bad" + std::string(63, 'x') + "\u00e9" + x200 + "\n",
       154, 157, "\u2026\u00e9" + std::string(63, 'x') + "bad" + std::string(63, 'x') + "\u00e9\u2026",
       std::string(65, ' ') + "^^^"},
      {"a span running onto the next line", x200 + "bad" + x200 + "\nnext\n", 200, 406,
       "\u2026" + std::string(64, 'x') + "bad" + std::string(189, 'x') + "\u2026",
       std::string(65, ' ') + std::string(128, '^')},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Fixture fx;
    FileId f = fx.add("long.qrn", r.src);
    std::string out = render(Diagnostic::error(Code{"QRN2001"}, "x", Label{Span::make(f, r.lo, r.hi), ""}), fx.map);
    // The gutters "1 | " and "  | " are both four characters wide, which is where the 4s below
    // come from.
    const size_t line = out.find("1 | ");
    ASSERT_NE(line, std::string::npos);
    const size_t mark_line = out.find('\n', line) + 1;
    EXPECT_EQ(out.substr(line + 4, mark_line - 1 - line - 4), r.excerpt);
    // Taking the rest of the output also shows that nothing follows the marks.
    EXPECT_EQ(out.substr(mark_line + 4), r.marks + "\n");
  }
  // Many diagnostics on one long line print in proportion to their number,
  // not to their number times the line's length.
  Fixture fx;
  FileId f = fx.add("min.qrn", std::string(100000, '#') + "\n");
  size_t total = 0;
  // These are a thousand one-byte spans. Printing the 100000-byte line whole each time would give
  // over 100 million bytes, while the bound below allows 400 per diagnostic.
  for (uint32_t at = 0; at < 100000; at += 100)
    total += render(Diagnostic::error(Code{"QRN2001"}, "x", Label{Span::make(f, at, at + 1), ""}), fx.map).size();
  EXPECT_LT(total, 1000u * 400u);
}

TEST(RenderJson, FieldOrderAndPositions) {
  Fixture fx;
  FileId f = fx.add("main.qrn", "let answer = 42\n");
  Diagnostic d = Diagnostic::error(Code{"QRN5002"}, "bad \"binding\"\nhere", Label{Span::make(f, 4, 10), ""});
  // End positions are exclusive: the six letters from column 5 end at column 11, as bytes 4 to 10
  // do. Empty lists and messages are written out, not omitted.
  EXPECT_EQ(render_json(d, fx.map),
            "{\"code\":\"QRN5002\",\"severity\":\"error\",\"message\":\"bad \\\"binding\\\"\\nhere\","
            "\"primary\":{\"file\":\"main.qrn\",\"line\":1,\"col\":5,\"endLine\":1,\"endCol\":11,\"lo\":4,\"hi\":10,"
            "\"message\":\"\"},\"secondary\":[],\"notes\":[]}");
}

TEST(RenderJson, WorkedExampleFieldForField) {
  Fixture fx;
  FileId f = fx.add("유니코드.qrn", "let 한글 = 1\nlet x = 한글\n");
  Diagnostic d = Diagnostic::error(Code{"QRN2002"}, "demo", Label{Span::make(f, 23, 29), "used here"})
                     .with_secondary(Span::make(f, 4, 10), "defined here")
                     .with_note("columns count Unicode scalars");
  // Here the two units part: the primary span is six bytes long, 23 to 29, but two columns wide, 9
  // to 11.
  EXPECT_EQ(render_json(d, fx.map),
            "{\"code\":\"QRN2002\",\"severity\":\"error\",\"message\":\"demo\","
            "\"primary\":{\"file\":\"유니코드.qrn\",\"line\":2,\"col\":9,\"endLine\":2,\"endCol\":11,\"lo\":23,"
            "\"hi\":29,\"message\":\"used here\"},"
            "\"secondary\":[{\"file\":\"유니코드.qrn\",\"line\":1,\"col\":5,\"endLine\":1,\"endCol\":7,\"lo\":4,"
            "\"hi\":10,\"message\":\"defined here\"}],"
            "\"notes\":[\"columns count Unicode scalars\"]}");
}

TEST(JsonString, Escapes) {
  struct Row {
    std::string raw, expected;
  };
  const Row rows[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("\x01\x1b\x1f", 3), "\"\\u0001\\u001b\\u001f\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"/ é \u2028", "\"/ é \u2028\""},  // solidus, non-ASCII and U+2028 stay raw
  };
  for (const Row& row : rows) {
    std::string out;
    push_json_string(out, row.raw);
    EXPECT_EQ(out, row.expected);
  }
}

}  // namespace
}  // namespace quarn::diag
