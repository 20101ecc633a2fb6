// Exact arithmetic on big integers and decimals: negation, sum, difference
// and product, every result in normal form. The operators use them for
// `BigInt` and `Decimal` operands, and the natives of both kinds build on
// them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "quarn_value/library_payloads.h"

namespace quarn::value {

// Normal form of a sign and a magnitude: most significant zero limbs dropped,
// zero when nothing is left or the sign is 0, else the sign of `sign`.
BigIntData bigint_normalize(int sign, std::vector<uint32_t> limbs);
BigIntData bigint_from_i64(int64_t n);
BigIntData bigint_neg(const BigIntData& a);
BigIntData bigint_add(const BigIntData& a, const BigIntData& b);
BigIntData bigint_sub(const BigIntData& a, const BigIntData& b);
BigIntData bigint_mul(const BigIntData& a, const BigIntData& b);
// The value times 10 to the power `exponent`.
BigIntData bigint_mul_pow10(const BigIntData& a, uint32_t exponent);

// Normal form: no trailing zero fraction digits, zero as (0, 0).
DecimalData decimal_normalize(BigIntData coeff, uint32_t scale);
DecimalData decimal_neg(const DecimalData& a);
DecimalData decimal_add(const DecimalData& a, const DecimalData& b);
DecimalData decimal_sub(const DecimalData& a, const DecimalData& b);
// Nothing when the sum of the two scales does not fit 32 bits.
std::optional<DecimalData> decimal_mul(const DecimalData& a, const DecimalData& b);

}  // namespace quarn::value
