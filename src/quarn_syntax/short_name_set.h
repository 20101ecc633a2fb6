// A fixed set of short names (the builtin names, the runtime prelude's),
// asked about far more often for names it does not hold than for names it
// does. The names are grouped by length, and per length two bitsets keep
// the first and the last bytes of its names: nearly every name outside the
// set is told apart by its length and first byte, and most of the rest
// (such as `f1234x` beside `filter`) by its last byte, without a
// comparison of bytes. Made
// at compile time over a list the set does not own, so a lookup costs no
// guard of a static and the set no allocation.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quarn::syntax {

// Puts `names` in the order a ShortNameSet reads (by length, then
// bytewise) and moves repeats past the end: answers how many names are
// left, each once, at the front.
constexpr size_t order_short_names(std::span<std::string_view> names) {
  auto before = [](std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  };
  // An insertion sort: the lists are short and sorted once, at compile time.
  for (size_t i = 1; i < names.size(); ++i)
    for (size_t j = i; j > 0 && before(names[j], names[j - 1]); --j) {
      const std::string_view t = names[j];
      names[j] = names[j - 1];
      names[j - 1] = t;
    }
  size_t kept = 0;
  for (size_t i = 0; i < names.size(); ++i)
    if (kept == 0 || names[i] != names[kept - 1]) names[kept++] = names[i];
  return kept;
}

// A copy of the list `listed` in the order a ShortNameSet reads, made at
// compile time, its repeats left past the names kept.
template <size_t N>
struct OrderedNames {
  std::string_view names[N] = {};
  size_t size = 0;
  constexpr explicit OrderedNames(const std::string_view (&listed)[N]) {
    for (size_t i = 0; i < N; ++i) names[i] = listed[i];
    size = order_short_names(names);
  }
  constexpr std::span<const std::string_view> kept() const { return std::span(names, size); }
};

class ShortNameSet {
 public:
  // `names` as `order_short_names` leaves them; they must outlive the set.
  constexpr explicit ShortNameSet(std::span<const std::string_view> names) : names_(names) {
    size_t i = 0;
    if (i < names_.size() && names_[i].empty()) holds_empty_ = true, ++i;
    for (size_t n = 1; n < kGrouped; ++n) {
      starts_[n] = static_cast<uint32_t>(i);
      for (; i < names_.size() && names_[i].size() == n; ++i) {
        add(firsts_[n], names_[i].front());
        add(lasts_[n], names_[i].back());
      }
    }
    starts_[kGrouped] = static_cast<uint32_t>(i);
  }

  constexpr bool contains(std::string_view name) const {
    const size_t n = name.size();
    // The empty name (wrapped round to the largest size) and the long ones
    // are not grouped.
    if (n - 1 >= kGrouped - 1) return ungrouped_contains(name);
    if (!holds(firsts_[n], name.front()) || !holds(lasts_[n], name.back())) return false;
    for (uint32_t i = starts_[n], end = starts_[n + 1]; i < end; ++i) {
      const char* held = names_[i].data();
      if (held[0] != name[0]) continue;
      size_t k = 1;
      while (k < n && held[k] == name[k]) ++k;
      if (k == n) return true;
    }
    return false;
  }

 private:
  // Names of this many bytes or more are kept after the groups by length,
  // and searched in full.
  static constexpr size_t kGrouped = 32;
  using Bytes = uint64_t[4];
  static constexpr void add(Bytes& bits, char c) {
    const auto b = static_cast<unsigned char>(c);
    bits[b >> 6] |= uint64_t{1} << (b & 63);
  }
  static constexpr bool holds(const Bytes& bits, char c) {
    const auto b = static_cast<unsigned char>(c);
    return (bits[b >> 6] >> (b & 63)) & 1;
  }
  constexpr bool ungrouped_contains(std::string_view name) const {
    if (name.empty()) return holds_empty_;
    for (size_t i = starts_[kGrouped]; i < names_.size(); ++i)
      if (names_[i] == name) return true;
    return false;
  }

  std::span<const std::string_view> names_;
  // Per length, the first of its names; the last, the first long name.
  uint32_t starts_[kGrouped + 1] = {};
  // Per length, the first and the last bytes of its names.
  Bytes firsts_[kGrouped] = {}, lasts_[kGrouped] = {};
  bool holds_empty_ = false;
};

}  // namespace quarn::syntax
