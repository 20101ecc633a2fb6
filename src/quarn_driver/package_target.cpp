// Loading a package for a package-mode command, and `check` on it.
#include "quarn_driver/package_target.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "quarn_driver/check_report.h"
#include "quarn_driver/check_gate.h"
#include "quarn_driver/entry_path.h"
#include "quarn_driver/keep_until_exit.h"
#include "quarn_driver/output.h"
#include "quarn_driver/package_hint.h"
#include "quarn_driver/package_fact_host.h"
#include "quarn_driver/package_provider.h"
#include "quarn_driver/replay_bindings.h"
#include "quarn_kernel/drive.h"
#include "quarn_package/package_graph.h"
#include "quarn_resolve/resolve.h"

namespace quarn::driver {
namespace {

// The metadata query: any kind of entry counts, a directory as well as a file.
bool root_holds(const std::string& root, const std::string& name) {
  // `lstat` looks at the entry itself, so a link whose target is gone still counts as present.
  struct stat st;
  return ::lstat((root + "/" + name).c_str(), &st) == 0;
}

// A module path can be taken by a directory or by a `.qrn` file, so both spellings are tried.
bool shadows_root_module(const std::string& root, const std::string& name) {
  return root_holds(root, name) || root_holds(root, name + ".qrn");
}

// The kernel's unit keeps logical file names (its observations record
// them); what is printed names dependency files where they lie.
void show_kernel_dependency_files(kernel::KernelOutcome& outcome, const PackageTarget& target) {
  // The pointer only borrows from the outcome. It stays null when the outcome is neither completed
  // nor rejected, and then nothing is renamed.
  kernel::KernelUnit* unit = nullptr;
  if (auto* done = std::get_if<kernel::Completed>(&outcome)) unit = done->unit.get();
  else if (auto* rejected = std::get_if<kernel::Rejected>(&outcome)) unit = rejected->unit.get();
  if (unit) show_dependency_files(unit->resolve, target);
}


}  // namespace

std::string language_conflict(syntax::LangVersion manifest, syntax::LangVersion cli) {
  return "--language-version conflicts with quarn.toml [package].language (manifest " +
         std::string(syntax::as_str(manifest)) + ", CLI " + std::string(syntax::as_str(cli)) + ")";
}

// Checks run from the manifest outward: project, lock file, language, dependency graph, then
// extern name conflicts, each stopping at the first failure. Replay fixtures are loaded last, and
// their failures are kept in `replay_errors` rather than failing the load.
std::optional<PackageTarget> load_package_target(const std::optional<std::string>& root,
                                                 std::optional<syntax::LangVersion> language_given, bool locked,
                                                 bool bootstrap_policy, std::string* failure) {
  // Returns the empty result itself, so each failing step can end in `return fail(...)`. With
  // `failure` given, the message is stored and nothing is printed.
  auto fail = [failure](const std::string& message) -> std::optional<PackageTarget> {
    if (failure) *failure = message;
    else report_error(message);
    return std::nullopt;
  };
  const std::string dir = root ? *root : ".";
  auto project = package::Project::load_with_build_policy(dir, bootstrap_policy);
  // Without a manifest the user most likely meant a file, or has no package
  // yet: say both ways on.
  if (!project && !root_holds(dir, "quarn.toml") && std::filesystem::is_directory(dir))
    return fail(project.error().message +
                "; without an entry file a command works on the package at `--root` (default `.`): name the entry "
                "file (`quarn run main.qrn`), or make a package with `quarn init`");
  // Covers a missing directory and a manifest that exists but does not load; the loader's message
  // then stands alone.
  if (!project) return fail(project.error().message);
  const package::PackageManifest& m = project.value().manifest;
  if (locked) {
    // An empty result means the lock matches. The friendlier message needs both an unreadable file
    // and no `quarn.lock` entry, so a lock that exists but cannot be read keeps its own error.
    if (auto e = project.value().verify_locked()) {
      // A package never locked: say how to lock it rather than that a
      // file is missing.
      if (e->message.starts_with("cannot read `") && !root_holds(dir, "quarn.lock"))
        return fail("`--locked` checks the package against its `quarn.lock`, and `" + dir +
                    "` has none yet: write it with `quarn lock" + (root ? " --root " + *root : std::string()) +
                    "`, then run this again");
      return fail(e->message);
    }
  }
  // The command line can only confirm the manifest's language, never override it; `t.language`
  // below is taken from the manifest.
  if (language_given && *language_given != m.package.language)
    return fail(language_conflict(m.package.language, *language_given));

  PackageTarget t;
  t.root = project.value().root.string();
  auto graph = package::load_package_graph(
      project.value(), locked ? package::RegistryCopies::Vendored : package::RegistryCopies::Refused);
  if (!graph) return fail(graph.error().message);
  // A dependency's extern modules are mounted inside it, as its own modules
  // are; their fixtures' rows are taken under the same names.
  std::map<std::string, ExternOrigin, std::less<>> origins;
  for (auto& [module, mounted] : package::graph_externs(project.value(), graph.value())) {
    // An empty package name marks the root's own extern modules, which are checked and added from
    // the manifest further down.
    if (mounted.package.empty()) continue;
    const package::GraphPackage& owner = graph.value().packages.at(mounted.package);
    // For a declared `db.conn` the segment is `db`. It is compared with the owning package's
    // dependencies and directory, not with those of the root, since the module is mounted inside
    // its owner.
    const std::string segment = mounted.declared.substr(0, mounted.declared.find('.'));
    if (owner.dependencies.contains(segment) || shadows_root_module(owner.dir.string(), segment))
      return fail("extern module `" + mounted.declared + "` of `" + mounted.package + "` conflicts with its module path `" +
                  segment + "`");
    // Only the `module` member is moved out, so the remaining members of `mounted` can still be
    // read for the origin, which is stored under the same key.
    t.externs.emplace(module, std::move(mounted.module));
    origins.emplace(module, ExternOrigin{mounted.root, mounted.shown_root, mounted.package});
  }
  // The root's scope has the empty name. It is added only when there are dependencies, because
  // `show_dependency_files` takes empty scopes to mean there is nothing to rename.
  if (!graph.value().packages.empty()) {
    resolve::PackageScope& own = t.scopes[""];
    own.entry = m.package.entry;
    own.dependencies = graph.value().root_dependencies;
  }
  // Moves each package's dependency table into its scope, so this loop must follow the conflict
  // check above, which still reads those tables from the graph.
  for (auto& [name, p] : graph.value().packages) {
    const std::string& entry = p.project->manifest.package.entry;
    t.mounts.emplace(name, DependencyMount{p.dir.string(), entry});
    t.scopes.emplace(name, resolve::PackageScope{entry, std::move(p.dependencies), p.relative_dir});
  }
  // Needs the finished mounts: an extern `db.conn` conflicts with a dependency named `db` as well
  // as with `db` or `db.qrn` in the package root.
  for (const auto& [module, ext] : m.externs) {
    std::string segment = module.substr(0, module.find('.'));
    if (t.mounts.contains(segment) || shadows_root_module(t.root, segment))
      return fail("extern module `" + module + "` conflicts with root module path `" + segment + "`");
  }

  t.entry = m.package.entry;
  t.language = m.package.language;
  t.locked = locked;
  t.deterministic = m.deterministic;
  t.fs_read = m.capabilities.fs_read;
  t.fs_write = m.capabilities.fs_write;
  t.web_open_text = m.capabilities.web_open_text;
  t.web_download_text = m.capabilities.web_download_text;
  t.web_local_state = m.capabilities.web_local_state;
  // The root's extern modules join those of the dependencies before the replay bindings are
  // loaded, since that call takes the merged table; `origins` holds entries only for the
  // dependencies' modules.
  t.externs.insert(m.externs.begin(), m.externs.end());
  ExternReplayBindings replay = load_extern_replay_bindings(t.root, t.externs, origins);
  t.replay_text = std::move(replay.replay_text);
  t.policies = std::move(replay.policies);
  t.replay_store = std::move(replay.store);
  t.replay_errors = std::move(replay.errors);
  // Has to come after the last use of `m`, which refers to the manifest inside this project.
  t.project = std::move(project.value());
  return t;
}

std::optional<PackageTarget> load_package_entry_target(std::string_view entry, const std::string& root,
                                                       std::optional<syntax::LangVersion> language_given,
                                                       bool locked, std::string_view noun, std::string_view command) {
  // No `failure` is passed, so a load error has already been printed when this returns empty.
  std::optional<PackageTarget> target = load_package_target(root, language_given, locked, false);
  if (!target) return std::nullopt;
  namespace fs = std::filesystem;
  const std::string shown(entry), what(noun);
  const fs::path candidate = fs::path(shown).is_absolute() ? fs::path(shown) : fs::path(root) / shown;
  std::error_code ec;
  // Resolves links and requires the file to exist, so an entry that is a link is judged by where
  // its target lies.
  const fs::path file = fs::canonical(candidate, ec);
  if (ec) {
    report_error("cannot resolve " + what + " `" + shown + "` under `" + root + "`: " + ec.message());
    return std::nullopt;
  }
  if (!fs::is_regular_file(file, ec)) {
    report_error(what + " `" + shown + "` is not a file under `" + root + "`" +
                 (fs::is_directory(file, ec) ? "; `quarn " + std::string(command) + "` takes one file, not a directory"
                                             : ""));
    return std::nullopt;
  }
  // The root is made canonical as well; otherwise a root reached through a link would not match
  // the start of the file's path.
  const fs::path base = fs::canonical(root, ec);
  if (ec) {
    report_error("cannot resolve package root `" + root + "`: " + ec.message());
    return std::nullopt;
  }
  // Component-wise: `pkg2/a.qrn` does not lie inside `pkg`.
  auto [below_base, below_file] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
  // The root must be used up completely and the file must have something left. For `/w/pkg` and
  // `/w/pkg/src/a.qrn` the walk stops at the root's end and at `src`, and the entry becomes
  // `src/a.qrn`.
  if (below_base != base.end() || below_file == file.end() || file.extension() != ".qrn") {
    report_error(what + " `" + shown + "` must be a `.qrn` file inside `" + root + "`");
    return std::nullopt;
  }
  // Only the entry changes; mounts, externs and language stay as loaded. Logical paths use forward
  // slashes, hence the conversion.
  target->entry = forward_slashes(file.lexically_relative(base).string());
  return target;
}

kernel::KernelExecution drive_package_check(const PackageTarget& target, std::string_view entry,
                                            const SourceOverlay& overlay) {
  kernel::KernelRequest request =
      kernel::KernelRequest::checked(entry, std::string_view(""), target.language, package_kernel_facts(target));
  PackageFactHost host(target);
  const OverlayFactHost layered(host, overlay);
  // With no overlay the package host is used directly; both hosts are locals and must outlive the
  // run below.
  const kernel::HostFactSource& facts = overlay.empty() ? static_cast<const kernel::HostFactSource&>(host) : layered;
  kernel::KernelExecution execution = kernel::drive_checked(facts, std::move(request));
  // Renaming waits until the run is over, so the kernel works with logical names throughout.
  show_kernel_dependency_files(execution.outcome, target);
  return execution;
}

// The current language goes through the kernel, every other one through `resolve_package_unit`.
// Both print their diagnostics first, then the hint if the check failed, and return the exit
// status.
int check_package_target(const PackageTarget& target, bool format_json, bool exports_json) {
  auto hint = [&](const resolve::ResolveOutput& unit) {
    // JSON output gets no extra prose line.
    if (format_json) return;
    if (std::optional<std::string> line = dependency_scope_hint(unit.diagnostics, unit.source_map, target))
      write_err(*line);
  };
  if (target.language == syntax::CURRENT) {
    kernel::KernelExecution execution = drive_package_check(target, target.entry);
    int status = check_kernel_execution(execution.outcome, target.entry, format_json, exports_json, true);
    // Borrowed from `execution`, so the hint has to be printed before `execution` is moved away
    // below.
    const kernel::KernelUnit* unit = nullptr;
    if (const auto* done = std::get_if<kernel::Completed>(&execution.outcome)) unit = done->unit.get();
    if (const auto* rejected = std::get_if<kernel::Rejected>(&execution.outcome)) unit = rejected->unit.get();
    if (status != 0 && unit) hint(unit->resolve);
    keep_until_exit(std::move(execution));
    return status;
  }
  resolve::ResolveOutput unit = resolve_package_unit(target);
  print_diagnostics(unit.diagnostics, unit.source_map, format_json);
  // Resolution errors leave the status at 1 and skip the later checks; otherwise `check_resolved`
  // decides it.
  int status = 1;
  if (diag::has_errors(unit.diagnostics))
    hint(unit);
  else
    status = check_resolved(unit, target.entry, format_json, exports_json, target.language, true);
  keep_until_exit(std::move(unit));
  return status;
}

}  // namespace quarn::driver
