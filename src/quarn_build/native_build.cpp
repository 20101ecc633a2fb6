// The native build. Every failing step says one line and stops; the
// workspace is removed on every path (it is owned by the build environment,
// or by this function before that exists), so only the output directory
// keeps results.
#include "quarn_build/native_build.h"

#include <cstdio>

#include "quarn_build/artifact.h"
#include "quarn_build/artifact_fs.h"
#include "quarn_build/build_target.h"
#include "quarn_build/cargo_env.h"
#include "quarn_build/process.h"

namespace quarn::build {

namespace fs = std::filesystem;

std::string platform_requirement() {
#if defined(__linux__)
  std::string os = "linux";
#elif defined(__APPLE__)
  std::string os = "macos";
#elif defined(__FreeBSD__)
  std::string os = "freebsd";
#else
  std::string os = "unknown";
#endif
#if defined(__x86_64__)
  return os + "-x86_64";
#elif defined(__aarch64__)
  return os + "-aarch64";
#elif defined(__riscv) && __riscv_xlen == 64
  return os + "-riscv64";
#else
  return os + "-unknown";
#endif
}

std::optional<std::string> write_locked_crate(const fs::path& dir, std::string_view module_text,
                                              const std::optional<PackageRuntime>& package, const EnvLookup& env) {
  if (auto error = emitted_crate_problem(dir)) return "could not write the crate to " + quoted(dir) + ": " + *error;
  if (auto error = scaffold_native_crate(dir, module_text, package, CrateVariant::Native, CrateHome::UserDirectory))
    return "could not write the crate to " + quoted(dir) + ": " + *error;
  Prepared prepared = prepare_build_env(dir, env);
  if (!prepared) return prepared.error();
  // The workspace goes with the environment when this returns.
  return generate_lockfile(prepared.value());
}

quarn::data::Result<BuildDestination, std::string> take_build_destination(const fs::path& out_dir, Target target,
                                                                          const ErrorWriter& write_err) {
  using R = quarn::data::Result<BuildDestination, std::string>;
  // Builds into one out-dir take turns: each installs over what the one
  // before it installed, instead of both finding the other's file unowned.
  std::optional<DirectoryLock> lock;
  if (!out_dir.empty()) {
    auto taken = DirectoryLock::take(out_dir, [&] {
      write_err("quarn: another build is writing to " + quoted(out_dir) + "; waiting for it to finish …\n");
    });
    if (!taken) return R::err("cannot use output directory: " + taken.error());
    lock.emplace(std::move(taken).value());
  }
  auto destination = Destination::open(out_dir, target);
  if (!destination) return R::err("cannot use output directory: " + destination.error());
  if (!destination.value().notice.empty()) write_err(destination.value().notice);
  return R::ok(BuildDestination{std::move(lock), std::move(destination).value()});
}

int build_native_artifact(const NativeBuild& build, const EnvLookup& env, const ErrorWriter& write_err) {
  // A build a stop signal ended exits as that signal reports, once its
  // workspace is gone.
  const auto fail = [&](const std::string& line) {
    write_err("quarn: " + line + "\n");
    return status_after_stop(1);
  };
  auto taken = take_build_destination(build.out_dir, Target::Native, write_err);
  if (!taken) return fail(taken.error());
  Destination& destination = taken.value().destination;
  const std::string profile = build.release ? "release" : "debug";
  const std::string managed = "target/" + profile + "/program";
  // What the install would refuse is refused before anything is compiled.
  if (auto error = destination.preflight({managed}))
    return fail("could not install native artifact in " + quoted(build.out_dir) + ": " + *error);
  auto workspace = Workspace::create(builds_root(env));
  if (!workspace) return fail("cannot create build workspace: " + workspace.error());
  if (auto error = scaffold_native_crate(workspace.value().source, build.module_text, build.package))
    return fail("could not scaffold the temporary native crate: " + *error);
  quarn::data::ByteVec binary;
  {
    Prepared prepared = prepare_workspace_build_env(std::move(workspace.value()), build.out_dir, env);
    if (!prepared) return fail(prepared.error());
    const BuildEnv& cargo = prepared.value();
    if (auto error = generate_lockfile(cargo)) return fail(*error);
    write_err("quarn: compiling `" + build.entry + "` (offline, locked, isolated) …\n");
    std::vector<std::string> args = {"build", "--offline", "--locked", "--manifest-path", cargo.manifest.string()};
    if (build.release) args.push_back("--release");
    if (auto error = run_cargo_logged(cargo.log_dir, "build", cargo.cargo(std::move(args)))) return fail(*error);
    auto bytes = read_whole_file(cargo.target / profile / "program");
    if (!bytes) return fail("native build succeeded but its final binary is missing: " + bytes.error());
    binary.assign(bytes.value().begin(), bytes.value().end());
  }  // the workspace is removed here
  Plan plan;
  plan.entry = logical_entry(build.entry);
  plan.runtime_requirements = {platform_requirement()};
  plan.invocation = "./" + managed;
  plan.files.push_back(File::binary(managed, std::move(binary), true));
  plan.target = Target::Native;
  plan.language = build.language;
  if (auto error = std::move(destination).commit(std::move(plan)))
    return fail("could not install native artifact in " + quoted(build.out_dir) + ": " + *error);
  const fs::path installed = build.out_dir / managed;
  write_err("quarn: built " + quoted(installed) + "\n");
  if (!build.run) return 0;
  std::fflush(stdout);
  auto ran = run_inheriting(Command{installed.string(), build.program_args, std::nullopt, std::nullopt});
  if (!ran) return fail("built " + quoted(installed) + " but could not run it: " + ran.error());
  return ran.value().signal != 0 ? 1 : ran.value().code;
}

}  // namespace quarn::build
