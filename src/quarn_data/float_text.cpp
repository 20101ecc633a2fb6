// Decimal float texts.
#include "quarn_data/float_text.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace quarn::data::detail {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Views into the text that was split, valid only as long as that text.
struct Parts {
  std::string_view sign, int_part, point, frac_part, exponent;  // exponent with its marker
};

// Splits a text that is_decimal_float_text accepts.
Parts split(std::string_view t) {
  Parts p;
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) p.sign = t.substr(i++, 1);
  size_t start = i;
  while (i < t.size() && digit(t[i])) ++i;
  p.int_part = t.substr(start, i - start);
  if (i < t.size() && t[i] == '.') {
    p.point = t.substr(i++, 1);
    start = i;
    while (i < t.size() && digit(t[i])) ++i;
    p.frac_part = t.substr(start, i - start);
  }
  // Whatever is left lands here unchecked, so is_decimal_float_text can split first and judge
  // after: 1x leaves x, which is no exponent marker.
  p.exponent = t.substr(i);
  return p;
}

}  // namespace

bool is_decimal_float_text(std::string_view t) {
  Parts p = split(t);
  if (p.int_part.empty() && p.frac_part.empty()) return false;
  std::string_view e = p.exponent;
  if (e.empty()) return true;
  if (e[0] != 'e' && e[0] != 'E') return false;
  e.remove_prefix(1);
  if (!e.empty() && (e[0] == '+' || e[0] == '-')) e.remove_prefix(1);
  // Refuses a marker without digits, as in 1e or 1e+.
  if (e.empty()) return false;
  for (char c : e)
    if (!digit(c)) return false;
  return true;
}

double decimal_float_value(std::string_view t) {
  // std::from_chars takes a leading minus but no plus.
  std::string_view body = !t.empty() && t[0] == '+' ? t.substr(1) : t;
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  (void)end;
  // from_chars reports overflow and underflow with the same code and leaves the value untouched,
  // so the digits must tell them apart.
  if (ec != std::errc::result_out_of_range) return value;
  // Out of range is overflow when the leading significant digit stands at a
  // non-negative power of ten, underflow otherwise.
  Parts p = split(t);
  long long power;  // the power of ten of the first non-zero digit, before the exponent
  size_t lead = p.int_part.find_first_not_of('0');
  if (lead != std::string_view::npos) {
    // For 0012e400 two digits remain after the zeros, giving 1, and the exponent raises it to 401:
    // infinity.
    power = static_cast<long long>(p.int_part.size() - lead) - 1;
  } else {
    size_t f = p.frac_part.find_first_not_of('0');
    if (f == std::string_view::npos) return 0;
    // For 0.001e-400 two zeros precede the 1, giving -3, then -403: zero.
    power = -static_cast<long long>(f) - 1;
  }
  std::string_view e = p.exponent.empty() ? std::string_view() : p.exponent.substr(1);
  bool negative_exp = !e.empty() && e[0] == '-';
  if (!e.empty() && (e[0] == '+' || e[0] == '-')) e.remove_prefix(1);
  long long exp = 0;
  for (char c : e) exp = exp > 1'000'000'000'000 ? exp : exp * 10 + (c - '0');  // saturates far beyond any double
  power += negative_exp ? -exp : exp;
  bool negative = !p.sign.empty() && p.sign[0] == '-';
  if (power >= 0) return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  // The sign survives underflow as a negative zero.
  return negative ? -0.0 : 0.0;
}

std::string json_number_form(std::string_view t) {
  // Any other text comes back as it is.
  if (!is_decimal_float_text(t)) return std::string(t);
  Parts p = split(t);
  std::string out;
  out.reserve(t.size() + 2);
  if (p.sign == "-") out += '-';
  size_t lead = p.int_part.find_first_not_of('0');
  // Covers both an empty and an all-zero integer part: .5 and 00.5 become 0.5.
  if (lead == std::string_view::npos) out += '0';
  else out.append(p.int_part.substr(lead));
  if (!p.point.empty()) {
    out += '.';
    // With the sign and zeros dropped as well, +007.e5 becomes 7.0e5.
    if (p.frac_part.empty()) out += '0';
    else out.append(p.frac_part);
  }
  out.append(p.exponent);
  return out;
}

}  // namespace quarn::data::detail
