// Insertion-ordered maps and sets over frozen keys.
#include "quarn_value/ordered_map.h"

#include <algorithm>

namespace quarn::value {

namespace detail {

// Keeps map and set entries in one list in insertion order, with an index beside it that turns a
// key into its position. An add pushes the entry first and then tells the index, which reads the
// last entry of the list. A removal goes the other way: the index gives up the position, then the
// entry is marked dead. Squeezing out dead entries moves the later ones, so it ends in a full
// rebuild of the index.
void KeyIndex::clear() noexcept {
  mode_ = Mode::Scan;
  base_ = 0;
  direct_ = {};
  slots_ = {};
  used_ = 0;
}

void KeyIndex::start_direct(int64_t lo, uint64_t span) {
  mode_ = Mode::Direct;
  base_ = lo;
  direct_.assign(span, 0);
}

void KeyIndex::start_hashed(size_t live) {
  mode_ = Mode::Hashed;
  // At most a quarter full after a rebuild, so the table doubles only after
  // as many adds again as it holds.
  size_t cap = 16;
  while (cap < live * 4) cap *= 2;
  // The size is a power of two, as the mask in put_hashed needs: 9 live entries ask for 36 slots
  // and get 64.
  slots_.assign(cap, Slot{0, 0, 0});
  used_ = 0;
}

// Does not look for an equal key, so the caller must know there is none. The slot of a removed
// entry is not zero either, so it is passed over, not reused.
void KeyIndex::put_hashed(const Key& key, uint64_t hash, size_t pos) {
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  while (slots_[i].pos_plus_one != 0) i = (i + 1) & mask;
  const SlotKey k = slot_key(key, hash);
  slots_[i] = Slot{static_cast<uint32_t>(pos + 1), k.check, k.bits};
  // `take` never lowers this count, so removed slots still push `add` towards its rebuild at half
  // full. That keeps empty slots in the table, without which a probe for an absent key would not
  // end.
  ++used_;
}

bool KeyIndex::place_direct(int64_t k, size_t pos, size_t live) {
  // Offsets are taken modulo 2^64, which maps every int to exactly one offset
  // from any base, so the slots may run past either end of the ints.
  const uint64_t size = direct_.size();
  const uint64_t off = static_cast<uint64_t>(k) - static_cast<uint64_t>(base_);
  if (off < size) {
    direct_[off] = static_cast<uint32_t>(pos + 1);
    return true;
  }
  // Widen towards whichever end is nearer, at least doubling while the keys
  // stay dense enough, so a run of ascending (or descending) keys widens a
  // logarithmic number of times. Reaching up to `k` needs off + 1 slots;
  // reaching down to it, the current ones plus 2^64 - off, which is
  // size - off modulo 2^64 (saturated when off == size, where it is 2^64).
  const uint64_t above = off + 1 == 0 ? UINT64_MAX : off + 1;
  const uint64_t below = off == size ? UINT64_MAX : size - off;
  const bool up = above <= below;
  const uint64_t need = up ? above : below;
  const uint64_t limit = direct_limit(live);
  // Nothing has changed yet, so `add` can rebuild from the live entries. That may still end in
  // direct slots, when the keys that stretched the span have been removed.
  if (need > limit) return false;
  // With 10 slots from base 100 and 10 live keys, k = 97 needs 13 slots under a limit of 144. The
  // span doubles to 20, the old slots move up by 10 and the base becomes 90, which puts 97 in slot
  // 7.
  const uint64_t span = std::max(need, std::min(2 * size, limit));
  std::vector<uint32_t> wider(span, 0);
  const uint64_t shift = up ? 0 : span - size;
  std::copy(direct_.begin(), direct_.end(), wider.begin() + static_cast<ptrdiff_t>(shift));
  direct_.swap(wider);
  base_ = static_cast<int64_t>(static_cast<uint64_t>(base_) - shift);
  direct_[static_cast<uint64_t>(k) - static_cast<uint64_t>(base_)] = static_cast<uint32_t>(pos + 1);
  return true;
}

}  // namespace detail

// ---- OrderedMap

std::optional<size_t> OrderedMap::lookup(const detail::Probe& probe) const {
  const Key& key = probe.key;
  const RcBase* payload = key.payload();
  // One payload under one tag means the same key, so the remembered hash and answer hold without
  // reading its contents. Keys with no payload, such as ints, skip this and leave the remembered
  // key as it is.
  if (payload && payload == recent_key_.payload() && key.tag() == recent_key_.tag()) {
    probe.set_hash(recent_hash_);
    if (recent_pos_plus_one_ == 0) return std::nullopt;
    return recent_pos_plus_one_ - 1;
  }
  std::optional<size_t> at = position(probe);
  if (payload) {
    recent_key_ = key;
    recent_hash_ = probe.hash();
    recent_pos_plus_one_ = at ? *at + 1 : 0;
  }
  return at;
}

void OrderedMap::append(Key key, Value value, uint64_t hash) {
  // Positions stay; only an "absent" answer can turn stale, and it is kept
  // right when the key appended is the recent one itself.
  if (recent_pos_plus_one_ == 0) {
    // Taken before the push: with 3 entries in the list the new one lands at position 3,
    // remembered as 4.
    if (key.payload() && key.payload() == recent_key_.payload()) recent_pos_plus_one_ = entries_.size() + 1;
    else forget_recent();
  }
  entries_.push_back(MapEntry{std::move(key), std::move(value), hash});
  index_.add(std::span<const MapEntry>(entries_), len());
}

void OrderedMap::insert(Key key, Value value) {
  const detail::Probe probe(key);
  if (auto i = lookup(probe)) {
    entries_[*i].value = std::move(value);
    return;
  }
  // The probe only refers to `key`, so the hash must be read before the key is moved away.
  const uint64_t h = probe.hash();
  append(std::move(key), std::move(value), h);
}

bool OrderedMap::try_insert(Key key, Value value) {
  const detail::Probe probe(key);
  if (lookup(probe)) return false;
  const uint64_t h = probe.hash();
  append(std::move(key), std::move(value), h);
  return true;
}

std::optional<Value> OrderedMap::get(const Key& key) const {
  if (const Value* v = find(key)) return *v;
  return std::nullopt;
}

// The pointer reaches into the entry list, so it holds only until the next append, removal or
// squeeze; even a const call of `entries` can squeeze.
Value* OrderedMap::find(const Key& key) {
  auto i = lookup(detail::Probe(key));
  return i ? &entries_[*i].value : nullptr;
}

const Value* OrderedMap::find(const Key& key) const {
  auto i = lookup(detail::Probe(key));
  return i ? &entries_[*i].value : nullptr;
}

std::optional<Value> OrderedMap::remove(const Key& key) {
  forget_recent();
  // Must come before the key is dropped below: a scan compares the entry's key, and the slot of a
  // long text holds a bare pointer to the payload, which may be read until the slot is marked as
  // gone.
  const size_t i = index_.take(std::span<const MapEntry>(entries_), detail::Probe(key));
  if (i == detail::KeyIndex::NOT_FOUND) return std::nullopt;
  MapEntry& e = entries_[i];
  Value removed = std::move(e.value);
  // The dead entry stays in the list for a while, so its value and key are let go now and not at
  // the next squeeze.
  e.value = Value();
  e.key = Key();
  e.live = false;
  ++dead_;
  // Of 8 entries, the fourth removal leaves the list alone and the fifth squeezes it. `e` is not
  // valid after that, which is why the value was moved out first.
  if (dead_ * 2 > entries_.size()) compact();
  return removed;
}

void OrderedMap::compact() noexcept {
  forget_recent();
  std::erase_if(entries_, [](const MapEntry& e) { return !e.live; });
  dead_ = 0;
  // When at most SCAN_LIMIT entries are left, the rebuild leaves no index and lookups scan again.
  index_.rebuild(std::span<const MapEntry>(entries_), entries_.size());
}

Expected<void, CmpError> OrderedMap::insert_value(const Value& key, Value value) {
  auto k = canonical_key(key);
  if (!k) return unexpected(k.error());
  insert(std::move(*k), std::move(value));
  return {};
}

// A key that cannot be frozen is the error; a key that is merely absent is a success holding
// nothing.
Expected<std::optional<Value>, CmpError> OrderedMap::get_value(const Value& key) const {
  auto k = canonical_key(key);
  if (!k) return unexpected(k.error());
  return get(*k);
}

Expected<std::optional<Value>, CmpError> OrderedMap::remove_value(const Value& key) {
  auto k = canonical_key(key);
  if (!k) return unexpected(k.error());
  return remove(*k);
}

std::vector<std::pair<Value, Value>> OrderedMap::pairs() const {
  std::vector<std::pair<Value, Value>> out;
  // `len` leaves out dead entries, so the size is right even before `entries` squeezes the list.
  out.reserve(len());
  for (const MapEntry& e : entries()) out.emplace_back(key_to_value(e.key), e.value);
  return out;
}

std::vector<Value> OrderedMap::keys() const {
  std::vector<Value> out;
  out.reserve(len());
  for (const MapEntry& e : entries()) out.push_back(key_to_value(e.key));
  return out;
}

std::vector<Value> OrderedMap::values() const {
  std::vector<Value> out;
  out.reserve(len());
  for (const MapEntry& e : entries()) out.push_back(e.value);
  return out;
}

void OrderedMap::clear() noexcept {
  forget_recent();
  entries_.clear();
  dead_ = 0;
  index_.clear();
}

// ---- OrderedSet

void OrderedSet::append(Key key, uint64_t hash) {
  entries_.push_back(SetEntry{std::move(key), hash});
  index_.add(std::span<const SetEntry>(entries_), len());
}

bool OrderedSet::add(Key key) {
  const detail::Probe probe(key);
  if (position(probe)) return false;
  const uint64_t h = probe.hash();
  append(std::move(key), h);
  return true;
}

bool OrderedSet::contains(const Key& key) const { return position(detail::Probe(key)).has_value(); }

bool OrderedSet::remove(const Key& key) {
  // As in the map, the index lets go of the entry while its key is still there to compare.
  const size_t i = index_.take(std::span<const SetEntry>(entries_), detail::Probe(key));
  if (i == detail::KeyIndex::NOT_FOUND) return false;
  entries_[i].key = Key();
  entries_[i].live = false;
  ++dead_;
  if (dead_ * 2 > entries_.size()) compact();
  return true;
}

void OrderedSet::compact() noexcept {
  std::erase_if(entries_, [](const SetEntry& e) { return !e.live; });
  dead_ = 0;
  index_.rebuild(std::span<const SetEntry>(entries_), entries_.size());
}

Expected<bool, CmpError> OrderedSet::add_value(const Value& item) {
  auto k = canonical_key(item);
  if (!k) return unexpected(k.error());
  return add(std::move(*k));
}

Expected<bool, CmpError> OrderedSet::contains_value(const Value& item) const {
  auto k = canonical_key(item);
  if (!k) return unexpected(k.error());
  return contains(*k);
}

Expected<bool, CmpError> OrderedSet::remove_value(const Value& item) {
  auto k = canonical_key(item);
  if (!k) return unexpected(k.error());
  return remove(*k);
}

std::vector<Value> OrderedSet::items() const {
  std::vector<Value> out;
  out.reserve(len());
  for (const SetEntry& e : entries()) out.push_back(key_to_value(e.key));
  return out;
}

void OrderedSet::clear() noexcept {
  entries_.clear();
  dead_ = 0;
  index_.clear();
}

OrderedSet OrderedSet::union_with(const OrderedSet& other) const {
  OrderedSet out;
  // The elements of one set are already distinct, so they go in unchecked, with their stored
  // hashes.
  for (const SetEntry& e : entries()) out.append(e.key, e.hash);
  for (const SetEntry& e : other.entries())
    if (!out.position(detail::Probe(e.key, e.hash))) out.append(e.key, e.hash);
  return out;
}

// The order is this set's: 3, 1, 2 intersected with 2, 3 gives 3, 2.
OrderedSet OrderedSet::intersection(const OrderedSet& other) const {
  OrderedSet out;
  for (const SetEntry& e : entries())
    if (other.position(detail::Probe(e.key, e.hash))) out.append(e.key, e.hash);
  return out;
}

OrderedSet OrderedSet::difference(const OrderedSet& other) const {
  OrderedSet out;
  for (const SetEntry& e : entries())
    if (!other.position(detail::Probe(e.key, e.hash))) out.append(e.key, e.hash);
  return out;
}

}  // namespace quarn::value
