// The namespace natives of the data formats (`JSON.parse`, `TOML`, `Bytes`,
// `ByteBuffer`, `Encoding`, `Hash`, `Codec`, `Regex.compile`, `URL.parse`,
// `CSV`, and through stdlib_dispatch.h `BigInt`, `Decimal`, `Date`, `Math`,
// `Path`, `Cli`) reached by builtin kind, the form in which an engine holds a
// call: the argument count is checked against the builtin registry, then the
// native's leaf runs. The `Encoding` members are answered
// by the `Bytes` leaves named beside them, with the same results and
// messages.
#pragma once

#include <span>

#include "quarn_value/builtins.h"
#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

// Whether `builtin_data_dispatch` runs `kind`.
bool is_data_native(Builtin kind);

// A count outside the registry's range stops with QRN5004 before any
// argument is looked at; a kind that is not a data native is an internal
// error of the caller.
Expected<Value, RtError> builtin_data_dispatch(Builtin kind, std::span<const Value> args, Span span);

}  // namespace quarn::value
