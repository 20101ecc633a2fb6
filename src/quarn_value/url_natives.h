// The URL natives: `URL.parse` and the accessors of a `URL` receiver, over
// the URL parser of the data-format library, and `url_value` for host
// adapters that build a request's URL without a program call. A malformed
// text is an `Err`; only an argument of the wrong kind stops (QRN5001).
#pragma once

#include <string>
#include <string_view>

#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

// A `URL` value of a text, or the parser's message; no input or output.
Expected<Value, std::string> url_value(std::string_view text);

Expected<Value, RtError> builtin_url_parse(const Value& text, Span span);
Expected<Value, RtError> builtin_url_scheme(const Value& recv, Span span);
Expected<Value, RtError> builtin_url_host(const Value& recv, Span span);
Expected<Value, RtError> builtin_url_path(const Value& recv, Span span);
// A fresh map of fresh arrays on every call: each key (in order of first
// appearance) to its values in order.
Expected<Value, RtError> builtin_url_query(const Value& recv, Span span);
Expected<Value, RtError> builtin_url_fragment(const Value& recv, Span span);
Expected<Value, RtError> builtin_url_to_string(const Value& recv, Span span);

}  // namespace quarn::value
