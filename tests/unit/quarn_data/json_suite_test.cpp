// Accept/refuse cases written from the RFC 8259 grammar, one file each under
// json_suite/: every y_ file must parse and write back to text that parses to
// the same canonical form; every n_ file must be refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "quarn_data/json_parser.h"
#include "quarn_data/json_writer.h"

namespace quarn::data {
namespace {

TEST(JsonSuite, AcceptsExactlyTheGrammar) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(QUARN_SOURCE_DIR) / "tests/unit/quarn_data/json_suite";
  size_t accepted = 0, refused = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    auto parsed = json_parse(buffer.str());
    if (name.starts_with("y_")) {
      ++accepted;
      ASSERT_TRUE(parsed) << name << ": " << debug_text(parsed.error());
      std::string once;
      write_json_node(once, parsed.value());
      auto again = json_parse(once);
      ASSERT_TRUE(again) << name;
      std::string twice;
      write_json_node(twice, again.value());
      EXPECT_EQ(once, twice) << name;
    } else if (name.starts_with("n_")) {
      ++refused;
      EXPECT_FALSE(parsed) << name;
    }
  }
  EXPECT_GE(accepted, 50u);
  EXPECT_GE(refused, 80u);
}

}  // namespace
}  // namespace quarn::data
