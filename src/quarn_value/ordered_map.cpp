// Insertion-ordered maps and sets over frozen keys.
#include "quarn_value/ordered_map.h"

#include <algorithm>

namespace quarn::value {

namespace detail {

void KeyIndex::reserve_for(size_t count) {
  size_t cap = 16;
  while (cap < count * 2) cap *= 2;
  slots_.assign(cap, Slot{0, 0});
  used_ = 0;
}

void KeyIndex::add(uint64_t hash, size_t pos) {
  if ((used_ + 1) * 2 > slots_.size()) {
    // Grow: re-add every occupied slot into a table twice the size.
    std::vector<Slot> old;
    old.swap(slots_);
    reserve_for(old.size());
    const size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.pos_plus_one == 0) continue;
      // The stored low half of the hash holds every bit a table of this
      // size probes with, so slots move without their entries.
      size_t i = s.hash_lo & mask;
      while (slots_[i].pos_plus_one != 0) i = (i + 1) & mask;
      slots_[i] = s;
      ++used_;
    }
  }
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  while (slots_[i].pos_plus_one != 0) i = (i + 1) & mask;
  slots_[i] = Slot{static_cast<uint32_t>(pos + 1), static_cast<uint32_t>(hash)};
  ++used_;
}

}  // namespace detail

// ---- OrderedMap

std::optional<size_t> OrderedMap::position(const Key& key, uint64_t hash) const {
  auto eq_at = [&](size_t i) {
    return entries_[i].live && entries_[i].hash == hash && keys_equal(entries_[i].key, key);
  };
  if (index_.active()) return index_.find(hash, eq_at);
  for (size_t i = 0; i < entries_.size(); ++i)
    if (eq_at(i)) return i;
  return std::nullopt;
}

void OrderedMap::append(Key key, Value value, uint64_t hash) {
  entries_.push_back(MapEntry{std::move(key), std::move(value), hash});
  if (index_.active()) {
    index_.add(hash, entries_.size() - 1);
  } else if (entries_.size() > detail::KeyIndex::SCAN_LIMIT) {
    index_.rebuild(entries_.size(), [&](size_t i) { return entries_[i].hash; });
  }
}

void OrderedMap::insert(Key key, Value value) {
  uint64_t h = key_hash(key);
  if (auto i = position(key, h)) {
    entries_[*i].value = std::move(value);
    return;
  }
  append(std::move(key), std::move(value), h);
}

bool OrderedMap::try_insert(Key key, Value value) {
  uint64_t h = key_hash(key);
  if (position(key, h)) return false;
  append(std::move(key), std::move(value), h);
  return true;
}

std::optional<Value> OrderedMap::get(const Key& key) const {
  if (const Value* v = find(key)) return *v;
  return std::nullopt;
}

Value* OrderedMap::find(const Key& key) {
  auto i = position(key, key_hash(key));
  return i ? &entries_[*i].value : nullptr;
}

const Value* OrderedMap::find(const Key& key) const {
  auto i = position(key, key_hash(key));
  return i ? &entries_[*i].value : nullptr;
}

std::optional<Value> OrderedMap::remove(const Key& key) {
  auto i = position(key, key_hash(key));
  if (!i) return std::nullopt;
  MapEntry& e = entries_[*i];
  Value removed = std::move(e.value);
  e.value = Value();
  e.key = Key();
  e.live = false;
  ++dead_;
  if (dead_ * 2 > entries_.size()) compact();
  return removed;
}

void OrderedMap::compact() noexcept {
  std::erase_if(entries_, [](const MapEntry& e) { return !e.live; });
  dead_ = 0;
  index_.rebuild(entries_.size(), [&](size_t j) { return entries_[j].hash; });
}

Expected<void, CmpError> OrderedMap::insert_value(const Value& key, Value value) {
  auto k = canonical_key(key);
  if (!k) return unexpected(k.error());
  insert(std::move(*k), std::move(value));
  return {};
}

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
  entries_.clear();
  dead_ = 0;
  index_.clear();
}

// ---- OrderedSet

std::optional<size_t> OrderedSet::position(const Key& key, uint64_t hash) const {
  auto eq_at = [&](size_t i) {
    return entries_[i].live && entries_[i].hash == hash && keys_equal(entries_[i].key, key);
  };
  if (index_.active()) return index_.find(hash, eq_at);
  for (size_t i = 0; i < entries_.size(); ++i)
    if (eq_at(i)) return i;
  return std::nullopt;
}

void OrderedSet::append(Key key, uint64_t hash) {
  entries_.push_back(SetEntry{std::move(key), hash});
  if (index_.active()) {
    index_.add(hash, entries_.size() - 1);
  } else if (entries_.size() > detail::KeyIndex::SCAN_LIMIT) {
    index_.rebuild(entries_.size(), [&](size_t i) { return entries_[i].hash; });
  }
}

bool OrderedSet::add(Key key) {
  uint64_t h = key_hash(key);
  if (position(key, h)) return false;
  append(std::move(key), h);
  return true;
}

bool OrderedSet::contains(const Key& key) const { return position(key, key_hash(key)).has_value(); }

bool OrderedSet::remove(const Key& key) {
  auto i = position(key, key_hash(key));
  if (!i) return false;
  entries_[*i].key = Key();
  entries_[*i].live = false;
  ++dead_;
  if (dead_ * 2 > entries_.size()) compact();
  return true;
}

void OrderedSet::compact() noexcept {
  std::erase_if(entries_, [](const SetEntry& e) { return !e.live; });
  dead_ = 0;
  index_.rebuild(entries_.size(), [&](size_t j) { return entries_[j].hash; });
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
  for (const SetEntry& e : entries()) out.append(e.key, e.hash);
  for (const SetEntry& e : other.entries())
    if (!out.position(e.key, e.hash)) out.append(e.key, e.hash);
  return out;
}

OrderedSet OrderedSet::intersection(const OrderedSet& other) const {
  OrderedSet out;
  for (const SetEntry& e : entries())
    if (other.position(e.key, e.hash)) out.append(e.key, e.hash);
  return out;
}

OrderedSet OrderedSet::difference(const OrderedSet& other) const {
  OrderedSet out;
  for (const SetEntry& e : entries())
    if (!other.position(e.key, e.hash)) out.append(e.key, e.hash);
  return out;
}

}  // namespace quarn::value
