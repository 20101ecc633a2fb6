// Web and service builds of a loaded package.
#include "quarn_driver/package_builds.h"

#include "quarn_build/http_service.h"
#include "quarn_driver/output.h"
#include "quarn_driver/package_target.h"
#include "quarn_driver/web_front_end.h"

namespace quarn::driver {

// An absent option and an empty string are refused alike. On true the message has already been
// printed, so the caller only has to stop.
bool refuse_without_out_dir(const std::optional<std::string>& out_dir) {
  if (out_dir && !out_dir->empty()) return false;
  report_error("`build` requires `--out-dir <dir>`, the directory to build into (made when missing)");
  return true;
}

int build_web_package_target(const PackageTarget& package, const FrontEndFlags& front, build::BuildTarget target,
                             const std::string& out_dir, bool release, build::HeldWebCrate* held,
                             bool dev_reload) {
  WebFrontEnd lowered = resolve_and_lower_package_for_web_with_report(package, front, build::label(target));
  // The front end has already reported its failure, so the status is passed on without another
  // message.
  if (const int* status = std::get_if<int>(&lowered)) return *status;
  const build::WebLowered& web = std::get<build::WebLowered>(lowered);
  // The last field, the application inputs, starts out empty and is filled below only for the
  // web-app target; other web targets reach the builder without them.
  build::WebBuild built{out_dir, package.entry, package.language, target, release, std::nullopt};
  if (target == build::BuildTarget::WebApp) {
    const package::PackageManifest& manifest = package.project.manifest;
    // An engaged result is the error text and an empty one means the lifecycle passed. The check
    // stands before the build call, so a rejected lifecycle never reaches the builder.
    if (std::optional<std::string> error =
            build::validate_web_app_lifecycle(web.entry_exports, web.declarations, manifest.web.lifecycle_v2)) {
      report_error("invalid web-app lifecycle: " + *error);
      return 1;
    }
    built.app = build::WebAppInputs{package.root,          manifest.package.name,     manifest.web,
                                    package.web_open_text, package.web_download_text, package.web_local_state,
                                    dev_reload};
  }
  // `web` refers into `lowered`, which therefore has to stay alive and unmoved until this call
  // returns.
  return build::build_web_package(built, web, build::process_environment(), write_err, held);
}

int build_http_service_package(const PackageTarget& package, const std::string& out_dir, bool release) {
  ServiceFrontEnd lowered = resolve_and_lower_package_for_service(package);
  if (const int* status = std::get_if<int>(&lowered)) return *status;
  // Not const, unlike the web path, because the module text is moved out of it below.
  ServiceLowered& service = std::get<ServiceLowered>(lowered);
  // The handler is judged by the entry module's export surface, which the front end kept beside
  // the text.
  if (std::optional<std::string> error = build::validate_http_service_handler(service.exports)) {
    report_error("invalid http-service handler: " + *error);
    return 1;
  }
  // After this initialiser `service.module_text` is moved from and must not be read again; the
  // builder takes the text from `built`.
  build::ServiceBuild built{.out_dir = out_dir,
                            .entry = package.entry,
                            .language = package.language,
                            .module_text = std::move(service.module_text),
                            .package = package_runtime(package),
                            .service = package.project.manifest.service,
                            .release = release};
  return build::build_http_service_artifact(built, build::process_environment(), write_err);
}

}  // namespace quarn::driver
