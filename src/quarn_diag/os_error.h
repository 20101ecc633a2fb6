// How the toolchain words a platform error: the system's own description
// followed by its number, the same in the driver and in the native host.
#pragma once

#include <string>

namespace quarn::diag {

// "No such file or directory (os error 2)".
std::string os_error_text(int err);

}  // namespace quarn::diag
