// An output directory a build is about to make: removed again, with the
// missing ancestors the build made for it, when the build fails while they
// are still empty, so a failed build leaves no directory behind (a cargo
// log written into it keeps it).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "quarn_build/artifact_fs.h"

namespace quarn::build {

class NewOutputDirectory {
 public:
  explicit NewOutputDirectory(const std::filesystem::path& dir) {
    for (std::filesystem::path p = dir; !p.empty(); p = p.parent_path()) {
      auto st = lstat_path(p);
      if (st || !is_missing(st.error())) break;
      missing_.push_back(p);
      if (p == p.parent_path()) break;
    }
  }
  NewOutputDirectory(const NewOutputDirectory&) = delete;
  NewOutputDirectory& operator=(const NewOutputDirectory&) = delete;
  ~NewOutputDirectory() {
    // Innermost first; one that is not empty stays, and so do those above it.
    for (const std::filesystem::path& p : missing_)
      if (::rmdir(p.c_str()) != 0) break;
  }
  // The build succeeded: the directories stay.
  void keep() { missing_.clear(); }

 private:
  std::vector<std::filesystem::path> missing_;  // innermost first
};

}  // namespace quarn::build
