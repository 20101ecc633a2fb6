// The `BigInt` natives: `BigInt.fromInt` and `BigInt.parse`, and the receiver
// methods `toString`, `toInt`, `div` and `mod`. Arguments are checked in
// order, receiver first, before anything is computed. Text that is no number,
// a value beyond `int` and division by zero are values (`None`, `Err`); the
// stops are the kind guards and the radix guard of `toString` (QRN5001).
#pragma once

#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

Expected<Value, RtError> builtin_bigint_from_int(const Value& n, Span span);
// The text is trimmed of Unicode white space; a radix outside 2..36 gives None.
Expected<Value, RtError> builtin_bigint_parse(const Value& text, const Value& radix, Span span);
// A radix outside 2..36 stops.
Expected<Value, RtError> builtin_bigint_to_string(const Value& recv, const Value& radix, Span span);
Expected<Value, RtError> builtin_bigint_to_int(const Value& recv, Span span);
// Truncating: the quotient rounds toward zero, the remainder takes the
// dividend's sign.
Expected<Value, RtError> builtin_bigint_div(const Value& recv, const Value& other, Span span);
Expected<Value, RtError> builtin_bigint_mod(const Value& recv, const Value& other, Span span);

}  // namespace quarn::value
