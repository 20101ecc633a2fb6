// The private temporary directory of a build-run row of the v5.4 gate.
#pragma once

#include <filesystem>
#include <string>

#include "quarn_build/storage.h"
#include "quarn_data/result.h"

namespace quarn::corpus {

// A new directory "quarn-build-{pid}-{nanos}-{n}", mode 0700, under
// XDG_RUNTIME_DIR when that names a directory, else the system's temporary
// directory; a taken name is passed over, 32 names at most.
data::Result<std::filesystem::path, std::string> make_temp_root(const build::EnvLookup& env);

}  // namespace quarn::corpus
