// The shared check of the codec reader harnesses: a reader never decodes to
// more bytes than its input holds, and re-encoding what it accepted gives the
// input back, except for the one other accepted form (an empty last block
// after full ones, which the writer never produces; `trailer` bytes follow
// the blocks).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "quarn_data/codec.h"

namespace quarn::fuzz {

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

template <class Read, class Write>
void check_reader(const uint8_t* data, size_t size, Read read, Write write, size_t full_block,
                  std::span<const uint8_t> empty_last_block, size_t trailer = 0) {
  const data::ByteView in(data, size);
  auto out = read(in);
  if (!out) return;
  const data::ByteVec& bytes = out.value();
  check(bytes.size() <= size);
  const size_t tail = empty_last_block.size() + trailer;
  const bool empty_last_form = !bytes.empty() && bytes.size() % full_block == 0 && size >= tail &&
                               std::equal(empty_last_block.begin(), empty_last_block.end(),
                                          in.end() - static_cast<ptrdiff_t>(tail));
  if (empty_last_form) return;
  const data::ByteVec again = write(data::ByteView(bytes));
  check(again.size() == size && std::equal(again.begin(), again.end(), in.begin()));
}

}  // namespace quarn::fuzz
