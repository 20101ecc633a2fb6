// The package rows that really build: the package emitted natively, its
// crate written into a private temporary directory, locked and built by
// cargo offline in a build workspace, then the program run as a child with
// the row's arguments and input, and its output compared. The temporary
// directory and the workspace are removed on every path; a failed cargo
// step's log is kept beside them, where the step's line points.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quarn_build/cargo_env.h"
#include "quarn_build/crate_writer.h"
#include "quarn_build/piped.h"
#include "quarn_build/storage.h"
#include "quarn_corpus/v54_build_run.h"
#include "quarn_corpus/v54_package.h"
#include "quarn_driver/front_end.h"
#include "quarn_driver/output.h"
#include "quarn_data/result.h"
#include "quarn_diag/os_error.h"
#include "quarn_diag/utf8.h"
#include "quarn_resolve/graph.h"
#include "quarn_resolve/resolve.h"
#include "quarn_value/transcript.h"

namespace quarn::corpus {

using namespace driver;

namespace fs = std::filesystem;

namespace {

std::atomic<uint64_t> temp_counter{0};

// Removes a directory of the row's when the row is done: the build
// directory with everything below it; the log directory only when it is
// empty, since a failed cargo step's line names the log written into it.
struct TempRoot {
  enum class Keep { Nothing, Content };
  fs::path path;
  Keep keep;
  TempRoot(fs::path at, Keep what) : path(std::move(at)), keep(what) {}
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
  ~TempRoot() {
    std::error_code ignored;
    if (keep == Keep::Nothing)
      fs::remove_all(path, ignored);
    else
      fs::remove(path, ignored);  // fails, as meant, on a directory with a log in it
  }
};

std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
  return "wait status: " + std::to_string(status);
}

}  // namespace

data::Result<fs::path, std::string> make_temp_root(const build::EnvLookup& env) {
  using R = data::Result<fs::path, std::string>;
  fs::path parent = fs::temp_directory_path();
  if (std::optional<std::string> runtime = env("XDG_RUNTIME_DIR")) {
    std::error_code ec;
    if (!runtime->empty() && fs::is_directory(*runtime, ec)) parent = *runtime;
  }
  for (int attempt = 0; attempt < 32; ++attempt) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
    fs::path path = parent / ("quarn-build-" + std::to_string(static_cast<uint32_t>(::getpid())) + "-" +
                              std::to_string(nanos) + "-" + std::to_string(temp_counter.fetch_add(1)));
    if (::mkdir(path.c_str(), 0700) == 0) return R::ok(std::move(path));
    if (errno != EEXIST) return R::err(diag::os_error_text(errno));
  }
  return R::err("could not create a unique temp build dir");
}

bool check_v54_package_build_run_row(const V54Row& row) {
  constexpr std::string_view phase = "package-build-run";
  std::optional<CheckedPackage> package = resolve_checked_package(row, phase);
  if (!package) return false;
  std::optional<std::string> expected = package_stdout_sidecar(row, phase);
  if (!expected) return false;
  PackageProgramInput input = package_program_input(row);
  if (!resolve::has_explicit_main(package->unit)) {
    if (!input.args.empty()) return row.fail(".args sidecar requires an explicit main");
  }
  const build::EnvLookup env = build::process_environment();
  auto made = make_temp_root(env);
  if (!made) return row.fail("could not create temp build dir: " + made.error());
  const TempRoot temp{std::move(made.value()), TempRoot::Keep::Nothing};
  const fs::path& crate = temp.path;
  auto made_logs = make_temp_root(env);
  if (!made_logs) return row.fail("could not create temp build dir: " + made_logs.error());
  const TempRoot logs{std::move(made_logs.value()), TempRoot::Keep::Content};

  FrontEndFlags flags;
  flags.native = true;
  FrontEnd text = resolve_and_lower_package_with_report(package->target, flags, "build", "native");
  if (!std::holds_alternative<std::string>(text)) return false;
  if (auto error = build::scaffold_native_crate(crate, std::get<std::string>(text), package_runtime(package->target)))
    return row.fail("could not write build-run crate to `" + diag::to_text_lossy(crate.native()) + "`: " + *error);
  build::Prepared prepared = build::prepare_build_env(crate, env);
  if (!prepared) {
    if (!prepared.error().empty()) report_error(prepared.error());
    return false;
  }
  build::BuildEnv& cargo = prepared.value();
  std::error_code canonical_error;
  const fs::path log_dir = fs::canonical(logs.path, canonical_error);
  cargo.log_dir = canonical_error ? logs.path : log_dir;
  if (auto error = build::generate_lockfile(cargo)) {
    report_error(*error);
    cargo.workspace.cleanup();
    return false;
  }
  write_err("quarn: compiling package `" + package->target.entry +
            "` for v5.4 corpus build-run (offline, locked, sanitized) …\n");
  if (auto error = build::run_cargo_logged(
          cargo.log_dir, "build",
          cargo.cargo({"build", "--offline", "--locked", "--manifest-path", cargo.manifest.string()}))) {
    report_error(*error);
    cargo.workspace.cleanup();
    return false;
  }
  const fs::path program = cargo.target / "debug" / "program";
  const std::string shown = diag::to_text_lossy(program.native());
  // The program runs in the gate's own environment and working directory.
  auto ran = build::run_piped(program, input.args, input.stdin_text, build::PipedOptions{});
  cargo.workspace.cleanup();
  if (!ran) {
    const build::PipedFailure& failure = ran.error();
    switch (failure.stage) {
      case build::PipedFailure::Stage::Start:
        return row.fail("built `" + shown + "` but could not run it: " + failure.error);
      case build::PipedFailure::Stage::Write: return row.fail("could not write build-run stdin: " + failure.error);
      case build::PipedFailure::Stage::Wait: return row.fail("could not wait for `" + shown + "`: " + failure.error);
    }
  }
  const build::PipedRun& run = ran.value();
  if (!WIFEXITED(run.wait_status) || WEXITSTATUS(run.wait_status) != 0)
    return row.fail("build-run exited with " + describe_status(run.wait_status) +
                    " (stdout: " + build::rust_string_literal(run.out) +
                    ", stderr: " + build::rust_string_literal(run.err) + ")");
  return value::same_text(std::string_view(*expected), std::string_view(diag::to_text_lossy(run.out))) ||
         row.fail("build-run stdout mismatch");
}

}  // namespace quarn::corpus
