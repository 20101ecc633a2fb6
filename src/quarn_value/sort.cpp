// The stable sorts of arrays (`sort`, `sorted`) and of projected keys
// (`sortBy`, `sortedBy`). Both order a permutation of positions: insertion
// sort up to 20 values, a bottom-up merge sort above. Either begins with the
// second value against the first, and a comparison that fails counts as Equal
// so that the sort always finishes with every value exactly once. Values that
// are all ints or all strings are totally ordered and never fail to compare,
// so every stable sort gives them the same order; they take a faster one
// without the general comparator's per-comparison budget: a radix sort of
// the ints, the standard library's stable sort of the strings.
#include <algorithm>
#include <array>
#include <optional>

#include "quarn_value/compare.h"

namespace quarn::value {
namespace {

constexpr size_t INSERTION_LIMIT = 20;

// Sorts `perm` so that less(x, y) never holds for a later x and earlier y,
// keeping equal elements in order. `less(x, y)` compares x as the left operand.
template <class Less>
void stable_sort_positions(std::vector<uint32_t>& perm, Less less) {
  const size_t n = perm.size();
  auto insertion = [&](size_t lo, size_t hi) {
    for (size_t i = lo + 1; i < hi; ++i) {
      uint32_t x = perm[i];
      size_t j = i;
      while (j > lo && less(x, perm[j - 1])) {
        perm[j] = perm[j - 1];
        --j;
      }
      perm[j] = x;
    }
  };
  if (n <= INSERTION_LIMIT) {
    insertion(0, n);
    return;
  }
  // Runs of 16 by insertion, then merges of doubling width. A merge takes
  // from the right run only when its head is strictly less, which keeps
  // equal values in input order.
  constexpr size_t RUN = 16;
  for (size_t lo = 0; lo < n; lo += RUN) insertion(lo, std::min(n, lo + RUN));
  std::vector<uint32_t> buf(n);
  for (size_t width = RUN; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) buf[k++] = less(perm[j], perm[i]) ? perm[j++] : perm[i++];
      while (i < mid) buf[k++] = perm[i++];
      while (j < hi) buf[k++] = perm[j++];
    }
    perm.swap(buf);
  }
}

// Wraps a comparator into a `less` that remembers the first failure.
template <class Cmp>
auto remembering_less(Cmp cmp, std::optional<CmpError>& first_error) {
  return [cmp, &first_error](uint32_t x, uint32_t y) {
    Expected<Ordering, CmpError> r = cmp(x, y);
    if (!r) {
      if (!first_error) first_error = r.error();
      return false;
    }
    return *r == Ordering::Less;
  };
}

// Below this many ints the standard library's sort is as quick as a radix
// sort's fixed passes over its count tables.
constexpr size_t RADIX_MIN = 64;

// The unsigned key that orders as the signed int does.
inline uint64_t ordered_bits(int64_t v) { return static_cast<uint64_t>(v) ^ (uint64_t{1} << 63); }

// Sorts `xs` by key_of(x), a 64-bit unsigned key, one byte at a time from
// the least significant; each pass is stable, so equal keys keep their order.
// A byte that every key shares orders nothing and is skipped, so ints of a
// few bytes take a few passes.
template <class T, class KeyOf>
void radix_sort(std::vector<T>& xs, KeyOf key_of) {
  const size_t n = xs.size();
  if (n < 2) return;
  std::vector<std::array<size_t, 256>> counts(8);
  for (std::array<size_t, 256>& c : counts) c.fill(0);
  for (const T& x : xs) {
    const uint64_t k = key_of(x);
    for (size_t b = 0; b < 8; ++b) ++counts[b][(k >> (8 * b)) & 0xFF];
  }
  std::vector<T> buf(n);
  for (size_t b = 0; b < 8; ++b) {
    const std::array<size_t, 256>& c = counts[b];
    if (c[(key_of(xs[0]) >> (8 * b)) & 0xFF] == n) continue;
    std::array<size_t, 256> at;
    size_t sum = 0;
    for (size_t d = 0; d < 256; ++d) {
      at[d] = sum;
      sum += c[d];
    }
    for (const T& x : xs) buf[at[(key_of(x) >> (8 * b)) & 0xFF]++] = x;
    xs.swap(buf);
  }
}

// Sorts values that are all ints. Equal ints are indistinguishable, so the
// order among them needs no care.
void sort_ints(std::vector<Value>& xs) {
  if (xs.size() < RADIX_MIN) {
    std::sort(xs.begin(), xs.end(), [](const Value& a, const Value& b) { return a.as_int() < b.as_int(); });
    return;
  }
  std::vector<uint64_t> keys(xs.size());
  for (size_t i = 0; i < xs.size(); ++i) keys[i] = ordered_bits(xs[i].as_int());
  radix_sort(keys, [](uint64_t k) { return k; });
  for (size_t i = 0; i < xs.size(); ++i) xs[i] = Value::from_int(static_cast<int64_t>(keys[i] ^ (uint64_t{1} << 63)));
}

// Stably orders `perm` (the identity) by the int keys it indexes.
void stable_sort_int_keys(std::vector<uint32_t>& perm, const std::vector<Value>& by) {
  if (perm.size() < RADIX_MIN) {
    std::stable_sort(perm.begin(), perm.end(), [&](uint32_t a, uint32_t b) { return by[a].as_int() < by[b].as_int(); });
    return;
  }
  struct Keyed {
    uint64_t key;
    uint32_t at;
  };
  std::vector<Keyed> keyed(perm.size());
  for (size_t i = 0; i < perm.size(); ++i) keyed[i] = {ordered_bits(by[perm[i]].as_int()), perm[i]};
  radix_sort(keyed, [](const Keyed& k) { return k.key; });
  for (size_t i = 0; i < perm.size(); ++i) perm[i] = keyed[i].at;
}

enum class Uniform : uint8_t { Mixed, Ints, Strings };

// Whether the first `n` values are all ints or all strings.
Uniform uniform_kind(const std::vector<Value>& xs, size_t n) {
  if (n == 0) return Uniform::Mixed;
  const ValueTag t = xs[0].tag();
  if (t != ValueTag::Int && t != ValueTag::Str) return Uniform::Mixed;
  for (size_t i = 1; i < n; ++i)
    if (xs[i].tag() != t) return Uniform::Mixed;
  return t == ValueTag::Int ? Uniform::Ints : Uniform::Strings;
}

// Stably orders `perm` by the values it indexes, which are uniform.
void stable_sort_uniform(std::vector<uint32_t>& perm, const std::vector<Value>& by, Uniform kind) {
  if (kind == Uniform::Ints)
    stable_sort_int_keys(perm, by);
  else
    std::stable_sort(perm.begin(), perm.end(), [&](uint32_t a, uint32_t b) { return by[a].as_str() < by[b].as_str(); });
}

std::vector<uint32_t> identity(size_t n) {
  std::vector<uint32_t> perm(n);
  for (size_t i = 0; i < n; ++i) perm[i] = static_cast<uint32_t>(i);
  return perm;
}

}  // namespace

Expected<void, RtError> sort_values_stable(std::vector<Value>& out, Span span, ValueComparator cmp) {
  if (out.size() < 2) return {};
  if (cmp == values_compare) {
    if (Uniform kind = uniform_kind(out, out.size()); kind != Uniform::Mixed) {
      if (kind == Uniform::Ints)
        sort_ints(out);
      else
        std::stable_sort(out.begin(), out.end(), [](const Value& a, const Value& b) { return a.as_str() < b.as_str(); });
      return {};
    }
  }
  std::optional<CmpError> first_error;
  std::vector<uint32_t> perm = identity(out.size());
  stable_sort_positions(perm, remembering_less([&](uint32_t x, uint32_t y) { return cmp(out[x], out[y]); },
                                               first_error));
  if (first_error) return unexpected(cmp_guard(*first_error, span));
  std::vector<Value> sorted;
  sorted.reserve(out.size());
  for (uint32_t i : perm) sorted.push_back(std::move(out[i]));
  out.swap(sorted);
  return {};
}

Expected<std::vector<Value>, RtError> sorted_by_keys(const std::vector<Value>& items, const std::vector<Value>& keys,
                                                     Span span) {
  std::optional<CmpError> first_error;
  std::vector<uint32_t> perm = identity(items.size());
  // Exactly one key per item is the caller's contract; a missing key would
  // compare Equal rather than read past the list.
  auto key_cmp = [&](uint32_t x, uint32_t y) -> Expected<Ordering, CmpError> {
    if (x >= keys.size() || y >= keys.size()) return Ordering::Equal;
    return values_compare(keys[x], keys[y]);
  };
  if (items.size() >= 2 && keys.size() >= items.size()) {
    if (Uniform kind = uniform_kind(keys, items.size()); kind != Uniform::Mixed)
      stable_sort_uniform(perm, keys, kind);
    else
      stable_sort_positions(perm, remembering_less(key_cmp, first_error));
  } else if (items.size() >= 2) {
    stable_sort_positions(perm, remembering_less(key_cmp, first_error));
  }
  if (first_error) return unexpected(cmp_guard(*first_error, span));
  std::vector<Value> sorted;
  sorted.reserve(items.size());
  for (uint32_t i : perm) sorted.push_back(items[i]);
  return sorted;
}

}  // namespace quarn::value
