// The `CSV` natives over the CSV reader and writer of the data-format
// library: `CSV.parse`, `CSV.parseWithHeader`, `CSV.stringify` and
// `CSV.stringifyWithHeader`. Malformed text is an `Err`; only an argument of
// the wrong kind stops (QRN5001), before any output is built.
#pragma once

#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

// Ok(Array of Arrays of strings), or Err(message).
Expected<Value, RtError> builtin_csv_parse(const Value& text, Span span);
// Ok(Array of Maps from the header names to the fields), or Err(message).
Expected<Value, RtError> builtin_csv_parse_with_header(const Value& text, Span span);
Expected<Value, RtError> builtin_csv_stringify(const Value& rows, Span span);
// `columns` is checked before `rows`.
Expected<Value, RtError> builtin_csv_stringify_with_header(const Value& rows, const Value& columns, Span span);

}  // namespace quarn::value
