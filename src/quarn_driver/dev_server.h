// `quarn dev`: the edit loop of a package whose manifest builds a web
// application or an HTTP service. A web application is built into its
// development directory and served from it on 127.0.0.1 by one thread that
// answers its connections as their bytes arrive and, every 25 ms whatever
// the connections do, looks at the package's inputs and rebuilds once they
// settle; the page reloads itself when the version it polls changes. An
// HTTP service is built once and the toolchain process becomes the service,
// listening on 127.0.0.1: it is not rebuilt on edits, and it ends as the
// service does.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quarn::driver {

struct PackageTarget;

// Loads the package again, as the command first loaded it: what each
// rebuild builds (the manifest may have changed). Empty after the loader
// printed why it failed.
using PackageReload = std::function<std::optional<PackageTarget>()>;

// Serves until it fails or a stop signal (SIGINT, SIGTERM, SIGHUP) comes;
// a service that started does not return. The exit status: 1 after a
// failure it printed, 128 and the signal's number after a stop signal.
int dev_package_target(const PackageTarget& package, const std::optional<std::string>& out_dir,
                       const std::optional<std::string>& port, const PackageReload& reload);

}  // namespace quarn::driver
