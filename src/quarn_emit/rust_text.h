// The small pieces of Rust text every emitter writes the same way: mangled
// names, span literals, string literals, float literals and the Rust
// construction of a folded value. The boxed emitter, constant rendering and
// the native backend share these, so one value is always spelt alike.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_diag/span.h"
#include "quarn_value/value.h"

namespace quarn::emit {

// "_q_" and two lowercase hex digits per byte of the name.
std::string mangle(std::string_view name);
// The same text written at `out`, which holds `mangled_size(name)` bytes.
inline size_t mangled_size(std::string_view name) { return 3 + 2 * name.size(); }
namespace mangle_detail {
// "00" to "ff": a byte's two hex digits are copied as one pair.
inline constexpr auto kHexPairs = [] {
  constexpr char hex[] = "0123456789abcdef";
  std::array<char, 512> pairs{};
  for (int i = 0; i < 256; ++i) {
    pairs[2 * i] = hex[i >> 4];
    pairs[2 * i + 1] = hex[i & 15];
  }
  return pairs;
}();
}  // namespace mangle_detail
// Inline: nearly every name the emitter writes is mangled, most of them a
// byte or two long, and a call cost about as much as the writing.
inline void mangle_into(char* out, std::string_view name) {
  out[0] = '_', out[1] = 'q', out[2] = '_';
  char* at = out + 3;
  for (const char c : name) {
    std::memcpy(at, &mangle_detail::kHexPairs[2 * static_cast<unsigned char>(c)], 2);
    at += 2;
  }
}
// "__mod_" and the mangled module name.
std::string canonical_module(std::string_view module);

// The parameter names of a call table's row, written there separated by
// single spaces ("year month day").
std::vector<std::string_view> split_params(std::string_view params);

// "Span::new(FileId({}), {}, {})".
std::string span_text(diag::Span span);
// The same text written at `at`, which has room for `kSpanTextRoom` bytes
// (its numbers are stored a word at a time, past their last digit); the
// end of the text.
inline constexpr size_t kSpanTextRoom = 53;
char* write_span_text(char* at, diag::Span span);
// The same text in a buffer of its own, for the emitter's hot paths: a span
// is spelt for nearly every operation, and the string would cost a heap
// allocation each time.
class SpanText {
 public:
  explicit SpanText(diag::Span span);
  // The text of `span`, its head taken from `near` when the two spans share
  // their file and start (a call and its callee): only the end is spelt.
  SpanText(const SpanText& near, diag::Span span);
  std::string_view view() const { return std::string_view(buf_, size_); }
  operator std::string_view() const { return view(); }

 private:
  void spell_end(uint32_t hi);
  char buf_[62];
  uint8_t size_ = 0;
  uint8_t end_at_ = 0;  // where the end's digits start
  uint32_t file_ = 0, lo_ = 0;
};

// The text as a Rust string literal: quote, backslash and control
// characters escaped with Rust's spellings (`\n`, `\t`, `\r`, `\0`,
// `\u{..}`), and the bidirectional controls U+202A-U+202E and U+2066-U+2069,
// which rustc refuses raw in literals; everything else as it is. Bytes that
// are not UTF-8 become U+FFFD, since a Rust string cannot hold them.
std::string quote(std::string_view text);
void append_quoted(std::string& out, std::string_view text);
namespace quote_detail {
inline bool plain_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x20 && b < 0x7F && c != '"' && c != '\\';
}
// Whether all eight bytes of `w` are plain, tested at once: `(x - n) & ~x`
// sets a byte's high bit, for some byte, exactly when some byte of `x`
// lies below `n` (n at most 0x80; a borrow starts only at such a byte),
// so a byte below 0x20, and with `x` a xor a byte equal to 0x7F, a quote or
// a backslash, shows in the high bits; so does a byte of 0x80 and above.
inline bool plain_word(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
  const auto below = [](uint64_t x, uint64_t n) { return (x - kOnes * n) & ~x; };
  const uint64_t flagged = w | below(w, 0x20) | below(w ^ (kOnes * 0x7F), 1) | below(w ^ (kOnes * '"'), 1) |
                           below(w ^ (kOnes * '\\'), 1);
  return (flagged & kHigh) == 0;
}
}  // namespace quote_detail
// Whether `quote` writes `text` between its quotes as it is: printable
// ASCII without a quote or a backslash. Eight bytes at a time, the last
// word overlapping the one before: nearly every string literal and name
// the emitter quotes is asked this.
inline bool quotes_as_is(std::string_view text) {
  const char* const at = text.data();
  const size_t n = text.size();
  if (n < 8) {
    for (size_t i = 0; i < n; ++i)
      if (!quote_detail::plain_byte(at[i])) return false;
    return true;
  }
  uint64_t w;
  for (size_t i = 0; i + 8 < n; i += 8) {
    std::memcpy(&w, at + i, 8);
    if (!quote_detail::plain_word(w)) return false;
  }
  std::memcpy(&w, at + n - 8, 8);
  return quote_detail::plain_word(w);
}

// A finite float in Rust's debug layout: the shortest digits that read back
// to it, in plain notation with at least one fractional digit when it is 0
// or 1e-4 <= |x| < 1e16, else in exponent notation ("1e16", "1.5e-5").
std::string rust_float(double x);

// Whether a literal's text already spells its value as Rust writes it, so
// it is written as it is, unparsed: decimal digits without a leading zero
// that fit in 64 bits; a float `I.F` with I `0` or without a leading zero,
// no trailing zero in F unless F is `0`, at most 15 significant digits, and
// its value 0 or at least 1e-4 (below 1e15 by the digit count). Such a
// float's shortest digits are its own, in plain notation.
bool int_spelt_as_rust(std::string_view text);
bool float_spelt_as_rust(std::string_view text);

// The Rust expression that builds `value`: `Value::Int(3)`, `Value::str("a")`,
// `Value::Float(f64::NAN)`, ...; kinds constants never hold give `Value::Unit`.
std::string render_value_rust(const value::Value& value);

}  // namespace quarn::emit
