// Data the executable carries in its file but does not load: a section
// without the alloc flag is left out of the image the kernel maps when the
// program starts, so a large one costs no address space until it is asked
// for. (The whole loaded image counts against an address-space limit at
// start, and a process that cannot map it is killed before it runs.)
#pragma once

#include <string>
#include <string_view>

#include "quarn_data/result.h"

namespace quarn::build {

// The bytes of the unloaded section `name` of this process's executable,
// mapped read-only from its file and left mapped for the process's life.
// The error names what failed: the file that cannot be read, an ELF header
// or section table that does not hold together, or the missing section.
quarn::data::Result<std::string_view, std::string> own_unloaded_section(std::string_view name);

}  // namespace quarn::build
