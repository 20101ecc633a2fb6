// A memo keyed by a syntax node's address, for the emitter's per-node
// answers (capture candidates, statements' captures). An open table with
// each key beside its value: a question reads one slot, where a node-based
// hash map read a bucket and then a node allocated apart, each a likely
// cache miss in a unit of many closures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn::emit {

template <class V>
class NodeMemo {
 public:
  // The value kept for `key`, value-initialised and `fresh` when new.
  V& at(const void* key, bool& fresh) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    Slot& s = slots_[slot_of(key)];
    fresh = s.key == nullptr;
    if (fresh) {
      s.key = key;
      s.value = V{};
      ++used_;
      mark(key);
    }
    return s.value;
  }
  // The value kept for `key`; null when none is. Most keys asked about
  // and not kept are told by the filter, without a probe of the table.
  const V* find(const void* key) const {
    if (slots_.empty() || !marked(key)) return nullptr;
    const Slot& s = slots_[slot_of(key)];
    return s.key ? &s.value : nullptr;
  }

 private:
  struct Slot {
    const void* key = nullptr;
    V value{};
  };
  // The slot holding `key`, or the free one where it would go. Nodes sit
  // at least 8 bytes apart: the multiply spreads their addresses' middle
  // bits over the high word, which picks the slot.
  size_t slot_of(const void* key) const {
    const size_t mask = slots_.size() - 1;
    const uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15u;
    for (size_t i = static_cast<size_t>(h >> 32) & mask;; i = (i + 1) & mask)
      if (slots_[i].key == key || slots_[i].key == nullptr) return i;
  }
  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 64 : 2 * old.size(), Slot{});
    // Four bits of filter per slot: a sixty-fourth of the table's room, so
    // it stays in cache where the table does not.
    filter_.assign(slots_.size() / 16, 0);
    for (const Slot& s : old) {
      if (!s.key) continue;
      slots_[slot_of(s.key)] = s;
      mark(s.key);
    }
  }
  // A bit per key, by a hash apart from the slot's: clear for a key never
  // kept.
  size_t filter_bit(const void* key) const {
    const uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)) * 0xC2B2AE3D27D4EB4Fu;
    return static_cast<size_t>(h >> 32) & (filter_.size() * 64 - 1);
  }
  void mark(const void* key) {
    const size_t bit = filter_bit(key);
    filter_[bit / 64] |= uint64_t{1} << (bit % 64);
  }
  bool marked(const void* key) const {
    const size_t bit = filter_bit(key);
    return (filter_[bit / 64] >> (bit % 64) & 1) != 0;
  }
  std::vector<Slot> slots_;  // a power of two of them, at most half used
  std::vector<uint64_t> filter_;
  size_t used_ = 0;
};

}  // namespace quarn::emit
