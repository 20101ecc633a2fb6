// Long division of magnitudes in base 1,000,000,000. Each quotient digit is
// estimated from the top two limbs of the running remainder over a divisor
// scaled so that its top limb is at least half the base; the estimate is at
// most two too large, and a final add-back corrects the rare last excess. The
// digit never passes 999,999,999.
#include "quarn_value/big_arith.h"
#include "quarn_value/big_limbs.h"

namespace quarn::value::detail {

LimbsDivMod div_mod_limbs(const Limbs& a, const Limbs& b) {
  LimbsDivMod out;
  const int order = cmp_limbs(a, b);
  if (order < 0) {
    out.remainder = a;
    return out;
  }
  if (order == 0) {
    out.quotient = {1};
    return out;
  }
  if (b.size() == 1) {
    out.quotient = a;
    uint32_t r = div_small_in_place(out.quotient, b[0]);
    if (r) out.remainder = {r};
    return out;
  }
  // Scale both operands by f so that the divisor's top limb is at least
  // LIMB_BASE / 2; the quotient is unchanged and the remainder is scaled.
  const uint32_t f = static_cast<uint32_t>(LIMB_BASE / (static_cast<uint64_t>(b.back()) + 1));
  Limbs u = a, v = b;
  mul_small_in_place(u, f);
  mul_small_in_place(v, f);
  if (u.size() == a.size()) u.push_back(0);
  const size_t n = v.size();
  const size_t m = u.size() - n - 1;
  const uint64_t vtop = v[n - 1], vnext = v[n - 2];
  out.quotient.assign(m + 1, 0);
  for (size_t j = m + 1; j-- > 0;) {
    const uint64_t num = static_cast<uint64_t>(u[j + n]) * LIMB_BASE + u[j + n - 1];
    uint64_t qhat = num / vtop;
    uint64_t rhat = num % vtop;
    if (qhat >= LIMB_BASE) {
      qhat = LIMB_BASE - 1;
      rhat = num - qhat * vtop;
    }
    while (rhat < LIMB_BASE && qhat * vnext > rhat * LIMB_BASE + u[j + n - 2]) {
      --qhat;
      rhat += vtop;
    }
    // u[j .. j + n] -= qhat × v.
    uint64_t carry = 0;
    int64_t borrow = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t p = qhat * v[i] + carry;
      carry = p / LIMB_BASE;
      int64_t d = static_cast<int64_t>(u[i + j]) - static_cast<int64_t>(p % LIMB_BASE) - borrow;
      borrow = d < 0;
      if (d < 0) d += static_cast<int64_t>(LIMB_BASE);
      u[i + j] = static_cast<uint32_t>(d);
    }
    int64_t top = static_cast<int64_t>(u[j + n]) - static_cast<int64_t>(carry) - borrow;
    if (top < 0) {
      // One too many: add the divisor back once.
      --qhat;
      uint64_t c = 0;
      for (size_t i = 0; i < n; ++i) {
        uint64_t s = static_cast<uint64_t>(u[i + j]) + v[i] + c;
        u[i + j] = static_cast<uint32_t>(s % LIMB_BASE);
        c = s / LIMB_BASE;
      }
      // The carry out of the top cancels the negative top limb exactly.
      top += static_cast<int64_t>(c);
    }
    u[j + n] = static_cast<uint32_t>(top);
    out.quotient[j] = static_cast<uint32_t>(qhat);
  }
  trim_limbs(out.quotient);
  u.resize(n);
  trim_limbs(u);
  div_small_in_place(u, f);
  out.remainder = std::move(u);
  return out;
}

}  // namespace quarn::value::detail

namespace quarn::value {

std::optional<std::pair<BigIntData, BigIntData>> bigint_div_mod(const BigIntData& a, const BigIntData& b) {
  if (b.sign == 0) return std::nullopt;
  if (a.sign == 0) return std::pair<BigIntData, BigIntData>{};
  detail::LimbsDivMod qr = detail::div_mod_limbs(a.limbs, b.limbs);
  return std::pair{bigint_normalize(a.sign * b.sign, std::move(qr.quotient)),
                   bigint_normalize(a.sign, std::move(qr.remainder))};
}

}  // namespace quarn::value
