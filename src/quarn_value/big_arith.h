// Exact arithmetic on big integers and decimals: negation, sum, difference,
// product, truncating division, text in radix 2 to 36, rounding and division
// to a scale; every result in normal form. The operators use them for
// `BigInt` and `Decimal` operands, and the natives of both kinds build on
// them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_value/builtins.h"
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
// Truncating division: (quotient, remainder), the quotient rounded toward
// zero and the remainder with the dividend's sign; nothing for a zero divisor.
std::optional<std::pair<BigIntData, BigIntData>> bigint_div_mod(const BigIntData& a, const BigIntData& b);

// An optional single sign, then one or more digits below the radix (either
// case), nothing else; nothing for a radix outside 2..36. "-0" is zero.
std::optional<BigIntData> bigint_parse_radix(std::string_view text, int64_t radix);
// Lowercase digits, a leading '-' when negative, no prefix; the empty text for
// a radix outside 2..36.
std::string bigint_to_string_radix(const BigIntData& n, uint32_t radix);
// Nothing outside the signed 64-bit range.
std::optional<int64_t> bigint_to_i64(const BigIntData& n);

// Normal form: no trailing zero fraction digits, zero as (0, 0).
DecimalData decimal_normalize(BigIntData coeff, uint32_t scale);
DecimalData decimal_neg(const DecimalData& a);
DecimalData decimal_add(const DecimalData& a, const DecimalData& b);
DecimalData decimal_sub(const DecimalData& a, const DecimalData& b);
// Nothing when the sum of the two scales does not fit 32 bits.
std::optional<DecimalData> decimal_mul(const DecimalData& a, const DecimalData& b);

// Digits with at most one '.', at least one digit, and one after a '.' when
// there is one; an optional single sign; no trimming, no exponent.
std::optional<DecimalData> decimal_parse(std::string_view text);
// The canonical text: no exponent, no '+', no trailing fraction zeros.
std::string decimal_to_string(const DecimalData& d);
// Only integral values in the signed 64-bit range.
std::optional<int64_t> decimal_to_i64(const DecimalData& d);

// Whether a truncated quotient grows by one under `mode`: `sign` is the exact
// result's, `inexact` whether a non-zero remainder was dropped and `half` the
// order of twice that remainder against the divisor (-1, 0, 1).
bool should_round_increment(int sign, bool quotient_odd, bool inexact, int half, RoundingMode mode);
// At most `scale` fraction digits; a value that has no more is returned as it
// is (rounding never adds zeros).
DecimalData decimal_round(const DecimalData& d, uint32_t scale, RoundingMode mode);

enum class DecimalDivStatus : uint8_t { Ok, DivisionByZero, ScaleOverflow };
struct DecimalDivOutcome {
  DecimalDivStatus status;
  DecimalData value;  // the quotient when Ok
};
// a / b rounded to `scale` fraction digits. A zero divisor is tested first;
// then the divisor's scale plus `scale` must fit 32 bits.
DecimalDivOutcome decimal_div(const DecimalData& a, const DecimalData& b, uint32_t scale, RoundingMode mode);

}  // namespace quarn::value
