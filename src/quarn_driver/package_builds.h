// The package-mode builds of the targets whose builder needs more of the
// package than the front end's text: web packages (a web application's
// lifecycle and application inputs) and HTTP services (their handler).
// `build` runs them after its refusals; `dev` runs them into its
// development directory.
#pragma once

#include <optional>
#include <string>

#include "quarn_build/build_target.h"
#include "quarn_build/web_build.h"
#include "quarn_driver/front_end.h"

namespace quarn::driver {

struct PackageTarget;

// Prints "`build` requires `--out-dir <dir>`, the directory to build into (made when missing)" and
// answers true when the out-dir is absent or empty.
bool refuse_without_out_dir(const std::optional<std::string>& out_dir);

// The web front end, for web-app the lifecycle check, then the web build
// of `target` into `out_dir` (with `held`, in that crate). `dev_reload`: a
// web application the development server serves, whose page watches for
// rebuilds. The exit status.
int build_web_package_target(const PackageTarget& package, const FrontEndFlags& front, build::BuildTarget target,
                             const std::string& out_dir, bool release, build::HeldWebCrate* held = nullptr,
                             bool dev_reload = false);

// The service front end, the handler check, then the service build into
// `out_dir`. The exit status.
int build_http_service_package(const PackageTarget& package, const std::string& out_dir, bool release);

}  // namespace quarn::driver
