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

// Open-addressing index from key hash to entry position. The owner checks
// key equality through the callback, so the index never decides a match.
class KeyIndex {
 public:
  // Collections at most this long are scanned without an index.
  static constexpr size_t SCAN_LIMIT = 8;

  bool active() const noexcept { return !slots_.empty(); }
  void clear() noexcept {
    slots_.clear();
    used_ = 0;
  }
  void add(uint64_t hash, size_t pos);
  // Rebuilds from the hashes of every entry, in position order.
  template <class HashAt>
  void rebuild(size_t count, HashAt hash_at) {
    clear();
    if (count <= SCAN_LIMIT) return;
    reserve_for(count);
    for (size_t i = 0; i < count; ++i) add(hash_at(i), i);
  }
  template <class EqAt>
  std::optional<size_t> find(uint64_t hash, EqAt eq_at) const {
    const size_t mask = slots_.size() - 1;
    const uint32_t tag = static_cast<uint32_t>(hash);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.pos_plus_one == 0) return std::nullopt;
      if (s.hash_lo == tag && eq_at(s.pos_plus_one - 1)) return s.pos_plus_one - 1;
    }
  }

 private:
  struct Slot {
    uint32_t pos_plus_one;
    uint32_t hash_lo;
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
  void append(Key key, Value value, uint64_t hash);
  // Drops the dead entries, keeping the order of the others.
  void compact() noexcept;

  std::vector<MapEntry> entries_;
  size_t dead_ = 0;
  detail::KeyIndex index_;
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
