#include "quarn_kernel/large_bytes.h"

#include <sys/mman.h>

#include <cstdint>

namespace quarn::kernel {

void reserve_large(std::string& bytes, size_t size) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  bytes.reserve(size);
  if (size < 2 * kHuge) return;
  // Only whole huge pages inside the reserved room are advised.
  const auto begin = reinterpret_cast<uintptr_t>(bytes.data());
  const uintptr_t lo = (begin + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t hi = (begin + bytes.capacity()) & ~(kHuge - 1);
  if (hi > lo) (void)::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
}

}  // namespace quarn::kernel
