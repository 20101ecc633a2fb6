// The `TOML` natives: reading and writing documents, and the conversions
// between TOML and JSON trees. Malformed text and trees without a TOML form
// answer `Err(message)`; only an argument of the wrong kind stops the run
// (QRN5001).
#pragma once

#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

// `Ok` of the document's root table, or `Err` of the reader's message.
Expected<Value, RtError> builtin_toml_parse(const Value& text, Span span);
// `Ok` of the document form, or `Err` when the text would not read back as
// the same tree (a value that is not a table, a float text that is not a TOML
// float).
Expected<Value, RtError> builtin_toml_stringify(const Value& value, Span span);
// The `JSONValue` itself, not wrapped in `Ok`; float texts are written as
// RFC 8259 numbers.
Expected<Value, RtError> builtin_toml_to_json(const Value& value, Span span);
// `Ok` of a `TOMLValue` of any kind, or `Err` of the conversion's message.
Expected<Value, RtError> builtin_toml_from_json(const Value& value, Span span);

}  // namespace quarn::value
