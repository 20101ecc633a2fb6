// The fast big-integer product and the long division against plain
// definitions, on operands the vector rows cannot spell: lengths around the
// split threshold, limbs that carry everywhere, and decimals of scales near
// the 32-bit limit.
#include <gtest/gtest.h>

#include <random>

#include "quarn_value/big_arith.h"
#include "quarn_value/big_limbs.h"
#include "quarn_value/decimal_natives.h"
#include "quarn_value/render.h"

namespace quarn::value {
namespace {

using detail::Limbs;
constexpr size_t T = detail::KARATSUBA_THRESHOLD;

enum class Fill { Max, Random, Sparse };

Limbs make(size_t n, Fill fill, std::mt19937_64& rng) {
  Limbs out(n);
  for (size_t i = 0; i < n; ++i) {
    switch (fill) {
      case Fill::Max: out[i] = 999'999'999; break;
      case Fill::Random: out[i] = static_cast<uint32_t>(rng() % 1'000'000'000); break;
      case Fill::Sparse: out[i] = i % 7 == 0 ? static_cast<uint32_t>(rng() % 1'000'000'000) : 0; break;
    }
  }
  if (!out.empty() && out.back() == 0) out.back() = 1;
  return out;
}

Limbs trimmed(Limbs a) {
  detail::trim_limbs(a);
  return a;
}

TEST(BigArith, SplitProductEqualsSchoolbookAroundTheThreshold) {
  std::mt19937_64 rng(28);
  const size_t lengths[] = {1, T - 1, T, T + 1, 2 * T - 1, 2 * T, 2 * T + 1, 3 * T + 7, 5 * T, 9 * T + 3};
  for (Fill fill : {Fill::Max, Fill::Random, Fill::Sparse})
    for (size_t n : lengths)
      for (size_t m : lengths) {
        const Limbs a = make(n, fill, rng), b = make(m, fill, rng);
        EXPECT_EQ(trimmed(detail::mul_limbs(a, b)), trimmed(detail::mul_limbs_schoolbook(a, b)))
            << "lengths " << n << " x " << m << ", fill " << static_cast<int>(fill);
      }
}

TEST(BigArith, DivisionRebuildsTheDividend) {
  std::mt19937_64 rng(2815);
  const size_t lengths[] = {1, 2, 3, 5, 17, 60, 130};
  for (Fill fill : {Fill::Max, Fill::Random, Fill::Sparse})
    for (size_t n : lengths)
      for (size_t m : lengths) {
        const Limbs a = make(n, fill, rng), b = make(m, fill, rng);
        detail::LimbsDivMod qr = detail::div_mod_limbs(a, b);
        EXPECT_LT(detail::cmp_limbs(qr.remainder, b), 0) << n << " / " << m;
        Limbs rebuilt = detail::add_limbs(trimmed(detail::mul_limbs(qr.quotient, b)), qr.remainder);
        EXPECT_EQ(trimmed(rebuilt), a) << n << " / " << m << ", fill " << static_cast<int>(fill);
      }
}

TEST(BigArith, LongOperandsOfMaximalLimbsSquareExactly) {
  // Several levels of splitting, every limb 999,999,999, and a square known
  // in closed form: (B^n - 1)^2 = B^2n - 2 B^n + 1.
  const size_t n = 64 * T;
  const Limbs a(n, 999'999'999);
  Limbs expected(2 * n, 0);
  expected[0] = 1;
  for (size_t i = n; i < 2 * n; ++i) expected[i] = 999'999'999;
  expected[n] = 999'999'998;
  EXPECT_EQ(detail::mul_limbs(a, a), expected);
}

Value dec(uint32_t coeff, uint32_t scale) { return Value::decimal(DecimalData{bigint_from_i64(coeff), scale}); }

TEST(DecimalNatives, ScalesNearTheLimit) {
  const Span span{diag::FileId{1}, 0, 4};
  const Value up = rounding_mode_value(RoundingMode::Up);
  // Scale overflow: the divisor's scale plus the requested scale passes 32 bits.
  auto q = builtin_decimal_div(dec(1, 0), dec(1, 4'294'967'295u), Value::from_int(1), up, span);
  ASSERT_TRUE(q);
  EXPECT_EQ(render(*q), "Err(Decimal.div: scale overflow)");
  // Dropping billions of digits needs no power of ten of that size.
  auto r = builtin_decimal_round(dec(7, 4'294'967'295u), Value::from_int(0), up, span);
  ASSERT_TRUE(r);
  EXPECT_EQ(render(*r), "Decimal(1)");
  // Two huge scales cancel before anything is multiplied out.
  auto same = builtin_decimal_div(dec(3, 4'000'000'000u), dec(2, 4'000'000'000u), Value::from_int(1), up, span);
  ASSERT_TRUE(same);
  EXPECT_EQ(render(*same), "Ok(Decimal(1.5))");
}

}  // namespace
}  // namespace quarn::value
