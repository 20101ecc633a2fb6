#include "quarn_diag/huge_pages.h"

#include <cstdint>

#if defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace quarn::diag {

void advise_huge_pages(const void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t lo = (begin + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
  const uintptr_t hi = (begin + bytes) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
  if (lo < hi) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void reserve_large(std::string& bytes, size_t size) {
  bytes.reserve(size);
  if (size >= 2 * HUGE_PAGE_BYTES) advise_huge_pages(bytes.data(), bytes.capacity());
}

void reserve_heap(size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE) && defined(__GLIBC__)
  // The trim threshold is an int: a reservation past it would be handed
  // back as soon as it is freed.
  constexpr size_t most = size_t{INT_MAX} - 32 * HUGE_PAGE_BYTES;
  bytes = std::min(bytes, most);
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) bytes = std::min(bytes, static_cast<size_t>(pages) / 2 * static_cast<size_t>(page));
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    bytes = std::min(bytes, static_cast<size_t>(limit.rlim_cur / 4));
  if (bytes < 32 * HUGE_PAGE_BYTES) return;
  // Blocks above the mapping threshold would each be mapped, faulted in
  // and unmapped again; with mapping off they come from the heap, and freed
  // room at its top stays there for the next phase.
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  mallopt(M_MMAP_MAX, 0);
  void* block = std::malloc(bytes);
  if (!block) return;
  // Freed, the block joins the top of the heap, still mapped and advised:
  // the next allocations are carved from it.
  advise_huge_pages(block, bytes);
  std::free(block);
#else
  (void)bytes;
#endif
}

}  // namespace quarn::diag
