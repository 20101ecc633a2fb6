// Long arrays of one scalar kind held as words: every element reads back
// bit for bit, an element of another kind or a reader that needs values
// turns the array back into values with nothing lost, and a walk reads the
// words as they are.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include "quarn_value/iteration.h"
#include "quarn_value/ordered_map.h"
#include "quarn_value/value_payloads.h"

namespace quarn::value {
namespace {

// Builds arrays through pushes, reserves, stores and walks, then checks both what reads back and
// which of two representations holds it. A table of generators supplies element i of each scalar
// kind, so a test can fill an array and later recompute the expected value from the index alone.
// The representation is read straight from the payload, because asking for the elements as a
// vector of values would itself change it. The order of checks therefore matters: a test looks at
// the representation before it makes a call that unpacks the array.
constexpr size_t kLong = 3 * WORD_ARRAY_MIN + 5;

// Floats are compared by their bits: with == a NaN would differ from itself, and -0.0 would pass
// for 0.0. A tag outside the four listed gives false even for two equal values, so a new kind of
// element needs its own case here.
bool same(const Value& a, const Value& b) {
  if (a.tag() != b.tag()) return false;
  switch (a.tag()) {
    case ValueTag::Int: return a.as_int() == b.as_int();
    case ValueTag::Float: return std::bit_cast<uint64_t>(a.as_float()) == std::bit_cast<uint64_t>(b.as_float());
    case ValueTag::Bool: return a.as_bool() == b.as_bool();
    case ValueTag::Str: return a.as_str() == b.as_str();
    default: return false;
  }
}

// The cast is unchecked, so the argument must be an array value. Reading the flag leaves the
// representation as it was.
bool held_as_words(const Value& array) {
  return static_cast<const ArrayStore*>(array.payload())->in_words;
}

struct Kind {
  const char* name;
  // Must return the same value for the same index, since the tests call it once to fill an array
  // and again to get the expected element.
  std::function<Value(size_t)> element;
};

// Extremes of each kind: the sign bit, a NaN's payload, both ends of int.
const Kind kKinds[] = {
    {"int",
     [](size_t i) {
       // Index 1 gives the minimum, index 2 the maximum, index 3 gives -9, and index 8 the minimum
       // again.
       if (i % 7 == 1) return Value::from_int(std::numeric_limits<int64_t>::min());
       if (i % 7 == 2) return Value::from_int(std::numeric_limits<int64_t>::max());
       return Value::from_int(static_cast<int64_t>(i) * -3);
     }},
    {"float",
     [](size_t i) {
       // Indexes 1, 2 and 3 give -0.0, a NaN with payload bits and negative infinity; index 4
       // gives 0.5 and index 5 gives 0.625.
       if (i % 5 == 1) return Value::from_float(-0.0);
       if (i % 5 == 2) return Value::from_float(std::bit_cast<double>(uint64_t{0x7ff8'0000'0000'1234}));
       if (i % 5 == 3) return Value::from_float(-std::numeric_limits<double>::infinity());
       return Value::from_float(static_cast<double>(i) / 8);
     }},
    {"bool", [](size_t i) { return Value::from_bool(i % 3 == 0); }},
};

// A failed ASSERT here ends only this helper; the calling test carries on.
void expect_elements(const Kind& k, const Value& xs, size_t n) {
  ASSERT_EQ(xs.array_length(), n) << k.name;
  for (size_t i = 0; i < n; ++i) ASSERT_TRUE(same(xs.array_at(i), k.element(i))) << k.name << " at " << i;
}

TEST(ArrayWords, PushedElementsReadBackAndUnpackExactly) {
  for (const Kind& k : kKinds) {
    Value xs = Value::array({});
    for (size_t i = 0; i < kLong; ++i) xs.array_push(k.element(i));
    EXPECT_TRUE(held_as_words(xs)) << k.name;
    expect_elements(k, xs, kLong);
    // This call is what unpacks the array, so the check for words has to come before it.
    const std::vector<Value>& items = xs.array_items();
    EXPECT_FALSE(held_as_words(xs)) << k.name;
    ASSERT_EQ(items.size(), kLong);
    for (size_t i = 0; i < kLong; ++i) ASSERT_TRUE(same(items[i], k.element(i))) << k.name << " at " << i;
  }
}

TEST(ArrayWords, ShortAndMixedArraysStayValues) {
  Value few = Value::array({});
  // Pushes WORD_ARRAY_MIN - 1 elements; the push after the loop brings the length to exactly
  // WORD_ARRAY_MIN, which must still be held as values.
  for (size_t i = 0; i + 1 < WORD_ARRAY_MIN; ++i) few.array_push(Value::from_int(1));
  few.array_push(Value::from_int(2));
  EXPECT_FALSE(held_as_words(few));
  // One float among ints keeps every int a value: nothing is converted.
  Value mixed = Value::array({Value::from_float(0.5)});
  // The float sits at index 0, so int i lands at index i + 1 and the last one, kLong - 1, at index
  // kLong.
  for (size_t i = 0; i < kLong; ++i) mixed.array_push(Value::from_int(static_cast<int64_t>(i)));
  EXPECT_FALSE(held_as_words(mixed));
  EXPECT_TRUE(same(mixed.array_at(0), Value::from_float(0.5)));
  EXPECT_TRUE(same(mixed.array_at(kLong), Value::from_int(static_cast<int64_t>(kLong - 1))));
}

TEST(ArrayWords, AnElementOfAnotherKindKeepsEveryEarlierOne) {
  for (const Kind& k : kKinds) {
    // Pushed, and stored over an element: both unpack first.
    Value pushed = Value::array({});
    Value stored = Value::array({});
    for (size_t i = 0; i < kLong; ++i) {
      pushed.array_push(k.element(i));
      stored.array_push(k.element(i));
    }
    pushed.array_push(Value::str("end"));
    // Must differ in kind from the array: ints get a bool, while floats and bools get the int 7.
    const Value other = k.element(0).is(ValueTag::Int) ? Value::from_bool(true) : Value::from_int(7);
    // Taken after the pushes, so that a difference later can come only from the store.
    const uint64_t before = stored.cell_version();
    EXPECT_TRUE(stored.array_store_plain(10, other)) << k.name;
    EXPECT_NE(stored.cell_version(), before);
    EXPECT_FALSE(held_as_words(pushed));
    EXPECT_FALSE(held_as_words(stored));
    ASSERT_EQ(pushed.array_length(), kLong + 1);
    EXPECT_EQ(pushed.array_at(kLong).as_str(), "end");
    for (size_t i = 0; i < kLong; ++i) {
      ASSERT_TRUE(same(pushed.array_at(i), k.element(i))) << k.name << " at " << i;
      // Only index 10 may change; its neighbours must survive the unpacking bit for bit.
      ASSERT_TRUE(same(stored.array_at(i), i == 10 ? other : k.element(i))) << k.name << " at " << i;
    }
  }
}

TEST(ArrayWords, StoresOfTheSameKindStayWordsAndMoveTheVersion) {
  Value xs = Value::array({});
  for (size_t i = 0; i < kLong; ++i) xs.array_push(Value::from_int(0));
  const uint64_t before = xs.cell_version();
  EXPECT_TRUE(xs.array_store_plain(kLong - 1, Value::from_int(-9)));
  EXPECT_FALSE(xs.array_store_plain(kLong, Value::from_int(1)));  // out of bounds: nothing done
  EXPECT_TRUE(held_as_words(xs));
  EXPECT_NE(xs.cell_version(), before);
  EXPECT_EQ(xs.array_at(kLong - 1).as_int(), -9);
  EXPECT_EQ(xs.array_length(), kLong);
}

TEST(ArrayWords, AReservedComprehensionTakesItsKindFromTheFirstElement) {
  Value words = Value::array({});
  // Reserving a long length switches the still empty array to words, before there is an element to
  // name the kind.
  words.array_reserve(kLong);
  EXPECT_TRUE(held_as_words(words));
  EXPECT_EQ(words.array_length(), 0u);
  for (size_t i = 0; i < kLong; ++i) words.array_push(kKinds[1].element(i));
  expect_elements(kKinds[1], words, kLong);

  Value texts = Value::array({});
  texts.array_reserve(kLong);
  // A string has no word form here, so the first push has to give up the reserved words; the int
  // after it then joins an array of values.
  texts.array_push(Value::str("a"));
  texts.array_push(Value::from_int(1));
  EXPECT_FALSE(held_as_words(texts));
  EXPECT_EQ(texts.array_items().size(), 2u);
  EXPECT_EQ(texts.array_at(0).as_str(), "a");
  EXPECT_EQ(texts.array_at(1).as_int(), 1);
}

TEST(ArrayWords, AWalkKeepsTheElementsItStartedWith) {
  Value xs = Value::array({});
  for (size_t i = 0; i < kLong; ++i) xs.array_push(Value::from_int(static_cast<int64_t>(i)));
  ASSERT_TRUE(held_as_words(xs));
  Value walk = array_walk(xs);
  // Read in place until the first change.
  EXPECT_EQ(walked_array(walk).payload(), xs.payload());
  // Changed before the walk's first read, and again after it.
  EXPECT_TRUE(xs.array_store_plain(0, Value::from_int(-1)));
  ASSERT_EQ(walked_array(walk).array_length(), kLong);
  // The array now holds -1 at index 0, but the walk must still see the 0 from when it began.
  EXPECT_EQ(walked_array(walk).array_at(0).as_int(), 0);
  xs.array_push(Value::from_int(99));
  EXPECT_TRUE(xs.array_store_plain(1, Value::from_int(-2)));
  // Fetched again after the push and the second store: the walk's length must stay kLong although
  // the array has grown to kLong + 1.
  const Value& seen = walked_array(walk);
  ASSERT_EQ(seen.array_length(), kLong);
  EXPECT_EQ(seen.array_at(1).as_int(), 1);
  EXPECT_EQ(seen.array_at(kLong - 1).as_int(), static_cast<int64_t>(kLong - 1));
  // Neither the array nor the walk's copy went back to values.
  EXPECT_TRUE(held_as_words(xs));
  EXPECT_TRUE(held_as_words(seen));
  EXPECT_EQ(xs.array_length(), kLong + 1);
  EXPECT_EQ(xs.array_at(0).as_int(), -1);
  EXPECT_EQ(xs.array_at(kLong).as_int(), 99);
}

TEST(ArrayWords, AWalkOfValuesKeepsItsElementsToo) {
  Value xs = Value::array({Value::str("a"), Value::str("b")});
  Value walk = array_walk(xs);
  // Writes through the reference to the elements instead of a store call, and before the walk has
  // been read at all.
  xs.as_array()[0] = Value::str("z");
  const Value& seen = walked_array(walk);
  ASSERT_EQ(seen.array_length(), 2u);
  EXPECT_EQ(seen.array_at(0).as_str(), "a");
  EXPECT_EQ(xs.array_at(0).as_str(), "z");
}

TEST(ArrayWords, TheElementKindIsKnownWithoutUnpacking) {
  for (const auto& kind : kKinds) {
    Value xs = Value::array({});
    for (size_t i = 0; i < kLong; ++i) xs.array_push(kind.element(i));
    ASSERT_TRUE(held_as_words(xs));
    // Element 0 is an ordinary value of its kind (0, 0.0 or true), so its tag is the expected
    // answer.
    EXPECT_EQ(xs.array_word_kind(), kind.element(0).tag()) << kind.name;
    EXPECT_TRUE(held_as_words(xs));
  }
  Value fresh = Value::array({});
  fresh.array_reserve(kLong);
  // Unit means words whose kind is not settled yet, while an empty optional, as on the next line,
  // means the array is held as values.
  EXPECT_EQ(fresh.array_word_kind(), ValueTag::Unit);
  EXPECT_EQ(Value::array({Value::from_int(1)}).array_word_kind(), std::nullopt);
}

}  // namespace
}  // namespace quarn::value
