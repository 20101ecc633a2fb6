// Checks the runner's observation against what was requested and installed,
// and only then shows the program's output and diagnostics.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quarn_dravik/installed.h"
#include "quarn_data/json_value.h"

namespace quarn::dravik {

// What a checked observation shows and how the command ends.
struct Projection {
  int exit_status = 0;
  std::string stdout_bytes;
  // Warnings first, then diagnostics, each exactly as rendered by the runner.
  std::vector<std::string> rendered;
};

// Strict padded base64 of the standard alphabet; unused low bits of the
// last character are not checked.
Checked<std::string> base64_decode(std::string_view text);
Checked<std::string> byte_channel(const data::JsonValue& value);
Checked<std::vector<std::string>> diagnostic_channels(const data::JsonValue& value, bool warnings);
Check validate_value_projection(const data::JsonValue& value);
Check validate_resource_outcome(const data::JsonValue& value, std::string_view status, size_t stdout_len);

// Every check, in order; writes nothing.
Checked<Projection> validate_observation(const data::JsonValue& observation, const InstalledDkq& installed,
                                         std::string_view source_sha256);
// Writes the projection: standard output in one write, then each rendered
// diagnostic as it is. Returns the exit status or the write failure.
Checked<int> project(const Projection& projection);

}  // namespace quarn::dravik
