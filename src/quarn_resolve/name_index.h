// A map from names to 32-bit values for the name check's hot lookups: open
// addressing with linear probing in one flat array, so a lookup is a hash and
// usually one cache line, and inserting or erasing allocates nothing (only
// growth does). Names are views whose text must outlive the index: the name
// check keys it by views into module sources, which the unit's source map
// keeps alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_syntax/name_hash.h"

namespace quarn::resolve {

class NameIndex {
 public:
  // Room for `names` entries without growing.
  void reserve(size_t names) {
    size_t wanted = 16;
    while (wanted / 2 < names) wanted *= 2;
    if (wanted > slots_.size()) rehash(wanted);
  }

  size_t size() const { return size_; }

  // Forgets every entry, keeping the room.
  void clear() {
    if (size_ == 0) return;
    for (Slot& s : slots_) s.used = false;
    size_ = 0;
  }

  // A name's hash, for looking the same name up in several indexes.
  static uint64_t hash(std::string_view name) { return syntax::name_hash(name); }

  // The value stored under `name`, or null.
  uint32_t* find(std::string_view name) { return find(name, hash(name)); }
  const uint32_t* find(std::string_view name) const { return find(name, hash(name)); }
  const uint32_t* find(std::string_view name, uint64_t h) const { return const_cast<NameIndex*>(this)->find(name, h); }
  // The same, with the name's `hash` worked out already.
  uint32_t* find(std::string_view name, uint64_t h) {
    if (slots_.empty()) return nullptr;
    for (size_t i = home(h);; i = next(i)) {
      Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.hash == h && s.name == name) return &s.value;
    }
  }

  // The value under `name` and false when present; otherwise stores `value`
  // and gives it with true. The pointer holds until the next insertion.
  std::pair<uint32_t*, bool> try_emplace(std::string_view name, uint32_t value) {
    if (2 * (size_ + 1) > slots_.size()) rehash(slots_.empty() ? 16 : 2 * slots_.size());
    const uint64_t h = hash(name);
    size_t i = home(h);
    for (; slots_[i].used; i = next(i))
      if (slots_[i].hash == h && slots_[i].name == name) return {&slots_[i].value, false};
    slots_[i] = Slot{name, h, value, true};
    ++size_;
    return {&slots_[i].value, true};
  }

  // Removes `name` when present. The entries after it in its probe run move
  // back to close the gap, so no lookup ever has to step over a tombstone.
  void erase(std::string_view name) {
    if (slots_.empty()) return;
    const uint64_t h = hash(name);
    size_t gap = home(h);
    for (;; gap = next(gap)) {
      if (!slots_[gap].used) return;
      if (slots_[gap].hash == h && slots_[gap].name == name) break;
    }
    for (size_t j = next(gap); slots_[j].used; j = next(j)) {
      // An entry may fill the gap when its home does not lie in (gap, j].
      const size_t from_home = (j - home(slots_[j].hash)) & mask();
      const size_t from_gap = (j - gap) & mask();
      if (from_home >= from_gap) {
        slots_[gap] = slots_[j];
        gap = j;
      }
    }
    slots_[gap].used = false;
    --size_;
  }

 private:
  struct Slot {
    std::string_view name;
    uint64_t hash = 0;
    uint32_t value = 0;
    bool used = false;
  };

  size_t mask() const { return slots_.size() - 1; }
  size_t home(uint64_t h) const { return static_cast<size_t>(h) & mask(); }
  size_t next(size_t i) const { return (i + 1) & mask(); }

  // `capacity` is a power of two above twice the entries.
  void rehash(size_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    for (const Slot& s : old) {
      if (!s.used) continue;
      size_t i = home(s.hash);
      while (slots_[i].used) i = next(i);
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
};

}  // namespace quarn::resolve
