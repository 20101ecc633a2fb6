// A source checkout in a temporary directory, for the corpus extraction and
// the corpus gates: the three locale docs directories exist from the start.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace quarn::corpus::testing {

class Checkout : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quarn-corpus-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    root_ = std::filesystem::canonical(root_);
    for (const char* locale : {"en", "ko", "ru"})
      std::filesystem::create_directories(root_ / "corpus/v5.1/site/source" / locale / "docs");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  void write(const std::string& rel, std::string_view text) {
    std::filesystem::path p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string root() const { return root_.string(); }

  std::filesystem::path root_;
};

}  // namespace quarn::corpus::testing
