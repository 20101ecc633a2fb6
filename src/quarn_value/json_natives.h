// The `JSON` natives over the JSON trees of the data-format library. The
// accessors of a `JSONValue` receiver are methods (method dispatch).
#pragma once

#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

// `JSON.parse(text)`: `Ok` of a `JSONValue` for valid JSON, `Err` of the
// record `{ column, line, message }` for invalid JSON; a non-string argument
// stops with QRN5001.
Expected<Value, RtError> builtin_json_parse(const Value& text, Span span);

}  // namespace quarn::value
