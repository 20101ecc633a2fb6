// Line index, positions and refusals of the source map.
#include <gtest/gtest.h>

#include "quarn_diag/source_map.h"

#include "cpu_clock.h"

namespace quarn::diag {
namespace {

// Feeds texts to a source map and checks what it answers about lines, columns, ids and refusals.
// Most tests go through this helper, which records a refused text as a failure and hands back a
// reference obtained from the map, so the map has to outlive its use. Offsets are bytes counted
// from 0; lines and columns count from 1, with one column for each Unicode scalar.
const SourceFile& add(SourceMap& map, std::string name, std::string src) {
  AddFileResult r = map.add_file(std::move(name), std::move(src));
  EXPECT_TRUE(r.ok);
  return map.file(r.id);
}

TEST(SourceMap, EmptyTextHasOneEmptyLine) {
  SourceMap map;
  const SourceFile& f = add(map, "e.qrn", "");
  EXPECT_EQ(f.line_count(), 1u);
  // An offset equal to the text's length is a valid question, even when that length is 0.
  EXPECT_EQ(f.line_col(0), (LineCol{1, 1}));
  EXPECT_EQ(f.line_text(1), "");
}

TEST(SourceMap, PositionsOfOffsets) {
  struct Row {
    std::string src;
    uint32_t offset;
    LineCol expected;
  };
  const std::string lets = "let a = 1\nlet b = 2\n";
  const std::string wide = "let 한글 = \"😀\"\n";
  // In the wide text offset 14 is the emoji: the 14 bytes before it are ten characters, so it
  // stands in column 11.
  const Row rows[] = {
      {lets, 0, {1, 1}},  {lets, 4, {1, 5}},  {lets, 10, {2, 1}}, {lets, 14, {2, 5}},
      {lets, 20, {3, 1}},  // the end of a text ending in "\n" is on the final empty line
      {wide, 11, {1, 8}},  {wide, 14, {1, 11}},  // columns count scalars
      {"a\r\nbb\r\n", 3, {2, 1}},
      {"one\ntwo", 6, {2, 3}},
  };
  for (const Row& row : rows) {
    SourceMap map;
    const SourceFile& f = add(map, "t.qrn", row.src);
    EXPECT_EQ(f.line_col(row.offset), row.expected) << row.src << " @" << row.offset;
  }
}

// Columns on long lines: ASCII up to a point, then wide characters across
// the counting blocks, against a plain count from the line's start.
TEST(SourceMap, ColumnsOnLongMixedLines) {
  auto expected_col = [](const std::string& src, uint32_t offset) {
    // Searching from offset - 1 keeps a line feed at the offset on the line it ends. At offset 0
    // the search covers the whole text and may give a start past the offset, but then the loop
    // below does not run and the column stays 1.
    size_t start = src.rfind('\n', offset == 0 ? std::string::npos : offset - 1);
    start = start == std::string::npos ? 0 : start + 1;
    uint32_t col = 1;
    // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts
    // characters.
    for (size_t i = start; i < offset; ++i) col += (static_cast<unsigned char>(src[i]) & 0xC0) != 0x80;
    return col;
  };
  std::string ascii(5000, 'a');
  std::string mixed = ascii + "\n";
  for (int i = 0; i < 3000; ++i) mixed += i % 7 == 0 ? "\xED\x95\x9C" : "b";  // a Hangul syllable now and then
  mixed += "\n" + std::string(8192, 'c');
  const std::string texts[] = {ascii, mixed, std::string(4096, 'x') + "\xC3\xA9", "\xC3\xA9" + std::string(8191, 'y')};
  for (const std::string& src : texts) {
    SourceMap map;
    const SourceFile& f = add(map, "long.qrn", src);
    for (uint32_t offset = 0; offset <= src.size(); ++offset) {
      // Offsets inside a character are skipped; the end of the text is still compared.
      if (offset < src.size() && (static_cast<unsigned char>(src[offset]) & 0xC0) == 0x80) continue;
      ASSERT_EQ(f.line_col(offset).col, expected_col(src, offset)) << "offset " << offset << " of " << src.size();
    }
  }
}

// A minified file can put thousands of diagnostics on one line: finding
// every column there grows with the line, not with the line squared.
TEST(SourceMap, ColumnsOfOneLongLineGrowLinearly) {
  EXPECT_TRUE(quarn::test::grows_linearly(
      [](size_t n) {
        std::string src;
        for (size_t i = 0; i < n; ++i) src += i % 5 == 0 ? "\xC3\xA9, " : "ab, ";
        SourceMap map;
        const SourceFile& f = add(map, "min.qrn", src);
        uint64_t sum = 0;
        for (uint32_t offset = 0; offset < src.size(); offset += 4) sum += f.line_col(offset).col;
        EXPECT_GT(sum, 0u);
      },
      4000, 8, 32));
}

TEST(SourceMap, LineTexts) {
  SourceMap map;
  const SourceFile& crlf = add(map, "a", "a\r\nbb\r\n");
  EXPECT_EQ(crlf.line_text(1), "a");
  EXPECT_EQ(crlf.line_text(2), "bb");
  EXPECT_EQ(crlf.line_count(), 3u);
  const SourceFile& open_end = add(map, "b", "one\ntwo");
  EXPECT_EQ(open_end.line_count(), 2u);
  EXPECT_EQ(open_end.line_text(2), "two");
  // A CR is dropped only as part of a CRLF; alone it neither ends the line nor leaves the text.
  const SourceFile& lone_cr = add(map, "c", "a\rb");
  EXPECT_EQ(lone_cr.line_count(), 1u);
  EXPECT_EQ(lone_cr.line_text(1), "a\rb");
  const SourceFile& lets = add(map, "d", "let a = 1\nlet b = 2\n");
  EXPECT_EQ(lets.line_count(), 3u);
}

TEST(SourceMap, FilesKeepTheirIdsNamesAndTexts) {
  SourceMap map;
  AddFileResult a = map.add_file("a.qrn", "one");
  AddFileResult b = map.add_file("b.qrn", "two");
  EXPECT_EQ(a.id, FileId{0});
  EXPECT_EQ(b.id, FileId{1});
  // The first file is looked up after the second was added, so its id must still lead to it.
  EXPECT_EQ(map.file(a.id).name(), "a.qrn");
  EXPECT_EQ(map.file(b.id).src(), "two");
  EXPECT_EQ(debug_string(b.id), "FileId(1)");
}

TEST(SourceMap, TooLargeMessageNamesFileAndLength) {
  // The error is built by hand, so no text of 4 GiB is needed; its length is one byte past the
  // largest 32-bit value.
  SourceMapError err = FileTooLarge{"big.qrn", 4294967296ull};
  EXPECT_EQ(display(err), "source file `big.qrn` is 4294967296 bytes, which exceeds the 4294967295-byte limit");
  EXPECT_EQ(display(SourceMapError{TooManyFiles{}}), "source map cannot hold more files");
  EXPECT_EQ(debug_string(err), "FileTooLarge { name: \"big.qrn\", len: 4294967296 }");
}

TEST(Span, MergeAndEmptiness) {
  Span a = Span::make(FileId{0}, 4, 9), b = Span::make(FileId{0}, 7, 20);
  // Merging takes the lower start and the higher end, so the order of the two spans does not
  // matter.
  EXPECT_EQ(a.merge(b), Span::make(FileId{0}, 4, 20));
  EXPECT_EQ(b.merge(a), Span::make(FileId{0}, 4, 20));
  Span caret = Span::make(FileId{0}, 5, 5);
  EXPECT_TRUE(caret.is_empty());
  EXPECT_EQ(caret.len(), 0u);
}

}  // namespace
}  // namespace quarn::diag
