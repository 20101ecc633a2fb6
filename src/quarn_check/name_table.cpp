// The interned names of one module's check.
#include "quarn_check/name_table.h"

#include <algorithm>
#include <cstring>

namespace quarn::check {

namespace {

// Text blocks start small (most modules have a few hundred names) and grow
// with the table.
constexpr size_t kFirstBlockBytes = 1024;
constexpr size_t kLargestBlockBytes = size_t{64} << 10;

}  // namespace

// Probes linearly from the hash's home slot and stops at the first zero slot. `intern` and
// `reserve` keep at least a quarter of the slots empty, so the loop ends.
uint32_t NameTable::find(const HashedText& name) const {
  if (slots_.empty()) return kNone;
  const size_t mask = slots_.size() - 1;
  for (size_t i = name.hash & mask;; i = (i + 1) & mask) {
    const uint64_t slot = slots_[i];
    if (slot == 0) return kNone;
    if (!same_hash(slot, name.hash)) continue;
    // The low 32 bits hold the id plus one, so that id 0 is not mistaken for an empty slot.
    const auto id = static_cast<uint32_t>(slot) - 1;
    if (text(id) == name.text) return id;
  }
}

uint32_t NameTable::intern(const HashedText& name) {
  // Growth comes before probing because it moves slots, and `i` must stay valid for the insert.
  // With 64 slots, the 48th name fits and the 49th doubles the table.
  if ((entries_.size() + 1) * 4 > slots_.size() * 3) grow_slots(entries_.size() + 1);
  const size_t mask = slots_.size() - 1;
  size_t i = name.hash & mask;
  for (;; i = (i + 1) & mask) {
    const uint64_t slot = slots_[i];
    if (slot == 0) break;
    if (!same_hash(slot, name.hash)) continue;
    const auto id = static_cast<uint32_t>(slot) - 1;
    if (text(id) == name.text) return id;
  }
  const auto id = static_cast<uint32_t>(entries_.size());
  entries_.push_back(Entry{keep(name.text), static_cast<uint32_t>(name.text.size()), kNone});
  slots_[i] = slot_of(name.hash, id);
  return id;
}

void NameTable::reserve(size_t names) {
  entries_.reserve(names);
  if (names * 4 > slots_.size() * 3) grow_slots(names);
}

void NameTable::grow_slots(size_t at_least) {
  size_t size = std::max<size_t>(slots_.size() * 2, 64);
  while (size * 3 < at_least * 4) size *= 2;
  // Ids stay as they were: only slots are rebuilt, from the kept texts.
  slots_.assign(size, 0);
  const size_t mask = size - 1;
  for (uint32_t id = 0; id < entries_.size(); ++id) {
    const size_t hash = HashedText(text(id)).hash;
    size_t i = hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slot_of(hash, id);
  }
}

const char* NameTable::keep(std::string_view text) {
  if (text.size() > left_) {
    const size_t grown = blocks_.empty() ? kFirstBlockBytes : std::min(kLargestBlockBytes, 2 * block_bytes_);
    // A text of 100000 bytes gets a block of exactly that size; the next block is 64 KiB again.
    block_bytes_ = std::max(grown, text.size());
    // Left uninitialised: every byte handed out is written first.
    blocks_.push_back(std::unique_ptr<char[]>(new char[block_bytes_]));
    const size_t bytes = block_bytes_;
    // The old block's unused tail is given up, but the block stays owned, so earlier pointers into
    // it hold.
    free_ = blocks_.back().get();
    left_ = bytes;
  }
  char* at = free_;
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  free_ += text.size();
  left_ -= text.size();
  return at;
}

}  // namespace quarn::check
