// Memory for the small objects a program makes and drops by the million
// (short texts, the interpreter's scopes and function values): each thread
// keeps the blocks of up to 128 bytes it frees, by size in steps of 16, for
// the next objects of that size, instead of handing them back to the
// allocator, whose own caches hold a few blocks of a size and then do far
// more work for each free. A block may be freed on another thread than the
// one that made it. Records and arrays keep the allocator's own blocks: a
// structure built of them and then walked (a tree of records) is read
// faster where the allocator lays its parts out side by side than from
// blocks freed in any order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace quarn::value {

namespace detail {

inline constexpr size_t BLOCK_STEP = 16;
inline constexpr size_t BLOCK_SIZES = 8;
inline constexpr size_t LARGEST_KEPT_BLOCK = BLOCK_STEP * BLOCK_SIZES;
// At most this many blocks of each size are kept (at most 2.3 MB in all).
inline constexpr uint32_t BLOCKS_KEPT = 4096;

struct FreeBlock {
  FreeBlock* next;
};
struct BlockPool {
  FreeBlock* head[BLOCK_SIZES] = {};
  uint32_t count[BLOCK_SIZES] = {};
};
// The thread's pool, read through a plain pointer (null until the thread
// first frees a small block, and again once its pool is gone).
extern thread_local BlockPool* block_pool;
BlockPool* make_block_pool() noexcept;

}  // namespace detail

// A block of at least `size` bytes.
inline void* take_block(size_t size) {
  if (size == 0 || size > detail::LARGEST_KEPT_BLOCK) return ::operator new(size);
  const size_t c = (size - 1) / detail::BLOCK_STEP;
  if (detail::BlockPool* pool = detail::block_pool) {
    if (detail::FreeBlock* b = pool->head[c]) {
      pool->head[c] = b->next;
      --pool->count[c];
      return b;
    }
  }
  // Every block of a size step is as large as the step's largest request.
  return ::operator new((c + 1) * detail::BLOCK_STEP);
}

// Frees a block take_block gave for `size` bytes.
inline void give_block(void* p, size_t size) noexcept {
  if (size != 0 && size <= detail::LARGEST_KEPT_BLOCK) {
    detail::BlockPool* pool = detail::block_pool;
    if (!pool) pool = detail::make_block_pool();
    const size_t c = (size - 1) / detail::BLOCK_STEP;
    if (pool && pool->count[c] < detail::BLOCKS_KEPT) {
      auto* b = static_cast<detail::FreeBlock*>(p);
      b->next = pool->head[c];
      pool->head[c] = b;
      ++pool->count[c];
      return;
    }
  }
  ::operator delete(p);
}

}  // namespace quarn::value
