// Decimal text, integer conversion, rounding to a scale and division to a
// scale under the six rounding modes. Quotients whose size can be told from
// digit counts alone are not divided out: dropping more digits than a
// coefficient holds leaves a zero quotient and a remainder below half the
// divisor, whatever the divisor's size.
#include <algorithm>

#include "quarn_value/big_arith.h"
#include "quarn_value/big_limbs.h"
#include "quarn_value/library_rows.h"

namespace quarn::value {
namespace {

using detail::Limbs;

BigIntData magnitude(const BigIntData& n) { return bigint_normalize(1, n.limbs); }

// The exact quotient N / D of two magnitudes as a truncated quotient, whether
// anything was dropped, and how twice the dropped part compares with D.
struct Split {
  Limbs quotient;
  bool inexact = false;
  int half = -1;
};

Split split_quotient(const Limbs& numerator, const Limbs& denominator) {
  Split s;
  // N has fewer digits than D minus one: N < D / 10, so the quotient is 0 and
  // 2N < D.
  if (detail::decimal_digit_count(numerator) + 2 <= detail::decimal_digit_count(denominator)) {
    s.inexact = !numerator.empty();
    return s;
  }
  detail::LimbsDivMod qr = detail::div_mod_limbs(numerator, denominator);
  s.quotient = std::move(qr.quotient);
  s.inexact = !qr.remainder.empty();
  if (s.inexact) {
    Limbs twice = detail::add_limbs(qr.remainder, qr.remainder);
    s.half = detail::cmp_limbs(twice, denominator);
  }
  return s;
}

Limbs pow10_limbs(uint32_t exponent) { return bigint_mul_pow10(bigint_from_i64(1), exponent).limbs; }

// The rounded quotient with `sign`, at `scale`, in normal form.
DecimalData finish(int sign, Split s, RoundingMode mode, uint32_t scale) {
  const bool odd = !s.quotient.empty() && s.quotient[0] % 2 == 1;
  if (should_round_increment(sign, odd, s.inexact, s.half, mode)) detail::add_small_in_place(s.quotient, 1);
  return decimal_normalize(bigint_normalize(sign, std::move(s.quotient)), scale);
}

}  // namespace

bool should_round_increment(int sign, bool quotient_odd, bool inexact, int half, RoundingMode mode) {
  if (!inexact) return false;
  switch (mode) {
    case RoundingMode::Down: return sign < 0;
    case RoundingMode::Up: return sign > 0;
    case RoundingMode::TowardZero: return false;
    case RoundingMode::AwayFromZero: return true;
    case RoundingMode::HalfUp: return half >= 0;
    case RoundingMode::HalfEven: return half > 0 || (half == 0 && quotient_odd);
  }
  return false;
}

std::optional<DecimalData> decimal_parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int sign = 1;
  if (text[0] == '-' || text[0] == '+') {
    sign = text[0] == '-' ? -1 : 1;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::string digits;
  digits.reserve(text.size());
  size_t point = std::string_view::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && point == std::string_view::npos) {
      point = i;
    } else if (c >= '0' && c <= '9') {
      digits += c;
    } else {
      return std::nullopt;
    }
  }
  if (digits.empty() || point + 1 == text.size()) return std::nullopt;
  const uint64_t scale = point == std::string_view::npos ? 0 : text.size() - point - 1;
  if (scale > UINT32_MAX) return std::nullopt;
  auto coeff = bigint_parse_radix(digits, 10);
  if (!coeff) return std::nullopt;
  if (sign < 0) *coeff = bigint_neg(*coeff);
  return decimal_normalize(std::move(*coeff), static_cast<uint32_t>(scale));
}

std::string decimal_to_string(const DecimalData& d) {
  std::string out;
  detail::append_decimal_text(out, d);
  return out;
}

std::optional<int64_t> decimal_to_i64(const DecimalData& d) {
  if (d.scale != 0) return std::nullopt;
  return bigint_to_i64(d.coeff);
}

DecimalData decimal_round(const DecimalData& d, uint32_t scale, RoundingMode mode) {
  if (d.scale <= scale || d.coeff.sign == 0) return d;
  const uint32_t drop = d.scale - scale;
  Limbs divisor;
  if (detail::decimal_digit_count(d.coeff.limbs) + 1 >= drop) divisor = pow10_limbs(drop);
  Split s = divisor.empty() ? Split{{}, true, -1} : split_quotient(d.coeff.limbs, divisor);
  return finish(d.coeff.sign, std::move(s), mode, scale);
}

DecimalDivOutcome decimal_div(const DecimalData& a, const DecimalData& b, uint32_t scale, RoundingMode mode) {
  if (b.coeff.sign == 0) return DecimalDivOutcome{DecimalDivStatus::DivisionByZero, {}};
  if (static_cast<uint64_t>(b.scale) + scale > UINT32_MAX) return DecimalDivOutcome{DecimalDivStatus::ScaleOverflow, {}};
  if (a.coeff.sign == 0) return DecimalDivOutcome{DecimalDivStatus::Ok, {}};
  const int sign = a.coeff.sign == b.coeff.sign ? 1 : -1;
  // |a|·10^(b.scale + scale) over |b|·10^a.scale, with the common power of
  // ten taken out of both: the quotient and the rounding are unchanged.
  const int64_t shift = static_cast<int64_t>(b.scale) + scale - a.scale;
  Limbs numerator = a.coeff.limbs, denominator = b.coeff.limbs;
  if (shift > 0) {
    numerator = bigint_mul_pow10(magnitude(a.coeff), static_cast<uint32_t>(shift)).limbs;
  } else if (shift < 0) {
    const uint64_t digits = detail::decimal_digit_count(denominator) + static_cast<uint64_t>(-shift);
    if (detail::decimal_digit_count(numerator) + 2 <= digits)
      return DecimalDivOutcome{DecimalDivStatus::Ok, finish(sign, Split{{}, true, -1}, mode, scale)};
    denominator = bigint_mul_pow10(magnitude(b.coeff), static_cast<uint32_t>(-shift)).limbs;
  }
  return DecimalDivOutcome{DecimalDivStatus::Ok, finish(sign, split_quotient(numerator, denominator), mode, scale)};
}

}  // namespace quarn::value
