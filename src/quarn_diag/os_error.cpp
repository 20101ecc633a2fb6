// The wording of platform errors.
#include "quarn_diag/os_error.h"

#include <cstring>

namespace quarn::diag {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace quarn::diag
