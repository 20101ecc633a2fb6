// What the build-run rows of the v5.4 gate use beyond the package rows: a
// private temporary directory and a child run with piped streams.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_build/storage.h"
#include "quarn_data/result.h"

namespace quarn::cli::corpus {

// A new directory "quarn-build-{pid}-{nanos}-{n}", mode 0700, under
// XDG_RUNTIME_DIR when that names a directory, else the system's temporary
// directory; a taken name is passed over, 32 names at most.
data::Result<std::filesystem::path, std::string> make_temp_root(const build::EnvLookup& env);

// A child's streams and how it ended; at most one of the errors is set.
struct ProgramRun {
  std::string out, err;
  int status = 0;  // as waitpid gives it
  std::optional<std::string> start_error, write_error, wait_error;
};

// Runs `program` with `args` in this process's environment and working
// directory, writing `input` to its standard input while both outputs are
// read.
ProgramRun run_with_input(const std::filesystem::path& program, const std::vector<std::string>& args,
                          std::string_view input);

}  // namespace quarn::cli::corpus
