// A temporary directory tree for provider and resolution tests, removed
// with everything below it when the test ends.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quarn::resolve::testing {

class TempTree {
 public:
  TempTree() {
    char tmpl[] = "/tmp/quarn-resolve-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    path_ = made ? made : "/tmp";
    // Canonical, so tests can compare physical identities with it.
    path_ = std::filesystem::canonical(path_);
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

  // Writes `bytes` at the relative path, creating the directories above it.
  void write(const std::string& rel, const std::string& bytes) const {
    std::filesystem::path p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  void mkdir(const std::string& rel) const { std::filesystem::create_directories(path_ / rel); }
  // A symbolic link at `rel` whose stored target is `target`, verbatim.
  void symlink(const std::string& target, const std::string& rel) const {
    std::filesystem::create_directories((path_ / rel).parent_path());
    std::filesystem::create_symlink(target, path_ / rel);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace quarn::resolve::testing
