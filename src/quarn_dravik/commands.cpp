// `dravik run` and `dravik info --json`. Every failure is one line on
// standard error with status 1; there is no fallback engine and no partly
// verified installation.
#include "quarn_dravik/dravik.h"

#include <string>

#include "quarn_dravik/installed.h"
#include "quarn_dravik/observation.h"
#include "quarn_dravik/request.h"
#include "quarn_dravik/runner.h"
#include "quarn_driver/output.h"
#include "quarn_package/package_files.h"

namespace quarn::dravik {

using namespace driver;

namespace {

// Prints the verified installation as one JSON line, or runs a source file through the installed
// native runner. Both commands verify the installation before anything else. A run then frames the
// source as a request, exchanges it with the runner, and passes the answer through transport,
// validation and projection in that order, each step taking the value of the one before. The first
// step to fail ends the command here.
int unavailable(std::string_view message) {
  std::string line = "quarn: Dravik component unavailable: ";
  line += message;
  line += '\n';
  driver::write_err(line);
  return 1;
}

}  // namespace

// `available` is a literal true, since info_json comes here only with an installation that passed
// every check. The artifacts keep the order in which check_artifacts appended them.
std::string info_line(const InstalledDkq& dkq) {
  std::string out = "{\"schema\":\"quarn.dravik-info/v1\",\"available\":true,\"quarn_version\":";
  out += json_string(kToolchainVersion);
  out += ",\"language_mode\":" + json_string(dkq.language_mode);
  out += ",\"dravik_profile\":" + json_string(dkq.profile);
  out += ",\"abi\":" + json_string(dkq.abi);
  out += ",\"target\":" + json_string(dkq.product_target);
  out += ",\"host_variant\":" + json_string(dkq.host_variant);
  out += ",\"canonical_source\":" + render_identity(dkq.canonical_source);
  out += ",\"artifacts\":[";
  for (size_t i = 0; i < dkq.artifacts.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"id\":" + json_string(dkq.artifacts[i].first);
    out += ",\"identity\":" + render_identity(dkq.artifacts[i].second) + "}";
  }
  out += "]}\n";
  return out;
}

int info_json() {
  auto dkq = discover_and_validate();
  if (!dkq) return unavailable(dkq.error());
  driver::write_out(info_line(dkq.value()));
  return 0;
}

int run_program(std::string_view file) {
  auto dkq = discover_and_validate();
  if (!dkq) return unavailable(dkq.error());
  const InstalledDkq& installed = dkq.value();
  std::string shown(file);
  auto source = package::read_file_bytes(shown);
  if (!source) return unavailable("cannot read `" + shown + "`: " + source.error());
  // Taken before the bytes are moved out of `source`. The same digest goes into the request and
  // later to validate_observation, so both must come from this one read.
  std::string digest = sha256_hex(source.value());
  std::string frame;
  {
    // Only the frame is kept while the runner works.
    std::string bytes = std::move(source).value();
    frame = host_frame(run_request(source_name(file), bytes, digest, installed.native_artifact),
                       installed.native_artifact);
  }
  // Discovery keeps the executable's identity, not its resolved path, so the path is resolved
  // against the root again here.
  auto program = checked_path(installed.root, installed.native_executable.path);
  if (!program) return unavailable(program.error());
  auto finished = exchange_with_runner(program.value(), installed.root, frame);
  if (!finished) return unavailable(finished.error());
  auto observation = transport_contract(finished.value());
  if (!observation) return unavailable(observation.error());
  auto projection = validate_observation(observation.value(), installed, digest);
  if (!projection) return unavailable(projection.error());
  auto status = project(projection.value());
  if (!status) return unavailable(status.error());
  // The status comes from the projection; the fixed 1 of `unavailable` covers the failures above.
  return status.value();
}

}  // namespace quarn::dravik
