// Reading the payloads of library kinds for the core leaves: the order and
// text of big integers and decimals, ISO dates and match equality.
#include "quarn_value/library_rows.h"

#include <algorithm>
#include <cstdio>

#include "quarn_value/date_natives.h"

namespace quarn::value::detail {
namespace {

int cmp_limbs(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// Decimal digits of the magnitude, most significant first, no leading zeros
// ("" for zero).
std::string magnitude_digits(const BigIntData& n) {
  std::string out;
  if (n.limbs.empty()) return out;
  out = std::to_string(n.limbs.back());
  char buf[16];
  for (size_t i = n.limbs.size() - 1; i-- > 0;) {
    std::snprintf(buf, sizeof buf, "%09u", n.limbs[i]);
    out += buf;
  }
  return out;
}

}  // namespace

int compare_big_int(const BigIntData& a, const BigIntData& b) {
  if (a.sign != b.sign) return a.sign < b.sign ? -1 : 1;
  int m = cmp_limbs(a.limbs, b.limbs);
  return a.sign < 0 ? -m : m;
}

int compare_decimal(const DecimalData& a, const DecimalData& b) {
  if (a.coeff.sign != b.coeff.sign) return a.coeff.sign < b.coeff.sign ? -1 : 1;
  if (a.coeff.sign == 0) return 0;
  // Align both magnitudes to the larger scale: da·10^(s-sa) against
  // db·10^(s-sb). Lengths decide first (no leading zeros); then the digits,
  // with the implied trailing zeros compared without being written.
  const std::string da = magnitude_digits(a.coeff);
  const std::string db = magnitude_digits(b.coeff);
  const int64_t s = std::max<int64_t>(a.scale, b.scale);
  const int64_t la = static_cast<int64_t>(da.size()) + (s - a.scale);
  const int64_t lb = static_cast<int64_t>(db.size()) + (s - b.scale);
  int m = 0;
  if (la != lb) {
    m = la < lb ? -1 : 1;
  } else {
    const size_t n = std::max(da.size(), db.size());
    for (size_t i = 0; i < n && m == 0; ++i) {
      char x = i < da.size() ? da[i] : '0';
      char y = i < db.size() ? db[i] : '0';
      if (x != y) m = x < y ? -1 : 1;
    }
  }
  return a.coeff.sign < 0 ? -m : m;
}

bool regex_matches_equal(const RegexMatchData& a, const RegexMatchData& b) {
  if (a.start != b.start || a.end != b.end || a.text() != b.text()) return false;
  if (a.group_count() != b.group_count() || a.named_count() != b.named_count()) return false;
  for (size_t i = 0; i < a.group_count(); ++i)
    if (a.group(i) != b.group(i)) return false;
  for (size_t i = 0; i < a.named_count(); ++i)
    if (a.named(i).name != b.named(i).name || a.named(i).text != b.named(i).text) return false;
  return true;
}

void append_big_int_decimal(std::string& out, const BigIntData& n) {
  if (n.sign == 0) {
    out += '0';
    return;
  }
  if (n.sign < 0) out += '-';
  out += magnitude_digits(n);
}

void append_decimal_text(std::string& out, const DecimalData& d) {
  if (d.coeff.sign == 0) {
    out += '0';
    return;
  }
  if (d.coeff.sign < 0) out += '-';
  const std::string digits = magnitude_digits(d.coeff);
  if (d.scale == 0) {
    out += digits;
  } else if (digits.size() <= d.scale) {
    out += "0.";
    out.append(d.scale - digits.size(), '0');
    out += digits;
  } else {
    size_t int_len = digits.size() - d.scale;
    out.append(digits, 0, int_len);
    out += '.';
    out.append(digits, int_len);
  }
}

void append_date_iso(std::string& out, int64_t days) {
  const CivilDate d = civil_from_days(days);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(d.year), static_cast<long long>(d.month),
                static_cast<long long>(d.day));
  out += buf;
}

}  // namespace quarn::value::detail
