// The usage text carried in the executable keeps its fixed shape.
#include <gtest/gtest.h>

#include <algorithm>

#include "quarn_cli/info_commands.h"

namespace quarn::cli {
namespace {

TEST(UsageText, FixedSizeAndShape) {
  std::string_view text = usage_text();
  // Pinned so that a change of the text is made on purpose, here too.
  EXPECT_EQ(text.size(), 10699u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 162);
  EXPECT_NE(text.find("\n    refactor rename <old> <new> [entry]\n"
                      "                      rename one unambiguous binding in its file, and an exported\n"
                      "                      one in every file of its program or package that imports it\n"),
            std::string_view::npos);
  EXPECT_TRUE(text.starts_with("quarn \xE2\x80\x94 Quarn toolchain developer driver (run `quarn --version`)\n\nUSAGE:\n"));
  EXPECT_TRUE(text.ends_with("(add --verbose for full detail)\n"));
  EXPECT_FALSE(text.ends_with("\n\n"));
  EXPECT_NE(text.find("\n    license           print the Quarn license and third-party licenses\n"
                      "    notice            print Quarn and bundled third-party notices\n"),
            std::string_view::npos);
}

}  // namespace
}  // namespace quarn::cli
