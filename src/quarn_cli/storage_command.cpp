// The storage commands: list and reclaim build workspaces under the builds
// root, printing their lines on standard output and a failure on standard
// error.
#include "quarn_cli/storage_command.h"

#include <string>

#include "quarn_driver/output.h"
#include "quarn_build/storage.h"

namespace quarn::cli {

using namespace driver;

using build::builds_root;
using build::process_environment;
using build::storage_clean;
using build::storage_status;

namespace {

using Command = std::optional<std::string> (*)(const std::filesystem::path&, std::string&,
                                               std::chrono::system_clock::time_point);

int run_storage(Command command, std::string_view name) {
  std::string out;
  auto error = command(builds_root(process_environment()), out, std::chrono::system_clock::now());
  write_out(out);
  if (!error) return 0;
  report_error("storage " + std::string(name) + " failed: " + *error);
  return 1;
}

}  // namespace

int storage_status_command() { return run_storage(storage_status, "status"); }
int storage_clean_command() { return run_storage(storage_clean, "clean"); }

}  // namespace quarn::cli
