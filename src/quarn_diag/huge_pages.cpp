#include "quarn_diag/huge_pages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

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

}  // namespace quarn::diag
