// A child run with all three standard streams piped: the input is written
// while both outputs are drained in one poll loop, so a child that prints
// more than a pipe holds before it reads cannot stall the exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_data/result.h"

namespace quarn::build {

struct PipedOptions {
  std::optional<std::vector<std::string>> env;  // "NAME=value"; the process's own when absent
  std::optional<std::filesystem::path> cwd;     // the process's own when absent
  // The most bytes of each output kept; the rest is read and dropped.
  size_t out_limit = SIZE_MAX, err_limit = SIZE_MAX;
};

struct PipedRun {
  int wait_status = 0;  // as waitpid gives it
  std::string out, err;
  uint64_t out_bytes = 0, err_bytes = 0;  // all that was read, kept or not
};

// Where a run failed, with the platform's error text. After the start the
// child is killed and reaped.
struct PipedFailure {
  enum class Stage { Start, Write, Wait };
  Stage stage = Stage::Start;
  std::string error;
};

// Starts `program` (a path, not looked up) with `args`, writes `input` and
// closes it, reads both outputs to their end and reaps the child.
quarn::data::Result<PipedRun, PipedFailure> run_piped(const std::filesystem::path& program,
                                                      const std::vector<std::string>& args, std::string_view input,
                                                      const PipedOptions& options);

}  // namespace quarn::build
