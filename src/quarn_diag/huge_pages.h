// Advice that a large buffer be backed by huge pages. On this toolchain's
// hosts first touching fresh memory costs a fault per page, which for the
// phases that write hundreds of megabytes (operation lists, generated module
// text) outweighs the work they do; a huge page takes one fault for 512.
#pragma once

#include <cstddef>
#include <string>

namespace quarn::diag {

// The size of a huge page, and so the alignment that makes a block one.
inline constexpr size_t HUGE_PAGE_BYTES = size_t{2} << 20;

// Advises huge pages for the whole huge pages inside [data, data + bytes).
// Advice only: where the system has none, nothing changes.
void advise_huge_pages(const void* data, size_t bytes);

// Reserves room for `size` bytes in `bytes` and, for a buffer of at least two
// huge pages, advises huge pages for the reserved room.
void reserve_large(std::string& bytes, size_t size);

// For a one-shot command about to build `bytes` of data in many blocks,
// large and small: grows the heap once by that much (bounded by the address
// space limit and half the memory of the machine) with huge pages advised
// for the new room, and keeps large blocks in the heap from then on, so that
// what one phase frees the next reuses rather than mapping fresh memory.
// Nothing happens below a few huge pages, or where the heap cannot grow.
void reserve_heap(size_t bytes);

}  // namespace quarn::diag
