// Where the syntax tree's nodes, boxes and list blocks live. A parse makes
// millions of small blocks that are taken apart together much later, so they
// are cut from large chunks, one after another, instead of coming one by one
// from the general heap: making one is a pointer bump, giving one back a
// decrement, and a tree packs densely in memory, without a header per block.
//
// Each chunk counts its blocks still alive, plus one while its thread is
// still cutting from it; the chunk goes back to the heap when the count
// reaches zero. Ownership stays exactly as before (shared children count
// their holders, boxes and lists own their contents), only the memory of a
// block given back is reused once its whole chunk is. Blocks larger than a
// small fraction of a chunk (the list of a long module's items, say) come
// from the heap directly; a block's size alone tells which way it went.
//
// A chunk is cut from by one thread at a time, and counted by whichever
// thread gives a block back: a tree and everything that shares its nodes
// belong to one thread at a time (see ast_links.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "quarn_diag/large_stack.h"

namespace quarn::syntax::detail {

// Every chunk is this large and aligned to its size, so a block finds its
// chunk's count by masking its own address.
inline constexpr size_t kTreeChunkBytes = size_t{256} << 10;
// Blocks above this size come from the heap.
inline constexpr size_t kTreeLargeBytes = 4096;
// Blocks are cut at multiples of this; no node type needs more alignment.
inline constexpr size_t kTreeAlign = 8;

struct TreeChunk {
  size_t live;  // blocks alive, plus one while a thread cuts from the chunk
};

// The chunk the calling thread cuts from: [next, end) is still free.
struct TreeCursor {
  char* next = nullptr;
  char* end = nullptr;
  TreeChunk* chunk = nullptr;
};
inline thread_local TreeCursor tree_cursor;

// Starts a fresh chunk for the calling thread and cuts `bytes` from it.
void* tree_allocate_in_new_chunk(size_t bytes);
// Returns a chunk whose count reached zero to the heap.
void tree_release_chunk(TreeChunk* chunk);

constexpr size_t tree_rounded(size_t bytes) { return (bytes + kTreeAlign - 1) & ~(kTreeAlign - 1); }

// Sanitized builds take every block from the heap, where a block used after
// it was given back is caught.
inline constexpr bool kTreeChunks = !QUARN_SANITIZED;

inline void* tree_allocate(size_t bytes) {
  if (!kTreeChunks || bytes > kTreeLargeBytes) return ::operator new(bytes);
  bytes = tree_rounded(bytes);
  TreeCursor& cursor = tree_cursor;
  if (static_cast<size_t>(cursor.end - cursor.next) < bytes) return tree_allocate_in_new_chunk(bytes);
  void* block = cursor.next;
  cursor.next += bytes;
  ++cursor.chunk->live;
  return block;
}

// `bytes` is the size the block was allocated with.
inline void tree_free(void* block, size_t bytes) noexcept {
  if (!kTreeChunks || bytes > kTreeLargeBytes) {
    ::operator delete(block);
    return;
  }
  auto* chunk = reinterpret_cast<TreeChunk*>(reinterpret_cast<uintptr_t>(block) & ~uintptr_t{kTreeChunkBytes - 1});
  if (--chunk->live == 0) tree_release_chunk(chunk);
}

}  // namespace quarn::syntax::detail
