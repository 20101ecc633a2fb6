// Typed JSON decoding: a JSON tree walked against a schema into a runtime
// value (`JSON.parseAs<T>`, `JSON.decode<T>`), or one message naming the
// failing place by its path.
#pragma once

#include <string>

#include "quarn_data/json_value.h"
#include "quarn_value/expected.h"
#include "quarn_value/schema.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

// Decodes `node` found at `path` and `depth`.
Expected<Value, std::string> decode_json(const data::JsonValue& node, const Schema& schema, std::string& path,
                                         uint32_t depth);

// `Ok` of the decoded value or `Err` of the message, from `$` at depth 0.
Value json_decode_result(const data::JsonValue& node, const Schema& schema);

// `JSON.parseAs<T>(text)`: a non-string stops with QRN5001; invalid JSON is
// `Err` naming the reader's position.
Expected<Value, RtError> builtin_json_parse_as(const Value& text, const Schema& schema, Span span);

// `JSON.decode<T>(json)`: a value that is not a `JSONValue` stops with QRN5001.
Expected<Value, RtError> builtin_json_decode(const Value& json, const Schema& schema, Span span);

}  // namespace quarn::value
