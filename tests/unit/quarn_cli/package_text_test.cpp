// The text steps of the package commands: where `add` puts a dependency
// line, how `migrate` rewrites the language lines (and nothing else), the
// TOML strings `add` writes, and the names `init` derives.
#include <gtest/gtest.h>

#include "quarn_cli/package_commands.h"
#include "quarn_data/toml_reader.h"

namespace quarn::cli {
namespace {

// The search takes the first `[dependencies]` header and then runs to the next line that starts
// with `[` once blanks are skipped, or to the end of the text. The new line goes directly above
// that point, so a blank line that separated the two tables ends up above the new line and none is
// left below it. Without such a table, the header is appended after one empty line, and a last
// line without a line feed gets one first.
TEST(InsertDependencyLine, GoesAtTheEndOfTheTable) {
  struct Case {
    const char* name;
    std::string manifest;
    std::string expected;
  };
  const Case cases[] = {
      {"before the next header, below a blank line", "[dependencies]\nstd = \"5.11\"\n\n[build]\n",
       "[dependencies]\nstd = \"5.11\"\n\nx = \"1\"\n[build]\n"},
      {"directly above [capabilities]", "[dependencies]\n[capabilities]\n", "[dependencies]\nx = \"1\"\n[capabilities]\n"},
      {"after trailing blank lines of a last table", "[dependencies]\na = \"1\"\n\n\n",
       "[dependencies]\na = \"1\"\n\n\nx = \"1\"\n"},
      {"an indented header with spaces counts", "  [dependencies]  \n [b] \n", "  [dependencies]  \nx = \"1\"\n [b] \n"},
      {"only the first [dependencies]", "[dependencies]\n[a]\n[dependencies]\n",
       "[dependencies]\nx = \"1\"\n[a]\n[dependencies]\n"},
      {"a missing table after an empty line", "[package]\nname = \"a\"", "[package]\nname = \"a\"\n\n[dependencies]\nx = \"1\"\n"},
      {"no second empty line after a blank last line", "[package]\n\n", "[package]\n\n[dependencies]\nx = \"1\"\n"},
      {"CR LF becomes LF, a lone CR stays", "[dependencies]\r\na = \"1\"\r\n[b]\r", "[dependencies]\na = \"1\"\nx = \"1\"\n[b]\r\n"},
      {"a header-like value line is a header", "[dependencies]\n  [not really]\n", "[dependencies]\nx = \"1\"\n  [not really]\n"},
  };
  // The dependency line is passed without its line feed, which the function adds itself.
  for (const Case& c : cases) EXPECT_EQ(insert_dependency_line(c.manifest, "x = \"1\""), c.expected) << c.name;
}

TEST(InsertDependencyLine, ATenThousandLineManifestKeepsEveryLine) {
  std::string manifest = "[package]\nname = \"big\"\n[dependencies]\n";
  for (int i = 0; i < 10000; ++i) manifest += "d" + std::to_string(i) + " = \"1.0.0\"\n";
  manifest += "[build]\ndeterministic = true\n";
  std::string out = insert_dependency_line(manifest, "z = \"2\"");
  // The pattern includes the `[build]` header, so it matches only if the new line sits directly
  // above that header, below all ten thousand entries.
  size_t at = out.find("z = \"2\"\n[build]\n");
  // This has to end the test on failure: `npos + 8` wraps round to 7, and the comparison below
  // would then join unrelated pieces.
  ASSERT_NE(at, std::string::npos);
  // The inserted `z = "2"` is 7 bytes and its line feed makes 8, so cutting 8 bytes at `at` must
  // give back the input byte for byte.
  EXPECT_EQ(out.substr(0, at) + out.substr(at + 8), manifest);
}

TEST(PushTomlBasicString, EscapesWhatTheFormatRequires) {
  struct Case {
    std::string value;
    std::string expected;
  };
  const Case cases[] = {
      {"../util", "\"../util\""},
      {"lib\\util", "\"lib\\\\util\""},
      {"a\"b", "\"a\\\"b\""},
      {"\t\n\r", "\"\\t\\n\\r\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"\x7f", "\"\x7f\""},
      {"Caf\xc3\xa9", "\"Caf\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    // Starting from a non-empty string shows that the function appends to `out` and keeps what is
    // already there.
    std::string out = "x = ";
    push_toml_basic_string(out, c.value);
    EXPECT_EQ(out, "x = " + c.expected);
  }
}

// This ties the writer to the reader: whatever escape form is chosen, parsing the written line
// must give the original value.
TEST(PushTomlBasicString, WhatTheReaderTakesBackIsTheValue) {
  for (std::string value : {"../util", "lib\\util", "a\"b", "\t\n\r", "Caf\xc3\xa9"}) {
    std::string text = "x = ";
    push_toml_basic_string(text, value);
    auto doc = data::toml_parse_text(text);
    ASSERT_TRUE(doc) << text;
    EXPECT_EQ(doc.value().find("x")->as_string(), value);
  }
}

// An empty result means the name is accepted; otherwise the result holds the message, which quotes
// the rejected name unchanged. The empty name is rejected with the same text as a bad character.
TEST(ValidateAddDepName, AsciiLettersDigitsUnderscoreAndDash) {
  for (std::string_view ok : {"json_kit", "a-b", "X9"}) EXPECT_FALSE(validate_add_dep_name(ok)) << ok;
  for (std::string_view bad : {"", "a b", "a.b", "caf\xc3\xa9", "a@b"}) {
    auto e = validate_add_dep_name(bad);
    ASSERT_TRUE(e) << bad;
    EXPECT_EQ(*e, "dependency name `" + std::string(bad) + "` must contain only ASCII letters, digits, `_`, or `-`");
  }
}

// Replacement works per UTF-8 character and not per byte: the two bytes of `é` give one `_`, and
// two three-byte characters give `__`. A path without a last component and a component that is not
// valid UTF-8 both fall back to `quarn_app`.
TEST(ScaffoldPackageName, MapsEveryScalarOfTheLastComponent) {
  struct Case {
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"/tmp/hello-world", "hello-world"},
      {"/tmp/my app.v2", "my_app_v2"},
      {"/tmp/Caf\xc3\xa9", "Caf_"},
      {"/tmp/\xe6\x97\xa5\xe6\x9c\xac", "__"},
      {"/tmp/\xf0\x9f\x98\x80x", "_x"},
      {"/", "quarn_app"},
      {"/tmp/bad\xff", "quarn_app"},
  };
  for (const Case& c : cases) EXPECT_EQ(scaffold_package_name(c.path), c.expected) << c.path;
}

// On a match the whole line comes back with its spacing and trailing comment kept; an empty
// optional means the line is left alone. The key must match in full, so `languages` fails, and the
// closing quote must follow the old text, so `5.6.1` fails too.
TEST(RewriteTomlStringValue, OnlyTheQuotedFromTextAfterTheExactKey) {
  struct Case {
    std::string line;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"language = \"5.6\"", "language = \"5.7\""},
      {"  language   =\t\"5.6\"   # pinned \"5.6\"", "  language   =\t\"5.7\"   # pinned \"5.6\""},
      {"language=\"5.6\"", "language=\"5.7\""},
      {"languages = \"5.6\"", std::nullopt},
      {"language = \"5.6.1\"", std::nullopt},
      {"language = '5.6'", std::nullopt},
      {"# language = \"5.6\"", std::nullopt},
      {"language = \"5.5\"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(rewrite_toml_string_value(c.line, "language", "5.6", "5.7"), c.expected) << c.line;
}

TEST(MigrateManifestLanguage, OnlyTheTwoLinesOfTheirTables) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
    // This counts rewritten lines, not tables: two `language` lines in one `[package]` give 2.
    size_t changed;
  };
  // Each key belongs to one table: `language` to `[package]` and `std` to `[dependencies]`. The
  // second row puts both in the wrong place and expects 0 changes.
  const Case cases[] = {
      {"both lines", "[package]\nlanguage = \"5.6\"\n[dependencies]\nstd = \"5.6\"\n",
       "[package]\nlanguage = \"5.7\"\n[dependencies]\nstd = \"5.7\"\n", 2},
      {"a language key in another table stays", "[web]\nlanguage = \"5.6\"\n[package]\nstd = \"5.6\"\n",
       "[web]\nlanguage = \"5.6\"\n[package]\nstd = \"5.6\"\n", 0},
      {"lines before the first header stay", "language = \"5.6\"\n[package]\n", "language = \"5.6\"\n[package]\n", 0},
      {"no final line feed stays absent", "[dependencies]\nstd = \"5.6\"", "[dependencies]\nstd = \"5.7\"", 1},
      {"CR LF becomes LF", "[package]\r\nlanguage = \"5.6\"\r\n\r\n", "[package]\nlanguage = \"5.7\"\n\n", 1},
      {"an indented header", "  [package]  \n\tlanguage = \"5.6\" # x\n", "  [package]  \n\tlanguage = \"5.7\" # x\n", 1},
      {"every matching line counts", "[package]\nlanguage = \"5.6\"\nlanguage = \"5.6\"\n",
       "[package]\nlanguage = \"5.7\"\nlanguage = \"5.7\"\n", 2},
      {"empty text", "", "", 0},
  };
  for (const Case& c : cases) {
    ManifestRewrite r = migrate_manifest_language(c.text, "5.6", "5.7");
    EXPECT_EQ(r.text, c.expected) << c.name;
    EXPECT_EQ(r.changed, c.changed) << c.name;
  }
}

}  // namespace
}  // namespace quarn::cli
