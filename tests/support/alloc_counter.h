// A count of the heap blocks the process has allocated: a program that links
// alloc_counter.cpp replaces the global allocation functions with counting
// ones.
#pragma once

#include <cstddef>

namespace quarn::test {

size_t allocations_so_far();

}  // namespace quarn::test
