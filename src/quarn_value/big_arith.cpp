// Arithmetic on magnitudes in base 1,000,000,000 (least significant limb
// first) and the sum, difference and product of big integers and decimals.
// Every limb step fits 64 bits: a limb product is below 10^18, and adding a
// cell and a carry keeps it below 2^64; only the reciprocal of a small
// division takes a 128-bit product.
#include "quarn_value/big_arith.h"

#include <algorithm>
#include <span>
#include <utility>

#include "quarn_value/big_limbs.h"

namespace quarn::value {
namespace detail {

int cmp_limbs(const Limbs& a, const Limbs& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

Limbs add_limbs(const Limbs& a, const Limbs& b) {
  const size_t n = std::max(a.size(), b.size());
  Limbs out;
  out.reserve(n + 1);
  uint64_t carry = 0;
  for (size_t i = 0; i < n; ++i) {
    uint64_t total = carry + (i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0);
    out.push_back(static_cast<uint32_t>(total % LIMB_BASE));
    carry = total / LIMB_BASE;
  }
  if (carry) out.push_back(static_cast<uint32_t>(carry));
  return out;
}

Limbs sub_limbs(const Limbs& a, const Limbs& b) {
  Limbs out;
  out.reserve(a.size());
  int64_t borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    int64_t d = static_cast<int64_t>(a[i]) - (i < b.size() ? b[i] : 0) - borrow;
    borrow = d < 0;
    if (d < 0) d += static_cast<int64_t>(LIMB_BASE);
    out.push_back(static_cast<uint32_t>(d));
  }
  return out;
}

void trim_limbs(Limbs& a) {
  while (!a.empty() && a.back() == 0) a.pop_back();
}

namespace {

using View = std::span<const uint32_t>;

View trimmed(View a) {
  while (!a.empty() && a.back() == 0) a = a.first(a.size() - 1);
  return a;
}

// The product routines below run in two bases: the limb base itself, whose
// constant divisor the compiler turns into a multiplication, and any base
// from 2 to the limb base chosen at run time (the text forms convert into
// base radix^k with them), which divides by a 64-bit reciprocal instead.
struct DecimalBase {
  static constexpr uint64_t value = LIMB_BASE;
  static uint64_t quotient(uint64_t x) { return x / LIMB_BASE; }
};
struct RuntimeBase {
  uint64_t value;
  uint64_t reciprocal = UINT64_MAX / value;
  // The estimate from the reciprocal is the quotient or one less, for any
  // 64-bit x, and one comparison settles it.
  uint64_t quotient(uint64_t x) const {
    uint64_t q = static_cast<uint64_t>((static_cast<unsigned __int128>(x) * reciprocal) >> 64);
    if (x - q * value >= value) ++q;
    return q;
  }
};

// Splits a 64-bit total into the limb kept and the carry passed on.
template <typename Base>
uint32_t keep_and_carry(const Base& base, uint64_t total, uint64_t& carry) {
  carry = base.quotient(total);
  return static_cast<uint32_t>(total - carry * base.value);
}

// out[0 .. a.size() + b.size()) = a × b, out zeroed by the caller.
template <typename Base>
void schoolbook_into(const Base& base, View a, View b, uint32_t* out) {
  for (size_t i = 0; i < a.size(); ++i) {
    uint64_t carry = 0;
    const uint64_t x = a[i];
    if (x == 0) continue;
    for (size_t j = 0; j < b.size(); ++j) out[i + j] = keep_and_carry(base, out[i + j] + x * b[j] + carry, carry);
    for (size_t k = i + b.size(); carry != 0; ++k) out[k] = keep_and_carry(base, out[k] + carry, carry);
  }
}

// The base case of the split product: out[0 .. a.size() + b.size()) = a × b,
// out zeroed by the caller. Products are summed into 64-bit cells without
// carrying, and the cells are carried once per group of 16 rows: a carried
// cell is below the base (at most 10^9), and 16 more products keep it below
// 1.6·10^19 < 2^64.
// The inner loop is then a plain multiply-add that the compiler vectorises.
template <typename Base>
void lazy_product_into(const Base& base, View a, View b, uint32_t* out) {
  constexpr size_t GROUP = 16;
  // Rows over the shorter operand, so that the carry passes stay few.
  if (a.size() < b.size()) std::swap(a, b);
  std::vector<uint64_t> cells(a.size() + b.size(), 0);
  auto carry_cells = [&] {
    uint64_t carry = 0;
    for (uint64_t& c : cells) c = keep_and_carry(base, c + carry, carry);
  };
  for (size_t i = 0; i < b.size(); ++i) {
    const uint64_t y = b[i];
    uint64_t* row = cells.data() + i;
    for (size_t j = 0; j < a.size(); ++j) row[j] += y * a[j];
    if (i % GROUP == GROUP - 1) carry_cells();
  }
  carry_cells();
  for (size_t k = 0; k < cells.size(); ++k) out[k] = static_cast<uint32_t>(cells[k]);
}

// acc += x × base^offset; acc is long enough to hold the sum.
template <typename Base>
void add_at(const Base& base, Limbs& acc, View x, size_t offset) {
  uint64_t carry = 0;
  size_t i = 0;
  for (; i < x.size(); ++i) acc[offset + i] = keep_and_carry(base, uint64_t{acc[offset + i]} + x[i] + carry, carry);
  for (size_t k = offset + i; carry != 0; ++k) acc[k] = keep_and_carry(base, uint64_t{acc[k]} + carry, carry);
}

// a -= b in place, for a not smaller than b.
template <typename Base>
void sub_in_place(const Base& base, Limbs& a, View b) {
  int64_t borrow = 0;
  for (size_t i = 0; i < a.size() && (i < b.size() || borrow); ++i) {
    int64_t d = static_cast<int64_t>(a[i]) - (i < b.size() ? b[i] : 0) - borrow;
    borrow = d < 0;
    if (d < 0) d += static_cast<int64_t>(base.value);
    a[i] = static_cast<uint32_t>(d);
  }
}

template <typename Base>
Limbs sum_of(const Base& base, View a, View b) {
  Limbs out(std::max(a.size(), b.size()) + 1, 0);
  add_at(base, out, a, 0);
  add_at(base, out, b, 0);
  trim_limbs(out);
  return out;
}

// The product of two trimmed operands. Splitting halves the longer operand,
// so the recursion is at most about 40 levels deep whatever the input.
template <typename Base>
Limbs karatsuba(const Base& base, View a, View b) {
  if (a.size() < b.size()) std::swap(a, b);
  Limbs out(a.size() + b.size(), 0);
  if (b.empty()) return out;
  if (b.size() < KARATSUBA_THRESHOLD) {
    lazy_product_into(base, a, b, out.data());
    return out;
  }
  if (2 * b.size() <= a.size()) {
    // Unbalanced: slices of the longer operand as long as the shorter one.
    for (size_t at = 0; at < a.size(); at += b.size()) {
      View slice = trimmed(a.subspan(at, std::min(b.size(), a.size() - at)));
      Limbs part = karatsuba(base, slice, b);
      add_at(base, out, trimmed(part), at);
    }
    return out;
  }
  const size_t m = a.size() / 2;
  View a0 = trimmed(a.first(m)), a1 = a.subspan(m);
  View b0 = trimmed(b.first(m)), b1 = trimmed(b.subspan(m));
  Limbs z0 = karatsuba(base, a0, b0);
  Limbs z2 = karatsuba(base, a1, b1);
  Limbs sa = sum_of(base, a0, a1), sb = sum_of(base, b0, b1);
  Limbs z1 = karatsuba(base, sa, sb);
  sub_in_place(base, z1, trimmed(z0));
  sub_in_place(base, z1, trimmed(z2));
  add_at(base, out, trimmed(z0), 0);
  add_at(base, out, trimmed(z1), m);
  add_at(base, out, trimmed(z2), 2 * m);
  return out;
}

}  // namespace

Limbs mul_limbs_schoolbook(const Limbs& a, const Limbs& b) {
  Limbs out(a.size() + b.size(), 0);
  schoolbook_into(DecimalBase{}, a, b, out.data());
  return out;
}

Limbs mul_limbs(const Limbs& a, const Limbs& b) { return karatsuba(DecimalBase{}, trimmed(a), trimmed(b)); }

Limbs mul_limbs_in_base(const Limbs& a, const Limbs& b, uint32_t base) {
  Limbs out = karatsuba(RuntimeBase{base}, trimmed(a), trimmed(b));
  trim_limbs(out);
  return out;
}

Limbs add_limbs_in_base(const Limbs& a, const Limbs& b, uint32_t base) {
  return sum_of(RuntimeBase{base}, trimmed(a), trimmed(b));
}

void mul_small_in_place(Limbs& a, uint64_t factor) {
  uint64_t carry = 0;
  for (uint32_t& limb : a) {
    uint64_t total = static_cast<uint64_t>(limb) * factor + carry;
    limb = static_cast<uint32_t>(total % LIMB_BASE);
    carry = total / LIMB_BASE;
  }
  while (carry) {
    a.push_back(static_cast<uint32_t>(carry % LIMB_BASE));
    carry /= LIMB_BASE;
  }
}

void add_small_in_place(Limbs& a, uint64_t addend) {
  for (size_t i = 0; addend != 0; ++i) {
    if (i == a.size()) a.push_back(0);
    uint64_t total = a[i] + addend;
    a[i] = static_cast<uint32_t>(total % LIMB_BASE);
    addend = total / LIMB_BASE;
  }
}

uint32_t div_small_in_place(Limbs& a, uint32_t divisor) {
  // Each step divides cur = rem·10^9 + limb (below 2^62) by multiplying with
  // a 64-bit reciprocal: the estimate is the quotient or one less, and one
  // comparison settles it. A hardware division per limb costs several times
  // more, and formatting and normalising run this loop once per digit group.
  const uint64_t reciprocal = UINT64_MAX / divisor;
  uint64_t rem = 0;
  for (size_t i = a.size(); i-- > 0;) {
    const uint64_t cur = rem * LIMB_BASE + a[i];
    uint64_t q = static_cast<uint64_t>((static_cast<unsigned __int128>(cur) * reciprocal) >> 64);
    rem = cur - q * divisor;
    if (rem >= divisor) {
      ++q;
      rem -= divisor;
    }
    a[i] = static_cast<uint32_t>(q);
  }
  trim_limbs(a);
  return static_cast<uint32_t>(rem);
}

uint64_t decimal_digit_count(const Limbs& a) {
  if (a.empty()) return 0;
  uint64_t n = 9 * (a.size() - 1);
  for (uint32_t top = a.back(); top != 0; top /= 10) ++n;
  return n;
}

}  // namespace detail

namespace {

using detail::Limbs;
using detail::add_limbs;
using detail::cmp_limbs;
using detail::mul_small_in_place;
using detail::sub_limbs;

// Two values brought to the larger of their scales.
struct Aligned {
  BigIntData a, b;
  uint32_t scale;
};
Aligned align(const DecimalData& x, const DecimalData& y) {
  const uint32_t s = std::max(x.scale, y.scale);
  return {bigint_mul_pow10(x.coeff, s - x.scale), bigint_mul_pow10(y.coeff, s - y.scale), s};
}

}  // namespace

BigIntData bigint_normalize(int sign, std::vector<uint32_t> limbs) {
  while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
  BigIntData out;
  if (limbs.empty() || sign == 0) return out;
  out.sign = sign < 0 ? -1 : 1;
  out.limbs = std::move(limbs);
  return out;
}

BigIntData bigint_from_i64(int64_t n) {
  // The magnitude as unsigned, so that the least integer needs no special case.
  uint64_t m = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  Limbs limbs;
  while (m) {
    limbs.push_back(static_cast<uint32_t>(m % detail::LIMB_BASE));
    m /= detail::LIMB_BASE;
  }
  return bigint_normalize(n < 0 ? -1 : 1, std::move(limbs));
}

BigIntData bigint_neg(const BigIntData& a) {
  BigIntData out = a;
  out.sign = static_cast<int8_t>(-a.sign);
  return out;
}

BigIntData bigint_add(const BigIntData& a, const BigIntData& b) {
  if (a.sign == 0) return b;
  if (b.sign == 0) return a;
  if (a.sign == b.sign) return bigint_normalize(a.sign, add_limbs(a.limbs, b.limbs));
  int m = cmp_limbs(a.limbs, b.limbs);
  if (m == 0) return {};
  return m > 0 ? bigint_normalize(a.sign, sub_limbs(a.limbs, b.limbs))
               : bigint_normalize(b.sign, sub_limbs(b.limbs, a.limbs));
}

BigIntData bigint_sub(const BigIntData& a, const BigIntData& b) { return bigint_add(a, bigint_neg(b)); }

BigIntData bigint_mul(const BigIntData& a, const BigIntData& b) {
  if (a.sign == 0 || b.sign == 0) return {};
  return bigint_normalize(a.sign * b.sign, detail::mul_limbs(a.limbs, b.limbs));
}

BigIntData bigint_mul_pow10(const BigIntData& a, uint32_t exponent) {
  if (a.sign == 0 || exponent == 0) return a;
  Limbs limbs = a.limbs;
  // Whole limbs of nine zeros first, then the remaining power at once.
  limbs.insert(limbs.begin(), exponent / 9, 0u);
  uint64_t factor = 1;
  for (uint32_t i = 0; i < exponent % 9; ++i) factor *= 10;
  if (factor > 1) mul_small_in_place(limbs, factor);
  return bigint_normalize(a.sign, std::move(limbs));
}

DecimalData decimal_normalize(BigIntData coeff, uint32_t scale) {
  DecimalData out;
  if (coeff.sign == 0) return out;
  // Whole zero limbs stand for nine trailing zero digits each.
  size_t zero_limbs = 0;
  while (zero_limbs < coeff.limbs.size() && coeff.limbs[zero_limbs] == 0 && scale - 9 * zero_limbs >= 9) ++zero_limbs;
  if (zero_limbs) {
    coeff.limbs.erase(coeff.limbs.begin(), coeff.limbs.begin() + static_cast<ptrdiff_t>(zero_limbs));
    scale -= static_cast<uint32_t>(9 * zero_limbs);
  }
  while (scale > 0 && coeff.limbs[0] % 10 == 0) {
    detail::div_small_in_place(coeff.limbs, 10);
    --scale;
  }
  out.coeff = std::move(coeff);
  out.scale = scale;
  return out;
}

DecimalData decimal_neg(const DecimalData& a) { return {bigint_neg(a.coeff), a.scale}; }

DecimalData decimal_add(const DecimalData& a, const DecimalData& b) {
  Aligned al = align(a, b);
  return decimal_normalize(bigint_add(al.a, al.b), al.scale);
}

DecimalData decimal_sub(const DecimalData& a, const DecimalData& b) {
  Aligned al = align(a, b);
  return decimal_normalize(bigint_sub(al.a, al.b), al.scale);
}

std::optional<DecimalData> decimal_mul(const DecimalData& a, const DecimalData& b) {
  uint64_t scale = static_cast<uint64_t>(a.scale) + b.scale;
  if (scale > UINT32_MAX) return std::nullopt;
  return decimal_normalize(bigint_mul(a.coeff, b.coeff), static_cast<uint32_t>(scale));
}

}  // namespace quarn::value
