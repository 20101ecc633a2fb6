// The development server's loop and its builds. Builds go through the same
// package builds as `build`, into the development directory: a failed
// rebuild installs nothing, so the last good build stays served. A web
// application's rebuilds share one held crate, whose compiled dependencies
// cargo reuses.
#include "quarn_driver/dev_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "quarn_build/artifact.h"
#include "quarn_build/artifact_fs.h"
#include "quarn_build/build_target.h"
#include "quarn_build/dev_connections.h"
#include "quarn_build/dev_http.h"
#include "quarn_build/dev_inputs.h"
#include "quarn_build/process.h"
#include "quarn_driver/output.h"
#include "quarn_driver/package_builds.h"
#include "quarn_driver/package_target.h"

namespace quarn::driver {

namespace fs = std::filesystem;
using build::BuildTarget;

namespace {

// How often the loop looks at the inputs, whatever its connections do.
constexpr std::chrono::milliseconds kPoll{25};

volatile sig_atomic_t g_stop_signal = 0;

extern "C" void note_stop_signal(int signal) {
  if (g_stop_signal == 0) g_stop_signal = signal;
}

// While it lives, a stop signal asks the loop to end (so the held crate's
// workspace is removed) instead of ending the process.
class StopSignals {
 public:
  StopSignals() {
    g_stop_signal = 0;
    struct sigaction on_stop {};
    on_stop.sa_handler = note_stop_signal;
    sigemptyset(&on_stop.sa_mask);
    for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &on_stop, &saved_[i]);
  }
  ~StopSignals() {
    for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &saved_[i], nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The status of a loop a stop signal ended (also one that reached a
  // build's cargo), or 0.
  static int stopped_status() {
    if (g_stop_signal != 0) return 128 + g_stop_signal;
    return build::stopping_signal() != 0 ? build::status_after_stop(1) : 0;
  }

 private:
  static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> saved_{};
};

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

std::vector<std::string> declared_inputs(const package::WebConfig& web) {
  std::vector<std::string> paths = web.styles;
  paths.insert(paths.end(), web.assets.begin(), web.assets.end());
  return paths;
}

// Listens on 127.0.0.1:`port` without blocking; false after saying why not.
bool listen_on_loopback(Socket& listener, uint16_t port) {
  const std::string bind_failed = "cannot bind loopback port " + std::to_string(port) + ": ";
  listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener.fd < 0) {
    report_error(bind_failed + build::os_error_text(errno));
    return false;
  }
  // A server restarted at once may take its port back from connections
  // still closing.
  const int on = 1;
  ::setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.fd, SOMAXCONN) != 0) {
    report_error(bind_failed + build::os_error_text(errno));
    return false;
  }
  const int flags = ::fcntl(listener.fd, F_GETFL);
  if (flags < 0 || ::fcntl(listener.fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    report_error("cannot configure dev server: " + build::os_error_text(errno));
    return false;
  }
  return true;
}

// The default development directory is the toolchain's own, below the
// package's `.quarn/dev`: one whose files no longer match its manifest (a
// file deleted or edited since the last build) is removed and built afresh,
// where an output directory the user named is refused as `build` refuses
// it. Only real directories are removed: a link there (or at `.quarn` or
// `.quarn/dev`) is left to the build to refuse.
void renew_stale_dev_directory(const fs::path& root, const fs::path& dir, BuildTarget target) {
  for (const fs::path& step : {root / ".quarn", root / ".quarn" / "dev", dir}) {
    auto st = build::lstat_path(step);
    if (!st) return;  // not made yet: the build makes it
    if (!S_ISDIR(st.value().st_mode)) return;
  }
  const std::optional<build::Target> recorded = build::target_from_label(build::label(target));
  if (!recorded) return;
  auto opened = build::Destination::open(dir, *recorded);
  if (opened) return;
  write_err("quarn: the development directory " + build::quoted(dir) + " no longer matches its manifest (" +
            opened.error() + "); building it afresh\n");
  if (auto removed = build::remove_tree(dir); !removed)
    report_error("cannot remove " + build::quoted(dir) + ": " + removed.error());
}

// `own_dir`: the directory is the default development directory.
int serve_web_app(const PackageTarget& package, const std::string& dir, bool own_dir, uint16_t port,
                  const PackageReload& reload) {
  StopSignals stop;
  build::HeldWebCrate held;
  const FrontEndFlags front{};  // checked, boxed, no report
  if (int status = build_web_package_target(package, front, BuildTarget::WebApp, dir, false, &held, true);
      status != 0) {
    const int stopped = StopSignals::stopped_status();
    return stopped ? stopped : status;
  }
  Socket listener;
  if (!listen_on_loopback(listener, port)) return 1;
  auto opened = build::DevServer::open(listener.fd, dir, port, build::dev_connection_cap(), write_err);
  if (!opened) {
    report_error("cannot configure dev server: " + opened.error());
    return 1;
  }
  build::DevServer& server = *opened.value();
  write_err("quarn: dev server listening on http://127.0.0.1:" + std::to_string(port) + "/\n");
  package::WebConfig web = package.project.manifest.web;
  build::InputSnapshot inputs(package.root, declared_inputs(web));
  build::RebuildSchedule schedule;
  uint64_t version = 1;
  auto next_look = std::chrono::steady_clock::now() + kPoll;
  for (;;) {
    if (int status = StopSignals::stopped_status()) return status;
    if (std::optional<std::string> error = server.serve_until(next_look)) {
      report_error("dev server failed: " + *error);
      return 1;
    }
    if (std::chrono::steady_clock::now() < next_look) continue;  // a signal came
    if (inputs.refresh()) schedule.changed(std::chrono::system_clock::now());
    if (schedule.due(std::chrono::system_clock::now())) {
      write_err("quarn: project input changed; rebuilding …\n");
      std::optional<PackageTarget> fresh = reload();
      if (own_dir) renew_stale_dev_directory(package.root, dir, BuildTarget::WebApp);
      const int status =
          fresh ? build_web_package_target(*fresh, front, BuildTarget::WebApp, dir, false, &held, true) : 1;
      if (int stopped = StopSignals::stopped_status()) return stopped;
      if (status == 0) {
        write_err("quarn: rebuild succeeded; browser reload is ready\n");
        server.set_version(++version);
      } else {
        write_err("quarn: rebuild failed; continuing to serve the last good product\n");
      }
      schedule.clear();
      // Paths the manifest now declares are watched from here on.
      if (fresh && !(fresh->project.manifest.web == web)) {
        web = fresh->project.manifest.web;
        inputs = build::InputSnapshot(package.root, declared_inputs(web));
      }
    }
    next_look = std::chrono::steady_clock::now() + kPoll;
  }
}

// Builds the service and becomes it; returns only when either fails.
int start_service(const PackageTarget& package, const std::string& dir, uint16_t port) {
  if (int status = build_http_service_package(package, dir, false); status != 0) return status;
  const fs::path program = fs::path(dir) / "target" / "debug" / "program";
  const std::string port_text = std::to_string(port);
  write_err("quarn: starting service development loop on http://127.0.0.1:" + port_text + "/\n");
  std::fflush(stdout);
  std::fflush(stderr);
  std::string arg0 = program.string(), bind = "--bind", loopback = "127.0.0.1", port_flag = "--port",
              port_value = port_text;
  char* argv[] = {arg0.data(), bind.data(), loopback.data(), port_flag.data(), port_value.data(), nullptr};
  ::execv(program.c_str(), argv);
  report_error("could not start " + build::quoted(program) + ": " + build::os_error_text(errno));
  return 1;
}

}  // namespace

int dev_package_target(const PackageTarget& package, const std::optional<std::string>& out_dir,
                       const std::optional<std::string>& port, const PackageReload& reload) {
  const package::PackageManifest& manifest = package.project.manifest;
  std::variant<BuildTarget, std::string> named = build::manifest_build_target(manifest.target);
  if (const std::string* message = std::get_if<std::string>(&named)) {
    report_error(*message);
    return 1;
  }
  const BuildTarget target = std::get<BuildTarget>(named);
  if (target != BuildTarget::WebApp && target != BuildTarget::HttpService) {
    report_error("`dev` requires a package whose [build].target is `web-app` or `http-service` (got `" +
                 manifest.target + "`)");
    return 1;
  }
  const bool service = target == BuildTarget::HttpService;
  const std::optional<uint16_t> parsed =
      build::parse_dev_port(port ? *port : service ? std::to_string(manifest.service.port) : "8000");
  if (!parsed) {
    report_error("`--port` must be an integer from 1 through 65535");
    return 1;
  }
  const std::optional<std::string> dir =
      out_dir ? out_dir : (fs::path(package.root) / ".quarn" / "dev" / build::label(target)).string();
  if (refuse_without_out_dir(dir)) return 1;
  if (!out_dir) renew_stale_dev_directory(package.root, *dir, target);
  return service ? start_service(package, *dir, *parsed) : serve_web_app(package, *dir, !out_dir, *parsed, reload);
}

}  // namespace quarn::driver
