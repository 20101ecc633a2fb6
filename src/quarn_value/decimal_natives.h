// The `Decimal` natives: `Decimal.fromInt` and `Decimal.parse`, and the
// receiver methods `toString`, `scale`, `toInt`, `round` and `div`. The leaves
// always receive every argument (the default mode is the caller's business).
// Arguments are checked in order, receiver first; `div` checks all of them
// before it looks at the divisor.
#pragma once

#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

// The largest scale `div` divides to: beyond it the quotient's digits would
// cost time and memory far out of proportion to any use.
inline constexpr uint32_t DECIMAL_DIV_MAX_SCALE = 10'000;

Expected<Value, RtError> builtin_decimal_from_int(const Value& n, Span span);
// No trimming: ".5" is a decimal, "5." and " 5" are not.
Expected<Value, RtError> builtin_decimal_parse(const Value& text, Span span);
Expected<Value, RtError> builtin_decimal_to_string(const Value& recv, Span span);
Expected<Value, RtError> builtin_decimal_scale(const Value& recv, Span span);
Expected<Value, RtError> builtin_decimal_to_int(const Value& recv, Span span);
Expected<Value, RtError> builtin_decimal_round(const Value& recv, const Value& scale, const Value& mode, Span span);
// Err for a scale above DECIMAL_DIV_MAX_SCALE, then for a zero divisor, then
// when the divisor's scale plus the requested one passes 32 bits.
Expected<Value, RtError> builtin_decimal_div(const Value& recv, const Value& other, const Value& scale,
                                             const Value& mode, Span span);

}  // namespace quarn::value
