// The one run request and the host frame that carries it to the runner.
#pragma once

#include <string>
#include <string_view>

#include "quarn_dravik/installed.h"

namespace quarn::dravik {

// The last component of the file argument when it is a safe UTF-8 name,
// otherwise "program.drvk".
std::string source_name(std::string_view file_argument);

// The request text, final line feed included.
std::string run_request(std::string_view source_name, std::string_view source_bytes, std::string_view source_sha256,
                        const Identity& native_artifact);

// The frame text around a request, final line feed included.
std::string host_frame(std::string_view request, const Identity& native_artifact);

}  // namespace quarn::dravik
