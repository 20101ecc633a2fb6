// Keys and the ordered collections: snapshots taken at freezing, and the
// lookup index agreeing with a plain front-to-back scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "quarn_value/compare.h"
#include "quarn_value/ordered_map.h"
#include "quarn_value/render.h"

namespace quarn::value {
namespace {

// The frozen-key behaviour every engine shares is a scripted vector row
// (tests/vectors/shared_values.jsonl); here, what rows cannot see: every thaw
// makes a new array cell.
TEST(Keys, EveryThawOfAnArrayKeyIsANewCell) {
  Value m = Value::new_map();
  ASSERT_TRUE(m.as_map().insert_value(Value::array({Value::from_int(1), Value::from_int(2)}), Value::str("old")));
  std::vector<Value> k1 = m.as_map().keys();
  std::vector<Value> k2 = m.as_map().keys();
  EXPECT_NE(k1[0].payload(), k2[0].payload());
  k1[0].as_array().clear();
  EXPECT_EQ(render(m), "Map{[1, 2]: old}");
}

TEST(Keys, ImmutablePayloadsAreSharedNotCopied) {
  Value s = Value::str("shared text");
  Key k = *canonical_key(s);
  EXPECT_EQ(k.payload(), s.payload());
  EXPECT_EQ(key_to_value(k).payload(), s.payload());
  Value b = Value::bytes(std::vector<uint8_t>{1, 2, 3});
  EXPECT_EQ(key_to_value(*canonical_key(b)).payload(), b.payload());
}

// The model of the collections: a list scanned front to back with keys_equal.
struct ModelMap {
  std::vector<std::pair<Key, int>> entries;
  std::optional<size_t> find(const Key& k) const {
    for (size_t i = 0; i < entries.size(); ++i)
      if (keys_equal(entries[i].first, k)) return i;
    return std::nullopt;
  }
};

Value random_key(std::mt19937& rng) {
  switch (rng() % 7) {
    case 0: return Value::from_int(static_cast<int64_t>(rng() % 40));
    case 1: return Value::from_float(static_cast<double>(rng() % 40));
    case 2: {
      double choices[] = {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(), 0.5, -0.5};
      return Value::from_float(choices[rng() % 5]);
    }
    case 3: return Value::str(std::string(1 + rng() % 3, static_cast<char>('a' + rng() % 4)));
    case 4: return Value::array({Value::from_int(static_cast<int64_t>(rng() % 3)), Value::str("x")});
    case 5: return Value::enum_value("E", rng() % 2 ? Text("m.E") : Text(), "V", static_cast<uint32_t>(rng() % 2),
                                     {Value::from_int(static_cast<int64_t>(rng() % 3))});
    default: return Value::some(Value::record({{"a", Value::from_int(static_cast<int64_t>(rng() % 4))}}));
  }
}

TEST(OrderedMap, IndexedLookupsMatchALinearScan) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 20; ++round) {
    OrderedMap map;
    ModelMap model;
    for (int step = 0; step < 600; ++step) {
      Key k = *canonical_key(random_key(rng));
      int v = static_cast<int>(rng() % 1000);
      switch (rng() % 5) {
        case 0:
        case 1: {
          map.insert(k, Value::from_int(v));
          if (auto i = model.find(k)) model.entries[*i].second = v;
          else model.entries.emplace_back(k, v);
          break;
        }
        case 2: {
          bool inserted = map.try_insert(k, Value::from_int(v));
          EXPECT_EQ(inserted, !model.find(k).has_value());
          if (inserted) model.entries.emplace_back(k, v);
          break;
        }
        case 3: {
          auto got = map.remove(k);
          auto i = model.find(k);
          ASSERT_EQ(got.has_value(), i.has_value());
          if (i) {
            EXPECT_EQ(got->as_int(), model.entries[*i].second);
            model.entries.erase(model.entries.begin() + static_cast<ptrdiff_t>(*i));
          }
          break;
        }
        default: {
          auto got = map.get(k);
          auto i = model.find(k);
          ASSERT_EQ(got.has_value(), i.has_value());
          if (i) {
            EXPECT_EQ(got->as_int(), model.entries[*i].second);
          }
        }
      }
      ASSERT_EQ(map.len(), model.entries.size());
    }
    auto entries = map.entries();
    for (size_t i = 0; i < entries.size(); ++i) {
      // Same stored key (bit for bit, method identity included) and value.
      Value a = key_to_value(entries[i].key);
      Value b = key_to_value(model.entries[i].first);
      EXPECT_EQ(render(a), render(b));
      if (a.is(ValueTag::Float)) {
        EXPECT_EQ(std::bit_cast<uint64_t>(a.as_float()), std::bit_cast<uint64_t>(b.as_float()));
      }
      if (a.is(ValueTag::Enum)) {
        EXPECT_EQ(a.method_dispatch_id(), b.method_dispatch_id());
      }
      EXPECT_EQ(entries[i].value.as_int(), model.entries[i].second);
    }
    map.clear();
    EXPECT_TRUE(map.is_empty());
    EXPECT_FALSE(map.get(*canonical_key(Value::from_int(1))));
  }
}

TEST(OrderedSet, IndexedSetsMatchALinearScan) {
  std::mt19937 rng(777);
  OrderedSet set;
  std::vector<Key> model;
  auto model_find = [&](const Key& k) -> std::optional<size_t> {
    for (size_t i = 0; i < model.size(); ++i)
      if (keys_equal(model[i], k)) return i;
    return std::nullopt;
  };
  for (int step = 0; step < 4000; ++step) {
    Key k = *canonical_key(random_key(rng));
    switch (rng() % 3) {
      case 0: {
        bool added = set.add(k);
        EXPECT_EQ(added, !model_find(k));
        if (added) model.push_back(k);
        break;
      }
      case 1: {
        auto i = model_find(k);
        EXPECT_EQ(set.remove(k), i.has_value());
        if (i) model.erase(model.begin() + static_cast<ptrdiff_t>(*i));
        break;
      }
      default: EXPECT_EQ(set.contains(k), model_find(k).has_value());
    }
  }
  ASSERT_EQ(set.len(), model.size());
  OrderedSet u = set.union_with(set);
  EXPECT_EQ(u.len(), set.len() + static_cast<size_t>(std::count_if(set.entries().begin(), set.entries().end(), [](const SetEntry& e) {
                                    return e.key.tag() == KeyTag::Float && std::isnan(e.key.as_float());
                                  })))
      << "only NaN elements are added twice";
  EXPECT_EQ(set.difference(set).len(), u.len() - set.len());
}

// Texts around the lengths the hashed index compares in its slots (a text
// of up to eight bytes by its bytes and length, a longer one through its
// payload): each is found again from a fresh copy of its bytes, and told
// apart from texts one byte off, one byte longer or shorter (zero bytes
// included), and from a path or bytes of the same bytes; a removed one is
// found no more.
TEST(OrderedSet, TextKeysAroundTheShortLengthStayApart) {
  const std::string texts[] = {"", std::string(1, '\0'), std::string(2, '\0'), "a", std::string("a\0", 2),
                               "abcdefg", "abcdefgh", "abcdefghi", "abcdefghij", std::string("abcdefgh\0", 9),
                               "0123456789abcdef"};
  auto near_misses = [](const std::string& t) {
    std::vector<std::string> out{t + "x", t + std::string(1, '\0')};
    if (!t.empty()) {
      out.push_back(t.substr(0, t.size() - 1));
      std::string last = t;
      last.back() = static_cast<char>(last.back() + 1);
      out.push_back(last);
    }
    return out;
  };
  auto key_of = [](const Value& v) { return *canonical_key(v); };
  auto bytes_of = [](const std::string& t) {
    return Value::bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(t.data()), t.size()));
  };
  OrderedSet set;
  for (int i = 0; i < 40; ++i) set.add(key_of(Value::str("filler" + std::to_string(i))));
  for (const std::string& t : texts) set.add(key_of(Value::str(t)));
  for (const std::string& t : texts) {
    EXPECT_TRUE(set.contains(key_of(Value::str(std::string(t))))) << t.size();
    for (const std::string& miss : near_misses(t)) {
      bool listed = false;
      for (const std::string& other : texts) listed = listed || other == miss;
      EXPECT_EQ(set.contains(key_of(Value::str(miss))), listed) << t.size() << " " << miss.size();
    }
    EXPECT_FALSE(set.contains(key_of(Value::path(Text(t))))) << t.size();
    EXPECT_FALSE(set.contains(key_of(bytes_of(t)))) << t.size();
  }
  for (const std::string& t : texts) {
    ASSERT_TRUE(set.remove(key_of(Value::str(t)))) << t.size();
    EXPECT_FALSE(set.contains(key_of(Value::str(t))));
  }
  EXPECT_EQ(set.len(), 40u);
}

// Integer keys in the shapes an index hash can get wrong: runs of
// neighbours, strides of powers of two (which share every low bit), negative
// and extreme values, and dates and booleans with the same numbers. Each
// shape is added, half of it removed and every key looked up again; the set
// agrees with the keys kept, in insertion order. A hash that piled strided
// keys onto a few slots would make the large strides crawl.
TEST(OrderedSet, IntegerKeyShapesKeepMembershipAndOrder) {
  struct Shape {
    const char* name;
    int64_t first;
    int64_t stride;
  };
  const Shape shapes[] = {
      {"neighbours", 0, 1},         {"stride 3", 5, 3},           {"stride 8", 0, 8},
      {"stride 1024", 7, 1024},     {"stride 2^20", 0, 1 << 20},  {"stride 2^40", -3, int64_t{1} << 40},
      {"negatives", -1, -1},        {"down from the top", INT64_MAX, -8}, {"up from the bottom", INT64_MIN, 64},
  };
  constexpr int64_t kCount = 20000;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    OrderedSet set;
    std::vector<int64_t> kept;
    for (int64_t i = 0; i < kCount; ++i) {
      const int64_t v = shape.first + i * shape.stride;
      ASSERT_TRUE(set.add(Key::from_int(v)));
      ASSERT_FALSE(set.add(Key::from_int(v)));
    }
    // Dates and booleans of the same numbers are other keys.
    EXPECT_FALSE(set.contains(Key::date(shape.first)));
    EXPECT_FALSE(set.contains(Key::from_bool(true)));
    for (int64_t i = 0; i < kCount; ++i) {
      const int64_t v = shape.first + i * shape.stride;
      if (i % 2 == 0) ASSERT_TRUE(set.remove(Key::from_int(v)));
      else kept.push_back(v);
    }
    ASSERT_EQ(set.len(), kept.size());
    for (int64_t i = 0; i < kCount; ++i)
      ASSERT_EQ(set.contains(Key::from_int(shape.first + i * shape.stride)), i % 2 == 1) << i;
    auto entries = set.entries();
    for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(entries[i].key.as_int(), kept[i]);
  }
}

// Short text keys that differ only in their last bytes ("w0" .. "w19999", and
// longer ones whose tail word differs) reach as many index slots as random
// hashes would: a hash whose last bytes stayed out of the low bits piled them
// onto a few thousand slots, and every lookup walked a long run.
TEST(KeyHash, ShortTextKeysSpreadOverTheIndexSlots) {
  struct Shape {
    const char* prefix;
    const char* suffix;
  };
  for (Shape shape : {Shape{"w", ""}, Shape{"key", "x"}, Shape{"item-number-", ""}}) {
    SCOPED_TRACE(shape.prefix);
    constexpr int kKeys = 20000;
    constexpr uint64_t kSlots = 1 << 17;
    std::vector<bool> used(kSlots);
    int distinct = 0;
    for (int i = 0; i < kKeys; ++i) {
      Expected<Key, CmpError> k = canonical_key(Value::str(shape.prefix + std::to_string(i) + shape.suffix));
      ASSERT_TRUE(k.has_value());
      const uint64_t slot = key_hash(*k) & (kSlots - 1);
      if (!used[slot]) ++distinct;
      used[slot] = true;
    }
    // Random hashes reach about 18,550 of the 131,072 slots.
    EXPECT_GT(distinct, 18000);
  }
}

// Integers that differ only in their top bits, and dates and booleans of the
// same numbers, are all different keys: a set of them holds each once, finds
// each, and losing one loses no other.
TEST(OrderedSet, KeysDifferingOnlyInHighBitsStayApart) {
  std::vector<int64_t> numbers;
  for (int64_t low : {0, 1, 7, 8, 12345})
    for (int shift : {60, 61, 62, 63}) {
      numbers.push_back(low);
      numbers.push_back(static_cast<int64_t>(static_cast<uint64_t>(low) ^ (uint64_t{1} << shift)));
    }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::vector<Key> keys;
  for (int64_t n : numbers) {
    keys.push_back(Key::from_int(n));
    keys.push_back(Key::date(n));
  }
  keys.push_back(Key::from_bool(false));
  keys.push_back(Key::from_bool(true));
  OrderedSet set;
  OrderedMap map;
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_TRUE(set.add(keys[i])) << i;
    ASSERT_TRUE(map.try_insert(keys[i], Value::from_int(static_cast<int64_t>(i)))) << i;
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_TRUE(set.contains(keys[i])) << i;
    ASSERT_EQ(map.find(keys[i])->as_int(), static_cast<int64_t>(i)) << i;
  }
  for (size_t gone = 0; gone < keys.size(); gone += 3) {
    ASSERT_TRUE(set.remove(keys[gone]));
    ASSERT_TRUE(map.remove(keys[gone]));
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(set.contains(keys[i]), i % 3 != 0) << i;
    EXPECT_EQ(map.find(keys[i]) != nullptr, i % 3 != 0) << i;
  }
}

// Long runs of adds and removes over integer and string keys in a crowded
// table, checked against a plain model after every step: a removal must
// never cut another key off from its place.
TEST(OrderedMap, ChurnOfAddsAndRemovesKeepsEveryKeyReachable) {
  std::mt19937 rng(2024);
  OrderedMap map;
  OrderedSet set;
  std::map<int, int> model;  // universe index -> value
  auto key_of = [](int u) {
    return u % 2 ? Key::from_int(static_cast<int64_t>(u) * 1024) : *canonical_key(Value::str(std::to_string(u) + "s"));
  };
  for (int step = 0; step < 40000; ++step) {
    const int u = static_cast<int>(rng() % 1500);
    const Key k = key_of(u);
    if (rng() % 2) {
      map.insert(k, Value::from_int(step));
      set.add(k);
      model[u] = step;
    } else {
      const bool had = model.erase(u) > 0;
      ASSERT_EQ(map.remove(k).has_value(), had) << step;
      ASSERT_EQ(set.remove(k), had) << step;
    }
    const int probe = static_cast<int>(rng() % 1500);
    auto it = model.find(probe);
    const Value* got = map.find(key_of(probe));
    ASSERT_EQ(got != nullptr, it != model.end()) << step;
    if (got) {
      ASSERT_EQ(got->as_int(), it->second) << step;
    }
    ASSERT_EQ(set.contains(key_of(probe)), it != model.end()) << step;
  }
  ASSERT_EQ(map.len(), model.size());
  for (const auto& [u, v] : model) ASSERT_EQ(map.find(key_of(u))->as_int(), v);
}

// Removal-heavy sequences: every other entry removed, some removed keys put
// back, entries read in between. The survivors keep their insertion order, a
// put-back key goes last, lookups and lengths stay exact throughout.
TEST(OrderedMap, RemovalHeavySequencesKeepOrderAndLookups) {
  for (size_t n : {3u, 9u, 40u, 1000u}) {
    OrderedMap map;
    OrderedSet set;
    auto key = [](size_t i) { return *canonical_key(Value::from_int(static_cast<int64_t>(i))); };
    for (size_t i = 0; i < n; ++i) {
      map.insert(key(i), Value::from_int(static_cast<int64_t>(i * 10)));
      set.add(key(i));
    }
    std::vector<size_t> model;
    for (size_t i = 0; i < n; ++i)
      if (i % 2 == 1) model.push_back(i);
    for (size_t i = 0; i < n; i += 2) {
      ASSERT_EQ(map.remove(key(i))->as_int(), static_cast<int64_t>(i * 10));
      ASSERT_TRUE(set.remove(key(i)));
      EXPECT_FALSE(map.remove(key(i))) << "a removed key is gone";
      EXPECT_FALSE(set.contains(key(i)));
      if (i == n / 2) {
        EXPECT_EQ(map.entries().size(), map.len()) << "a read in the middle sees live entries only";
      }
    }
    for (size_t i = 0; i < n; i += 4) {
      map.insert(key(i), Value::from_int(-1));
      set.add(key(i));
      model.push_back(i);
    }
    ASSERT_EQ(map.len(), model.size());
    ASSERT_EQ(set.len(), model.size());
    std::vector<Value> keys = map.keys();
    std::vector<Value> items = set.items();
    ASSERT_EQ(keys.size(), model.size());
    for (size_t j = 0; j < model.size(); ++j) {
      EXPECT_EQ(keys[j].as_int(), static_cast<int64_t>(model[j])) << n;
      EXPECT_EQ(items[j].as_int(), static_cast<int64_t>(model[j])) << n;
      int64_t want = model[j] % 2 == 1 ? static_cast<int64_t>(model[j] * 10) : -1;
      EXPECT_EQ(map.get(key(model[j]))->as_int(), want);
    }
    for (size_t i : model) ASSERT_TRUE(set.remove(key(i)));
    EXPECT_TRUE(set.is_empty());
    EXPECT_TRUE(set.entries().empty());
    EXPECT_EQ(set.union_with(set).len(), 0u);
  }
}

// Integer keys whose spread changes under the index: dense runs growing up
// and down, a far outlier that makes them sparse and its removal, keys on
// both sides of the int64 wrap, and a key of another kind among dense ints.
// Each sequence of adds and removes runs through a map and a set, checked
// against a plain model after every step, then in insertion order.
TEST(OrderedSet, IntKeysWhoseSpreadChangesKeepLookupsAndOrder) {
  struct Step {
    bool add;
    int64_t first;
    int64_t stride;
    int64_t count;
  };
  struct Sequence {
    const char* name;
    std::vector<Step> steps;
  };
  constexpr int64_t top = INT64_MAX, bottom = INT64_MIN;
  const Sequence sequences[] = {
      {"ascending then descending", {{true, 0, 1, 300}, {true, -1, -1, 300}, {false, -50, 1, 100}}},
      {"scattered over a span", {{true, 0, 7919, 2000}, {false, 0, 3, 700}, {true, 1, 7919, 100}}},
      {"a far outlier comes and goes", {{true, 0, 1, 100}, {true, int64_t{1} << 40, 1, 1}, {true, 100, 1, 100},
                                        {false, int64_t{1} << 40, 1, 1}, {false, 0, 1, 150}, {true, 500, 1, 200}}},
      {"across the wrap of int64", {{true, top - 40, 1, 41}, {true, bottom, 1, 40}, {false, top - 10, 1, 20},
                                    {true, bottom + 40, 1, 10}}},
      {"the extremes alone", {{true, top, -1, 10}, {true, bottom, 1, 10}, {false, top, -1, 5}}},
      {"descending from far below", {{true, -1000000, -3, 400}, {true, 5, 1, 3}, {false, -1000000, -6, 200}}},
  };
  for (const Sequence& seq : sequences) {
    SCOPED_TRACE(seq.name);
    OrderedSet set;
    OrderedMap map;
    std::vector<int64_t> model;  // insertion order
    auto model_has = [&](int64_t v) { return std::find(model.begin(), model.end(), v) != model.end(); };
    auto probe_all = [&](int64_t lo_hint, int64_t hi_hint) {
      for (int64_t v : model) {
        ASSERT_TRUE(set.contains(Key::from_int(v))) << v;
        ASSERT_NE(map.find(Key::from_int(v)), nullptr) << v;
        ASSERT_EQ(map.find(Key::from_int(v))->as_int(), v ^ 5) << v;
      }
      // Just outside the hints, wrapping at the ends of the int range.
      const auto below = static_cast<int64_t>(static_cast<uint64_t>(lo_hint) - 1);
      const auto above = static_cast<int64_t>(static_cast<uint64_t>(hi_hint) + 1);
      for (int64_t v : {below, above, int64_t{0}, top, bottom, int64_t{1} << 40})
        ASSERT_EQ(set.contains(Key::from_int(v)), model_has(v)) << v;
      ASSERT_FALSE(set.contains(Key::from_float(0.0)));
      ASSERT_FALSE(map.find(*canonical_key(Value::str("0"))));
    };
    for (const Step& step : seq.steps) {
      for (int64_t i = 0; i < step.count; ++i) {
        const int64_t v = static_cast<int64_t>(static_cast<uint64_t>(step.first) + static_cast<uint64_t>(i * step.stride));
        if (step.add) {
          const bool fresh = !model_has(v);
          ASSERT_EQ(set.add(Key::from_int(v)), fresh) << v;
          ASSERT_EQ(map.try_insert(Key::from_int(v), Value::from_int(v ^ 5)), fresh) << v;
          if (fresh) model.push_back(v);
        } else {
          auto it = std::find(model.begin(), model.end(), v);
          ASSERT_EQ(set.remove(Key::from_int(v)), it != model.end()) << v;
          ASSERT_EQ(map.remove(Key::from_int(v)).has_value(), it != model.end()) << v;
          if (it != model.end()) model.erase(it);
        }
        ASSERT_EQ(set.len(), model.size());
      }
      probe_all(step.first,
                static_cast<int64_t>(static_cast<uint64_t>(step.first) + static_cast<uint64_t>((step.count - 1) * step.stride)));
    }
    // A string among the ints moves them to the hashed index, order kept.
    ASSERT_TRUE(set.add(*canonical_key(Value::str("s"))));
    ASSERT_TRUE(map.try_insert(*canonical_key(Value::str("s")), Value::from_int(0)));
    probe_all(0, 0);
    ASSERT_TRUE(set.remove(*canonical_key(Value::str("s"))));
    ASSERT_TRUE(map.remove(*canonical_key(Value::str("s"))));
    std::vector<Value> items = set.items();
    std::vector<Value> keys = map.keys();
    ASSERT_EQ(items.size(), model.size());
    for (size_t i = 0; i < model.size(); ++i) {
      EXPECT_EQ(items[i].as_int(), model[i]) << i;
      EXPECT_EQ(keys[i].as_int(), model[i]) << i;
    }
  }
}

// A collection whose contents were moved out (with removed entries and an
// index of either form) is empty, and fills again as a fresh one does.
TEST(OrderedMap, CollectionsMovedOutOfStartAgainEmpty) {
  for (bool ints : {true, false}) {
    auto key = [&](int64_t i) { return ints ? Key::from_int(i) : *canonical_key(Value::str(std::to_string(i))); };
    OrderedMap map;
    OrderedSet set;
    for (int64_t i = 0; i < 100; ++i) {
      map.insert(key(i), Value::from_int(i));
      set.add(key(i));
    }
    for (int64_t i = 0; i < 30; ++i) {
      map.remove(key(i));
      set.remove(key(i));
    }
    OrderedMap moved_map = std::move(map);
    OrderedSet moved_set = std::move(set);
    EXPECT_EQ(moved_map.len(), 70u);
    EXPECT_EQ(moved_set.len(), 70u);
    EXPECT_EQ(map.len(), 0u);
    EXPECT_EQ(set.len(), 0u);
    EXPECT_TRUE(map.entries().empty());
    for (int64_t i = 0; i < 100; ++i) {
      ASSERT_EQ(map.find(key(i)), nullptr);
      ASSERT_FALSE(set.contains(key(i)));
    }
    for (int64_t i = 0; i < 50; ++i) {
      map.insert(key(i * 3), Value::from_int(i));
      set.add(key(i * 3));
    }
    EXPECT_EQ(map.len(), 50u);
    EXPECT_EQ(set.len(), 50u);
    for (int64_t i = 0; i < 50; ++i) {
      ASSERT_EQ(map.find(key(i * 3))->as_int(), i);
      ASSERT_TRUE(set.contains(key(i * 3)));
    }
    map = std::move(moved_map);
    set = std::move(moved_set);
    EXPECT_EQ(map.len(), 70u);
    EXPECT_EQ(set.len(), 70u);
    EXPECT_EQ(map.find(key(99))->as_int(), 99);
    EXPECT_TRUE(set.contains(key(30)));
    EXPECT_FALSE(set.contains(key(29)));
  }
}

TEST(OrderedMap, ValueSurfaceReportsUnkeyableKeysAndLeavesTheMapAlone) {
  OrderedMap map;
  ASSERT_TRUE(map.insert_value(Value::from_int(1), Value::from_int(1)));
  auto r = map.insert_value(Value::new_set(), Value::from_int(2));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CmpError::not_comparable("Set"));
  EXPECT_EQ(map.len(), 1u);
  EXPECT_EQ(cmp_guard(r.error(), Span{}).message, "`Set` values are not comparable");
}

}  // namespace
}  // namespace quarn::value
