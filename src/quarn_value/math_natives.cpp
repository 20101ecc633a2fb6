// The `Math` natives.
#include "quarn_value/math_natives.h"

#include <cmath>

#include "quarn_data/float_text.h"
#include "quarn_value/arith.h"
#include "quarn_value/message.h"
#include "quarn_value/render.h"
#include "quarn_value/white_space.h"

namespace quarn::value {
namespace {

using Result = Expected<Value, RtError>;

// Gate for the float natives: a Float hands over its double and any other kind, an int included,
// becomes the type guard. `name` comes without its prefix, which is added here, so "abs" is
// reported as `Math.abs`.
Expected<double, RtError> math_float_arg(const Value& v, std::string_view name, Span span) {
  if (v.is(ValueTag::Float)) return v.as_float();
  return unexpected(detail::type_guard(span, "`Math.", name, "` takes a `float`, found `", v.kind(), "`"));
}

// A float-to-float native. The platform's sine, cosine and tangent answer a
// NaN of their own choosing; like `**`, which also rests on the platform,
// they hand out the one canonical NaN instead, so rows and engines agree.
Result map_float(const Value& x, std::string_view name, Span span, double (*f)(double)) {
  auto v = math_float_arg(x, name, span);
  if (!v) return unexpected(std::move(v).error());
  return Value::from_float(f(*v));
}

// Both operands are checked before they are compared, `a` first, so when neither is a float the
// fault names the kind of `a`.
Result pick(const Value& a, const Value& b, std::string_view name, bool want_less, Span span) {
  auto x = math_float_arg(a, name, span);
  if (!x) return unexpected(std::move(x).error());
  auto y = math_float_arg(b, name, span);
  if (!y) return unexpected(std::move(y).error());
  // A comparison with a NaN is false, which selects `y`: min(NaN, 1.0) is 1.0 but min(1.0, NaN) is
  // NaN. Zeros compare equal, so min(-0.0, 0.0) is 0.0.
  const bool first = want_less ? *x < *y : *x > *y;
  return Value::from_float(first ? *x : *y);
}

// The shortest round-trip digits, positional, without ".0" on integral values.
std::string sqrt_argument_text(double x) {
  std::string text = render_float(x);
  // "-4.0" becomes "-4". The size test keeps at least one character in front of the cut.
  if (text.size() > 2 && text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

}  // namespace

// Two kinds of failure leave here: a non-float stops with an RtError, while a float outside the
// domain is an ordinary result holding an `Err` value.
Result builtin_math_sqrt(const Value& x, Span span) {
  auto v = math_float_arg(x, "sqrt", span);
  if (!v) return unexpected(std::move(v).error());
  // NaN needs its own test because NaN < 0 is false. -0.0 is not below 0 either, so it goes on to
  // the root and stays -0.0.
  if (std::isnan(*v) || *v < 0)
    return Value::err(Value::str(detail::cat("Math.sqrt: domain error (argument ", sqrt_argument_text(*v), " is negative)")));
  return Value::ok(Value::from_float(std::sqrt(*v)));
}

Result builtin_math_abs(const Value& x, Span span) {
  return map_float(x, "abs", span, [](double v) { return std::fabs(v); });
}
Result builtin_math_floor(const Value& x, Span span) {
  return map_float(x, "floor", span, [](double v) { return std::floor(v); });
}
Result builtin_math_ceil(const Value& x, Span span) {
  return map_float(x, "ceil", span, [](double v) { return std::ceil(v); });
}
// 2.5 gives 3.0 and -2.5 gives -3.0. Adding 0.5 and taking the floor would not do:
// 0.49999999999999994 would become 1.0 instead of 0.0.
Result builtin_math_round(const Value& x, Span span) {
  return map_float(x, "round", span, [](double v) { return std::round(v); });
}
// An infinite argument has no sine and gives a NaN. It is made canonical inside the lambda because
// `map_float` stores what `f` returns unchanged.
Result builtin_math_sin(const Value& x, Span span) {
  return map_float(x, "sin", span, [](double v) { return canonical_nan(std::sin(v)); });
}
Result builtin_math_cos(const Value& x, Span span) {
  return map_float(x, "cos", span, [](double v) { return canonical_nan(std::cos(v)); });
}
Result builtin_math_tan(const Value& x, Span span) {
  return map_float(x, "tan", span, [](double v) { return canonical_nan(std::tan(v)); });
}

Result builtin_math_min(const Value& a, const Value& b, Span span) { return pick(a, b, "min", true, span); }
Result builtin_math_max(const Value& a, const Value& b, Span span) { return pick(a, b, "max", false, span); }

Result builtin_math_is_nan(const Value& x, Span span) {
  auto v = math_float_arg(x, "isNaN", span);
  if (!v) return unexpected(std::move(v).error());
  return Value::from_bool(std::isnan(*v));
}

// False for both infinities as well as for NaN.
Result builtin_math_is_finite(const Value& x, Span span) {
  auto v = math_float_arg(x, "isFinite", span);
  if (!v) return unexpected(std::move(v).error());
  return Value::from_bool(std::isfinite(*v));
}

Result builtin_math_parse_float(const Value& s, Span span) {
  if (!s.is(ValueTag::Str))
    return unexpected(detail::type_guard(span, "`Math.parseFloat` takes a `string`, found `", s.kind(), "`"));
  const std::string_view text = trim_white_space(s.as_str());
  // The number grammar has no words, so "inf" and "nan" fail it; an
  // overflowing number parses to an infinity and is refused below.
  if (data::detail::is_decimal_float_text(text)) {
    // Converted only once the grammar has accepted the whole trimmed text. "1e999" passes the
    // grammar, becomes an infinity and falls through to the same `Err` as malformed text.
    const double v = data::detail::decimal_float_value(text);
    if (std::isfinite(v)) return Value::ok(Value::from_float(v));
  }
  // Quotes the argument as given, before trimming.
  return Value::err(Value::str(detail::cat("Math.parseFloat: could not parse `", s.as_str(), "` as a float")));
}

}  // namespace quarn::value
