// The usage text carried in the executable keeps its fixed shape.
#include <gtest/gtest.h>

#include <algorithm>

#include "quarn_cli/info_commands.h"

namespace quarn::cli {
namespace {

TEST(UsageText, FixedSizeAndShape) {
  std::string_view text = usage_text();
  EXPECT_EQ(text.size(), 10613u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 161);
  EXPECT_TRUE(text.starts_with("quarn \xE2\x80\x94 Quarn toolchain developer driver (run `quarn --version`)\n\nUSAGE:\n"));
  EXPECT_TRUE(text.ends_with("(add --verbose for full detail)\n"));
  EXPECT_FALSE(text.ends_with("\n\n"));
  EXPECT_NE(text.find("\n    license           print the Quarn license and third-party licenses\n"
                      "    notice            print Quarn and bundled third-party notices\n"),
            std::string_view::npos);
}

}  // namespace
}  // namespace quarn::cli
