// The observation bundle of one finished kernel run: every member (sources,
// per-phase rows, diagnostics, the three documents) and the manifest with
// its root digest, within the request's projection-byte budget. Pure: the
// same execution always gives the same bytes, and nothing is written.
#pragma once

#include <string>

#include "quarn_data/result.h"
#include "quarn_kernel/drive.h"
#include "quarn_kernel/observation_bundle.h"

namespace quarn::kernel {

// The bundle, its files in ascending byte order of path, or one message.
data::Result<ObservationBundle, std::string> build_observation(const KernelExecution& execution);

}  // namespace quarn::kernel
