// The scratch trees of the driver's tests.
#pragma once

#include "scratch_files.h"

namespace quarn::cli::testing {
using namespace quarn::scratch;
}  // namespace quarn::cli::testing
