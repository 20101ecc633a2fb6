// Names, spans, string and float literals as generated Rust spells them.
#include "quarn_emit/rust_text.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "quarn_diag/utf8.h"

namespace quarn::emit {

namespace {

// "00" to "99": decimal digits are written two at a time.
constexpr auto kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

uint32_t decimal_digits(uint32_t v) {
  // From the bit length (log10(2) is about 1233 / 4096), one below when
  // `v` falls short of that length's power of ten; zero has one digit.
  static constexpr uint32_t kPowers[] = {1,      10,      100,      1000,      10000,
                                         100000, 1000000, 10000000, 100000000, 1000000000};
  const uint32_t guess = (static_cast<uint32_t>(std::bit_width(v | 1u)) * 1233) >> 12;
  return guess + (v >= kPowers[guess] || v == 0 ? 1 : 0);
}

// `v` in decimal at `at`; the end of the digits. A span is spelt for nearly
// every operation, and its three numbers were most of that text's cost.
char* write_decimal(char* at, uint32_t v) {
  char* const end = at + decimal_digits(v);
  char* p = end;
  while (v >= 100) {
    const uint32_t rest = v % 100;
    v /= 100;
    p -= 2;
    std::memcpy(p, &kDigitPairs[2 * rest], 2);
  }
  if (v >= 10) std::memcpy(p - 2, &kDigitPairs[2 * v], 2);
  else p[-1] = static_cast<char>('0' + v);
  return end;
}

void append_unicode_escape(std::string& out, char32_t cp) {
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
  out.append(buf, static_cast<size_t>(n));
}

// Characters rustc will not take raw inside a string literal, besides the
// controls: the embedding and isolate bidirectional controls.
bool is_bidi_control(char32_t cp) { return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069); }

}  // namespace

std::string mangle(std::string_view name) {
  // Sized once and written in place.
  std::string out(mangled_size(name), '_');
  mangle_into(out.data(), name);
  return out;
}

std::string canonical_module(std::string_view module) { return "__mod_" + mangle(module); }

namespace {

// `v`, below 10^8, in decimal at `at`, as one eight-byte store: the digits
// are worked out side by side in one word (two halves of four, each split
// into pairs, each pair into digits), and the leading zeros, the word's low
// zero bytes, shifted out. The bytes after the digits, up to eight from
// `at`, are left unspecified. Spans are spelt for nearly every operation,
// and a loop of divisions by 100 per number was most of a span's cost.
inline char* write_decimal_wide(char* at, uint32_t v) {
  uint64_t x = uint64_t{v / 10000} | uint64_t{v % 10000} << 32;  // the first four digits in the low half
  uint64_t q = ((x * 10486) >> 20) & 0x0000007F0000007Fu;       // each half over 100
  x = q | (x - q * 100) << 16;
  q = ((x * 103) >> 10) & 0x000F000F000F000Fu;  // each pair over 10
  x = q | (x - q * 10) << 8;
  // The last digit is written even when it is zero.
  const auto zeros = static_cast<unsigned>(std::countr_zero(x | uint64_t{1} << 56)) / 8;
  x = (x | 0x3030303030303030u) >> (8 * zeros);
  std::memcpy(at, &x, 8);
  return at + (8 - zeros);
}

// `v` in decimal at `at`, with room for eight bytes whatever its length.
inline char* write_span_number(char* at, uint32_t v) {
  if (v < 10) {  // a file's number, nearly always
    *at = static_cast<char>('0' + v);
    return at + 1;
  }
  // The offsets of a program of many small files: a pair or two of digits,
  // cheaper than the word of eight.
  if (v < 10000) {
    const uint32_t high = v / 100, low = v % 100;
    if (high == 0) {
      std::memcpy(at, &kDigitPairs[2 * low], 2);
      return at + 2;
    }
    if (high < 10) {
      *at = static_cast<char>('0' + high);
      std::memcpy(at + 1, &kDigitPairs[2 * low], 2);
      return at + 3;
    }
    std::memcpy(at, &kDigitPairs[2 * high], 2);
    std::memcpy(at + 2, &kDigitPairs[2 * low], 2);
    return at + 4;
  }
  if constexpr (std::endian::native == std::endian::little)
    if (v < 100000000) return write_decimal_wide(at, v);
  return write_decimal(at, v);
}

}  // namespace

namespace {

// The text of a span up to its start, `Span::new(FileId(F), `, for the
// last file spelt: the spans written one after another are nearly all of
// one module's file, and in a unit of many files its number cost as much
// as the two offsets.
struct SpanHead {
  static constexpr std::string_view kHead = "Span::new(FileId(";
  // The head, ten digits and `), `; copied whole, past its own end.
  static constexpr size_t kRoom = 32;
  static_assert(kRoom >= kHead.size() + 10 + 3);
  uint32_t file = UINT32_MAX;
  uint32_t size = 0;
  char text[kRoom + 8] = {};  // the eight past the room take the number's wide store
};

// The digits of the last offset spelt of three or more: spans are spelt
// close to one another, mostly a few bytes apart, so the next offset is
// nearly always in the same hundred, and it is spelt as that one's digits
// with the last two changed instead of worked out again.
struct LastOffset {
  uint32_t hundreds = UINT32_MAX;  // its value over 100; no value has these
  uint32_t digits = 0;
  char text[16] = {};
};

struct SpanMemo {
  SpanHead head;
  LastOffset offset;
};
thread_local SpanMemo memo;

// The `digits` bytes at `from` (three to ten) at `to`, a word at a time:
// up to eight bytes past them are written too.
inline void copy_offset_digits(char* to, const char* from, size_t digits) {
  uint64_t word;
  std::memcpy(&word, from, 8);
  std::memcpy(to, &word, 8);
  if (digits > 8) {
    std::memcpy(&word, from + digits - 8, 8);
    std::memcpy(to + digits - 8, &word, 8);
  }
}

// A span's offset `v` at `at`, as `write_span_number` writes it; the end
// of its digits.
inline char* write_offset(char* at, uint32_t v) {
  LastOffset& last = memo.offset;
  const uint32_t hundreds = v / 100;
  if (hundreds == last.hundreds) {
    copy_offset_digits(at, last.text, last.digits);
    std::memcpy(at + last.digits - 2, &kDigitPairs[2 * (v - 100 * hundreds)], 2);
    return at + last.digits;
  }
  char* const end = write_span_number(at, v);
  if (hundreds != 0) {
    last.hundreds = hundreds;
    last.digits = static_cast<uint32_t>(end - at);
    copy_offset_digits(last.text, at, last.digits);
  }
  return end;
}

}  // namespace

char* write_span_text(char* at, diag::Span span) {
  SpanHead& last = memo.head;
  if (last.file != span.file.value || last.size == 0) {
    std::memcpy(last.text, SpanHead::kHead.data(), SpanHead::kHead.size());
    char* end = write_span_number(last.text + SpanHead::kHead.size(), span.file.value);
    std::memcpy(end, "), ", 3);
    last.size = static_cast<uint32_t>(end + 3 - last.text);
    last.file = span.file.value;
  }
  // The head's room and each offset's ten bytes, whose eight-byte store
  // starts at its first digit: the last one's stays inside the room too.
  static_assert(kSpanTextRoom >= SpanHead::kRoom + 2 * 10 + 1);
  std::memcpy(at, last.text, SpanHead::kRoom);
  at = write_offset(at + last.size, span.lo);
  std::memcpy(at, ", ", 2);
  at = write_offset(at + 2, span.hi);
  *at = ')';
  return at + 1;
}

SpanText::SpanText(diag::Span span) {
  // The head, three numbers of at most ten digits and their punctuation.
  constexpr std::string_view head = "Span::new(FileId(";
  // An eight-byte store at the last number's place stays inside too.
  static_assert(sizeof buf_ >= head.size() + 3 * 10 + 6);
  std::memcpy(buf_, head.data(), head.size());
  char* at = write_span_number(buf_ + head.size(), span.file.value);
  std::memcpy(at, "), ", 3);
  at = write_offset(at + 3, span.lo);
  std::memcpy(at, ", ", 2);
  end_at_ = static_cast<uint8_t>(at + 2 - buf_);
  file_ = span.file.value;
  lo_ = span.lo;
  spell_end(span.hi);
}

SpanText::SpanText(const SpanText& near, diag::Span span) {
  if (near.file_ != span.file.value || near.lo_ != span.lo) {
    *this = SpanText(span);
    return;
  }
  std::memcpy(buf_, near.buf_, near.end_at_);
  end_at_ = near.end_at_;
  file_ = near.file_;
  lo_ = near.lo_;
  spell_end(span.hi);
}

void SpanText::spell_end(uint32_t hi) {
  char* at = write_offset(buf_ + end_at_, hi);
  *at++ = ')';
  size_ = static_cast<uint8_t>(at - buf_);
}

std::vector<std::string_view> split_params(std::string_view params) {
  std::vector<std::string_view> out;
  while (!params.empty()) {
    const size_t space = params.find(' ');
    out.push_back(params.substr(0, space));
    params = space == std::string_view::npos ? std::string_view() : params.substr(space + 1);
  }
  return out;
}

std::string span_text(diag::Span span) { return std::string(SpanText(span).view()); }

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  // The leading bytes written as they are, ASCII and so whole characters,
  // go out before the text is read as UTF-8: nearly always all of it.
  size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') break;
    ++pos;
  }
  out.append(text.data(), pos);
  while (pos < text.size()) {
    const size_t valid = diag::valid_utf8_prefix(text.substr(pos));
    const size_t end = pos + valid;
    while (pos < end) {
      // A run of bytes written as they are goes out in one append.
      size_t run = pos;
      while (run < end) {
        const unsigned char c = static_cast<unsigned char>(text[run]);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') break;
        ++run;
      }
      if (run != pos) {
        out.append(text.data() + pos, run - pos);
        pos = run;
        continue;
      }
      const size_t start = pos;
      const char32_t cp = diag::decode_at(text, pos);
      switch (cp) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case 0: out += "\\0"; break;
        default:
          if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || is_bidi_control(cp)) append_unicode_escape(out, cp);
          else out.append(text.substr(start, pos - start));
      }
    }
    if (pos < text.size()) {  // one byte that starts no UTF-8 scalar
      out += "\\u{fffd}";
      ++pos;
    }
  }
  out.push_back('"');
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

namespace {

// The plain layout of `x` when it has few decimal digits, found without the
// general shortest-digits search: the fewest fractional digits `k` for which
// the integer `m` nearest to x * 10^k reads back as `x` (m / 10^k, both exact
// doubles, is correctly rounded, as a parse is). With m below 2^52 the
// rounding interval around `x` is narrower than one step of 10^-k, so no
// other string of k fractional digits reads back, and fewer digits were
// tried first: `m` is the shortest. Nothing when no such m exists.
std::optional<std::string> few_digit_float(double x) {
  constexpr double kLimit = 4503599627370496.0;  // 2^52
  const double magnitude = std::fabs(x);
  if (!(magnitude >= 1e-4 && magnitude < 1e15)) return std::nullopt;
  double scale = 1;
  for (int k = 0; k <= 22; ++k, scale *= 10) {
    const double scaled = magnitude * scale;
    if (scaled >= kLimit) return std::nullopt;
    const double m = std::nearbyint(scaled);
    if (m / scale != magnitude) continue;
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(m)).ptr;
    const auto n = static_cast<int>(end - digits);
    std::string out = std::signbit(x) ? "-" : "";
    if (k == 0) {
      out.append(digits, end);
      out += ".0";
    } else if (n > k) {
      out.append(digits, digits + (n - k));
      out += '.';
      out.append(digits + (n - k), end);
    } else {
      out += "0.";
      out.append(static_cast<size_t>(k - n), '0');
      out.append(digits, end);
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace

namespace {

bool all_digits(std::string_view t) {
  for (const char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool int_spelt_as_rust(std::string_view text) {
  // Eighteen digits are below 2^63 whatever they are.
  return !text.empty() && text.size() <= 18 && all_digits(text) && (text[0] != '0' || text.size() == 1);
}

bool float_spelt_as_rust(std::string_view text) {
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view whole = text.substr(0, dot), fraction = text.substr(dot + 1);
  if (whole.empty() || fraction.empty() || !all_digits(whole) || !all_digits(fraction)) return false;
  if (whole.size() > 1 && whole[0] == '0') return false;
  if (fraction.size() > 1 && fraction.back() == '0') return false;
  if (whole != "0") return whole.size() + fraction.size() <= 15;
  if (fraction == "0") return true;
  // 0.000d is 1e-4 at the least; a fourth zero falls below it.
  const size_t zeros = fraction.find_first_not_of('0');
  return zeros <= 3 && fraction.size() - zeros <= 15;
}

std::string rust_float(double x) {
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
  if (std::optional<std::string> few = few_digit_float(x)) return *std::move(few);
  // The shortest round-trip digits, read back out of the scientific form.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  std::string out = negative ? "-" : "";
  const double magnitude = std::fabs(x);
  if (magnitude >= 1e-4 && magnitude < 1e16) {
    if (exponent >= 0) {
      const size_t int_len = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, int_len);
        out += '.';
        out += digits.substr(int_len);
      }
    } else {
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    }
    return out;
  }
  out += digits.substr(0, 1);
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  out += std::to_string(exponent);
  return out;
}

std::string render_value_rust(const value::Value& v) {
  using value::ValueTag;
  switch (v.tag()) {
    case ValueTag::Int: return "Value::Int(" + std::to_string(v.as_int()) + ")";
    case ValueTag::Float: {
      const double x = v.as_float();
      if (std::isnan(x)) return "Value::Float(f64::NAN)";
      if (std::isinf(x)) return x > 0 ? "Value::Float(f64::INFINITY)" : "Value::Float(f64::NEG_INFINITY)";
      return "Value::Float(" + rust_float(x) + ")";
    }
    case ValueTag::Str: return "Value::str(" + quote(v.as_str()) + ")";
    case ValueTag::Bool: return v.as_bool() ? "Value::Bool(true)" : "Value::Bool(false)";
    case ValueTag::Null: return "Value::Null";
    case ValueTag::None: return "Value::None";
    default: return "Value::Unit";
  }
}

}  // namespace quarn::emit
