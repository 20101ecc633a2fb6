// The artifact manifest: its one exact text, the string encoding, the
// managed-path rule, and the reader's checks in their order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn_build/artifact.h"

namespace quarn::build {
namespace {

const std::string kDigestA = "ca978112ca1bbdcafac231b39a23dc4da786eff8146d4d6dbd8b8e2c5a1f2bd7";  // of "a"

// Uses values that show up in the text: a language and a target with their own spellings, a
// requirement with quotes that need escaping, and one file of each executable kind, in unsorted
// order. The tests below edit the text made from it, so changing a value here means changing their
// search strings.
Manifest sample() {
  Manifest m;
  m.toolchain_version = "5.11.0";
  m.language = syntax::LangVersion::V5_3;
  m.target = Target::WebWorker;
  m.entry = "app/main.qrn";
  m.runtime_requirements = {"Python 3.11 or newer", "a \"quoted\" tool"};
  m.files = {{"program.py", kDigestA, 1, false}, {"bin/run", kDigestA, 1, true}};
  m.invocation = "python program.py";
  return m;
}

// Fixes key order, indentation, one line per managed file and the final newline. The failure cases
// further down cut and replace pieces of this layout, so a change to it breaks them as well.
TEST(ManifestText, IsExact) {
  EXPECT_EQ(write_manifest_text(sample()),
            "{\n"
            "  \"schema\": \"quarn.artifact.v1\",\n"
            "  \"toolchainVersion\": \"5.11.0\",\n"
            "  \"languageMode\": \"quarn-5.3\",\n"
            "  \"target\": \"web-worker\",\n"
            "  \"entry\": \"app/main.qrn\",\n"
            "  \"runtimeRequirements\": [\"Python 3.11 or newer\", \"a \\\"quoted\\\" tool\"],\n"
            "  \"managedFiles\": [\n"
            "    {\"path\": \"program.py\", \"sha256\": \"" + kDigestA + "\", \"bytes\": 1, \"executable\": false},\n"
            "    {\"path\": \"bin/run\", \"sha256\": \"" + kDigestA + "\", \"bytes\": 1, \"executable\": true}\n"
            "  ],\n"
            "  \"invocation\": \"python program.py\"\n"
            "}\n");
}

TEST(ManifestText, ReadsBackWhateverTheLayout) {
  Manifest m = sample();
  // The second argument is the name used for the manifest in messages; the text itself is passed
  // in, and nothing is read from a file.
  auto exact = read_manifest_text(write_manifest_text(m), "m");
  ASSERT_TRUE(exact.is_ok()) << exact.error();
  EXPECT_EQ(exact.value().manifest, m);
  // A result can be ok and still carry `file_error`, which reports a bad entry in `managedFiles`.
  // Both have to be checked before a manifest counts as valid.
  EXPECT_FALSE(exact.value().file_error);
  // One line, keys in another order, a number written with an exponent.
  std::string compact = "{\"invocation\":\"python program.py\",\"managedFiles\":[{\"executable\":false,\"bytes\":1e0,"
                        "\"sha256\":\"" + kDigestA + "\",\"path\":\"program.py\"},{\"path\":\"bin/run\",\"sha256\":\"" +
                        kDigestA + "\",\"bytes\":1,\"executable\":true}],\"runtimeRequirements\":[\"Python 3.11 or "
                        "newer\",\"a \\\"quoted\\\" tool\"],\"entry\":\"app/main.qrn\",\"target\":\"web-worker\","
                        "\"languageMode\":\"quarn-5.3\",\"toolchainVersion\":\"5.11.0\",\"schema\":\"quarn.artifact.v1\"}";
  auto any = read_manifest_text(compact, "m");
  ASSERT_TRUE(any.is_ok()) << any.error();
  // The manifests compare equal because key order and white space carry no meaning, and "bytes"
  // written as 1e0 is the number 1.
  EXPECT_EQ(any.value().manifest, m);
}

TEST(JsonString, EscapesOnlyWhatJsonNeeds) {
  struct Case {
    std::string text, json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"\x7f", "\"\x7f\""},
      {"é/ü ☃", "\"é/ü ☃\""},
      {"a\xff", "\"a\xEF\xBF\xBD\""},  // not UTF-8: the replacement character
  };
  for (const Case& c : cases) EXPECT_EQ(json_string(c.text), c.json) << c.text;
}

TEST(ValidateRelative, ManagedPathRule) {
  const std::string rel = "managed path must be repository-relative: ";
  struct Case {
    // There are two messages. Text that cannot be a path here (empty, or with a backslash, a NUL
    // or bad UTF-8) is "invalid"; a leading slash or a forbidden dot segment is "not
    // repository-relative". A lone "." is accepted after the first segment, so "a/./b" passes
    // while "./a" does not, and names such as ".git" are refused at any depth tried here.
    std::string path, error;  // empty error: valid
  } cases[] = {
      {"a", ""},
      {"a/b", ""},
      {"a//b", ""},
      {"a/./b", ""},
      {"a/", ""},
      {"a.b/c..d", ""},
      {"", "invalid managed path ``"},
      {"a\\b", "invalid managed path `a\\b`"},
      {std::string("a\0b", 3), "invalid managed path `" + std::string("a\0b", 3) + "`"},
      {"a\xff", "invalid managed path `a\xff`"},
      {"/etc/passwd", rel + "`/etc/passwd`"},
      {"./a", rel + "`./a`"},
      {".", rel + "`.`"},
      {"a/../b", rel + "`a/../b`"},
      {"..", rel + "`..`"},
      {".hidden", rel + "`.hidden`"},
      {"a/.git/x", rel + "`a/.git/x`"},
      {"/", rel + "`/`"},
  };
  for (const Case& c : cases) {
    auto error = validate_relative(c.path);
    EXPECT_EQ(error.value_or(""), c.error) << c.path;
  }
  // Empty and "." segments are dropped. This is how differently spelled paths can be recognised as
  // the same file.
  EXPECT_EQ(path_components("a//b/./c/"), (std::vector<std::string_view>{"a", "b", "c"}));
}

// The reader's failures: each case edits one spot of a valid manifest.
TEST(ReadManifestText, FirstFailingCheckIsTheMessage) {
  const std::string base = write_manifest_text(sample());
  const std::string inv = "invalid `out/quarn-artifact.json`: ";
  // Replaces the first match only, so an edit of "bytes" hits program.py and leaves bin/run alone.
  // If the search string is not found, the test is marked as failed and the text stays valid.
  auto edit = [&](const std::string& from, const std::string& to) {
    std::string text = base;
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  // The complete first entry, so that one case can put a plain number in its place.
  const std::string first_file = "{\"path\": \"program.py\", \"sha256\": \"" + kDigestA + "\", \"bytes\": 1, \"executable\": false}";
  struct Case {
    std::string text, error;
  } cases[] = {
      {"[1]", inv + "root must be an object"},
      {edit("\"invocation\"", "\"extra\": 1,\n  \"invocation\""), inv + "unknown or missing field"},
      {edit("  \"entry\": \"app/main.qrn\",\n", ""), inv + "unknown or missing field"},
      {edit("\"quarn.artifact.v1\"", "1"), inv + "`schema` must be a string"},
      {edit("\"quarn.artifact.v1\"", "\"quarn.artifact.v2\""), inv + "unsupported schema"},
      {edit("\"quarn-5.3\"", "5.3"), inv + "`languageMode` must be a string"},
      {edit("\"quarn-5.3\"", "\"quarn-5.12\""), inv + "invalid artifact identity"},
      {edit("\"quarn-5.3\"", "\"5.11\""), inv + "invalid artifact identity"},
      {edit("\"5.11.0\"", "\"\""), inv + "invalid artifact identity"},
      {edit("\"app/main.qrn\"", "\"\""), inv + "invalid artifact identity"},
      {edit("\"python program.py\"", "\"\""), inv + "invalid artifact identity"},
      {edit("\"python program.py\"", "null"), inv + "`invocation` must be a string"},
      {edit("\"web-worker\"", "\"wasm\""), inv + "unknown target"},
      {edit("[\"Python 3.11 or newer\", \"a \\\"quoted\\\" tool\"]", "{}"), inv + "runtimeRequirements must be an array"},
      {edit("\"Python 3.11 or newer\"", "3"), inv + "runtime requirement must be a string"},
      {base.substr(0, base.find("[\n")) + "\"files\",\n" + base.substr(base.find("  \"invocation\"")), inv + "`managedFiles` must be an array"},
      {edit(first_file, "7"), inv + "managed file must be an object"},
      {edit("\"executable\": false}", "\"executable\": false, \"mode\": 1}"), inv + "managed file has unknown or missing field"},
      {edit("\"path\": \"program.py\"", "\"path\": 1"), inv + "managed file `path` must be a string"},
      {edit("\"path\": \"program.py\"", "\"path\": \"../x\""), "managed path must be repository-relative: `../x`"},
      {edit("\"path\": \"program.py\"", "\"path\": \"/etc/passwd\""), "managed path must be repository-relative: `/etc/passwd`"},
      {edit("\"path\": \"program.py\"", "\"path\": \"a\\\\b\""), "invalid managed path `a\\b`"},
      {edit("\"path\": \"program.py\"", "\"path\": \"a\\u0000b\""), "invalid managed path `" + std::string("a\0b", 3) + "`"},
      {edit("\"path\": \"program.py\"", "\"path\": \"bin/run\""), inv + "duplicate managed file"},
      {edit("\"sha256\": \"" + kDigestA, "\"sha256\": \"CA978112CA1BBDCAFAC231B39A23DC4DA786EFF8146D4D6DBD8B8E2C5A1F2BD7"), inv + "malformed sha256"},
      {edit("\"sha256\": \"" + kDigestA, "\"sha256\": \"ca97"), inv + "malformed sha256"},
      {edit("\"sha256\": \"" + kDigestA, "\"sha256\": 5, \"x\": \""), inv + "managed file has unknown or missing field"},
      {edit("\"bytes\": 1,", "\"bytes\": \"12\","), inv + "bytes must be a number"},
      {edit("\"bytes\": 1,", "\"bytes\": 1.5,"), inv + "bytes must be integral"},
      {edit("\"bytes\": 1,", "\"bytes\": 1e999999999,"), inv + "bytes must be integral"},
      {edit("\"bytes\": 1,", "\"bytes\": 99999999999999999999,"), inv + "bytes must be integral"},
      {edit("\"bytes\": 1,", "\"bytes\": -1,"), inv + "bytes out of range"},
      {edit("\"executable\": false", "\"executable\": 0"), inv + "executable must be a boolean"},
      {edit("\"schema\"", "\"schema\": 1,\n  \"schema\""), inv + "JsonParseError { message: \"duplicate object key\", line: 3, column: 32 }"},
      {std::string(100000, '[') + std::string(100000, ']'), inv + "JsonParseError { message: \"JSON nesting exceeds the depth limit\", line: 1, column: 130 }"},
  };
  for (const Case& c : cases) {
    auto read = read_manifest_text(c.text, "out/quarn-artifact.json");
    // An outright failure comes first, then the error of a bad file entry. "<valid>" makes a case
    // that was wrongly accepted stand out in the output.
    std::string got = !read ? read.error() : read.value().file_error.value_or("<valid>");
    // The text is cut short in the output because the nesting case alone is 200000 characters
    // long.
    EXPECT_EQ(got, c.error) << c.text.substr(0, 400);
  }
}

TEST(ReadManifestText, ElementChecksStopAtTheFirstBadFile) {
  // The second element is bad: the first is kept, so that its file is
  // verified on disk before the element's message is reported.
  std::string text = write_manifest_text(sample());
  // The value true makes this string unique to bin/run, since program.py is not executable; the
  // edit therefore hits the second entry.
  const std::string second = "\"bytes\": 1, \"executable\": true";
  text.replace(text.find(second), second.size(), "\"bytes\": 1e3, \"executable\": true");
  auto read = read_manifest_text(text, "m");
  ASSERT_TRUE(read.is_ok());
  ASSERT_FALSE(read.value().file_error);
  // 1e3 is a whole number, 1000, so the exponent form passes the check for integral values.
  EXPECT_EQ(read.value().manifest.files[1].bytes, 1000u);

  // A negative number passes as integral and fails on range, this time in the second entry, with a
  // good one ahead of it.
  text.replace(text.find("1e3"), 3, "-1");
  read = read_manifest_text(text, "m");
  ASSERT_TRUE(read.is_ok());
  EXPECT_EQ(read.value().file_error.value_or(""), "invalid `m`: bytes out of range");
  // The bad entry is not added, so the list ends with the last good file.
  ASSERT_EQ(read.value().manifest.files.size(), 1u);
  EXPECT_EQ(read.value().manifest.files[0].path, "program.py");
}

TEST(JournalText, RoundTripsAndRefusesUnsafePaths) {
  std::vector<std::string> paths = {"a", "b/c", "LICENSE"};
  auto read = read_journal_text(write_journal_text(paths), "j");
  ASSERT_TRUE(read.is_ok()) << read.error();
  EXPECT_EQ(read.value(), paths);
  // The writer takes the path as it is, and the reader refuses it. That matters because the next
  // build owns and replaces what the journal names, and this path leads out of the output
  // directory.
  EXPECT_EQ(read_journal_text(write_journal_text({"a", "../../etc"}), "j").error(),
            "managed path must be repository-relative: `../../etc`");
  // A journal with the wrong schema gets one general message with the file's name, unlike a bad
  // path, whose message names just the path.
  EXPECT_EQ(read_journal_text("{\"schema\": 1}", "j").error(), "invalid `j`: not an install journal");
}

}  // namespace
}  // namespace quarn::build
