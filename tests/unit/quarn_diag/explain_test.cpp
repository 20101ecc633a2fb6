// The explanation registry: contents, lookup and both renderings.
#include <gtest/gtest.h>

#include <set>

#include "quarn_diag/diagnostic.h"
#include "quarn_diag/explain.h"

namespace quarn::diag {
namespace {

// Holds the registry of explanations to fixed contents: the whole list is walked for code format,
// uniqueness and filled fields, then single records are fetched by code and passed to the text and
// JSON renderers. The rendering tests dereference the lookup result directly, so the records they
// name must stay in the registry. Several expectations are whole strings, so new wording in a
// record or a new layout in a renderer has to be repeated here.
TEST(Explain, RegistryIsCompleteAndWellFormed) {
  const auto& all = explanations();
  // Fatal on a mismatch, so front() and back() below are not reached with an empty list. The count
  // is exact and has to move with each record added or removed.
  ASSERT_EQ(all.size(), 88u);
  std::set<std::string> codes;
  const std::set<std::string> phases = {"lex",   "layout",        "parse",   "resolve", "runtime",
                                        "check", "check/runtime", "check/package", "profile", "emit"};
  for (const auto& r : all) {
    EXPECT_TRUE(Code{r.code}.is_well_formed()) << r.code;
    EXPECT_TRUE(codes.insert(r.code).second) << "duplicate " << r.code;
    EXPECT_TRUE(phases.count(r.phase)) << r.code << " phase " << r.phase;
    EXPECT_FALSE(r.machine_kind.empty()) << r.code;
    EXPECT_FALSE(r.title.empty()) << r.code;
    EXPECT_FALSE(r.summary.empty()) << r.code;
    EXPECT_FALSE(r.why.empty()) << r.code;
    EXPECT_FALSE(r.fixits.empty()) << r.code;
  }
  // Only the two ends are pinned; nothing here checks that the records between them are sorted.
  EXPECT_EQ(all.front().code, "QRN0001");
  EXPECT_EQ(all.back().code, "QRN6002");
}

TEST(Explain, Lookup) {
  EXPECT_NE(explain_code("QRN5602"), nullptr);
  EXPECT_NE(explain_code("QRN0001"), nullptr);
  // Lookup takes the whole string as it is: a lower-case prefix, an extra digit or a trailing
  // space finds nothing.
  for (const char* missing : {"QRN9999", "qrn5602", "QRN56020", "QRN5602 "}) EXPECT_EQ(explain_code(missing), nullptr);
  EXPECT_TRUE(is_explain_code_shape("QRN5602"));
  // Shape and existence are separate questions: QRN9999 has no record, yet it is shaped like a
  // code.
  EXPECT_TRUE(is_explain_code_shape("QRN9999"));
  EXPECT_FALSE(is_explain_code_shape("QRN56A2"));
  EXPECT_FALSE(is_explain_code_shape("QRN56020"));
}

TEST(Explain, TextWithExamplesAndFixit) {
  EXPECT_EQ(render_explain(*explain_code("QRN5602")),
            "QRN5602: Duplicate key in map literal\n"
            "phase: check\n"
            "machine.kind: duplicate_map_key\n"
            "\n"
            "A map literal contains the same constant key more than once.\n"
            "\n"
            "why: Quarn map literals are deterministic and do not use last-write-wins; duplicate constant keys are "
            "rejected statically.\n"
            "\n"
            "bad:\n"
            "  let m = map { \"a\": 1, \"a\": 2 }\n"
            "good:\n"
            "  let m = map { \"a\": 2 }\n"
            "\n"
            "fix-it:\n"
            "  - remove the duplicate entry or combine the values before constructing the map\n");
}

TEST(Explain, TextWithoutExamplesHasNoExampleLines) {
  std::string text = render_explain(*explain_code("QRN0002"));
  // Comparing the entire text shows that the bad and good headings go together with their blank
  // line, so the fix-it part follows the why part directly.
  EXPECT_EQ(text,
            "QRN0002: Unterminated block comment\n"
            "phase: lex\n"
            "machine.kind: unterminated_block_comment\n"
            "\n"
            "A block comment reached the end of input before its closing delimiter.\n"
            "\n"
            "why: Comments are skipped by the lexer, so unterminated comments must be diagnosed before parsing.\n"
            "\n"
            "fix-it:\n"
            "  - add the closing block-comment delimiter\n");
}

TEST(Explain, MultiLineExamplesAndTwoFixits) {
  std::string text = render_explain(*explain_code("QRN5003"));
  // Every line of an example gets the two-space indent, not just the first.
  EXPECT_NE(text.find("bad:\n  let xs = [1]\n  xs.push(2)\ngood:\n  let mut xs = [1]\n  xs.push(2)\n"),
            std::string::npos)
      << text;
  std::string profile = render_explain(*explain_code("QRN5801"));
  EXPECT_TRUE(profile.ends_with(
      "fix-it:\n"
      "  - follow the diagnostic rule note and rewrite using forms admitted by the selected profile\n"
      "  - use test-profile only when the source is test code that requires the canonical assert function\n"))
      << profile;
}

TEST(Explain, Json) {
  EXPECT_EQ(render_explain_json(*explain_code("QRN5602")),
            "{\"code\":\"QRN5602\",\"phase\":\"check\",\"machine\":{\"kind\":\"duplicate_map_key\"},"
            "\"title\":\"Duplicate key in map literal\","
            "\"summary\":\"A map literal contains the same constant key more than once.\","
            "\"why\":\"Quarn map literals are deterministic and do not use last-write-wins; duplicate constant keys "
            "are rejected statically.\","
            "\"examples\":{\"bad\":\"let m = map { \\\"a\\\": 1, \\\"a\\\": 2 }\",\"good\":\"let m = map { "
            "\\\"a\\\": 2 }\"},"
            "\"fixits\":[\"remove the duplicate entry or combine the values before constructing the map\"]}");
  std::string none = render_explain_json(*explain_code("QRN0001"));
  // The key stays, with a null value, where the text form drops the whole part.
  EXPECT_NE(none.find(",\"examples\":null,"), std::string::npos) << none;
}

TEST(Explain, IndentBlock) {
  struct Row {
    std::string text, expected;
  };
  // Empty text adds nothing. A missing final line feed is supplied, while a present one opens no
  // extra line. The CR of a CRLF is dropped, and a blank inner line still gets its two spaces.
  const Row rows[] = {{"", ""}, {"a", "  a\n"}, {"a\n", "  a\n"}, {"a\r\nb", "  a\n  b\n"}, {"a\n\nb", "  a\n  \n  b\n"}};
  for (const Row& row : rows) {
    std::string out;
    indent_block(out, row.text);
    EXPECT_EQ(out, row.expected);
  }
}

}  // namespace
}  // namespace quarn::diag
