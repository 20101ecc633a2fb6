// Room for a buffer the size of an observation bundle's largest members.
#pragma once

#include <cstddef>
#include <string>

namespace quarn::kernel {

// Reserves room for `size` bytes in `bytes` and, for a large buffer, asks
// the system to back it with huge pages: faulting tens of megabytes in 4 KiB
// at a time costs more than writing them. A refused request changes nothing.
void reserve_large(std::string& bytes, size_t size);

}  // namespace quarn::kernel
