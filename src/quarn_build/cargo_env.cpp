// The cargo environment: toolchain checks, the workspace's isolation and
// writability, the scrubbed command, and logged cargo runs.
#include "quarn_build/cargo_env.h"

#include <fcntl.h>
#include <string.h>  // sigabbrev_np
#include <unistd.h>

#include <cerrno>

#include "quarn_build/artifact_fs.h"
#include "quarn_build/crate_writer.h"

namespace quarn::build {

namespace fs = std::filesystem;
using data::Result;

namespace {

// Converts a to z only, without consulting the locale, so the result is the same on every machine.
std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Takes a "NAME=value" entry and looks at the name alone, ignoring case, so "rustc_wrapper=x"
// matches too. The CARGO_ prefix also removes an inherited CARGO_HOME and CARGO_TARGET_DIR, which
// BuildEnv::cargo then sets itself.
bool is_cargo_setting(std::string_view entry) {
  const std::string name = upper_ascii(entry.substr(0, entry.find('=')));
  return name == "RUSTC" || name == "RUSTFLAGS" || name == "RUSTUP_TOOLCHAIN" || name.starts_with("CARGO_") ||
         name.starts_with("RUSTC") || name.starts_with("RUSTDOC");
}

std::string status_text(const Ended& ended) {
  if (ended.signal == 0) return "exit status: " + std::to_string(ended.code);
  // Returns the name without "SIG", or null for a number it does not know. Signal 9 reads "signal:
  // 9 (SIGKILL)"; an unknown one shows only its number.
  const char* name = ::sigabbrev_np(ended.signal);
  return "signal: " + std::to_string(ended.signal) + (name ? " (SIG" + std::string(name) + ")" : std::string());
}

// Writes the log whole; on failure removes an older log of that name, so no
// stale log can pass for this run's.
std::optional<std::string> write_log(const fs::path& path, const std::string& text) {
  std::optional<std::string> error = overwrite_file(path, text);
  if (error) (void)remove_tree(path);
  return error;
}

// The refusal names the storage root and what chose it: only a root with no
// group- or other-writable ancestor can work, so the temporary directory
// never can, and QUARN_STORAGE_DIR decides over every other variable.
std::string isolation_refusal(const std::string& reason, const EnvLookup& env) {
  return "cannot isolate the build — " + reason +
         "; cargo offers no way to disable hierarchical config discovery. The build workspaces are under " +
         quoted(builds_root(env)) + ", chosen by " + builds_root_origin(env) +
         ": set QUARN_STORAGE_DIR to a directory with no group- or other-writable ancestor (one under your home "
         "directory works, the temporary directory does not) and retry";
}

// The shared last stage of both prepare functions. It checks isolation and writability before
// building the environment, so a BuildEnv is handed out only for directories that passed at that
// moment.
Prepared prepare_with_workspace(Workspace workspace, const fs::path& crate_dir, const fs::path& log_dir,
                                std::string pin, const EnvLookup& lookup) {
  int err = 0;
  // Links are resolved first because isolation_problem climbs by parent_path, which works on the
  // text of the path. If resolving fails, the path is checked as given.
  const fs::path cwd = canonical_path(workspace.cwd, err).value_or(workspace.cwd);
  if (std::optional<std::string> reason = isolation_problem(cwd))
    return Prepared::err(isolation_refusal(*reason, lookup));
  // Cargo writes to both places: the lock file beside the manifest and build output in the target
  // directory. Probing now gives a clear message instead of a failure in the middle of a cargo
  // run.
  for (const fs::path& dir : {crate_dir, workspace.target})
    if (std::optional<std::string> error = writable_probe(dir))
      return Prepared::err("build workspace is not writable: " + *error);
  BuildEnv env{std::move(workspace), {}, {}, crate_dir / "Cargo.toml", {}, log_dir, std::move(pin)};
  // Read from env.workspace, because the parameter was moved from on the line before.
  env.cwd = env.workspace.cwd;
  env.cargo_home = env.workspace.cargo_home;
  env.target = env.workspace.target;
  return Prepared::ok(std::move(env));
}

}  // namespace

std::vector<std::string> scrubbed_environment(const std::vector<std::string>& entries) {
  std::vector<std::string> kept;
  for (const std::string& entry : entries)
    if (!is_cargo_setting(entry)) kept.push_back(entry);
  return kept;
}

// Builds "rustup run <pin> cargo [--config file] args", so the pinned toolchain is used whatever
// the user's default is. The settings are appended after scrubbing; added earlier, they would be
// removed along with the inherited ones.
Command BuildEnv::cargo(std::vector<std::string> args) const {
  Command command{"rustup", {"run", pin, "cargo"}, scrubbed_environment(current_environment()), cwd, true};
  command.env->push_back("CARGO_HOME=" + cargo_home.string());
  command.env->push_back("CARGO_TARGET_DIR=" + target.string());
  command.env->push_back("CARGO_NET_OFFLINE=true");
  // Cargo searches for config files from its working directory upward, not from the manifest's
  // directory, so the crate's own config is named explicitly. It is passed only when it is a
  // regular file.
  const fs::path config = manifest.parent_path() / ".cargo" / "config.toml";
  if (auto st = stat_path(config); st && S_ISREG(st.value().st_mode)) {
    command.args.push_back("--config");
    command.args.push_back(config.string());
  }
  // Replaces the workspace's path in compiled output with a fixed one, so results do not depend on
  // where the workspace lies. The encoded variable does not split flags at spaces, so a root with
  // a space in its path still works.
  command.env->push_back("CARGO_ENCODED_RUSTFLAGS=--remap-path-prefix=" + workspace.root.string() + "=/quarn-build");
  command.args.insert(command.args.end(), args.begin(), args.end());
  return command;
}

Result<std::string, std::string> validate_build_toolchain() {
  using R = Result<std::string, std::string>;
  std::optional<std::string> pin = toolchain_pin(toolchain_file_text());
  if (!pin) return R::err("internal error — the embedded toolchain pin is unreadable; please file a bug");
  // Checked before the pinned toolchain so that a missing rustup and a missing toolchain get
  // different messages, each with its own remedy.
  auto rustup = run_quiet(Command{"rustup", {"--version"}, std::nullopt, std::nullopt, true});
  if (!rustup || !rustup.value().success())
    return R::err("`rustup` was not found — install Rust (" + std::string(kRustupInstaller) + "), then retry");
  auto cargo = run_quiet(Command{"rustup", {"run", *pin, "cargo", "--version"}, std::nullopt, std::nullopt, true});
  if (!cargo || !cargo.value().success())
    return R::err("the pinned Rust toolchain `" + *pin + "` is not available — run `rustup toolchain install " + *pin +
                  "`");
  return R::ok(*pin);
}

Prepared prepare_build_env(const fs::path& out_dir, const EnvLookup& env) {
  int err = 0;
  std::optional<fs::path> canonical = canonical_path(out_dir, err);
  if (!canonical) return Prepared::err("cannot access out-dir " + quoted(out_dir) + ": " + os_error_text(err));
  auto pin = validate_build_toolchain();
  if (!pin) return Prepared::err(pin.error());
  // Created only after the directory and toolchain checks, so a failure in those leaves no
  // workspace behind. Here the crate and its logs both live in out_dir.
  auto workspace = Workspace::create(builds_root(env));
  if (!workspace) return Prepared::err("cannot create a sanitized build workspace: " + workspace.error());
  return prepare_with_workspace(std::move(workspace.value()), *canonical, *canonical, pin.value(), env);
}

// Takes over a workspace the caller already made. The crate is its source directory, while logs go
// to out_dir.
Prepared prepare_workspace_build_env(Workspace workspace, const fs::path& out_dir, const EnvLookup& env) {
  int err = 0;
  std::optional<fs::path> source = canonical_path(workspace.source, err);
  if (!source) return Prepared::err("cannot access temporary source workspace: " + os_error_text(err));
  std::optional<fs::path> canonical = canonical_path(out_dir, err);
  if (!canonical) return Prepared::err("cannot access out-dir " + quoted(out_dir) + ": " + os_error_text(err));
  auto pin = validate_build_toolchain();
  if (!pin) return Prepared::err(pin.error());
  return prepare_with_workspace(std::move(workspace), *source, *canonical, pin.value(), env);
}

std::optional<std::string> isolation_problem(const fs::path& dir) {
  for (fs::path d = dir;; d = d.parent_path()) {
    // Cargo reads both file names. lstat_path is used so that a link counts as present even when
    // its target is missing.
    for (const char* name : {"config.toml", "config"}) {
      const fs::path config = d / ".cargo" / name;
      if (lstat_path(config)) return "an ambient " + quoted(config) + " would be loaded";
    }
    // 022 is the write bit for group and for others. A directory of mode 0755 passes; a temporary
    // directory of mode 1777 is refused, since the sticky bit does not stop others from creating
    // new names in it.
    if (auto st = stat_path(d); st && (st.value().st_mode & 022) != 0)
      return "the ancestor " + quoted(d) +
             " is group/other-writable, so a local race could plant a `.cargo/config` there before the build reads it";
    // A link is refused whatever it points to, because its target lies outside the chain of
    // ancestors checked here. A missing `.cargo` is no problem, as the check above already covers
    // who could create one.
    if (auto st = lstat_path(d / ".cargo");
        st && (S_ISLNK(st.value().st_mode) || (S_ISDIR(st.value().st_mode) && (st.value().st_mode & 022) != 0)))
      return "the directory " + quoted(d / ".cargo") +
             " is a symlink or group/other-writable, so a `.cargo/config` could be planted in it";
    // The root is its own parent, so it is checked before the loop ends. The empty test ends the
    // climb for a relative path.
    if (d == d.parent_path() || d.empty()) return std::nullopt;
  }
}

// Creates and removes a real file instead of reading mode bits, which would miss a read-only
// mount, for example.
std::optional<std::string> writable_probe(const fs::path& dir) {
  const fs::path probe =
      dir / (".quarn-write-probe-" + std::to_string(process_id()) + "-" + std::to_string(epoch_nanos()));
  // O_EXCL makes the call fail if the name exists, so the probe cannot open or later delete a file
  // it did not create. The process id and time in the name make such a clash unlikely.
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return os_error_text(errno);
  ::close(fd);
  if (::unlink(probe.c_str()) != 0) return os_error_text(errno);
  return std::nullopt;
}

std::optional<std::string> run_cargo_logged(const fs::path& log_dir, std::string_view phase, const Command& command) {
  auto run = run_captured(command);
  // This covers a command that could not be run at all, so there is no output to log. A run that
  // ended badly is handled below.
  if (!run)
    return "could not run cargo for `" + std::string(phase) + "` (" + run.error() + "); is rustup/cargo on PATH?";
  const Captured& captured = run.value();
  // A successful run returns here and writes no log file.
  if (captured.ended.success()) return std::nullopt;
  LogNote log{(log_dir / ("quarn-cargo-" + std::string(phase) + ".log")).string(), std::nullopt};
  // A log that could not be written does not hide the cargo failure: the error travels in `log` to
  // the classifier. For phase "lock" the file is quarn-cargo-lock.log.
  log.error = write_log(log.path, captured.out + "\n--- stderr ---\n" + captured.err + "\n--- status: " +
                                      status_text(captured.ended) + " ---\n");
  return classify_cargo_failure(phase, captured.out, captured.err, captured.ended.signal, log);
}

// Runs as phase "lock" with a manifest path, since cargo's working directory is the workspace's
// and not the crate's. It returns nullopt on success.
std::optional<std::string> generate_lockfile(const BuildEnv& env) {
  return run_cargo_logged(env.log_dir, "lock",
                          env.cargo({"generate-lockfile", "--offline", "--manifest-path", env.manifest.string()}));
}

}  // namespace quarn::build
