// The `storage status` and `storage clean` commands over the builds root the
// environment chooses.
#pragma once

namespace quarn::cli {

int storage_status_command();
int storage_clean_command();

}  // namespace quarn::cli
