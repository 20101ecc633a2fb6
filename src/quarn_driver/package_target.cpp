// Loading a package for a package-mode command, and `check` on it.
#include "quarn_driver/package_target.h"

#include <sys/stat.h>

#include "quarn_driver/check_report.h"
#include "quarn_driver/check_gate.h"
#include "quarn_driver/keep_until_exit.h"
#include "quarn_driver/output.h"
#include "quarn_driver/package_fact_host.h"
#include "quarn_driver/package_provider.h"
#include "quarn_driver/replay_bindings.h"
#include "quarn_kernel/drive.h"
#include "quarn_resolve/resolve.h"

namespace quarn::driver {
namespace {

// The metadata query: any kind of entry counts, a directory as well as a file.
bool root_holds(const std::string& root, const std::string& name) {
  struct stat st;
  return ::lstat((root + "/" + name).c_str(), &st) == 0;
}

bool shadows_root_module(const std::string& root, const std::string& name) {
  return root_holds(root, name) || root_holds(root, name + ".qrn");
}

std::optional<PackageTarget> fail(const std::string& message) {
  report_error(message);
  return std::nullopt;
}

}  // namespace

std::string language_conflict(syntax::LangVersion manifest, syntax::LangVersion cli) {
  return "--language-version conflicts with quarn.toml [package].language (manifest " +
         std::string(syntax::as_str(manifest)) + ", CLI " + std::string(syntax::as_str(cli)) + ")";
}

std::optional<PackageTarget> load_package_target(const std::optional<std::string>& root,
                                                 std::optional<syntax::LangVersion> language_given, bool locked,
                                                 bool bootstrap_policy) {
  auto project = package::Project::load_with_build_policy(root ? *root : ".", bootstrap_policy);
  if (!project) return fail(project.error().message);
  const package::PackageManifest& m = project.value().manifest;
  if (locked) {
    if (auto e = project.value().verify_locked()) return fail(e->message);
  }
  if (language_given && *language_given != m.package.language)
    return fail(language_conflict(m.package.language, *language_given));

  PackageTarget t;
  t.root = project.value().root.string();
  for (const auto& [name, dep] : m.dependencies) {
    if (name == "std" || (!dep.path && !dep.version)) continue;
    std::filesystem::path dir;
    if (dep.path) {
      dir = project.value().root / *dep.path;
      auto loaded = package::Project::load(dir);
      if (!loaded) return fail(loaded.error().message);
      if (auto e = package::check_local_package(name, dir, loaded.value())) return fail(e->message);
      if (shadows_root_module(t.root, name))
        return fail("local package dependency `" + name + "` conflicts with a root module path");
      t.mounts.emplace(name, DependencyMount{dir.string(), loaded.value().manifest.package.entry});
    } else {
      const std::string& version = *dep.version;
      if (!locked)
        return fail("registry package `" + name + "` version `" + version +
                    "` requires `--locked` and vendored content at `vendor/" + name + "/" + version + "`");
      if (auto e = package::check_vendorable_version(name, version)) return fail(e->message);
      dir = package::registry_vendor_root(project.value().root, name, version);
      auto loaded = package::Project::load(dir);
      if (!loaded) return fail(loaded.error().message);
      if (auto e = package::check_vendored_package(name, version, dir, loaded.value())) return fail(e->message);
      if (shadows_root_module(t.root, name))
        return fail("registry package dependency `" + name + "` conflicts with a root module path");
      t.mounts.emplace(name, DependencyMount{dir.string(), loaded.value().manifest.package.entry});
    }
  }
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
  t.externs = m.externs;
  ExternReplayBindings replay = load_extern_replay_bindings(t.root, t.externs);
  t.replay_text = std::move(replay.replay_text);
  t.policies = std::move(replay.policies);
  t.replay_store = std::move(replay.store);
  t.replay_errors = std::move(replay.errors);
  t.project = std::move(project.value());
  return t;
}

kernel::KernelExecution drive_package_check(const PackageTarget& target, std::string_view entry,
                                            const SourceOverlay& overlay) {
  kernel::KernelRequest request =
      kernel::KernelRequest::checked(entry, std::string_view(""), target.language, package_kernel_facts(target));
  PackageFactHost host(target);
  if (overlay.empty()) return kernel::drive_checked(host, std::move(request));
  OverlayFactHost layered(host, overlay);
  return kernel::drive_checked(layered, std::move(request));
}

resolve::ResolveOutput resolve_package_sources(const PackageTarget& target, std::string_view entry,
                                               const SourceOverlay& overlay) {
  PackageProvider provider(target);
  if (overlay.empty()) return resolve::resolve_with_version(provider, entry, std::string_view(""), target.language);
  OverlayProvider layered(provider, overlay);
  return resolve::resolve_with_version(layered, entry, std::string_view(""), target.language);
}

int check_package_target(const PackageTarget& target, bool format_json, bool exports_json) {
  if (target.language == syntax::CURRENT) {
    kernel::KernelExecution execution = drive_package_check(target, target.entry);
    int status = check_kernel_execution(execution.outcome, target.entry, format_json, exports_json, true);
    keep_until_exit(std::move(execution));
    return status;
  }
  resolve::ResolveOutput unit = resolve_package_sources(target, target.entry);
  print_diagnostics(unit.diagnostics, unit.source_map, format_json);
  int status = diag::has_errors(unit.diagnostics)
                   ? 1
                   : check_resolved(unit, target.entry, format_json, exports_json, target.language, true);
  keep_until_exit(std::move(unit));
  return status;
}

}  // namespace quarn::driver
