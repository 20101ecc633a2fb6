// The per-thread pools of small_blocks.h: made at a thread's first free of
// a small block, and given back to the allocator when the thread ends.
#include "quarn_value/small_blocks.h"

#include <memory>

namespace quarn::value::detail {

thread_local BlockPool* block_pool = nullptr;

namespace {

// Set once the thread's pool is gone: frees after that (values destroyed
// late in the thread's end) go straight to the allocator.
thread_local bool pool_gone = false;

struct PoolOwner {
  BlockPool pool;
  ~PoolOwner() {
    block_pool = nullptr;
    pool_gone = true;
    for (FreeBlock*& head : pool.head)
      while (head) {
        FreeBlock* next = head->next;
        ::operator delete(head);
        head = next;
      }
  }
};

}  // namespace

BlockPool* make_block_pool() noexcept {
  if (pool_gone) return nullptr;
  thread_local PoolOwner owner;
  block_pool = &owner.pool;
  return block_pool;
}

}  // namespace quarn::value::detail
