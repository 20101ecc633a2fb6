// The Python runtime module carried by the executable is the file in the
// source tree, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "quarn_build_embedded.h"

namespace quarn::build {
namespace {

TEST(EmbeddedPythonRuntime, MatchesTheSourceFile) {
  std::ifstream in(std::filesystem::path(QUARN_SOURCE_DIR) / "runtime" / "python" / "quarn_py_rt.py", std::ios::binary);
  ASSERT_TRUE(in);
  std::ostringstream file;
  file << in.rdbuf();
  const std::string_view embedded = data::quarn_py_rt_py();
  EXPECT_EQ(embedded.size(), file.str().size());
  EXPECT_TRUE(embedded == file.str());
  EXPECT_TRUE(embedded.starts_with("\"\"\"quarn_py_rt:"));
}

}  // namespace
}  // namespace quarn::build
