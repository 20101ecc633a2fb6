// An output directory a build is about to make: removed again when the
// build fails while the directory is still empty, so a failed build leaves
// no directory behind (a cargo log written into it keeps it).
#pragma once

#include <unistd.h>

#include <filesystem>

#include "quarn_build/artifact_fs.h"

namespace quarn::build {

class NewOutputDirectory {
 public:
  explicit NewOutputDirectory(const std::filesystem::path& dir) : dir_(dir) {
    auto st = lstat_path(dir);
    made_ = !st && is_missing(st.error());
  }
  NewOutputDirectory(const NewOutputDirectory&) = delete;
  NewOutputDirectory& operator=(const NewOutputDirectory&) = delete;
  ~NewOutputDirectory() {
    if (made_) ::rmdir(dir_.c_str());
  }
  // The build succeeded: the directory stays.
  void keep() { made_ = false; }

 private:
  std::filesystem::path dir_;
  bool made_;
};

}  // namespace quarn::build
