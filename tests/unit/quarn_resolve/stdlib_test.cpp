// The standard-library module table and the shape of its texts.
#include <gtest/gtest.h>

#include "quarn_resolve/stdlib.h"

namespace quarn::resolve {
namespace {

// Takes the segments by value so that a test can write them as a braced list, and passes them on
// unchanged.
std::optional<StdModuleSource> lookup(std::vector<std::string> segments) { return stdlib::module_source(segments); }

// Vector equality compares length as well as order, so adding, dropping or moving a module fails
// here until this list is changed to match.
TEST(StdLib, TableHasTheTwentyTwoModulesInOrder) {
  std::vector<std::string_view> names(stdlib::module_names().begin(), stdlib::module_names().end());
  EXPECT_EQ(names, (std::vector<std::string_view>{"io",    "gen",   "fs",    "cli",    "csv",    "url",
                                                  "math",  "hash",  "path",  "toml",   "json",   "http",
                                                  "date",  "test",  "bytes", "regex",  "codec",  "bigint",
                                                  "parser", "decimal", "dom", "encoding"}));
}

TEST(StdLib, LookupIsByExactlyTwoSegments) {
  auto json = lookup({"std", "json"});
  ASSERT_TRUE(json);
  EXPECT_EQ(json->path, "std/json.qrn");
  EXPECT_TRUE(json->source.find("export function parse(text: string)") != std::string_view::npos);
  // Case counts in both segments, and a known name is not enough: the leading std must be there
  // and nothing may follow the name.
  EXPECT_FALSE(lookup({"std", "JSON"}));
  EXPECT_FALSE(lookup({"STD", "json"}));
  EXPECT_FALSE(lookup({"std"}));
  EXPECT_FALSE(lookup({"std", "json", "x"}));
  EXPECT_FALSE(lookup({"std", "nosuch"}));
  EXPECT_FALSE(lookup({"json"}));
  EXPECT_EQ(std_module_source(std::vector<std::string>{"std", "dom"})->path, "std/dom.qrn");
}

TEST(StdLib, TextsStartWithANewlineAndImportNothing) {
  for (std::string_view name : stdlib::module_names()) {
    auto m = lookup({"std", std::string(name)});
    // ASSERT leaves the test at the first failing name, so an empty optional is not dereferenced
    // below.
    ASSERT_TRUE(m) << name;
    EXPECT_EQ(m->path, "std/" + std::string(name) + ".qrn");
    ASSERT_FALSE(m->source.empty()) << name;
    EXPECT_EQ(m->source[0], '\n') << name;
    // The search covers the whole text, so the word and a space would fail even inside a comment
    // or string.
    EXPECT_EQ(m->source.find("import "), std::string_view::npos) << name;
  }
}

}  // namespace
}  // namespace quarn::resolve
