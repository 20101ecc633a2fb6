// The `BigInt` natives over the exact arithmetic of big_arith.h.
#include "quarn_value/bigint_natives.h"

#include "quarn_value/big_arith.h"
#include "quarn_value/message.h"
#include "quarn_value/stdlib_args.h"
#include "quarn_value/white_space.h"

namespace quarn::value {
namespace {

using Result = Expected<Value, RtError>;

// On success this yields a pointer to what `v.as_big_int()` refers to, not a copy, so the result
// must not outlive the argument it was taken from.
Expected<const BigIntData*, RtError> bigint_arg(const Value& v, std::string_view name, Span span) {
  if (v.is(ValueTag::BigInt)) return &v.as_big_int();
  return unexpected(detail::type_guard(span, "`BigInt.", name, "` takes `BigInt`, found `", v.kind(), "`"));
}

// `div` and `mod` share their checks and the division; `remainder` picks the
// half of the pair.
Result div_or_mod(const Value& recv, const Value& other, std::string_view name, bool remainder, Span span) {
  // The receiver is checked before `other`, so when both have the wrong kind the stop names the
  // receiver's kind.
  auto a = bigint_arg(recv, name, span);
  if (!a) return unexpected(std::move(a).error());
  auto b = bigint_arg(other, name, span);
  if (!b) return unexpected(std::move(b).error());
  // An empty result means a zero divisor and nothing else, which is why it can be reported as
  // division by zero without looking further. For -7 and 2 the pair is -3 and -1: the magnitudes
  // divide to 3 and 1, then the quotient takes the product of the signs and the remainder the
  // dividend's sign.
  auto qr = bigint_div_mod(**a, **b);
  if (!qr) return Value::err(Value::str(detail::cat("BigInt.", name, ": division by zero")));
  return Value::ok(Value::big_int(remainder ? std::move(qr->second) : std::move(qr->first)));
}

}  // namespace

Result builtin_bigint_from_int(const Value& n, Span span) {
  auto v = bigint_int_arg(n, "BigInt", "fromInt", "n", span);
  if (!v) return unexpected(std::move(v).error());
  return Value::big_int(bigint_from_i64(*v));
}

Result builtin_bigint_parse(const Value& text, const Value& radix, Span span) {
  auto s = stdlib_string_arg(text, "BigInt", "parse", "text", span);
  if (!s) return unexpected(std::move(s).error());
  auto r = bigint_int_arg(radix, "BigInt", "parse", "radix", span);
  if (!r) return unexpected(std::move(r).error());
  // The radix goes on unchecked because `bigint_parse_radix` rejects anything outside 2..36
  // itself, as it does a lone sign or inner white space. With radix 16, " -ff " gives -255.
  auto n = bigint_parse_radix(trim_white_space(*s), *r);
  return n ? Value::some(Value::big_int(std::move(*n))) : Value::none();
}

Result builtin_bigint_to_string(const Value& recv, const Value& radix, Span span) {
  auto n = bigint_arg(recv, "toString", span);
  if (!n) return unexpected(std::move(n).error());
  auto r = bigint_int_arg(radix, "BigInt", "toString", "radix", span);
  if (!r) return unexpected(std::move(r).error());
  // This test has to come before the cast below: a radix of 2^32 + 10 would narrow to 10 and print
  // as decimal.
  if (*r < 2 || *r > 36) return unexpected(detail::type_guard(span, "`BigInt.toString` radix must be between 2 and 36"));
  return Value::str(bigint_to_string_radix(**n, static_cast<uint32_t>(*r)));
}

Result builtin_bigint_to_int(const Value& recv, Span span) {
  auto n = bigint_arg(recv, "toInt", span);
  if (!n) return unexpected(std::move(n).error());
  // The range is asymmetric: -2^63 converts, while 2^63 gives None.
  auto i = bigint_to_i64(**n);
  return i ? Value::some(Value::from_int(*i)) : Value::none();
}

Result builtin_bigint_div(const Value& recv, const Value& other, Span span) {
  return div_or_mod(recv, other, "div", false, span);
}

Result builtin_bigint_mod(const Value& recv, const Value& other, Span span) {
  return div_or_mod(recv, other, "mod", true, span);
}

}  // namespace quarn::value
