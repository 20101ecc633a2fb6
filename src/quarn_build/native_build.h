// The native target: the generated crate built by cargo in a private
// workspace and installed into a managed output directory, and the crate
// `emit --out-dir` writes into the user's directory with its lockfile.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_build/artifact.h"
#include "quarn_build/artifact_fs.h"
#include "quarn_build/crate_writer.h"
#include "quarn_build/storage.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::build {

// Writes text to standard error (whole lines, each with its line feed).
using ErrorWriter = std::function<void(std::string_view)>;

struct NativeBuild {
  std::filesystem::path out_dir;  // as the user wrote it
  std::string entry;              // as given
  syntax::LangVersion language = syntax::CURRENT;
  std::string module_text;
  std::optional<PackageRuntime> package;
  bool release = false;
  bool run = false;
  std::vector<std::string> program_args;
};

// The out-dir of a build, taken for it: builds into one out-dir take turns
// on a lock of the directory (the wait is said through `write_err`), and the
// directory is then opened for `target` (its notice written). The `quarn:`
// line's text on failure ("cannot use output directory: ...").
struct BuildDestination {
  std::optional<DirectoryLock> lock;
  Destination destination;
};
quarn::data::Result<BuildDestination, std::string> take_build_destination(const std::filesystem::path& out_dir,
                                                                          Target target, const ErrorWriter& write_err);

// Builds and installs `{out_dir}/target/{debug|release}/program`, then runs it
// with `run`. Returns the exit status: the program's with `run` (1 when a
// signal ended it), else 0, or 1 after one `quarn:` line.
int build_native_artifact(const NativeBuild& build, const EnvLookup& env, const ErrorWriter& write_err);

// The crate of `emit --out-dir` in `dir`, locked by cargo in a workspace that
// is removed afterwards; the `quarn:` line's text on failure.
std::optional<std::string> write_locked_crate(const std::filesystem::path& dir, std::string_view module_text,
                                              const std::optional<PackageRuntime>& package, const EnvLookup& env);

// "{os}-{arch}" of the platform the toolchain runs on.
std::string platform_requirement();

}  // namespace quarn::build
