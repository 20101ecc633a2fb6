// Measures the native stack a piece of code uses, for the tests that keep the
// recursive walks within their per-level budget.
#pragma once

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace quarn::test {

// Runs `body` on a thread whose stack is a fresh mapping of `size` bytes and
// returns how much of it was touched: untouched pages of an anonymous mapping
// are not resident. Returns 0 when the thread cannot be made.
inline size_t stack_bytes_used(const std::function<void()>& body, size_t size = size_t{1} << 31) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) return 0;
  madvise(base, size, MADV_NOHUGEPAGE);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, base, size);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  size_t used = 0;
  if (pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)) == 0) {
    pthread_join(thread, nullptr);
    std::vector<unsigned char> resident(size / page);
    if (mincore(base, size, resident.data()) == 0) {
      size_t lowest = 0;
      while (lowest < resident.size() && !(resident[lowest] & 1)) ++lowest;
      used = size - lowest * page;
    }
  }
  pthread_attr_destroy(&attr);
  munmap(base, size);
  return used;
}

// The stack per level of nesting: the growth from a run at `low` levels to
// one at `high` levels, over the levels added. Zero when no thread could be
// made for the deeper run.
inline double stack_bytes_per_level(const std::function<void()>& at_low, const std::function<void()>& at_high,
                                    size_t low, size_t high) {
  size_t used_low = stack_bytes_used(at_low);
  size_t used_high = stack_bytes_used(at_high);
  if (used_high == 0 || used_high <= used_low) return 0;
  return double(used_high - used_low) / double(high - low);
}

}  // namespace quarn::test
