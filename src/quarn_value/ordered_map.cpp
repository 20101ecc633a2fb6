// Insertion-ordered maps and sets over frozen keys.
#include "quarn_value/ordered_map.h"

#include <algorithm>

namespace quarn::value {

namespace detail {

void KeyIndex::reserve_for(size_t count) {
  size_t cap = 16;
  while (cap < count * 2) cap *= 2;
  slots_.assign(cap, Slot{0, 0, 0});
  used_ = 0;
}

void KeyIndex::add(uint64_t hash, uint8_t exact, size_t pos) {
  if ((used_ + 1) * 2 > slots_.size()) {
    // Rebuild without the removed entries' slots, at most a quarter full:
    // twice the size when nothing was removed.
    std::vector<Slot> old;
    old.swap(slots_);
    size_t live = 0;
    for (const Slot& s : old) live += s.pos_plus_one != 0 && s.exact != GONE;
    reserve_for(2 * live);
    const size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.pos_plus_one == 0 || s.exact == GONE) continue;
      size_t i = s.hash & mask;
      while (slots_[i].pos_plus_one != 0) i = (i + 1) & mask;
      slots_[i] = s;
      ++used_;
    }
  }
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  while (slots_[i].pos_plus_one != 0) i = (i + 1) & mask;
  slots_[i] = Slot{hash, static_cast<uint32_t>(pos + 1), exact};
  ++used_;
}

}  // namespace detail

namespace {

// The position of the entry equal to `key`, its index slot (when indexed)
// left as a removed one.
template <class Entry>
std::optional<size_t> unindex(detail::KeyIndex& index, const std::vector<Entry>& entries, const Key& key) {
  const uint64_t hash = key_hash(key);
  if (!index.active()) {
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].live && entries[i].hash == hash && keys_equal(entries[i].key, key)) return i;
    return std::nullopt;
  }
  const size_t slot =
      index.find_slot(hash, key_exact_kind(key), [&](size_t i) { return keys_equal(entries[i].key, key); });
  if (slot == detail::KeyIndex::NO_SLOT) return std::nullopt;
  index.erase_slot(slot);
  return index.pos_at(slot);
}

}  // namespace

// ---- OrderedMap

std::optional<size_t> OrderedMap::position(const Key& key, uint64_t hash) const {
  if (index_.active())
    return index_.find(hash, key_exact_kind(key), [&](size_t i) { return keys_equal(entries_[i].key, key); });
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].live && entries_[i].hash == hash && keys_equal(entries_[i].key, key)) return i;
  return std::nullopt;
}

std::optional<size_t> OrderedMap::lookup(const Key& key, uint64_t& hash) const {
  const RcBase* payload = key.payload();
  if (payload && payload == recent_key_.payload() && key.tag() == recent_key_.tag()) {
    hash = recent_hash_;
    if (recent_pos_plus_one_ == 0) return std::nullopt;
    return recent_pos_plus_one_ - 1;
  }
  hash = key_hash(key);
  std::optional<size_t> at = position(key, hash);
  if (payload) {
    recent_key_ = key;
    recent_hash_ = hash;
    recent_pos_plus_one_ = at ? *at + 1 : 0;
  }
  return at;
}

void OrderedMap::append(Key key, Value value, uint64_t hash) {
  // Positions stay; only an "absent" answer can turn stale, and it is kept
  // right when the key appended is the recent one itself.
  if (recent_pos_plus_one_ == 0) {
    if (key.payload() && key.payload() == recent_key_.payload()) recent_pos_plus_one_ = entries_.size() + 1;
    else forget_recent();
  }
  entries_.push_back(MapEntry{std::move(key), std::move(value), hash});
  if (index_.active()) {
    index_.add(hash, key_exact_kind(entries_.back().key), entries_.size() - 1);
  } else if (entries_.size() > detail::KeyIndex::SCAN_LIMIT) {
    index_.rebuild(entries_.size(), [&](size_t i) { return probe_at(i); });
  }
}

void OrderedMap::insert(Key key, Value value) {
  uint64_t h = 0;
  if (auto i = lookup(key, h)) {
    entries_[*i].value = std::move(value);
    return;
  }
  append(std::move(key), std::move(value), h);
}

bool OrderedMap::try_insert(Key key, Value value) {
  uint64_t h = 0;
  if (lookup(key, h)) return false;
  append(std::move(key), std::move(value), h);
  return true;
}

std::optional<Value> OrderedMap::get(const Key& key) const {
  if (const Value* v = find(key)) return *v;
  return std::nullopt;
}

Value* OrderedMap::find(const Key& key) {
  uint64_t h = 0;
  auto i = lookup(key, h);
  return i ? &entries_[*i].value : nullptr;
}

const Value* OrderedMap::find(const Key& key) const {
  uint64_t h = 0;
  auto i = lookup(key, h);
  return i ? &entries_[*i].value : nullptr;
}

std::optional<size_t> OrderedMap::take_position(const Key& key) { return unindex(index_, entries_, key); }

std::optional<Value> OrderedMap::remove(const Key& key) {
  forget_recent();
  auto i = take_position(key);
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
  forget_recent();
  std::erase_if(entries_, [](const MapEntry& e) { return !e.live; });
  dead_ = 0;
  index_.rebuild(entries_.size(), [&](size_t j) { return probe_at(j); });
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
  forget_recent();
  entries_.clear();
  dead_ = 0;
  index_.clear();
}

// ---- OrderedSet

std::optional<size_t> OrderedSet::position(const Key& key, uint64_t hash) const {
  if (index_.active())
    return index_.find(hash, key_exact_kind(key), [&](size_t i) { return keys_equal(entries_[i].key, key); });
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].live && entries_[i].hash == hash && keys_equal(entries_[i].key, key)) return i;
  return std::nullopt;
}

void OrderedSet::append(Key key, uint64_t hash) {
  entries_.push_back(SetEntry{std::move(key), hash});
  if (index_.active()) {
    index_.add(hash, key_exact_kind(entries_.back().key), entries_.size() - 1);
  } else if (entries_.size() > detail::KeyIndex::SCAN_LIMIT) {
    index_.rebuild(entries_.size(), [&](size_t i) { return probe_at(i); });
  }
}

bool OrderedSet::add(Key key) {
  uint64_t h = key_hash(key);
  if (position(key, h)) return false;
  append(std::move(key), h);
  return true;
}

bool OrderedSet::contains(const Key& key) const { return position(key, key_hash(key)).has_value(); }

std::optional<size_t> OrderedSet::take_position(const Key& key) { return unindex(index_, entries_, key); }

bool OrderedSet::remove(const Key& key) {
  auto i = take_position(key);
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
  index_.rebuild(entries_.size(), [&](size_t j) { return probe_at(j); });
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
