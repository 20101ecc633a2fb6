// Counting replacements of the global allocation functions. They live in a
// file of their own so that no caller sees both halves of an allocation.
#include "alloc_counter.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {
size_t g_allocations = 0;
size_t g_held = 0;
size_t g_peak = 0;

void* counted(std::size_t n) noexcept {
  void* p = std::malloc(n ? n : 1);
  if (!p) return nullptr;
  ++g_allocations;
  g_held += malloc_usable_size(p);
  g_peak = std::max(g_peak, g_held);
  return p;
}

void release(void* p) noexcept {
  if (!p) return;
  g_held -= malloc_usable_size(p);
  std::free(p);
}
}  // namespace

namespace quarn::test {
size_t allocations_so_far() { return g_allocations; }
size_t heap_bytes_held() { return g_held; }
size_t heap_peak_bytes() { return g_peak; }
void reset_heap_peak() { g_peak = g_held; }
}  // namespace quarn::test

void* operator new(std::size_t n) {
  if (void* p = counted(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
// The standard library's temporary buffers (stable sorts) take the nothrow
// forms: they must come from the same heap the replaced deletes free into.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
