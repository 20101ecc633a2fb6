// Arithmetic on two ints (and two floats) through the operator leaves
// allocates nothing: this binary replaces the global allocation functions
// with counting ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "quarn_value/arith.h"
#include "quarn_value/bytes_natives.h"

namespace {
size_t g_allocations = 0;
}

void* operator new(std::size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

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
  const size_t before = g_allocations;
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
  EXPECT_EQ(g_allocations - before, 0u) << checksum;
}

TEST(NoAllocation, DirectByteBufferLanesAllocateNothing) {
  Value buffer = Value::byte_buffer(std::vector<uint8_t>(64, 1));
  Value same = buffer;
  int64_t checksum = 0;
  const size_t before = g_allocations;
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
  EXPECT_EQ(g_allocations - before, 0u) << checksum;
}

TEST(NoAllocation, TheCounterSeesAFaultsMessage) {
  const size_t before = g_allocations;
  auto r = binary_value(BinaryOp::Add, Value::from_int(INT64_MAX), Value::from_int(1), kSpan);
  ASSERT_FALSE(r);
  EXPECT_GT(g_allocations - before, 0u);
}

}  // namespace
}  // namespace quarn::value
