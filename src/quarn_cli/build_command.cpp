// The two entries of `build`. Each refusal is one `quarn:` line (some with
// the usage text after it) and status 1, before anything is written.
#include "quarn_cli/build_command.h"

#include <variant>

#include "quarn_build/native_build.h"
#include "quarn_build/web_build.h"
#include "quarn_cli/info_commands.h"
#include "quarn_driver/output.h"
#include "quarn_driver/package_builds.h"
#include "quarn_driver/package_target.h"
#include "quarn_cli/python_target.h"
#include "quarn_driver/web_front_end.h"

namespace quarn::cli {

using namespace driver;

using build::BuildTarget;

namespace {

// Goes out through `report_error` but refuses nothing: the callers carry on with the build.
void warn_experimental() {
  report_error("warning: `--experimental` is deprecated; Python is a regular deployment target in v5.9");
}

// The native build proper (crate, cargo, install) after the front end.
int native_build(FrontEnd lowered, const BuildFlags& flags, std::string_view entry, syntax::LangVersion language,
                 std::optional<build::PackageRuntime> package) {
  if (const int* status = std::get_if<int>(&lowered)) return *status;
  build::NativeBuild native{*flags.out_dir, std::string(entry), language, std::move(std::get<std::string>(lowered)),
                            std::move(package), flags.release, flags.run, flags.program_args};
  return build::build_native_artifact(native, build::process_environment(), write_err);
}

// The web package proper after the web front end.
int web_build(WebFrontEnd lowered, const BuildFlags& flags, BuildTarget t, std::string_view entry,
              syntax::LangVersion language) {
  if (const int* status = std::get_if<int>(&lowered)) return *status;
  build::WebBuild web{*flags.out_dir, std::string(entry), language, t, flags.release, std::nullopt};
  return build::build_web_package(web, std::get<build::WebLowered>(lowered), build::process_environment(), write_err);
}

// The first of `checks` whose condition holds is printed with the usage text.
struct Refusal {
  bool applies;
  std::string message;
};
// Returns true after printing, so the caller only has to return 1. Order decides which message
// wins when several apply, and one message is printed at most. The messages are all built before
// the first test, so they must be valid to build even when their condition is false.
bool refuse_with_usage(std::initializer_list<Refusal> checks) {
  for (const Refusal& r : checks) {
    if (!r.applies) continue;
    report_usage_error(r.message);
    return true;
  }
  return false;
}

}  // namespace

int build_entry(std::string_view entry, const std::optional<std::string>& root, syntax::LangVersion language,
                const BuildFlags& flags, const FrontEndFlags& front) {
  // Comes first because the branches below dereference `flags.out_dir`.
  if (refuse_without_out_dir(flags.out_dir)) return 1;
  if (flags.experimental) warn_experimental();
  // Without a package there is no manifest to name a target, so the default is always the native
  // build.
  const BuildTarget t = flags.target == BuildTarget::Default ? BuildTarget::Native : flags.target;
  if (t == BuildTarget::HttpService) {
    report_error("`build --target http-service` is package-only; run it from a package root without an entry argument");
    return 1;
  }
  // Leaves before the web family's version test, so the language version is simply handed on to
  // the Python build.
  if (t == BuildTarget::Python) return build_python_entry(*flags.out_dir, entry, root, language, front.unchecked);
  if (build::is_web_family(t)) {
    // One message for the whole family: they share the web front end.
    if (language == syntax::LangVersion::V5_1) {
      report_error("`build --target web` needs v5.2+ (v5.11 is the default); `--language-version 5.1` has no module system");
      return 1;
    }
    WebFrontEnd lowered = resolve_and_lower_for_web(entry, root, language, front, build::label(t));
    if (const int* status = std::get_if<int>(&lowered)) return *status;
    // Tested only after the front end has succeeded, so an entry with errors of its own reports
    // those and returns their status instead of this refusal.
    if (t == BuildTarget::WebApp) {
      report_error("`build --target web-app` is package-only; run it from a package root without an entry argument");
      return 1;
    }
    return web_build(std::move(lowered), flags, t, entry, language);
  }
  // A single entry has no package runtime, hence the empty last argument.
  return native_build(resolve_and_lower(entry, root, language, "build", front, build::label(t)), flags, entry, language,
                      std::nullopt);
}

// Settles the target first, then refuses flags that do not fit it, then checks the output
// directory, and only then starts a front end. With both a wrong flag and no output directory, the
// flag is what gets reported.
int build_package_target(const PackageTarget& package, const BuildFlags& flags, const FrontEndFlags& front) {
  BuildTarget t = flags.target;
  if (t == BuildTarget::Default) {
    // The manifest is consulted only when the flags name no target, so a target given in the flags
    // wins. The result is either a target or the message to print.
    std::variant<BuildTarget, std::string> named = build::manifest_build_target(package.project.manifest.target);
    if (const std::string* message = std::get_if<std::string>(&named)) {
      report_error(*message);
      return 1;
    }
    t = std::get<BuildTarget>(named);
  }
  const std::string label(build::label(t));
  if (build::is_web_family(t)) {
    if (refuse_with_usage({
            {flags.run, "`build --target " + label + "` cannot be combined with `--run`"},
            {front.unchecked,
             "`build --target " + label + "` requires the checked build (it emits a typed TS facade); drop `--unchecked`"},
            {flags.experimental, "legacy `--experimental` applies only to `build --target python`"},
        }))
      return 1;
    if (refuse_without_out_dir(flags.out_dir)) return 1;
    return build_web_package_target(package, front, t, *flags.out_dir, flags.release);
  }
  if (t == BuildTarget::Python) {
    // `--experimental` is not in this list because Python is the one package target that still
    // accepts it, with a warning. `--unchecked` is accepted too and handed on.
    if (refuse_with_usage({
            {flags.run, "`build --target python` cannot be combined with `--run`"},
            {flags.release, "`--release` does not apply to `build --target python`"},
            {flags.backend_given, "`--backend` applies to Rust targets; drop it for `--target python`"},
        }))
      return 1;
    if (refuse_without_out_dir(flags.out_dir)) return 1;
    if (flags.experimental) warn_experimental();
    return build_python_package(*flags.out_dir, package, front.unchecked);
  }
  // The native and service targets share one list of refusals. The tests joined with `service` are
  // false for a native build, so `--run`, `--unchecked` and the native backend pass there, while
  // `--experimental` is refused for both.
  const bool service = t == BuildTarget::HttpService;
  if (refuse_with_usage({
          {service && flags.run,
           "`build --target http-service` cannot be combined with `--run`; start the generated service explicitly"},
          {service && front.unchecked, "`build --target http-service` requires the checked build; drop `--unchecked`"},
          {service && front.native,
           "`build --target http-service` currently requires `--backend boxed` so handler deadlines retain "
           "cooperative checkpoints"},
          {flags.experimental, "legacy `--experimental` applies only to `build --target python`"},
      }))
    return 1;
  if (refuse_without_out_dir(flags.out_dir)) return 1;
  if (service) return build_http_service_package(package, *flags.out_dir, flags.release);
  // Unlike `build_entry`, the entry and language come from the package, and its runtime goes along
  // into the native build.
  return native_build(resolve_and_lower_package_with_report(package, front, "build", label), flags, package.entry,
                      package.language, package_runtime(package));
}

}  // namespace quarn::cli
