// The exchange with the installed runner: one fresh process, one frame in,
// one observation line out, and the transport contract on what came back.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "quarn_dravik/installed.h"
#include "quarn_data/json_value.h"

namespace quarn::dravik {

// Standard output beyond this is a breach; one byte more is kept so the
// breach can be told.
inline constexpr size_t kTransportByteLimit = 33554432;

// What a finished runner left: its wait status, its standard output (at
// most kTransportByteLimit + 1 bytes kept) and whether it wrote anything to
// standard error.
struct RunnerResult {
  int wait_status = 0;
  std::string stdout_bytes;
  bool wrote_stderr = false;
};

// Starts `program` in `root` with a cleared environment, writes `frame`
// while draining both output pipes to their end, and reaps it. On any
// failure after the start the runner is killed and reaped.
Checked<RunnerResult> exchange_with_runner(const std::filesystem::path& program, const std::filesystem::path& root,
                                           std::string_view frame);

// The transport contract, in order, ending with the parsed observation.
Checked<data::JsonValue> transport_contract(const RunnerResult& result);

}  // namespace quarn::dravik
