// The `Decimal` natives over the exact arithmetic of big_arith.h, with the
// argument checks of scales and rounding modes.
#include "quarn_value/decimal_natives.h"

#include "quarn_value/big_arith.h"
#include "quarn_value/builtins.h"
#include "quarn_value/message.h"
#include "quarn_value/stdlib_args.h"

namespace quarn::value {
namespace {

using Result = Expected<Value, RtError>;

// The pointer refers into `v`, so it may be used only while that argument lives.
Expected<const DecimalData*, RtError> decimal_arg(const Value& v, std::string_view name, Span span) {
  if (v.is(ValueTag::Decimal)) return &v.as_decimal();
  return unexpected(detail::type_guard(span, "`Decimal.", name, "` takes `Decimal`, found `", v.kind(), "`"));
}

Expected<uint32_t, RtError> decimal_scale_arg(const Value& v, std::string_view name, Span span) {
  if (!v.is(ValueTag::Int))
    return unexpected(detail::type_guard(span, "`Decimal.", name, "` scale must be `int`, found `", v.kind(), "`"));
  const int64_t s = v.as_int();
  if (s < 0) return unexpected(detail::type_guard(span, "`Decimal.", name, "` scale must be non-negative"));
  // The comparison runs in 64 bits, so the cast below loses nothing: 4294967295 passes and
  // 4294967296 stops.
  if (s > UINT32_MAX)
    return unexpected(detail::type_guard(span, "`Decimal.", name, "` scale must fit a non-negative 32-bit integer"));
  return static_cast<uint32_t>(s);
}

// Both the enum's id and the absence of payloads are tested before the variant name is looked up.
// An unknown variant is reported by its name, anything else by its kind.
Expected<RoundingMode, RtError> rounding_mode_arg(const Value& v, std::string_view name, Span span) {
  if (v.is(ValueTag::Enum) && v.as_enum().enum_id.view() == "RoundingMode" && v.as_enum().payloads.empty()) {
    const std::string_view variant = v.as_enum().variant.view();
    if (auto mode = rounding_mode_variant(variant)) return *mode;
    return unexpected(detail::type_guard(span, "`Decimal.", name, "` got unknown RoundingMode `", variant, "`"));
  }
  return unexpected(detail::type_guard(span, "`Decimal.", name, "` mode must be `RoundingMode`, found `", v.kind(), "`"));
}

// Failures that depend on the numbers, not on the argument types, come back as an `Err` value and
// do not stop the run.
Value decimal_err(std::string_view message) { return Value::err(Value::str(message)); }

}  // namespace

Result builtin_decimal_from_int(const Value& n, Span span) {
  auto v = bigint_int_arg(n, "Decimal", "fromInt", "n", span);
  if (!v) return unexpected(std::move(v).error());
  return Value::decimal(DecimalData{bigint_from_i64(*v), 0});
}

// Text that is not a decimal gives `None` without a reason; only an argument of the wrong type
// stops.
Result builtin_decimal_parse(const Value& text, Span span) {
  auto s = stdlib_string_arg(text, "Decimal", "parse", "text", span);
  if (!s) return unexpected(std::move(s).error());
  auto d = decimal_parse(*s);
  return d ? Value::some(Value::decimal(std::move(*d))) : Value::none();
}

Result builtin_decimal_to_string(const Value& recv, Span span) {
  auto d = decimal_arg(recv, "toString", span);
  if (!d) return unexpected(std::move(d).error());
  return Value::str(decimal_to_string(**d));
}

Result builtin_decimal_scale(const Value& recv, Span span) {
  auto d = decimal_arg(recv, "scale", span);
  if (!d) return unexpected(std::move(d).error());
  return Value::from_int(static_cast<int64_t>((*d)->scale));
}

// Never rounds: a value with a scale above zero, such as 1.5, gives `None`, and so does a whole
// number outside the int64 range.
Result builtin_decimal_to_int(const Value& recv, Span span) {
  auto d = decimal_arg(recv, "toInt", span);
  if (!d) return unexpected(std::move(d).error());
  auto i = decimal_to_i64(**d);
  return i ? Value::some(Value::from_int(*i)) : Value::none();
}

Result builtin_decimal_round(const Value& recv, const Value& scale, const Value& mode, Span span) {
  auto d = decimal_arg(recv, "round", span);
  if (!d) return unexpected(std::move(d).error());
  auto s = decimal_scale_arg(scale, "round", span);
  if (!s) return unexpected(std::move(s).error());
  auto m = rounding_mode_arg(mode, "round", span);
  if (!m) return unexpected(std::move(m).error());
  // A scale at or above the value's own returns it unchanged, so a huge scale costs nothing here
  // and needs no limit like that of `div`. For 2.345 at scale 2 the quotient is 234 with exactly
  // half dropped: HalfEven keeps 2.34, HalfUp gives 2.35.
  return Value::decimal(decimal_round(**d, *s, *m));
}

Result builtin_decimal_div(const Value& recv, const Value& other, const Value& scale, const Value& mode, Span span) {
  auto a = decimal_arg(recv, "div", span);
  if (!a) return unexpected(std::move(a).error());
  auto b = decimal_arg(other, "div", span);
  if (!b) return unexpected(std::move(b).error());
  auto s = decimal_scale_arg(scale, "div", span);
  if (!s) return unexpected(std::move(s).error());
  auto m = rounding_mode_arg(mode, "div", span);
  if (!m) return unexpected(std::move(m).error());
  // Tested before the division, because `decimal_div` may multiply the numerator by a power of ten
  // that grows with the scale. A scale too large is therefore reported even when the divisor is
  // zero.
  if (*s > DECIMAL_DIV_MAX_SCALE) return decimal_err(detail::cat("Decimal.div: scale must be at most ", DECIMAL_DIV_MAX_SCALE));
  // 1 divided by 3 at scale 2 is worked out as 100 / 3 = 33 with remainder 1; the mode then
  // decides between 0.33 and 0.34.
  DecimalDivOutcome q = decimal_div(**a, **b, *s, *m);
  // `q.value` holds a quotient only under `Ok`, so both failures return before it is read.
  // `ScaleOverflow` means that the divisor's scale plus the requested one does not fit 32 bits.
  switch (q.status) {
    case DecimalDivStatus::DivisionByZero: return decimal_err("Decimal.div: division by zero");
    case DecimalDivStatus::ScaleOverflow: return decimal_err("Decimal.div: scale overflow");
    case DecimalDivStatus::Ok: break;
  }
  return Value::ok(Value::decimal(std::move(q.value)));
}

}  // namespace quarn::value
