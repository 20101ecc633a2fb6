// The fast big-integer product and the long division against plain
// definitions, on operands the vector rows cannot spell: lengths around the
// split threshold, limbs that carry everywhere, and decimals of scales near
// the 32-bit limit. The same for the product in other bases and for the
// radix text written through it.
#include <gtest/gtest.h>

#include <random>
#include <string>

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

// Limbs of `base` (least significant first) as limbs of the limb base, by
// Horner's rule.
Limbs from_base(const Limbs& a, uint32_t base) {
  Limbs out;
  for (size_t i = a.size(); i-- > 0;) {
    detail::mul_small_in_place(out, base);
    detail::add_small_in_place(out, a[i]);
  }
  return out;
}

TEST(BigArith, ProductAndSumInOtherBasesAgreeWithTheLimbBase) {
  std::mt19937_64 rng(36);
  // Chunk powers of radix 2, 3, 16 and 36, and the extremes of the range.
  const uint32_t bases[] = {2, 536'870'912, 387'420'489, 268'435'456, 60'466'176, 999'999'999, 1'000'000'000};
  const size_t lengths[] = {1, 5, T - 1, T, T + 1, 2 * T + 1, 4 * T + 3};
  for (uint32_t base : bases)
    for (size_t n : lengths)
      for (size_t m : {size_t{1}, T - 1, T + 1, n}) {
        Limbs a(n), b(m);
        for (uint32_t& x : a) x = rng() % 4 == 0 ? base - 1 : static_cast<uint32_t>(rng() % base);
        for (uint32_t& x : b) x = rng() % 4 == 0 ? base - 1 : static_cast<uint32_t>(rng() % base);
        a.back() = b.back() = base - 1;
        const Limbs x = from_base(a, base), y = from_base(b, base);
        EXPECT_EQ(from_base(detail::mul_limbs_in_base(a, b, base), base), trimmed(detail::mul_limbs(x, y)))
            << "base " << base << ", lengths " << n << " x " << m;
        EXPECT_EQ(from_base(detail::add_limbs_in_base(a, b, base), base), trimmed(detail::add_limbs(x, y)))
            << "base " << base << ", lengths " << n << " + " << m;
        // And back: the conversion into the base rebuilds the operands.
        EXPECT_EQ(detail::limbs_in_base(x, base), a) << "base " << base << ", length " << n;
      }
}

// Radix text by one division of the whole magnitude per chunk of digits: slow
// and plainly right.
std::string text_by_division(const BigIntData& n, uint32_t radix) {
  if (n.sign == 0) return "0";
  uint32_t power = radix;
  size_t width = 1;
  while (uint64_t{power} * radix <= 1'000'000'000) {
    power *= radix;
    ++width;
  }
  std::string digits;
  Limbs rest = n.limbs;
  while (!rest.empty()) {
    uint32_t r = detail::div_small_in_place(rest, power);
    for (size_t k = 0; k < width && (!rest.empty() || r != 0); ++k, r /= radix)
      digits += "0123456789abcdefghijklmnopqrstuvwxyz"[r % radix];
  }
  if (n.sign < 0) digits += '-';
  return std::string(digits.rbegin(), digits.rend());
}

TEST(BigArith, RadixTextMatchesDivisionForEveryRadix) {
  std::mt19937_64 rng(1636);
  // Lengths in limbs around the point where the conversion starts splitting
  // and well past the split product's threshold.
  const size_t lengths[] = {1, 2, 31, 32, 33, 64, 65, 200, 1500};
  const size_t exponents[] = {1, 6, 19, 200, 1000, 4000};
  const BigIntData one = bigint_from_i64(1);
  for (uint32_t radix = 2; radix <= 36; ++radix) {
    std::vector<BigIntData> values = {bigint_from_i64(0), bigint_from_i64(INT64_MIN)};
    for (size_t n : lengths)
      for (Fill fill : {Fill::Max, Fill::Random, Fill::Sparse}) values.push_back(bigint_normalize(1, make(n, fill, rng)));
    for (size_t e : exponents) {
      // radix^e and its neighbours: all zeros, and all the top digit.
      const BigIntData power = *bigint_parse_radix("1" + std::string(e, '0'), radix);
      values.push_back(power);
      values.push_back(bigint_add(power, one));
      values.push_back(bigint_sub(power, one));
    }
    for (const BigIntData& v : values)
      for (const BigIntData& signed_value : {v, bigint_neg(v)})
        ASSERT_EQ(bigint_to_string_radix(signed_value, radix), text_by_division(signed_value, radix))
            << "radix " << radix << ", " << signed_value.limbs.size() << " limbs";
  }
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
