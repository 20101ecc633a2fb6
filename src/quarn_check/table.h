// A text-keyed table that remembers insertion order, so that nothing the
// checker reports depends on hash order: iteration follows insertion, and a
// replaced entry keeps its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quarn_syntax/name_hash.h"

namespace quarn::check {

// Hashes owned and borrowed text alike, so that a map keyed by std::string
// is searched with a string_view and no key is built per lookup.
// A name with its hash worked out once, for searching a chain of tables.
struct HashedText {
  explicit HashedText(std::string_view t) : text(t), hash(syntax::name_hash(t)) {}
  std::string_view text;
  size_t hash;
};
inline bool operator==(const std::string& a, const HashedText& b) { return a == b.text; }

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return syntax::name_hash(s); }
  size_t operator()(const HashedText& h) const { return h.hash; }
};

// A small table is searched in order; a larger one through a flat index of
// slots (part of the key's hash and the entry's position), so that neither
// a lookup nor an insertion allocates per entry and a copy is two arrays.
template <class V>
class OrderedTable {
 public:
  using Entry = std::pair<std::string, V>;

  V* find(std::string_view key) {
    const size_t at = position(key);
    return at == kAbsent ? nullptr : &entries_[at].second;
  }
  const V* find(std::string_view key) const {
    const size_t at = position(key);
    return at == kAbsent ? nullptr : &entries_[at].second;
  }
  bool contains(std::string_view key) const { return position(key) != kAbsent; }

  // Inserts or replaces; a replaced entry keeps its position.
  V& put(std::string key, V value) {
    const bool indexed = !slots_.empty() || entries_.size() >= kScanned;
    const uint32_t hash = indexed ? hash_of(key) : 0;
    const size_t at = slots_.empty() ? scan(key) : probe(key, hash);
    if (at != kAbsent) {
      entries_[at].second = std::move(value);
      return entries_[at].second;
    }
    entries_.emplace_back(std::move(key), std::move(value));
    if (indexed) index_last(hash);
    return entries_.back().second;
  }
  // Inserts unless the key is taken; true when inserted.
  bool put_new(std::string key, V value) {
    if (contains(key)) return false;
    put(std::move(key), std::move(value));
    return true;
  }
  void reserve(size_t n) { entries_.reserve(n); }
  V& operator[](std::string_view key) {
    if (V* v = find(key)) return *v;
    return put(std::string(key), V{});
  }

  // Equal entries in equal order.
  bool operator==(const OrderedTable& o) const { return entries_ == o.entries_; }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  static constexpr size_t kAbsent = SIZE_MAX;
  // Tables up to this size have no index.
  static constexpr size_t kScanned = 8;

  static uint32_t hash_of(std::string_view key) { return static_cast<uint32_t>(syntax::name_hash(key)); }
  // A slot: the key's hash, then the entry's position + 1; 0 when empty.
  static uint64_t slot_of(uint32_t hash, size_t at) { return (uint64_t{hash} << 32) | static_cast<uint32_t>(at + 1); }

  size_t position(std::string_view key) const { return slots_.empty() ? scan(key) : probe(key, hash_of(key)); }
  size_t scan(std::string_view key) const {
    for (size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].first == key) return i;
    return kAbsent;
  }
  size_t probe(std::string_view key, uint32_t hash) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const uint64_t slot = slots_[i];
      if (slot == 0) return kAbsent;
      if ((slot >> 32) != hash) continue;
      const size_t at = static_cast<uint32_t>(slot) - 1;
      if (entries_[at].first == key) return at;
    }
  }

  // Adds the last entry, of hash `hash`, to the index, growing it to stay
  // at most half full; growing reuses the hashes the slots keep.
  void index_last(uint32_t hash) {
    if (entries_.size() * 2 > slots_.size()) {
      size_t size = slots_.empty() ? 32 : slots_.size() * 2;
      while (size < entries_.size() * 2) size *= 2;
      std::vector<uint64_t> old = std::move(slots_);
      slots_.assign(size, 0);
      if (old.empty()) {
        for (size_t at = 0; at + 1 < entries_.size(); ++at) place(hash_of(entries_[at].first), at);
      } else {
        for (uint64_t slot : old)
          if (slot != 0) place(static_cast<uint32_t>(slot >> 32), static_cast<uint32_t>(slot) - 1);
      }
    }
    place(hash, entries_.size() - 1);
  }
  void place(uint32_t hash, size_t at) {
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slot_of(hash, at);
  }

  std::vector<Entry> entries_;
  std::vector<uint64_t> slots_;  // empty, or a power of two long
};

// A small map from name ids (see name_table.h) to values, for the
// per-scope facts the checker keeps by name: most scopes hold a handful of
// entries, searched in order; a scope of many (a module's functions) gets a
// flat index. Nothing here allocates per entry.
template <class V>
class IdMap {
 public:
  V* find(uint32_t id) {
    const size_t at = position(id);
    return at == kAbsent ? nullptr : &entries_[at].second;
  }
  const V* find(uint32_t id) const {
    const size_t at = position(id);
    return at == kAbsent ? nullptr : &entries_[at].second;
  }
  bool contains(uint32_t id) const { return position(id) != kAbsent; }
  bool empty() const { return live_ == 0; }

  // Inserts or replaces.
  V& put(uint32_t id, V value) {
    const size_t at = position(id);
    if (at != kAbsent) {
      entries_[at].second = std::move(value);
      return entries_[at].second;
    }
    entries_.emplace_back(id, std::move(value));
    ++live_;
    if (!slots_.empty() || entries_.size() > kScanned) index_last();
    return entries_.back().second;
  }
  // Removes the entry of `id`, if any; its place is left unused.
  void erase(uint32_t id) {
    const size_t at = position(id);
    if (at == kAbsent) return;
    entries_[at].first = kErased;
    entries_[at].second = V{};
    --live_;
  }

 private:
  static constexpr size_t kAbsent = SIZE_MAX;
  static constexpr uint32_t kErased = UINT32_MAX;
  static constexpr size_t kScanned = 8;

  static size_t spread(uint32_t id) { return static_cast<size_t>(id) * 0x9E3779B97F4A7C15ull >> 20; }

  size_t position(uint32_t id) const {
    if (slots_.empty()) {
      for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].first == id) return i;
      return kAbsent;
    }
    const size_t mask = slots_.size() - 1;
    for (size_t i = spread(id) & mask;; i = (i + 1) & mask) {
      const uint32_t slot = slots_[i];
      if (slot == 0) return kAbsent;
      if (entries_[slot - 1].first == id) return slot - 1;
    }
  }
  void index_last() {
    if (entries_.size() * 2 > slots_.size()) {
      size_t size = slots_.empty() ? 32 : slots_.size() * 2;
      while (size < entries_.size() * 2) size *= 2;
      slots_.assign(size, 0);
      for (size_t at = 0; at < entries_.size(); ++at) place(at);
      return;
    }
    place(entries_.size() - 1);
  }
  void place(size_t at) {
    if (entries_[at].first == kErased) return;
    const size_t mask = slots_.size() - 1;
    size_t i = spread(entries_[at].first) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<uint32_t>(at + 1);
  }

  std::vector<std::pair<uint32_t, V>> entries_;
  std::vector<uint32_t> slots_;  // entry position + 1; empty, or a power of two long
  size_t live_ = 0;
};

}  // namespace quarn::check
