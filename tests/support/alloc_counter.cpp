// Counting replacements of the global allocation functions. They live in a
// file of their own so that no caller sees both halves of an allocation.
#include "alloc_counter.h"

#include <cstdlib>
#include <new>

namespace {
size_t g_allocations = 0;
}

namespace quarn::test {
size_t allocations_so_far() { return g_allocations; }
}  // namespace quarn::test

void* operator new(std::size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The standard library's temporary buffers (stable sorts) take the nothrow
// forms: they must come from the same heap the replaced deletes free into.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  ++g_allocations;
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
