// Target words and the entry name artifacts record.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "quarn_build/build_target.h"

namespace quarn::build {
namespace {

// A round trip: the label of each target is read back as the same target. The result is a variant
// that holds either the target or the finished error message.
TEST(BuildTargets, ManifestWordsNameEveryTargetButTheDefault) {
  for (BuildTarget t : {BuildTarget::Native, BuildTarget::Web, BuildTarget::WebWorker, BuildTarget::WebApp,
                        BuildTarget::HttpService, BuildTarget::Python}) {
    auto named = manifest_build_target(label(t));
    ASSERT_TRUE(std::holds_alternative<BuildTarget>(named)) << label(t);
    EXPECT_EQ(std::get<BuildTarget>(named), t);
  }
  // Words must match exactly, so `Native` with a capital is refused, and so is `default`, although
  // a target of that name exists.
  for (const char* word : {"default", "Native", "", "wasm"})
    EXPECT_EQ(std::get<std::string>(manifest_build_target(word)),
              "quarn.toml [build].target `" + std::string(word) +
                  "` is unsupported (expected `native`, `web`, `web-worker`, `web-app`, `http-service`, or `python`)");
}

TEST(BuildTargets, OnlyTheThreeWebTargetsFormTheWebFamily) {
  EXPECT_TRUE(is_web_family(BuildTarget::Web));
  EXPECT_TRUE(is_web_family(BuildTarget::WebWorker));
  EXPECT_TRUE(is_web_family(BuildTarget::WebApp));
  for (BuildTarget t : {BuildTarget::Default, BuildTarget::Native, BuildTarget::HttpService, BuildTarget::Python})
    EXPECT_FALSE(is_web_family(t)) << label(t);
}

TEST(LogicalEntry, RelativePathsStayWholeAndAbsoluteOnesKeepTheirName) {
  // Backslashes become slashes, and only a leading `/` makes a path absolute. An absolute path is
  // cut to its last name, so `/abs/dir/` gives `dir`; where no name is left, as in `/` or
  // `/abs/..`, `main.qrn` stands in. The invalid byte 0xff turns into U+FFFD, written as ef bf bd.
  struct Row {
    const char* entry;
    const char* logical;
  } rows[] = {
      {"C:\\work\\app.qrn", "C:/work/app.qrn"},  // not absolute here
      {"/abs/dir/app.qrn", "app.qrn"},
      {"/", "main.qrn"},
      {"/abs/dir/", "dir"},
      {"/abs/..", "main.qrn"},
      {"src\\main.qrn", "src/main.qrn"},
      {"../x/main.qrn", "../x/main.qrn"},
      {"/abs/bad\xff.qrn", "bad\xef\xbf\xbd.qrn"},
  };
  for (const Row& r : rows) EXPECT_EQ(logical_entry(r.entry), r.logical) << r.entry;
}

}  // namespace
}  // namespace quarn::build
