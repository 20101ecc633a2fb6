// The carried runtime crate sources: every embedded row is the staged file of
// the same path, in table order, and every carried file of a staged crate is
// a row.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "quarn_build/runtime_sources.h"

namespace quarn::build {
namespace {

namespace fs = std::filesystem;

// Checks the table returned by runtime_sources() against the crate files under
// QUARN_RUST_STAGE_DIR. One test goes from rows to files and compares the text byte for byte; the
// next builds the expected paths from disk and compares them as an ordered list, so a staged file
// without a row fails as well. The remaining tests spell the paths out, so a file added to or
// dropped from both the stage and the table is still noticed, and such a change needs these lists
// edited too.
const fs::path kCrates = fs::path(QUARN_RUST_STAGE_DIR) / "crates";

// A file that cannot be opened reads as an empty string, not as an error, so callers check that it
// exists first. Binary mode keeps the comparison exact to the byte.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(RuntimeSources, EveryRowIsTheStagedFile) {
  // The loop below would pass over an empty table without checking anything.
  ASSERT_FALSE(runtime_sources().empty());
  for (const RuntimeSource& row : runtime_sources()) {
    const fs::path file = kCrates / std::string(row.path);
    ASSERT_TRUE(fs::exists(file)) << row.path;
    EXPECT_EQ(row.text, read_file(file)) << row.path;
  }
}

TEST(RuntimeSources, RowsAreInTableOrderAndCoverEveryCarriedFile) {
  // Libraries in dependency order, each library's files by path.
  const std::string libraries[] = {"quarn_diag", "quarn_syntax", "quarn_value", "quarn_rt", "quarn_host_native"};
  std::vector<std::string> want;
  for (const std::string& lib : libraries) {
    // The walk covers only src, so the manifest is put in by hand.
    std::vector<std::string> files{lib + "/Cargo.toml"};
    for (const auto& entry : fs::recursive_directory_iterator(kCrates / lib / "src"))
      if (entry.is_regular_file()) files.push_back(lib + "/" + fs::relative(entry.path(), kCrates / lib).generic_string());
    // Directory iteration has no fixed order, so each library is sorted by itself. Sorting the
    // whole list instead would move quarn_host_native ahead of quarn_rt and lose the dependency
    // order. The manifest comes first because 'C' sorts before 's'.
    std::sort(files.begin(), files.end());
    want.insert(want.end(), files.begin(), files.end());
  }
  std::vector<std::string> got;
  for (const RuntimeSource& row : runtime_sources()) got.emplace_back(row.path);
  EXPECT_EQ(got, want);
}

TEST(RuntimeSources, TheTableIsTheTwentyEightCarriedFiles) {
  std::vector<std::string> got;
  for (const RuntimeSource& row : runtime_sources()) got.emplace_back(row.path);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "quarn_diag/Cargo.toml",        "quarn_diag/src/code.rs",        "quarn_diag/src/diagnostic.rs",
                     "quarn_diag/src/explain.rs",    "quarn_diag/src/lib.rs",         "quarn_diag/src/render.rs",
                     "quarn_diag/src/source_map.rs", "quarn_diag/src/span.rs",        "quarn_diag/src/suggest.rs",
                     "quarn_syntax/Cargo.toml",      "quarn_syntax/src/ast.rs",       "quarn_syntax/src/lib.rs",
                     "quarn_syntax/src/token.rs",    "quarn_syntax/src/version.rs",   "quarn_value/Cargo.toml",
                     "quarn_value/src/lib.rs",       "quarn_value/src/transcript.rs", "quarn_value/src/value.rs",
                     "quarn_rt/Cargo.toml",          "quarn_rt/src/cell.rs",          "quarn_rt/src/closure.rs",
                     "quarn_rt/src/concurrent.rs",   "quarn_rt/src/defer.rs",         "quarn_rt/src/executor.rs",
                     "quarn_rt/src/lib.rs",          "quarn_rt/src/top_cell.rs",      "quarn_host_native/Cargo.toml",
                     "quarn_host_native/src/lib.rs"}));
}

TEST(RuntimeSources, TheValueCoreIsExactlyItsFourFiles) {
  // A set ignores order and repeats; the full list above pins both. The slash in the prefix keeps
  // out a library whose name merely begins the same way.
  std::set<std::string> value_rows;
  for (const RuntimeSource& row : runtime_sources())
    if (row.path.starts_with("quarn_value/")) value_rows.emplace(row.path);
  EXPECT_EQ(value_rows, (std::set<std::string>{"quarn_value/Cargo.toml", "quarn_value/src/lib.rs",
                                               "quarn_value/src/transcript.rs", "quarn_value/src/value.rs"}));
}

TEST(RuntimeSources, TheRuntimeLibraryIsItsManifestAndSevenModules) {
  std::vector<std::string> rt_rows;
  for (const RuntimeSource& row : runtime_sources())
    if (row.path.starts_with("quarn_rt/")) rt_rows.emplace_back(row.path);
  EXPECT_EQ(rt_rows, (std::vector<std::string>{"quarn_rt/Cargo.toml", "quarn_rt/src/cell.rs", "quarn_rt/src/closure.rs",
                                               "quarn_rt/src/concurrent.rs", "quarn_rt/src/defer.rs",
                                               "quarn_rt/src/executor.rs", "quarn_rt/src/lib.rs",
                                               "quarn_rt/src/top_cell.rs"}));
}

}  // namespace
}  // namespace quarn::build
