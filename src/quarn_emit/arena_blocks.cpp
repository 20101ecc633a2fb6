// Where the text arena's blocks come from and go back to. A block of one
// huge page that an arena no longer needs is kept for the next arena, up to
// a bound: blocks of this size lie above malloc's mapping threshold, so each
// one freed was unmapped and the next one mapped afresh, and every emission
// paid a fault and the zeroing of a huge page for each block it wrote (for a
// unit of a few thousand modules, a hundred megabytes cleared per emission).
// A kept block is written over as it is; the arena needs no zeroed memory.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "quarn_diag/huge_pages.h"
#include "quarn_emit/emitter.h"

namespace quarn::emit {

namespace {

// As many blocks as the largest module text the budget lets through holds
// at half its size: an emission that size keeps most of its blocks, and what
// the pool holds at most stays a bounded part of what one emission used.
constexpr size_t kKeptBlocks = GENERATED_RUST_BYTES / 2 / (size_t{2} << 20);

// Emissions may run on several threads at once (a server, the tests); a
// block changes hands once per huge page written, so a lock costs nothing.
// Its room is reserved at once, so giving a block back never allocates.
struct BlockPool {
  BlockPool() { blocks.reserve(kKeptBlocks); }
  std::mutex lock;
  std::vector<void*> blocks;
};

// Never destroyed: an arena that ends during the program's exit (one held
// by a static) still finds it.
BlockPool& pool() {
  static BlockPool* const kept = new BlockPool;
  return *kept;
}

void* kept_block() {
  BlockPool& p = pool();
  const std::lock_guard<std::mutex> hold(p.lock);
  if (p.blocks.empty()) return nullptr;
  void* const block = p.blocks.back();
  p.blocks.pop_back();
  return block;
}

}  // namespace

void Arena::FreeBlock::operator()(void* block) const {
  if (bytes == kBlockBytes) {
    BlockPool& p = pool();
    const std::lock_guard<std::mutex> hold(p.lock);
    if (p.blocks.size() < kKeptBlocks) {
      p.blocks.push_back(block);
      return;
    }
  }
  std::free(block);
}

Arena::Block Arena::new_block(size_t bytes) {
  const size_t size = (std::max(bytes, kBlockBytes) + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
  if (size == kBlockBytes)
    if (void* const block = kept_block()) return Block(static_cast<char*>(block), FreeBlock{size});
  Block block(static_cast<char*>(std::aligned_alloc(kBlockBytes, size)), FreeBlock{size});
  if (!block) throw std::bad_alloc();
  diag::advise_huge_pages(block.get(), size);
  return block;
}

}  // namespace quarn::emit
