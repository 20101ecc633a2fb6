// The web package build. Every failing step says one line and stops; a
// build's own workspace is removed on every path, and nothing is installed
// before the commit, so a failed build leaves the output directory as it was
// (with a failed cargo run's log), and removes it when it made it.
#include "quarn_build/web_build.h"

#include <fcntl.h>

#include "quarn_build/artifact.h"
#include "quarn_build/artifact_fs.h"
#include "quarn_build/cargo_env.h"
#include "quarn_build/crate_writer.h"
#include "quarn_build/new_output_dir.h"
#include "quarn_build/process.h"
#include "quarn_build_embedded.h"

namespace quarn::build {

namespace fs = std::filesystem;

namespace {

// Turns the lowered program into a cargo crate, compiles it to WebAssembly and installs the result
// with its JavaScript and TypeScript files. A build checks its destination first, then writes or
// refreshes the crate, runs cargo, and reads the outputs back into a plan that is committed last.
// The package's file list serves both the early check and the read-back, so its names must match
// what the scaffold writes into the crate's top directory. When the caller passes a held crate,
// its cargo environment outlives the call and the next build takes the refresh path.
constexpr std::string_view kWasmTarget = "wasm32-unknown-unknown";
constexpr std::string_view kLoader = "quarn-web.js";
constexpr std::string_view kDeclarations = "quarn-web.d.ts";
constexpr std::string_view kWorker = "quarn-web-worker.js";
constexpr std::string_view kWorkerClient = "quarn-web-worker-client.js";
constexpr std::string_view kWasm = "quarn-web.wasm";

Target artifact_target(BuildTarget t) {
  switch (t) {
    case BuildTarget::WebWorker: return Target::WebWorker;
    case BuildTarget::WebApp: return Target::WebApp;
    default: return Target::Web;
  }
}

// Has the same signature as write_if_changed, so that the scaffold can choose between the two
// through one function pointer.
std::optional<std::string> write_with_parents(const fs::path& path, std::string_view bytes) {
  if (auto error = make_directories(path.parent_path(), 0777)) return error;
  return overwrite_file(path, bytes);
}

// Cargo decides what to compile again by file times: a file whose bytes
// are already there keeps its time.
std::optional<std::string> write_if_changed(const fs::path& path, std::string_view bytes) {
  // A read that fails, as it does for a file not there yet, is not an error here: it falls through
  // to the write, which reports a failure of its own.
  if (auto there = read_whole_file(path, O_NOFOLLOW); there && there.value() == bytes) return std::nullopt;
  return write_with_parents(path, bytes);
}

// Cargo's encoded flags are separated by the unit separator.
void add_rustflag(Command& command, std::string_view flag) {
  constexpr std::string_view kName = "CARGO_ENCODED_RUSTFLAGS=";
  // An existing entry is extended in place, so the flags it already carries stay in force; a new
  // entry is added when none has the name. The command must already have an environment, because
  // `env` is dereferenced without a check.
  for (std::string& entry : *command.env) {
    if (!entry.starts_with(kName)) continue;
    entry += '\x1f';
    entry += flag;
    return;
  }
  command.env->push_back(std::string(kName) + std::string(flag));
}

}  // namespace

std::string web_loader_text() {
  // The declaration file opens by declaring this same constant, so its name and type must be
  // changed in both places together.
  return "export const QUARN_TOOLCHAIN_VERSION = " + json_string(kToolchainVersion) + ";\n" +
         std::string(data::web_loader_js());
}

std::vector<std::string_view> web_package_files(BuildTarget target) {
  if (target == BuildTarget::WebWorker) return {kLoader, kDeclarations, kWorker, kWorkerClient, kWasm};
  // A web app gets the plain web list; its page, runtime and declared files are added to the plan
  // separately.
  return {kLoader, kDeclarations, kWasm};
}

std::optional<std::string> scaffold_web_crate(const fs::path& dir, const WebLowered& lowered, BuildTarget target,
                                              bool again) {
  const auto write = again ? write_if_changed : write_with_parents;
  if (auto error = make_directories(dir / "src", 0777)) return error;
  // Every text is generated before the first write. With `again` they are still generated in full,
  // and the comparison inside the writer decides whether a file is touched.
  const std::pair<fs::path, std::string> files[] = {
      {dir / "Cargo.toml", std::string(data::web_cargo_toml())},
      {dir / "src" / "emitted.rs", lowered.emitted},
      {dir / "src" / "lib.rs", std::string(data::web_lib_rs())},
      {dir / "src" / "abi_check.rs", std::string(data::web_abi_check_rs())},
      {dir / "src" / "abi_types.rs", web_abi_types_text(lowered.entry_exports, lowered.declarations)},
      {dir / kLoader, web_loader_text()},
      {dir / kDeclarations, web_declaration_text(lowered.entry_exports, lowered.declarations)},
  };
  for (const auto& [path, text] : files)
    if (auto error = write(path, text)) return error;
  if (target == BuildTarget::WebWorker) {
    if (auto error = write(dir / kWorker, data::web_worker_js())) return error;
    if (auto error = write(dir / kWorkerClient, data::web_worker_client_js())) return error;
  }
  // What follows depends on the toolchain alone.
  if (again) return std::nullopt;
  if (auto error = write_with_parents(dir / "rust-toolchain.toml", toolchain_file_text())) return error;
  if (auto error = write_source_distribution_notices(dir)) return error;
  return expand_vendor(dir);
}

int build_web_package(const WebBuild& build, const WebLowered& lowered, const EnvLookup& env,
                      const ErrorWriter& write_err, HeldWebCrate* held) {
  // A build a stop signal ended exits as that signal reports.
  const auto fail = [&](const std::string& line) {
    write_err("quarn: " + line + "\n");
    return status_after_stop(1);
  };
  // What the program exports is said first, whatever becomes of the build.
  for (const std::string& line : web_uncarried_export_warnings(lowered.entry_exports, lowered.declarations))
    write_err("quarn: warning: " + line + "\n");
  const std::string label(build::label(build.target));
  // Stands before the first step that can fail, so an early return leaves the cleanup to its
  // destructor; keep(), reached after a successful commit, is what turns that off.
  NewOutputDirectory new_out_dir(build.out_dir);
  auto taken = take_build_destination(build.out_dir, artifact_target(build.target), write_err);
  if (!taken) return fail(taken.error());
  Destination& destination = taken.value().destination;
  // What the install would refuse is refused before anything is compiled.
  std::vector<std::string> installed;
  for (std::string_view name : web_package_files(build.target)) installed.emplace_back(name);
  if (auto error = destination.preflight(installed))
    return fail("could not install web artifact in " + quoted(build.out_dir) + ": " + *error);
  // The crate: the held one when it is ready, else made and prepared here
  // (and then held, when asked to).
  std::optional<BuildEnv> own;
  // Null both when no crate is held and when the held one is still empty. In the second case the
  // preparation below fills it for the next build.
  BuildEnv* cargo = held && held->env ? &*held->env : nullptr;
  if (cargo) {
    // A ready crate keeps its lockfile and vendored sources, so this path refreshes the written
    // files and skips the preparation.
    if (auto error = scaffold_web_crate(cargo->manifest.parent_path(), lowered, build.target, true))
      return fail("could not scaffold the temporary web package: " + *error);
  } else {
    auto workspace = Workspace::create(builds_root(env));
    if (!workspace) return fail("cannot create web build workspace: " + workspace.error());
    if (auto error = scaffold_web_crate(workspace.value().source, lowered, build.target))
      return fail("could not scaffold the temporary web package: " + *error);
    Prepared prepared = prepare_workspace_build_env(std::move(workspace.value()), build.out_dir, env);
    if (!prepared) return fail(prepared.error());
    if (auto error = generate_lockfile(prepared.value())) return fail(*error);
    // The slot is filled after both the preparation and the lockfile have succeeded, so a failure
    // before this point leaves the held crate empty and the next build starts afresh.
    std::optional<BuildEnv>& slot = held ? held->env : own;
    slot.emplace(std::move(prepared.value()));
    cargo = &*slot;
  }
  write_err("quarn: compiling `" + build.entry + "` for " + label + " (wasm32, offline, locked, isolated) …\n");
  std::vector<std::string> args = {"build",           "--offline", "--locked", "--target", std::string(kWasmTarget),
                                   "--manifest-path", cargo->manifest.string()};
  if (build.release) args.push_back("--release");
  Command command = cargo->cargo(std::move(args));
  // The size is passed on to the linker in bytes: 4 << 20 gives `-zstack-size=4194304`.
  add_rustflag(command, "-Clink-arg=-zstack-size=" + std::to_string(kWebStackBytes));
  if (auto error = run_cargo_logged(cargo->log_dir, "web-build", command)) return fail(*error);
  const fs::path crate = cargo->manifest.parent_path();
  // Must name the directory cargo writes to: `release` with `--release`, otherwise `debug`.
  const std::string profile = build.release ? "release" : "debug";
  Plan plan;
  for (std::string_view name : web_package_files(build.target)) {
    const bool wasm = name == kWasm;
    // Cargo names the module after the crate's library, so it is read under that name and
    // installed as `quarn-web.wasm`; the other files come from the crate directory unchanged.
    auto bytes = wasm ? read_whole_file(cargo->target / kWasmTarget / profile / "quarn_emitted_web.wasm")
                      : read_whole_file(crate / name);
    if (!bytes && wasm) return fail("web build succeeded but its final WASM is missing: " + bytes.error());
    if (!bytes) return fail("temporary web output `" + std::string(name) + "` is missing: " + bytes.error());
    plan.files.push_back(File::binary(name, quarn::data::ByteVec(bytes.value().begin(), bytes.value().end()), false));
  }
  // The plan owns copies of the bytes by now. `cargo` may point into `own`, so it must not be used
  // after this line; with a held crate `own` is empty and nothing is removed.
  own.reset();  // a build's own workspace is removed here
  if (build.target == BuildTarget::WebApp) {
    // The target and the optional metadata are set independently by the caller, so the pairing is
    // checked before it is dereferenced.
    if (!build.app) return fail("internal web-app build is missing package metadata");
    auto files = web_app_files(*build.app, data::web_app_js());
    if (!files) return fail("cannot assemble web-app package: " + files.error());
    for (File& file : files.value()) plan.files.push_back(std::move(file));
  }
  plan.entry = logical_entry(build.entry);
  plan.runtime_requirements = {"WebAssembly and an ES module host"};
  plan.invocation = build.target == BuildTarget::WebApp ? "serve this directory and open index.html"
                                                        : "import { instantiateQuarn } from './quarn-web.js'";
  plan.target = artifact_target(build.target);
  plan.language = build.language;
  // The commit consumes both the destination and the plan, so neither may be used afterwards.
  if (auto error = std::move(destination).commit(std::move(plan)))
    return fail("could not install web artifact in " + quoted(build.out_dir) + ": " + *error);
  new_out_dir.keep();
  write_err("quarn: built " + label + " package " + quoted(build.out_dir / kWasm) + " (loader: " +
            quoted(build.out_dir / kLoader) + ")\n");
  return 0;
}

}  // namespace quarn::build
