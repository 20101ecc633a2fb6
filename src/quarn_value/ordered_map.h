// The insertion-ordered collections behind Map and Set values. Lookups behave
// exactly as a front-to-back scan with keys_equal (no two stored keys are
// equal, NaN keys aside, so at most one entry can match); past a few entries
// an index beside the entry list (direct slots for dense ints, else a hash
// table) finds that entry without the scan.
// Removal leaves a dead entry in place instead of moving every later entry;
// dead entries are squeezed out once they outnumber the live ones, and before
// anyone reads the entry list, so readers only ever see live entries in
// insertion order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quarn_value/cycle_link.h"
#include "quarn_value/key.h"
#include "quarn_value/value.h"

namespace quarn::value {

namespace detail {

// Equality of two keys with the common kinds decided inline.
inline bool keys_match(const Key& a, const Key& b) {
  if (a.tag() != b.tag()) return false;
  switch (a.tag()) {
    case KeyTag::Int:
    case KeyTag::Date:
    case KeyTag::Bool: return a.as_int() == b.as_int();
    case KeyTag::Str: return a.payload() == b.payload() || same_bytes(a.text_view(), b.text_view());
    default: return keys_equal(a, b);
  }
}

// What a hashed slot keeps of its key beside the entry's position, so that
// most lookups decide in the slot itself: a check word of the upper bits of
// the key's hash with the key's kind in its low five bits (and, for a text
// of at most eight bytes, its length plus one in the next four), and the
// key's own bits: an int's (a date's, a bool's) value, a short text's bytes,
// a longer text's payload. Two int or short text keys are equal exactly when
// their checks and bits are; a longer text is compared through the payload
// the slot names, with no read of the entry; any other key (a float, a
// record) is compared with the entry's key.
struct SlotKey {
  enum class Compare : uint8_t { Bits, Text, Entry };
  uint32_t check;
  uint64_t bits;
  Compare compare;
};
inline constexpr size_t SHORT_TEXT = 8;
// The bytes of a text of at most SHORT_TEXT bytes, first byte lowest, read
// as two overlapping words rather than byte by byte.
inline uint64_t short_text_bits(std::string_view t) {
  const auto* p = reinterpret_cast<const unsigned char*>(t.data());
  const size_t n = t.size();
  if (n >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    return uint64_t{lo} | uint64_t{hi} << (8 * (n - 4));
  }
  if (n == 0) return 0;
  return uint64_t{p[0]} | uint64_t{p[n / 2]} << (8 * (n / 2)) | uint64_t{p[n - 1]} << (8 * (n - 1));
}
inline SlotKey slot_key(const Key& k, uint64_t hash) {
  static_assert(static_cast<unsigned>(KeyTag::Newtype) < 32, "a key's kind fits in five bits");
  const uint32_t kind = static_cast<uint32_t>(k.tag());
  uint32_t check = (static_cast<uint32_t>(hash >> 32) & ~uint32_t{0x1FF}) | kind;
  switch (k.tag()) {
    case KeyTag::Int:
    case KeyTag::Date:
    case KeyTag::Bool: return SlotKey{check, static_cast<uint64_t>(k.as_int()), SlotKey::Compare::Bits};
    case KeyTag::Str:
    case KeyTag::Path:
    case KeyTag::Bytes: {
      const std::string_view t = k.text_view();
      if (t.size() > SHORT_TEXT)
        return SlotKey{check, reinterpret_cast<uintptr_t>(k.payload()), SlotKey::Compare::Text};
      return SlotKey{check | static_cast<uint32_t>(t.size() + 1) << 5, short_text_bits(t), SlotKey::Compare::Bits};
    }
    default: return SlotKey{check, 0, SlotKey::Compare::Entry};
  }
}

// A key being looked up, with its key_hash computed at the first need:
// direct slots need none.
class Probe {
 public:
  explicit Probe(const Key& k) noexcept : key(k) {}
  Probe(const Key& k, uint64_t hash) noexcept : key(k), hash_(hash), hashed_(true) {}
  const Key& key;
  void set_hash(uint64_t hash) const noexcept {
    hash_ = hash;
    hashed_ = true;
  }
  uint64_t hash() const {
    if (!hashed_) {
      hash_ = key_hash(key);
      hashed_ = true;
    }
    return hash_;
  }

 private:
  mutable uint64_t hash_ = 0;
  mutable bool hashed_ = false;
};

// The index from keys to entry positions, in one of three forms chosen from
// the keys it holds:
// - none, for collections of at most SCAN_LIMIT entries, which are scanned;
// - direct, while every key is an int and the ints span at most a few times
//   as many values as there are keys: one 4-byte slot per value of the span
//   holds the position, so a lookup reads one slot and hashes nothing, and a
//   removal just clears its slot;
// - hashed: open addressing with linear probing over 16-byte slots holding
//   the position and what SlotKey keeps of the key, which decides a match
//   without the entry for ints and texts. A removed entry's slot stays as a
//   marker that matches nothing until the next rebuild, so probes never stop
//   short and never lead to a removed entry.
// Entries are the collection's (MapEntry or SetEntry): a key, its key_hash and
// whether it is live. Positions are below 2^32 - 1.
class KeyIndex {
 public:
  // Collections at most this long are scanned without an index.
  static constexpr size_t SCAN_LIMIT = 8;
  static constexpr size_t NOT_FOUND = SIZE_MAX;

  KeyIndex() = default;
  // A moved-from index is empty and scans, as a fresh one does.
  KeyIndex(KeyIndex&& o) noexcept { *this = std::move(o); }
  KeyIndex& operator=(KeyIndex&& o) noexcept {
    if (this != &o) {
      mode_ = std::exchange(o.mode_, Mode::Scan);
      base_ = o.base_;
      direct_ = std::move(o.direct_);
      slots_ = std::move(o.slots_);
      used_ = o.used_;
      o.clear();
    }
    return *this;
  }
  KeyIndex(const KeyIndex&) = delete;
  KeyIndex& operator=(const KeyIndex&) = delete;

  bool active() const noexcept { return mode_ != Mode::Scan; }
  void clear() noexcept;

  // Rebuilds from every live entry, in position order.
  template <class Entry>
  void rebuild(std::span<const Entry> entries, size_t live);

  // The position of the live entry equal to the probed key, or NOT_FOUND.
  template <class Entry>
  size_t find(std::span<const Entry> entries, const Probe& probe) const {
    const Key& key = probe.key;
    switch (mode_) {
      case Mode::Scan: return scan(entries, probe);
      case Mode::Direct: {
        if (key.tag() != KeyTag::Int) return NOT_FOUND;
        const uint64_t off = static_cast<uint64_t>(key.as_int()) - static_cast<uint64_t>(base_);
        return off < direct_.size() ? size_t{direct_[off]} - 1 : NOT_FOUND;
      }
      case Mode::Hashed: {
        const size_t slot = find_slot(entries, probe);
        return slot == NOT_FOUND ? NOT_FOUND : size_t{slots_[slot].pos_plus_one} - 1;
      }
    }
    return NOT_FOUND;
  }

  // `find`, and the index forgets the entry found (which the caller is
  // about to mark dead).
  template <class Entry>
  size_t take(std::span<const Entry> entries, const Probe& probe) {
    const Key& key = probe.key;
    switch (mode_) {
      case Mode::Scan: return scan(entries, probe);
      case Mode::Direct: {
        if (key.tag() != KeyTag::Int) return NOT_FOUND;
        const uint64_t off = static_cast<uint64_t>(key.as_int()) - static_cast<uint64_t>(base_);
        if (off >= direct_.size()) return NOT_FOUND;
        return size_t{std::exchange(direct_[off], 0)} - 1;
      }
      case Mode::Hashed: {
        const size_t slot = find_slot(entries, probe);
        if (slot == NOT_FOUND) return NOT_FOUND;
        const size_t pos = size_t{slots_[slot].pos_plus_one} - 1;
        slots_[slot].pos_plus_one = GONE;
        return pos;
      }
    }
    return NOT_FOUND;
  }

  // Takes in the entry just appended at the end of `entries` (`live` counts
  // it), whose key no other live entry equals.
  template <class Entry>
  void add(std::span<const Entry> entries, size_t live) {
    const size_t pos = entries.size() - 1;
    const Entry& e = entries[pos];
    switch (mode_) {
      case Mode::Scan:
        if (entries.size() > SCAN_LIMIT) rebuild(entries, live);
        return;
      case Mode::Direct:
        if (e.key.tag() == KeyTag::Int && place_direct(e.key.as_int(), pos, live)) return;
        rebuild(entries, live);
        return;
      case Mode::Hashed:
        if ((used_ + 1) * 2 > slots_.size()) {
          // Growing: a rebuild drops the removed entries' markers and may
          // find that direct slots now fit.
          rebuild(entries, live);
          return;
        }
        put_hashed(e.key, e.hash, pos);
        return;
    }
  }

 private:
  enum class Mode : uint8_t { Scan, Direct, Hashed };
  // The position of a removed entry's slot: no probe matches it.
  static constexpr uint32_t GONE = UINT32_MAX;
  struct Slot {
    uint32_t pos_plus_one;  // 0 for an empty slot, GONE for a removed entry
    uint32_t check;         // SlotKey's
    uint64_t bits;          // SlotKey's
  };

  template <class Entry>
  static size_t scan(std::span<const Entry> entries, const Probe& probe) {
    const uint64_t hash = probe.hash();
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].live && entries[i].hash == hash && keys_match(entries[i].key, probe.key)) return i;
    return NOT_FOUND;
  }

  template <class Entry>
  size_t find_slot(std::span<const Entry> entries, const Probe& probe) const {
    const Key& key = probe.key;
    const uint64_t hash = probe.hash();
    const size_t mask = slots_.size() - 1;
    const SlotKey want = slot_key(key, hash);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.pos_plus_one == 0) return NOT_FOUND;
      if (s.check != want.check || s.pos_plus_one == GONE) continue;
      switch (want.compare) {
        case SlotKey::Compare::Bits:
          if (s.bits == want.bits) return i;
          break;
        case SlotKey::Compare::Text:
          if (s.bits == want.bits ||
              same_bytes(reinterpret_cast<const TextData*>(s.bits)->view(), key.text_view()))
            return i;
          break;
        case SlotKey::Compare::Entry:
          if (keys_match(entries[s.pos_plus_one - 1].key, key)) return i;
          break;
      }
    }
  }

  // The widest span of ints kept in direct slots for `live` keys.
  static uint64_t direct_limit(size_t live) noexcept { return 8 * uint64_t{live} + 64; }
  // Stores `pos` in the direct slot of `k`, widening the slots when `k`
  // lies outside them; false when the keys would then be too sparse.
  bool place_direct(int64_t k, size_t pos, size_t live);
  void put_hashed(const Key& key, uint64_t hash, size_t pos);
  void start_direct(int64_t lo, uint64_t span);
  void start_hashed(size_t live);

  Mode mode_ = Mode::Scan;
  // Direct: the slot of int k is direct_[k - base_], holding its position
  // plus one, or 0.
  int64_t base_ = 0;
  std::vector<uint32_t> direct_;
  // Hashed: the slots, and how many are not empty.
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

template <class Entry>
void KeyIndex::rebuild(std::span<const Entry> entries, size_t live) {
  clear();
  if (entries.size() <= SCAN_LIMIT) return;
  bool ints = live > 0;
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  for (const Entry& e : entries) {
    if (!e.live) continue;
    if (e.key.tag() != KeyTag::Int) {
      ints = false;
      break;
    }
    lo = std::min(lo, e.key.as_int());
    hi = std::max(hi, e.key.as_int());
  }
  const uint64_t span = ints ? static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1 : 0;
  if (ints && span != 0 && span <= direct_limit(live)) {
    start_direct(lo, span);
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].live) direct_[static_cast<uint64_t>(entries[i].key.as_int()) - static_cast<uint64_t>(lo)] =
          static_cast<uint32_t>(i + 1);
    return;
  }
  start_hashed(live);
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].live) put_hashed(entries[i].key, entries[i].hash, i);
}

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
  // A moved-from map is empty.
  OrderedMap(OrderedMap&& o) noexcept
      : entries_(std::move(o.entries_)), dead_(std::exchange(o.dead_, 0)), index_(std::move(o.index_)),
        recent_key_(std::move(o.recent_key_)), recent_hash_(o.recent_hash_),
        recent_pos_plus_one_(std::exchange(o.recent_pos_plus_one_, 0)) {
    o.entries_.clear();
  }
  OrderedMap& operator=(OrderedMap&& o) noexcept {
    if (this != &o) {
      std::vector<MapEntry> old = std::exchange(entries_, std::move(o.entries_));
      o.entries_.clear();
      dead_ = std::exchange(o.dead_, 0);
      index_ = std::move(o.index_);
      recent_key_ = std::move(o.recent_key_);
      recent_hash_ = o.recent_hash_;
      recent_pos_plus_one_ = std::exchange(o.recent_pos_plus_one_, 0);
    }
    return *this;
  }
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
  std::optional<size_t> position(const detail::Probe& probe) const {
    const size_t i = index_.find(std::span<const MapEntry>(entries_), probe);
    if (i == detail::KeyIndex::NOT_FOUND) return std::nullopt;
    return i;
  }
  // `position`, answered from the recent lookup when the key shares its
  // payload (whose hash the probe then takes from it).
  std::optional<size_t> lookup(const detail::Probe& probe) const;
  void forget_recent() const noexcept { recent_key_ = Key(); }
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
  // A moved-from set is empty.
  OrderedSet(OrderedSet&& o) noexcept
      : entries_(std::move(o.entries_)), dead_(std::exchange(o.dead_, 0)), index_(std::move(o.index_)) {
    o.entries_.clear();
  }
  OrderedSet& operator=(OrderedSet&& o) noexcept {
    if (this != &o) {
      std::vector<SetEntry> old = std::exchange(entries_, std::move(o.entries_));
      o.entries_.clear();
      dead_ = std::exchange(o.dead_, 0);
      index_ = std::move(o.index_);
    }
    return *this;
  }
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
  // Room for `n` entries in all, so that adding them allocates once.
  void reserve(size_t n) { entries_.reserve(n); }

  // Set algebra copies stored keys and never fails; `other` may be this set.
  // (`union` is a keyword, hence `union_with`.)
  OrderedSet union_with(const OrderedSet& other) const;
  OrderedSet intersection(const OrderedSet& other) const;
  OrderedSet difference(const OrderedSet& other) const;

 private:
  std::optional<size_t> position(const detail::Probe& probe) const {
    const size_t i = index_.find(std::span<const SetEntry>(entries_), probe);
    if (i == detail::KeyIndex::NOT_FOUND) return std::nullopt;
    return i;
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
  uint64_t version = next_cell_version();
};

inline OrderedMap& Value::as_map() const noexcept {
  assert(tag() == ValueTag::Map);
  return payload_as<MapStore>().map;
}
inline OrderedSet& Value::as_set() const noexcept {
  assert(tag() == ValueTag::Set);
  SetStore& cell = payload_as<SetStore>();
  cell.version = next_cell_version();
  return cell.set;
}
inline const OrderedSet& Value::set_items() const noexcept {
  assert(tag() == ValueTag::Set);
  return payload_as<SetStore>().set;
}
inline uint64_t Value::cell_version() const noexcept {
  assert(tag() == ValueTag::Array || tag() == ValueTag::Set);
  return tag() == ValueTag::Array ? payload_as<ArrayStore>().version : payload_as<SetStore>().version;
}

}  // namespace quarn::value
