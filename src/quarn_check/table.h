// A text-keyed table that remembers insertion order, so that nothing the
// checker reports depends on hash order: iteration follows insertion, and a
// replaced entry keeps its place.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quarn::check {

// Hashes owned and borrowed text alike, so that a map keyed by std::string
// is searched with a string_view and no key is built per lookup.
// A name with its hash worked out once, for searching a chain of tables.
struct HashedText {
  explicit HashedText(std::string_view t) : text(t), hash(std::hash<std::string_view>{}(t)) {}
  std::string_view text;
  size_t hash;
};
inline bool operator==(const std::string& a, const HashedText& b) { return a == b.text; }

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  size_t operator()(const HashedText& h) const { return h.hash; }
};

template <class V>
class OrderedTable {
 public:
  using Entry = std::pair<std::string, V>;

  V* find(std::string_view key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  const V* find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  bool contains(std::string_view key) const { return index_.find(key) != index_.end(); }

  // Inserts or replaces; a replaced entry keeps its position.
  V& put(std::string key, V value) {
    auto it = index_.find(std::string_view(key));
    if (it != index_.end()) {
      entries_[it->second].second = std::move(value);
      return entries_[it->second].second;
    }
    entries_.emplace_back(std::move(key), std::move(value));
    index_.emplace(entries_.back().first, entries_.size() - 1);  // a copy: entries move as the list grows
    return entries_.back().second;
  }
  // Inserts unless the key is taken; true when inserted.
  bool put_new(std::string key, V value) {
    if (contains(key)) return false;
    put(std::move(key), std::move(value));
    return true;
  }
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
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t, Hash, std::equal_to<>> index_;
};

}  // namespace quarn::check
