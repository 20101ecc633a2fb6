// The chunks syntax-tree blocks are cut from.
#include "quarn_syntax/tree_memory.h"

#include <mutex>

namespace quarn::syntax::detail {

namespace {

constexpr size_t kHeaderBytes = tree_rounded(sizeof(TreeChunk));
static_assert(kTreeLargeBytes + kHeaderBytes <= kTreeChunkBytes);
// Chunks are taken from the heap this many at a time.
constexpr size_t kChunksPerBatch = 32;

// Chunks no tree uses any more wait here for the next tree: a toolchain run
// builds trees up to some size and takes them apart again (a kernel run per
// batch of host facts, a test per tree), and memory the process has already
// touched costs nothing to fill again. The pool never shrinks; it holds at
// most what the trees alive at one time once needed.
class ChunkPool {
 public:
  char* take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!free_) {
      // Under an address-space limit a whole batch may not fit where a
      // smaller one does: fewer chunks are taken then, down to one.
      for (size_t count = kChunksPerBatch; !free_; count /= 2) {
        void* batch = count > 1 ? ::operator new(count * kTreeChunkBytes, std::align_val_t{kTreeChunkBytes}, std::nothrow)
                                : ::operator new(kTreeChunkBytes, std::align_val_t{kTreeChunkBytes});
        if (!batch) continue;
        for (size_t i = count; i-- > 0;) give_locked(static_cast<char*>(batch) + i * kTreeChunkBytes);
      }
    }
    Free* chunk = free_;
    free_ = chunk->next;
    return reinterpret_cast<char*>(chunk);
  }
  void give(char* chunk) {
    std::lock_guard<std::mutex> lock(mutex_);
    give_locked(chunk);
  }

 private:
  struct Free {
    Free* next;
  };
  void give_locked(char* chunk) { free_ = ::new (static_cast<void*>(chunk)) Free{free_}; }
  std::mutex mutex_;
  Free* free_ = nullptr;
};

ChunkPool& pool() {
  static ChunkPool* chunks = new ChunkPool;  // never destroyed: trees may outlive static destructors
  return *chunks;
}

// The thread stops cutting from its chunk: the chunk lives on while blocks
// in it do.
void retire(TreeCursor& cursor) {
  TreeChunk* chunk = cursor.chunk;
  cursor = TreeCursor{};
  if (chunk && --chunk->live == 0) tree_release_chunk(chunk);
}

struct RetireAtThreadExit {
  ~RetireAtThreadExit() { retire(tree_cursor); }
};

}  // namespace

void* tree_allocate_in_new_chunk(size_t bytes) {
  // Constructed on a thread's first chunk, so that its last chunk is let go
  // when the thread ends.
  static thread_local RetireAtThreadExit retire_at_exit;
  (void)retire_at_exit;
  TreeCursor& cursor = tree_cursor;
  retire(cursor);
  char* raw = pool().take();
  // Held by the thread, and by the block cut below.
  auto* chunk = ::new (static_cast<void*>(raw)) TreeChunk{2};
  char* block = raw + kHeaderBytes;
  cursor = TreeCursor{block + bytes, raw + kTreeChunkBytes, chunk};
  return block;
}

void tree_release_chunk(TreeChunk* chunk) {
  chunk->~TreeChunk();
  pool().give(reinterpret_cast<char*>(chunk));
}

}  // namespace quarn::syntax::detail
