// The insertion-ordered collections behind Map and Set values. Lookups behave
// exactly as a front-to-back scan with keys_equal (no two stored keys are
// equal, NaN keys aside, so at most one entry can match); past a few entries a
// hash index beside the entry list finds that entry without the scan.
// Removal leaves a dead entry in place instead of moving every later entry;
// dead entries are squeezed out once they outnumber the live ones, and before
// anyone reads the entry list, so readers only ever see live entries in
// insertion order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quarn_value/cycle_link.h"
#include "quarn_value/key.h"
#include "quarn_value/value.h"

namespace quarn::value {

namespace detail {

// Open-addressing index from key hash to entry position, with linear probing.
// Each slot keeps the key's full hash. Integer, date and boolean keys hash
// one-to-one (key_hash), so for them an equal hash and kind decide a match
// without reading the entry; other keys are checked by the owner through the
// callback. A removed entry's slot stays as a marker that matches nothing
// until the next rebuild, so the index never leads to a removed entry.
class KeyIndex {
 public:
  // Collections at most this long are scanned without an index.
  static constexpr size_t SCAN_LIMIT = 8;

  bool active() const noexcept { return !slots_.empty(); }
  void clear() noexcept {
    slots_.clear();
    used_ = 0;
  }
  void add(uint64_t hash, uint8_t exact, size_t pos);
  // Rebuilds from every entry, in position order; `probe_at(i)` gives the
  // hash and the exact kind of entry i, or nothing for a removed entry.
  template <class ProbeAt>
  void rebuild(size_t count, ProbeAt probe_at) {
    clear();
    if (count <= SCAN_LIMIT) return;
    reserve_for(count);
    for (size_t i = 0; i < count; ++i)
      if (const std::optional<std::pair<uint64_t, uint8_t>> probe = probe_at(i)) add(probe->first, probe->second, i);
  }
  static constexpr size_t NO_SLOT = SIZE_MAX;
  // The slot of the entry matching the probe, or NO_SLOT.
  template <class EqAt>
  size_t find_slot(uint64_t hash, uint8_t exact, EqAt eq_at) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.pos_plus_one == 0) return NO_SLOT;
      if (s.hash == hash && s.exact == exact && (exact || eq_at(s.pos_plus_one - 1))) return i;
    }
  }
  template <class EqAt>
  std::optional<size_t> find(uint64_t hash, uint8_t exact, EqAt eq_at) const {
    const size_t slot = find_slot(hash, exact, eq_at);
    if (slot == NO_SLOT) return std::nullopt;
    return pos_at(slot);
  }
  size_t pos_at(size_t slot) const noexcept { return slots_[slot].pos_plus_one - 1; }
  // Leaves the slot as a marker of a removed entry.
  void erase_slot(size_t slot) noexcept { slots_[slot].exact = GONE; }

 private:
  // The exact kind of a removed entry's slot: no probe has it.
  static constexpr uint8_t GONE = 0xFF;
  struct Slot {
    uint64_t hash;
    uint32_t pos_plus_one;  // 0 for an empty slot
    uint8_t exact;          // key_exact_kind of the key, or GONE
  };
  void reserve_for(size_t count);
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

}  // namespace detail

struct MapEntry {
  Key key;
  Value value;
  uint64_t hash;
  bool live = true;
};

class OrderedMap {
 public:
  OrderedMap() = default;
  OrderedMap(OrderedMap&&) noexcept = default;
  OrderedMap& operator=(OrderedMap&&) noexcept = default;
  OrderedMap(const OrderedMap&) = delete;
  OrderedMap& operator=(const OrderedMap&) = delete;

  // Replaces the value of an equal key in place (the first-inserted key
  // stays), else appends.
  void insert(Key key, Value value);
  // Appends and returns true, or returns false and changes nothing when an
  // equal key exists (map literals, typed decoding).
  bool try_insert(Key key, Value value);
  std::optional<Value> get(const Key& key) const;
  // The stored value of an equal key, without copying it.
  Value* find(const Key& key);
  const Value* find(const Key& key) const;
  // Removes the entry of an equal key; later entries keep their order.
  std::optional<Value> remove(const Key& key);

  // The key sites of the language: freeze, then act as above.
  Expected<void, CmpError> insert_value(const Value& key, Value value);
  Expected<std::optional<Value>, CmpError> get_value(const Value& key) const;
  Expected<std::optional<Value>, CmpError> remove_value(const Value& key);

  // Fresh snapshots in insertion order; keys are thawed on every call.
  std::vector<std::pair<Value, Value>> pairs() const;
  std::vector<Value> keys() const;
  std::vector<Value> values() const;
  // The live entries in insertion order.
  std::span<const MapEntry> entries() const noexcept {
    if (dead_) const_cast<OrderedMap*>(this)->compact();
    return entries_;
  }

  size_t len() const noexcept { return entries_.size() - dead_; }
  bool is_empty() const noexcept { return len() == 0; }
  void clear() noexcept;

 private:
  std::optional<size_t> position(const Key& key, uint64_t hash) const;
  // `position`, leaving the entry's index slot as a removed one.
  std::optional<size_t> take_position(const Key& key);
  // `position` with the key's hash, answered from the recent lookup when the
  // key shares its payload.
  std::optional<size_t> lookup(const Key& key, uint64_t& hash) const;
  void forget_recent() const noexcept { recent_key_ = Key(); }
  std::optional<std::pair<uint64_t, uint8_t>> probe_at(size_t i) const noexcept {
    if (!entries_[i].live) return std::nullopt;
    return std::pair(entries_[i].hash, key_exact_kind(entries_[i].key));
  }
  void append(Key key, Value value, uint64_t hash);
  // Drops the dead entries, keeping the order of the others.
  void compact() noexcept;

  std::vector<MapEntry> entries_;
  size_t dead_ = 0;
  detail::KeyIndex index_;
  // The last key with a payload (a text, say) that a lookup hashed, and what
  // the lookup found, so that the same key used again at once (a `getOr`
  // then an `insert` of one key) is neither hashed nor probed again. The key
  // is held, so its payload cannot be freed and reused by another key; any
  // change that could make the answer stale forgets it.
  mutable Key recent_key_;
  mutable uint64_t recent_hash_ = 0;
  mutable size_t recent_pos_plus_one_ = 0;  // 0: absent
};

struct SetEntry {
  Key key;
  uint64_t hash;
  bool live = true;
};

class OrderedSet {
 public:
  OrderedSet() = default;
  OrderedSet(OrderedSet&&) noexcept = default;
  OrderedSet& operator=(OrderedSet&&) noexcept = default;
  OrderedSet(const OrderedSet&) = delete;
  OrderedSet& operator=(const OrderedSet&) = delete;

  // Appends unless an equal element is present; true when appended.
  bool add(Key key);
  bool contains(const Key& key) const;
  bool remove(const Key& key);

  Expected<bool, CmpError> add_value(const Value& item);
  Expected<bool, CmpError> contains_value(const Value& item) const;
  Expected<bool, CmpError> remove_value(const Value& item);

  // The elements thawed in insertion order (`items` and `values` are one
  // operation under two names).
  std::vector<Value> items() const;
  std::vector<Value> values() const { return items(); }
  // The live entries in insertion order.
  std::span<const SetEntry> entries() const noexcept {
    if (dead_) const_cast<OrderedSet*>(this)->compact();
    return entries_;
  }

  size_t len() const noexcept { return entries_.size() - dead_; }
  bool is_empty() const noexcept { return len() == 0; }
  void clear() noexcept;

  // Set algebra copies stored keys and never fails; `other` may be this set.
  // (`union` is a keyword, hence `union_with`.)
  OrderedSet union_with(const OrderedSet& other) const;
  OrderedSet intersection(const OrderedSet& other) const;
  OrderedSet difference(const OrderedSet& other) const;

 private:
  std::optional<size_t> position(const Key& key, uint64_t hash) const;
  std::optional<size_t> take_position(const Key& key);
  std::optional<std::pair<uint64_t, uint8_t>> probe_at(size_t i) const noexcept {
    if (!entries_[i].live) return std::nullopt;
    return std::pair(entries_[i].hash, key_exact_kind(entries_[i].key));
  }
  void append(Key key, uint64_t hash);
  void compact() noexcept;

  std::vector<SetEntry> entries_;
  size_t dead_ = 0;
  detail::KeyIndex index_;
};

// The shared mutable cells behind Map and Set values.
struct MapStore : RcBase {
  MapStore() : RcBase(PayloadType::Map) {}
  explicit MapStore(OrderedMap m) : RcBase(PayloadType::Map), map(std::move(m)) {}
  OrderedMap map;
  CycleLink link{this};
};

struct SetStore : RcBase {
  SetStore() : RcBase(PayloadType::Set) {}
  explicit SetStore(OrderedSet s) : RcBase(PayloadType::Set), set(std::move(s)) {}
  OrderedSet set;
};

inline OrderedMap& Value::as_map() const noexcept {
  assert(tag_ == ValueTag::Map);
  return payload_as<MapStore>().map;
}
inline OrderedSet& Value::as_set() const noexcept {
  assert(tag_ == ValueTag::Set);
  return payload_as<SetStore>().set;
}

}  // namespace quarn::value
