// Magnitudes as limb sequences in base 1,000,000,000, least significant limb
// first: the operations that the big-integer arithmetic, its division and its
// text forms share. Internal to the value core.
#pragma once

#include <cstdint>
#include <vector>

#include "quarn_value/library_payloads.h"

namespace quarn::value::detail {

using Limbs = std::vector<uint32_t>;
inline constexpr uint64_t LIMB_BASE = BIGINT_BASE_U32;

// Order of two magnitudes without most significant zero limbs.
int cmp_limbs(const Limbs& a, const Limbs& b);
Limbs add_limbs(const Limbs& a, const Limbs& b);
// a - b for a magnitude a not smaller than b; a's length, not trimmed.
Limbs sub_limbs(const Limbs& a, const Limbs& b);
// The exact product; Karatsuba above a measured size, schoolbook below.
Limbs mul_limbs(const Limbs& a, const Limbs& b);
// The schoolbook product alone, kept callable so that tests can hold the fast
// product against it around the threshold.
Limbs mul_limbs_schoolbook(const Limbs& a, const Limbs& b);
// Operand length (in limbs) from which the product splits.
inline constexpr size_t KARATSUBA_THRESHOLD = 96;
// The same product and a sum for limbs in any base from 2 to the limb base
// (the text forms convert into base radix^k with them); both trimmed.
Limbs mul_limbs_in_base(const Limbs& a, const Limbs& b, uint32_t base);
Limbs add_limbs_in_base(const Limbs& a, const Limbs& b, uint32_t base);

// In place; `factor` at most 10^10, so that every step fits 64 bits.
void mul_small_in_place(Limbs& a, uint64_t factor);
// In place; a non-negative addend below 2^63.
void add_small_in_place(Limbs& a, uint64_t addend);
// Divides in place by a divisor in 1..2^32-1, trims the quotient and returns
// the remainder.
uint32_t div_small_in_place(Limbs& a, uint32_t divisor);
void trim_limbs(Limbs& a);

// Quotient and remainder of two magnitudes, the divisor not zero (long
// division in base 1,000,000,000, one estimated digit per dividend limb).
struct LimbsDivMod {
  Limbs quotient, remainder;
};
LimbsDivMod div_mod_limbs(const Limbs& a, const Limbs& b);

// The same magnitude in limbs of `base` (2 to the limb base), least
// significant first and trimmed: divide and conquer over the product above
// a few dozen limbs, so that long numbers convert in far less than n² steps.
Limbs limbs_in_base(const Limbs& a, uint32_t base);

// Number of decimal digits of a magnitude (0 for zero).
uint64_t decimal_digit_count(const Limbs& a);

}  // namespace quarn::value::detail
