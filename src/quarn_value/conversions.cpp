// The conversion builtins and escape decoding. Parsing never faults: text
// that is not a number in range is None; only an argument of the wrong kind
// stops the run.
#include <cmath>
#include <optional>

#include "quarn_diag/utf8.h"
#include "quarn_syntax/literal_layout.h"
#include "quarn_value/constructors.h"
#include "quarn_value/message.h"
#include "quarn_value/white_space.h"

namespace quarn::value {

using detail::cat;
using detail::type_guard;

namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 is above every radix the callers pass (at most 36), so the single `d >= radix` test in
  // `parse_signed` rejects both foreign characters and digits too large for the radix.
  return 99;
}

// An optional single sign, then one or more digits below `radix`, nothing
// else. Accumulated negatively so that the least integer parses too.
std::optional<int64_t> parse_signed(std::string_view s, int radix) {
  bool negative = false;
  // Only one sign is stripped: `+-5` leaves `-5`, whose `-` is then refused as a digit.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Catches both empty text and a sign with nothing after it.
  if (s.empty()) return std::nullopt;
  int64_t acc = 0;
  for (char c : s) {
    int d = digit_value(c);
    if (d >= radix) return std::nullopt;
    // Each digit multiplies and then subtracts: `128` in radix 10 takes `acc` through -1, -12 and
    // -128. Either step leaving the 64-bit range gives None.
    if (__builtin_mul_overflow(acc, radix, &acc) || __builtin_sub_overflow(acc, d, &acc)) return std::nullopt;
  }
  if (negative) return acc;
  // The least integer has no positive counterpart, so `9223372036854775808` is None while the same
  // digits after a minus sign parse.
  if (acc == INT64_MIN) return std::nullopt;
  return -acc;
}

Value option_int(std::optional<int64_t> n) { return n ? Value::some(Value::from_int(*n)) : Value::none(); }

}  // namespace

Expected<Value, RtError> builtin_to_int(const Value& arg, Span span) {
  if (!arg.is(ValueTag::Str)) return unexpected(type_guard(span, "`toInt` takes a `string`, found `", arg.kind(), "`"));
  // Only surrounding white space is forgiven; a space inside, as in `- 5`, fails as a digit.
  return option_int(parse_signed(trim_white_space(arg.as_str()), 10));
}

Expected<Value, RtError> builtin_to_int_radix(const Value& text, const Value& radix, Span span) {
  // The radix is checked before the text, so when both have the wrong kind the fault names the
  // radix.
  if (!radix.is(ValueTag::Int))
    return unexpected(type_guard(span, "`toIntRadix` radix must be an `int`, found `", radix.kind(), "`"));
  if (!text.is(ValueTag::Str))
    return unexpected(type_guard(span, "`toIntRadix` takes a `string`, found `", text.kind(), "`"));
  const int64_t r = radix.as_int();
  // A radix out of range is None, not a stop. Testing the 64-bit value first also keeps the
  // narrowing to `int` below from changing it.
  if (r < 2 || r > 36) return Value::none();
  return option_int(parse_signed(trim_white_space(text.as_str()), static_cast<int>(r)));
}

Expected<Value, RtError> builtin_from_code_point(const Value& arg, Span span) {
  if (!arg.is(ValueTag::Int))
    return unexpected(type_guard(span, "`fromCodePoint` takes an `int`, found `", arg.kind(), "`"));
  const int64_t n = arg.as_int();
  // 0xD7FF and 0xE000 pass, and the surrogates between them do not. The cast to `char32_t` relies
  // on this range.
  if (n < 0 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return Value::none();
  return Value::some_scalar_str(static_cast<char32_t>(n));
}

Expected<Value, RtError> builtin_to_float(const Value& arg, Span span) {
  if (!arg.is(ValueTag::Int)) return unexpected(type_guard(span, "`toFloat` takes an `int`, found `", arg.kind(), "`"));
  // Above 2^53 not every int has its own double: 9007199254740993 becomes 9007199254740992.
  return Value::from_float(static_cast<double>(arg.as_int()));
}

Expected<void, RtError> decode_escapes(std::string_view raw, std::string& out, Span span) {
  size_t i = 0;
  while (i < raw.size()) {
    // Each turn copies the plain text up to the next backslash and then decodes one escape, so
    // ordinary text is appended in whole runs.
    const size_t backslash = raw.find('\\', i);
    if (backslash == std::string_view::npos) break;
    out.append(raw.substr(i, backslash - i));
    // A backslash that ends the run has no character after it, so this must come before the read
    // of `raw[backslash + 1]`.
    if (backslash + 1 == raw.size()) return unexpected(type_guard(span, "unsupported escape `\\`"));
    const char c = raw[backslash + 1];
    switch (c) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\':
      case '"':
      case '{':
      case '}': out += c; break;
      default: {
        // Name the whole character after the backslash, not just its first byte.
        size_t end = backslash + 1;
        diag::decode_at(raw, end);
        return unexpected(type_guard(span, "unsupported escape `\\", raw.substr(backslash + 1, end - backslash - 1), "`"));
      }
    }
    // Steps over both bytes of the escape, so the second backslash of an escaped pair does not
    // start another one.
    i = backslash + 2;
  }
  out.append(raw.substr(i));
  return {};
}

Expected<void, RtError> decode_literal_run(const syntax::LiteralLayout& layout, std::string_view raw, bool first,
                                           std::string& out, Span span) {
  if (!layout.multiline) return decode_escapes(raw, out, span);
  // Declared here so that any text `lay_out_run` places in it is still alive while
  // `decode_escapes` reads it. Layout comes before decoding, so a line break written as an escape
  // is not yet a line break when the run is laid out.
  std::string scratch;
  return decode_escapes(syntax::lay_out_run(layout, raw, first, scratch), out, span);
}

}  // namespace quarn::value
