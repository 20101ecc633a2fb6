// Lexical normalisation and component-wise root matching.
#include <gtest/gtest.h>

#include "quarn_host_native/paths.h"

namespace quarn::host_native {
namespace {

// Checks path handling on plain strings; the paths need not exist. Rows compare the normalised
// text, and `allowed` is then asked about paths already in that form.
TEST(Paths, Normalise) {
  struct Row {
    const char* in;
    const char* out;
  };
  for (const Row& r : std::initializer_list<Row>{
           {"a/./b/../c", "a/c"},
           {"../x", "x"},
           {"/../x", "/x"},
           {"a//b/", "a/b"},
           {".", ""},
           {"/", "/"},
           {"a/b/../../..", ""},
       })
    EXPECT_EQ(normalize_path(r.in), r.out) << r.in;
  EXPECT_EQ(normalize_under("/base", "data/../x"), "/base/x");
  EXPECT_EQ(normalize_under("/base", "/abs/./y"), "/abs/y");
  EXPECT_EQ(normalize_under("", "x/y"), "x/y");
  // The first `..` removes `base`, the second finds nothing left to remove, so the result stays at
  // the root.
  EXPECT_EQ(normalize_under("/base", "../../etc"), "/etc");
}

TEST(Paths, RootsMatchWholeComponents) {
  const std::vector<std::string> roots = {"/b/data", "/b/out"};
  EXPECT_TRUE(allowed("/b/data", roots));
  EXPECT_TRUE(allowed("/b/data/x/y", roots));
  // A plain prefix test would accept this path.
  EXPECT_FALSE(allowed("/b/database/x", roots));
  EXPECT_FALSE(allowed("/b", roots));
  EXPECT_FALSE(allowed("/b/dat", roots));
  EXPECT_TRUE(allowed("/anything", {"/"}));
  // The empty root admits relative paths only.
  EXPECT_TRUE(allowed("rel/x", {""}));
  EXPECT_FALSE(allowed("/abs", {""}));
}

}  // namespace
}  // namespace quarn::host_native
