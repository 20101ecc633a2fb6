// Big integers as text in radix 2 to 36 and as 64-bit integers. Radix 10 maps
// nine digits to one limb directly. Other radices work in chunks of k digits
// (radix^k the largest power not above the limb base): reading combines the
// chunks pairwise with the split product; writing first converts the limbs
// into base radix^k, splitting the number in halves and joining them with the
// same product, then prints one chunk per limb.
#include <span>
#include <string>
#include <vector>

#include "quarn_value/big_arith.h"
#include "quarn_value/big_limbs.h"

namespace quarn::value {
namespace {

using detail::Limbs;

int ascii_digit_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

char digit_char(uint32_t d) { return static_cast<char>(d < 10 ? '0' + d : 'a' + (d - 10)); }

// The largest power radix^k not above the limb base, and k.
struct Chunk {
  uint64_t power;
  size_t digits;
};
Chunk chunk_of(uint32_t radix) {
  Chunk c{radix, 1};
  while (c.power * radix <= detail::LIMB_BASE) {
    c.power *= radix;
    ++c.digits;
  }
  return c;
}

// Limbs of a run of decimal digits (all checked), nine per limb from the end.
Limbs decimal_limbs(std::string_view digits) {
  Limbs out;
  out.reserve(digits.size() / 9 + 1);
  for (size_t end = digits.size(); end > 0;) {
    size_t start = end >= 9 ? end - 9 : 0;
    uint32_t limb = 0;
    for (size_t i = start; i < end; ++i) limb = limb * 10 + static_cast<uint32_t>(digits[i] - '0');
    out.push_back(limb);
    end = start;
  }
  detail::trim_limbs(out);
  return out;
}

}  // namespace

namespace detail {
namespace {

using View = std::span<const uint32_t>;

// Runs of at most this many limbs convert by division alone: below it the
// quadratic loop beats the products and the additions.
constexpr size_t REBASE_LEAF = 32;

// Divides by `base` once per output limb: about n² steps, for short runs.
Limbs limbs_in_base_by_division(View a, uint32_t base) {
  Limbs rest(a.begin(), a.end()), out;
  trim_limbs(rest);
  out.reserve(rest.size() + 1);
  while (!rest.empty()) out.push_back(div_small_in_place(rest, base));
  return out;
}

// powers[j] is LIMB_BASE^(REBASE_LEAF·2^j) written in the target base; each
// is the square of the one before, made when a run first needs it.
Limbs rebase_run(View a, uint32_t base, std::vector<Limbs>& powers) {
  if (a.size() <= REBASE_LEAF) return limbs_in_base_by_division(a, base);
  // a = high·LIMB_BASE^m + low with m = REBASE_LEAF·2^j, the largest such
  // split that leaves the high part non-empty.
  size_t j = 0, m = REBASE_LEAF;
  while (2 * m < a.size()) {
    m *= 2;
    ++j;
  }
  while (powers.size() <= j) {
    if (powers.empty()) {
      Limbs one_then_zeros(REBASE_LEAF + 1, 0);
      one_then_zeros.back() = 1;
      powers.push_back(limbs_in_base_by_division(one_then_zeros, base));
    } else {
      powers.push_back(mul_limbs_in_base(powers.back(), powers.back(), base));
    }
  }
  Limbs high = rebase_run(a.subspan(m), base, powers);
  Limbs low = rebase_run(a.first(m), base, powers);
  return add_limbs_in_base(mul_limbs_in_base(high, powers[j], base), low, base);
}

}  // namespace

Limbs limbs_in_base(const Limbs& a, uint32_t base) {
  if (base == LIMB_BASE) {
    Limbs out = a;
    trim_limbs(out);
    return out;
  }
  std::vector<Limbs> powers;
  return rebase_run(a, base, powers);
}

}  // namespace detail

std::optional<BigIntData> bigint_parse_radix(std::string_view text, int64_t radix) {
  if (radix < 2 || radix > 36 || text.empty()) return std::nullopt;
  int sign = 1;
  if (text[0] == '-' || text[0] == '+') {
    sign = text[0] == '-' ? -1 : 1;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (ascii_digit_value(static_cast<unsigned char>(c)) >= radix) return std::nullopt;
  if (radix == 10) return bigint_normalize(sign, decimal_limbs(text));
  // Chunks of k digits from the least significant end (the most significant
  // one may be shorter), then pairs combined level by level, the low one
  // plus the high one times radix^(k·2^level), with the split product: about
  // log n rounds of fast products instead of one pass per chunk.
  const Chunk chunk = chunk_of(static_cast<uint32_t>(radix));
  std::vector<Limbs> parts;
  parts.reserve(text.size() / chunk.digits + 1);
  for (size_t end = text.size(); end > 0;) {
    const size_t start = end > chunk.digits ? end - chunk.digits : 0;
    uint64_t value = 0;
    for (size_t i = start; i < end; ++i)
      value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(ascii_digit_value(static_cast<unsigned char>(text[i])));
    Limbs limb;
    detail::add_small_in_place(limb, value);
    parts.push_back(std::move(limb));
    end = start;
  }
  Limbs power;
  detail::add_small_in_place(power, chunk.power);
  while (parts.size() > 1) {
    std::vector<Limbs> next;
    next.reserve(parts.size() / 2 + 1);
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
      Limbs high = detail::mul_limbs(parts[i + 1], power);
      detail::trim_limbs(high);
      next.push_back(detail::add_limbs(high, parts[i]));
    }
    if (parts.size() % 2 == 1) next.push_back(std::move(parts.back()));
    parts = std::move(next);
    if (parts.size() > 1) {
      power = detail::mul_limbs(power, power);
      detail::trim_limbs(power);
    }
  }
  Limbs acc = std::move(parts.front());
  return bigint_normalize(sign, std::move(acc));
}

std::string bigint_to_string_radix(const BigIntData& n, uint32_t radix) {
  if (radix < 2 || radix > 36) return "";
  if (n.sign == 0) return "0";
  const Chunk chunk = chunk_of(radix);
  const Limbs limbs = detail::limbs_in_base(n.limbs, static_cast<uint32_t>(chunk.power));
  std::string digits;  // least significant first
  digits.reserve(limbs.size() * chunk.digits + 1);
  for (size_t i = 0; i < limbs.size(); ++i) {
    uint32_t limb = limbs[i];
    // Every chunk but the most significant keeps its leading zeros.
    const bool top = i + 1 == limbs.size();
    for (size_t k = 0; k < chunk.digits && (!top || limb != 0); ++k, limb /= radix) digits += digit_char(limb % radix);
  }
  if (n.sign < 0) digits += '-';
  return std::string(digits.rbegin(), digits.rend());
}

std::optional<int64_t> bigint_to_i64(const BigIntData& n) {
  // Three limbs reach 10^27, beyond any 64-bit magnitude.
  if (n.limbs.size() > 3) return std::nullopt;
  unsigned __int128 acc = 0;
  for (size_t i = n.limbs.size(); i-- > 0;) acc = acc * detail::LIMB_BASE + n.limbs[i];
  const unsigned __int128 limit = n.sign < 0 ? static_cast<unsigned __int128>(INT64_MAX) + 1 : INT64_MAX;
  if (acc > limit) return std::nullopt;
  if (n.sign < 0) return static_cast<int64_t>(0 - static_cast<uint64_t>(acc));
  return static_cast<int64_t>(acc);
}

}  // namespace quarn::value
