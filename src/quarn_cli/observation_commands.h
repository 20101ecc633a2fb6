// The `compiler validate` and `compiler compare` commands and the loader that
// reads an observation bundle from a directory.
#pragma once

#include <string>
#include <vector>

#include "quarn_cli/command_line.h"
#include "quarn_data/result.h"
#include "quarn_kernel/observation_bundle.h"

namespace quarn::cli {

// Every regular file below `dir` (recursively, without following links),
// with its path relative to `root` and the schema its path names; a link or
// any other kind of file fails the whole collection.
std::optional<std::string> collect_observation_files(const std::string& root, const std::string& dir,
                                                     std::vector<kernel::ObservationFile>& out);

// The bundle in a directory, validated, or one message.
data::Result<kernel::ObservationBundle, std::string> load_observation_bundle(const std::string& dir);

int compiler_validate_observation(const std::string& dir);
int compiler_compare(const std::string& left, const std::string& right, Layer layer);

}  // namespace quarn::cli
