// The `Math` natives over binary64 floats. They take floats only (an int is
// not converted), never stop on a float argument, and answer a domain error
// or unparsable text as an `Err` value. `sin`, `cos` and `tan` are the
// platform's (a NaN result is the canonical NaN); every other result is
// exact.
#pragma once

#include <string>

#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

Expected<Value, RtError> builtin_math_sqrt(const Value& x, Span span);
Expected<Value, RtError> builtin_math_abs(const Value& x, Span span);
Expected<Value, RtError> builtin_math_floor(const Value& x, Span span);
Expected<Value, RtError> builtin_math_ceil(const Value& x, Span span);
// Halfway cases away from zero, computed on x itself.
Expected<Value, RtError> builtin_math_round(const Value& x, Span span);
Expected<Value, RtError> builtin_math_sin(const Value& x, Span span);
Expected<Value, RtError> builtin_math_cos(const Value& x, Span span);
Expected<Value, RtError> builtin_math_tan(const Value& x, Span span);
// `a` when a < b (a > b for max), else `b`: the second operand on equality
// and whenever a NaN takes part.
Expected<Value, RtError> builtin_math_min(const Value& a, const Value& b, Span span);
Expected<Value, RtError> builtin_math_max(const Value& a, const Value& b, Span span);
Expected<Value, RtError> builtin_math_is_nan(const Value& x, Span span);
Expected<Value, RtError> builtin_math_is_finite(const Value& x, Span span);
// Trimmed decimal text only: no words, no hex, no separators, never a
// non-finite result.
Expected<Value, RtError> builtin_math_parse_float(const Value& s, Span span);

}  // namespace quarn::value
