// The checked integer operators every engine shares: each corner where an
// operator stops, and the values on either side of it.
#include <gtest/gtest.h>

#include <cstdint>

#include "quarn_syntax/int_ops.h"

namespace quarn::syntax {
namespace {

// Pins the checked 64-bit operators through a table that pairs each faulting input with neighbours
// that succeed. Each call reports a fault code and writes its result through an out parameter, and
// the tests check both, along with negation and the fault messages.
constexpr int64_t kMin = INT64_MIN;
constexpr int64_t kMax = INT64_MAX;

// Some faults do not follow from the exact result. kMin % -1 would be 0 but still stops, and 1 to
// the power 2^32 would be 1 but stops because the exponent is over UINT32_MAX. Others sit one step
// past the range: 2^32 * 2^31 is 2^63, one more than kMax, while -2 to the 63rd is exactly kMin.
TEST(IntOps, EveryOperatorAtItsCorners) {
  struct Case {
    BinaryOp op;
    int64_t a, b;
    IntFault fault;
    int64_t value;  // when there is no fault
  };
  const Case cases[] = {
      {BinaryOp::Add, kMax, 1, IntFault::AddOverflow, 0},
      {BinaryOp::Add, kMax, -1, IntFault::None, kMax - 1},
      {BinaryOp::Add, kMin, -1, IntFault::AddOverflow, 0},
      {BinaryOp::Sub, kMin, 1, IntFault::SubOverflow, 0},
      {BinaryOp::Sub, 0, kMin, IntFault::SubOverflow, 0},
      {BinaryOp::Sub, -1, kMin, IntFault::None, kMax},
      {BinaryOp::Mul, kMin, -1, IntFault::MulOverflow, 0},
      {BinaryOp::Mul, int64_t{1} << 32, int64_t{1} << 31, IntFault::MulOverflow, 0},
      {BinaryOp::Mul, int64_t{1} << 31, int64_t{1} << 31, IntFault::None, int64_t{1} << 62},
      {BinaryOp::Div, 0, 0, IntFault::DivByZero, 0},
      {BinaryOp::Div, kMin, -1, IntFault::DivOverflow, 0},
      {BinaryOp::Div, kMin, 1, IntFault::None, kMin},
      {BinaryOp::Div, -7, 2, IntFault::None, -3},  // toward zero
      {BinaryOp::Rem, 7, 0, IntFault::RemByZero, 0},
      {BinaryOp::Rem, kMin, -1, IntFault::RemOverflow, 0},
      {BinaryOp::Rem, -7, 2, IntFault::None, -1},  // the dividend's sign
      {BinaryOp::Rem, 7, -2, IntFault::None, 1},
      {BinaryOp::Pow, 2, -1, IntFault::NegativeExponent, 0},
      {BinaryOp::Pow, 1, int64_t{1} << 32, IntFault::PowOverflow, 0},
      {BinaryOp::Pow, 1, UINT32_MAX, IntFault::None, 1},
      {BinaryOp::Pow, 2, 62, IntFault::None, int64_t{1} << 62},
      {BinaryOp::Pow, 2, 63, IntFault::PowOverflow, 0},
      {BinaryOp::Pow, -2, 63, IntFault::None, kMin},
      {BinaryOp::Pow, 0, 0, IntFault::None, 1},
      {BinaryOp::Pow, 3, 39, IntFault::None, 4052555153018976267},
      {BinaryOp::Pow, 3, 40, IntFault::PowOverflow, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << symbol(c.op) << " " << c.a << " " << c.b);
    // A marker that no row expects as a value, so a write made despite a fault shows up.
    int64_t out = 12345;
    EXPECT_EQ(int_checked(c.op, c.a, c.b, out), c.fault);
    EXPECT_EQ(out, c.fault == IntFault::None ? c.value : 12345) << "a fault leaves the result untouched";
  }
}

// kMin has no positive counterpart, so negating it faults; negating kMax lands on kMin + 1.
TEST(IntOps, NegationAndMessages) {
  int64_t out = 0;
  EXPECT_EQ(int_neg_checked(kMin, out), IntFault::NegOverflow);
  EXPECT_EQ(int_neg_checked(kMax, out), IntFault::None);
  EXPECT_EQ(out, kMin + 1);
  EXPECT_STREQ(int_fault_message(IntFault::DivByZero), "integer division by zero");
  EXPECT_STREQ(int_fault_message(IntFault::NegOverflow), "integer negation overflows");
  EXPECT_STREQ(int_fault_message(IntFault::None), "");
}

}  // namespace
}  // namespace quarn::syntax
