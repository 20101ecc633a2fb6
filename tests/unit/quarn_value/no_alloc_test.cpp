// Arithmetic on two ints (and two floats) through the operator leaves, field
// reads and keyed lookups allocate nothing: this binary links the counting
// allocation functions (tests/support/alloc_counter.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "alloc_counter.h"
#include "quarn_value/arith.h"
#include "quarn_value/bytes_natives.h"
#include "quarn_value/member.h"
#include "quarn_value/ordered_map.h"
#include "quarn_value/render.h"
#include "quarn_value/small_blocks.h"

namespace quarn::value {
namespace {

const Span kSpan{diag::FileId{1}, 2, 3};

TEST(NoAllocation, IntAndFloatOperatorsAllocateNothing) {
  const BinaryOp int_ops[] = {BinaryOp::Add, BinaryOp::Sub, BinaryOp::Mul, BinaryOp::Div, BinaryOp::Rem,
                              BinaryOp::Pow, BinaryOp::Lt,  BinaryOp::Le,  BinaryOp::Gt,  BinaryOp::Ge,
                              BinaryOp::Eq,  BinaryOp::Ne};
  const BinaryOp float_ops[] = {BinaryOp::Add, BinaryOp::Sub, BinaryOp::Mul, BinaryOp::Div, BinaryOp::Pow,
                                BinaryOp::Lt,  BinaryOp::Ge,  BinaryOp::Eq};
  int64_t checksum = 0;
  const size_t before = quarn::test::allocations_so_far();
  for (int64_t i = 1; i <= 1000; ++i) {
    for (BinaryOp op : int_ops) {
      auto r = binary_value(op, Value::from_int(i % 50 - 25), Value::from_int(i % 5 + 1), kSpan);
      checksum += r && r->is(ValueTag::Int) ? r->as_int() : 1;
    }
    for (BinaryOp op : float_ops) {
      auto r = binary_value(op, Value::from_float(i * 0.5), Value::from_float(1.5), kSpan);
      checksum += r ? 1 : 0;
    }
    auto n = unary_value(UnaryOp::Minus, Value::from_int(i), kSpan);
    checksum += n ? n->as_int() : 0;
    auto sc = short_circuit_lhs(Value::from_bool(i % 2 == 0), BinaryOp::And, kSpan);
    checksum += sc && *sc ? 1 : 0;
    auto direct = int_add(i, i, kSpan);
    checksum += direct ? *direct : 0;
  }
  EXPECT_EQ(quarn::test::allocations_so_far() - before, 0u) << checksum;
}

TEST(NoAllocation, DirectByteBufferLanesAllocateNothing) {
  Value buffer = Value::byte_buffer(std::vector<uint8_t>(64, 1));
  Value same = buffer;
  int64_t checksum = 0;
  const size_t before = quarn::test::allocations_so_far();
  for (int64_t i = 0; i < 1000; ++i) {
    auto set = builtin_byte_buffer_set_i64(buffer, i % 64, i % 256, kSpan);
    checksum += set ? 1 : 0;
    auto got = builtin_byte_buffer_get_raw_i64(buffer, (i * 7) % 64, kSpan);
    checksum += got ? *got : 0;
    auto copied = builtin_byte_buffer_copy_i64(buffer, same, 0, 32, 16, kSpan);
    checksum += copied ? 1 : 0;
    auto length = builtin_byte_buffer_length_i64(buffer, kSpan);
    checksum += length ? *length : 0;
  }
  EXPECT_EQ(quarn::test::allocations_so_far() - before, 0u) << checksum;
}

// Reading a field of a record, finding the builtin method a call names and
// looking up int and string keys share what exists: nothing is allocated.
TEST(NoAllocation, FieldReadsMethodLookupsAndKeyedReadsAllocateNothing) {
  Value nominal = Value::nominal_record(Text("Vec"), {{"x", Value::from_int(3)}, {"y", Value::from_int(4)}});
  Value structural = Value::record({{"a", Value::from_int(1)}, {"b", Value::str("text")}});
  Value set = Value::new_set();
  Value map = Value::new_map();
  for (int64_t i = 0; i < 100; ++i) {
    ASSERT_TRUE(set.as_set().add_value(Value::from_int(i * 3)));
    ASSERT_TRUE(map.as_map().insert_value(Value::str("k" + std::to_string(i)), Value::from_int(i)));
  }
  const Value probe = Value::str("k42");
  // The method table is built on first use.
  ASSERT_TRUE(plain_method(set, "contains"));
  int64_t checksum = 0;
  const size_t before = quarn::test::allocations_so_far();
  for (int64_t i = 0; i < 1000; ++i) {
    auto x = member_value(nominal, i % 2 ? "x" : "y", kSpan);
    checksum += x && *x ? (*x)->as_int() : 0;
    auto b = member_value(structural, "b", kSpan);
    checksum += b && *b ? 1 : 0;
    auto method = plain_method(set, "contains");
    checksum += method && !method->mutates ? 1 : 0;
    auto in = set.as_set().contains_value(Value::from_int(i));
    checksum += in && *in ? 1 : 0;
    auto got = map.as_map().get_value(probe);
    checksum += got && *got ? (*got)->as_int() : 0;
  }
  EXPECT_EQ(quarn::test::allocations_so_far() - before, 0u) << checksum;
}

// A record built over its type's shared layout is one allocation: the
// header and the field values together.
TEST(NoAllocation, ARecordOverASharedLayoutIsOneAllocation) {
  auto layout = NominalLayout::make("Vec", Text(), {"x", "y"});
  std::vector<Value> fields(2);
  int64_t checksum = 0;
  const size_t before = quarn::test::allocations_so_far();
  for (int64_t i = 0; i < 1000; ++i) {
    fields[0] = Value::from_int(i);
    fields[1] = Value::from_int(i + 1);
    Value v = Value::nominal_record(layout, fields);
    checksum += v.nominal_field("y")->as_int();
  }
  EXPECT_EQ(quarn::test::allocations_so_far() - before, 1000u) << checksum;
}

// An interpolation allocates its result only, however long the result or
// whatever kinds it renders; a result freed before gives its block to the
// next one of its size.
TEST(NoAllocation, AnInterpolationAllocatesOnlyItsResult) {
  const std::string texts[] = {"[", "] ", " and ", ""};
  std::vector<Value> values = {Value(), Value::str(std::string(80, 'x')), Value::from_float(2.5)};
  values[0] = Value::from_int(-1);
  std::string want = "[-1] ";
  want.append(80, 'x').append(" and 2.5");
  ASSERT_EQ(render_interpolation(texts, values).as_str(), want);
  size_t bytes = 0;
  const size_t before = quarn::test::allocations_so_far();
  for (int64_t i = 0; i < 1000; ++i) {
    values[0] = Value::from_int(i * 7919);
    bytes += render_interpolation(texts, values).as_str().size();
  }
  EXPECT_LE(quarn::test::allocations_so_far() - before, 2u) << bytes;
}

// A string interpolated alone is shared, not copied, and a one-byte result
// (a digit, say) is shared from the few that exist.
TEST(NoAllocation, LoneStringsAndOneByteInterpolationsAreShared) {
  const std::string bare[] = {"", ""};
  std::vector<Value> one = {Value::str("a lone string")};
  ASSERT_EQ(render_interpolation(bare, one).payload(), one[0].payload());
  for (int64_t d = 0; d < 10; ++d) {
    one[0] = Value::from_int(d);
    ASSERT_EQ(render_interpolation(bare, one).as_str(), std::to_string(d));
  }
  const std::string around[] = {"", "!"};
  std::vector<Value> empty = {Value::str("")};
  ASSERT_EQ(render_interpolation(around, empty).as_str(), "!");
  size_t bytes = 0;
  const size_t before = quarn::test::allocations_so_far();
  for (int64_t i = 0; i < 1000; ++i) {
    one[0] = Value::from_int(i % 10);
    bytes += render_interpolation(bare, one).as_str().size();
    bytes += render_interpolation(around, empty).as_str().size();
  }
  EXPECT_EQ(quarn::test::allocations_so_far() - before, 0u) << bytes;
}

// `+` on a string whose text nothing else holds appends in place, moving
// it only to double its room; a copy held elsewhere, taken at any point,
// keeps the text it saw, and a string added to itself reads twice.
TEST(NoAllocation, AppendingToAStringHeldOnceGrowsItInPlace) {
  const Value piece = Value::str("xy");
  Value line = Value::str("");
  std::vector<std::pair<Value, size_t>> copies;
  copies.reserve(3);
  std::string want;
  want.reserve(4000);
  const size_t before = quarn::test::allocations_so_far();
  for (size_t i = 0; i < 2000; ++i) {
    auto r = binary_value(BinaryOp::Add, std::move(line), piece, kSpan);
    ASSERT_TRUE(r);
    line = std::move(*r);
    want += "xy";
    if (i == 3 || i == 700 || i == 1999) copies.emplace_back(line, want.size());
  }
  const size_t grown = quarn::test::allocations_so_far() - before;
  EXPECT_LE(grown, 20u) << "a few doublings, and one fresh text after each copy";
  EXPECT_EQ(line.as_str(), want);
  for (const auto& [copy, size] : copies) EXPECT_EQ(copy.as_str(), want.substr(0, size));
  EXPECT_EQ(piece.as_str(), "xy");

  auto twice = binary_value(BinaryOp::Add, line, line, kSpan);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->as_str(), want + want);
  EXPECT_EQ(line.as_str(), want);
  Value alone = Value::str("ab");
  auto self = binary_value(BinaryOp::Add, std::move(alone), Value::str("cd"), kSpan);
  ASSERT_TRUE(self);
  EXPECT_EQ(self->as_str(), "abcd");
}

// `Some` of a boolean or a small int is shared once built; any other is a
// box of its own. Each holds exactly its inner value.
// `Some`, `Ok` and `Err` hold the value they wrap in place, whatever it is;
// only a wrapper of a wrapper takes a box. What they hold comes back whole,
// as a copy that shares its payload.
TEST(NoAllocation, WrappersHoldTheirValueInPlace) {
  const Value text = Value::str("a text too long to fit in a value");
  const Value items = Value::array({Value::from_int(1)});
  const Value values[] = {Value::from_int(0),     Value::from_int(-17),  Value::from_int(INT64_MIN),
                          Value::from_int(INT64_MAX), Value::from_float(-0.0), Value::from_float(2.5),
                          Value::from_bool(true), Value::unit(),         Value::none(),
                          text,                   items};
  using Wrap = Value (*)(Value);
  const std::pair<Wrap, ValueTag> wraps[] = {
      {&Value::some, ValueTag::Some}, {&Value::ok, ValueTag::Ok}, {&Value::err, ValueTag::Err}};
  const size_t before = quarn::test::allocations_so_far();
  for (const auto& [wrap, tag] : wraps)
    for (const Value& v : values) {
      Value w = wrap(v);
      ASSERT_TRUE(w.is(tag));
      const Value inner = w.inner();
      ASSERT_EQ(inner.tag(), v.tag());
      ASSERT_EQ(inner.payload(), v.payload());
      if (v.is(ValueTag::Int)) {
        ASSERT_EQ(inner.as_int(), v.as_int());
      } else if (v.is(ValueTag::Float)) {
        ASSERT_EQ(std::signbit(inner.as_float()), std::signbit(v.as_float()));
      }
      w.unwrap();
      ASSERT_EQ(w.tag(), v.tag());
      ASSERT_EQ(w.payload(), v.payload());
    }
  EXPECT_EQ(quarn::test::allocations_so_far() - before, 0u);
  // The shared payloads are counted once for each holder, and let go with it.
  const uint32_t refs = text.payload()->refs;
  {
    Value w = Value::ok(text);
    EXPECT_EQ(text.payload()->refs, refs + 1);
  }
  EXPECT_EQ(text.payload()->refs, refs);
  // A wrapper of a wrapper is boxed, and unwraps one layer at a time.
  Value nested = Value::some(Value::err(Value::from_int(7)));
  ASSERT_TRUE(nested.inner().is(ValueTag::Err));
  EXPECT_EQ(nested.inner().inner().as_int(), 7);
  nested.unwrap();
  ASSERT_TRUE(nested.is(ValueTag::Err));
  nested.unwrap();
  EXPECT_EQ(nested.as_int(), 7);
}

// A freed small block serves the next request of its size step, up to a
// bound on the blocks kept; larger blocks always go back.
TEST(NoAllocation, SmallBlocksAreKeptUpToABound) {
  void* a = take_block(40);
  give_block(a, 40);
  size_t before = quarn::test::allocations_so_far();
  void* b = take_block(33);  // the same step of 16 bytes as 40
  EXPECT_EQ(b, a);
  give_block(b, 33);
  EXPECT_EQ(quarn::test::allocations_so_far() - before, 0u);
  std::vector<void*> many;
  for (uint32_t i = 0; i < detail::BLOCKS_KEPT + 10; ++i) many.push_back(take_block(100));
  for (void* p : many) give_block(p, 100);
  before = quarn::test::allocations_so_far();
  for (void*& p : many) p = take_block(100);
  EXPECT_EQ(quarn::test::allocations_so_far() - before, 10u);
  for (void* p : many) give_block(p, 100);
  before = quarn::test::allocations_so_far();
  give_block(take_block(200), 200);
  EXPECT_EQ(quarn::test::allocations_so_far() - before, 1u);
}

TEST(NoAllocation, TheCounterSeesAFaultsMessage) {
  const size_t before = quarn::test::allocations_so_far();
  auto r = binary_value(BinaryOp::Add, Value::from_int(INT64_MAX), Value::from_int(1), kSpan);
  ASSERT_FALSE(r);
  EXPECT_GT(quarn::test::allocations_so_far() - before, 0u);
}

}  // namespace
}  // namespace quarn::value
