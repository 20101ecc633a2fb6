// A count of the heap blocks the process has allocated, and of the bytes it
// holds: a program that links alloc_counter.cpp replaces the global
// allocation functions with counting ones.
#pragma once

#include <cstddef>

namespace quarn::test {

size_t allocations_so_far();

// The heap the counted functions hold (their blocks' usable sizes), and the
// most it has held since the last `reset_heap_peak` (or the start).
size_t heap_bytes_held();
size_t heap_peak_bytes();
void reset_heap_peak();

}  // namespace quarn::test
