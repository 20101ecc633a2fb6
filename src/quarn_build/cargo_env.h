// The isolated cargo environment of one build. Cargo always runs as
// `rustup run {pin} cargo`, offline, in a private workspace whose ancestors
// cannot plant cargo configuration, with an environment scrubbed of every
// cargo and compiler setting and with the workspace path remapped out of the
// binary. A failed cargo run leaves its log in the log directory and is
// classified in one line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_build/process.h"
#include "quarn_build/storage.h"
#include "quarn_data/result.h"

namespace quarn::build {

// Where to get rustup, quoted by the toolchain messages.
inline constexpr std::string_view kRustupInstaller = "https://rustup.rs";

struct BuildEnv {
  Workspace workspace;
  std::filesystem::path cwd, cargo_home, manifest, target, log_dir;
  std::string pin;

  // `rustup run {pin} cargo` in the scrubbed environment; `args` follow.
  Command cargo(std::vector<std::string> args) const;
};

// A failed preparation: the `quarn:` line's text (empty when it was already
// printed by the step that failed).
using Prepared = quarn::data::Result<BuildEnv, std::string>;

// The pin of the embedded toolchain file, checked against `rustup`.
quarn::data::Result<std::string, std::string> validate_build_toolchain();

// For `emit --out-dir`: the crate and its logs live in the out-dir.
Prepared prepare_build_env(const std::filesystem::path& out_dir, const EnvLookup& env);
// For `build`: the crate lives in the workspace's source directory.
Prepared prepare_workspace_build_env(Workspace workspace, const std::filesystem::path& out_dir,
                                     const EnvLookup& env);

// Why a build may not start under `dir`: an ambient cargo configuration in it
// or an ancestor, or an ancestor where one could be planted.
std::optional<std::string> isolation_problem(const std::filesystem::path& dir);

// The environment entries ("NAME=value") left after removing every cargo
// and compiler setting; names compare in ASCII upper case.
std::vector<std::string> scrubbed_environment(const std::vector<std::string>& entries);

// Creates and removes a probe file in `dir`.
std::optional<std::string> writable_probe(const std::filesystem::path& dir);

// Runs `command`; on failure writes `{log_dir}/quarn-cargo-{phase}.log` and
// returns the classified line (without "quarn: "). Success writes no log.
std::optional<std::string> run_cargo_logged(const std::filesystem::path& log_dir, std::string_view phase,
                                            const Command& command);

// `cargo generate-lockfile --offline` for the crate, logged as "lock".
std::optional<std::string> generate_lockfile(const BuildEnv& env);

// What became of a failed run's log: written at `path`, or not, and why.
struct LogNote {
  std::string path;
  std::optional<std::string> error;
};

// The one line that explains a failed cargo run from its output; `signal`
// non-zero when the run was terminated by one.
std::string classify_cargo_failure(std::string_view phase, std::string_view out, std::string_view err, int signal,
                                   const LogNote& log);

}  // namespace quarn::build
