// The natives of the two byte types: `Bytes`, the immutable byte string with
// its UTF-8, hex and base64 conversions (the `Encoding` namespace answers
// through the same leaves), and `ByteBuffer`, the fixed-length mutable byte
// array. Both engines call these leaves by name; the byte-level work and the
// order of the checks live in the data-format library, so the two lanes of a
// buffer native (tagged and direct) cannot drift apart.
//
// Conversions that fail on ordinary input answer `Err(message)`; only a wrong
// argument kind, a bad buffer index or range, or a byte value outside 0..255
// stops the run. Every stop carries the call's span.
#pragma once

#include <cstdint>
#include <optional>

#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

// ---- Bytes: namespace members.
Value builtin_bytes_empty();
Expected<Value, RtError> builtin_bytes_encode_utf8(const Value& s, Span span);
// Ok(Bytes), or Err naming the first element that is not an int in 0..255.
Expected<Value, RtError> builtin_bytes_from_array(const Value& values, Span span);
Expected<Value, RtError> builtin_bytes_from_hex(const Value& s, Span span);
Expected<Value, RtError> builtin_bytes_from_base64(const Value& s, Span span);
Expected<Value, RtError> builtin_bytes_concat(const Value& a, const Value& b, Span span);

// ---- Bytes: receiver methods.
Expected<Value, RtError> builtin_bytes_decode_utf8(const Value& recv, Span span);
Expected<Value, RtError> builtin_bytes_to_hex(const Value& recv, Span span);
Expected<Value, RtError> builtin_bytes_to_base64(const Value& recv, Span span);
Expected<Value, RtError> builtin_bytes_length(const Value& recv, Span span);
Expected<Value, RtError> builtin_bytes_is_empty(const Value& recv, Span span);
// Some(byte) for 0 <= index < length, else None.
Expected<Value, RtError> builtin_bytes_get(const Value& recv, const Value& index, Span span);
// The clamped half-open range; never stops for out-of-range bounds.
Expected<Value, RtError> builtin_bytes_slice(const Value& recv, const Value& start, const Value& end, Span span);
Expected<Value, RtError> builtin_bytes_to_array(const Value& recv, Span span);

// ---- ByteBuffer: namespace members. An absent `value` fills with 0.
Expected<Value, RtError> builtin_byte_buffer_allocate(const Value& length, const std::optional<Value>& value, Span span);
Expected<Value, RtError> builtin_byte_buffer_from_bytes(const Value& value, Span span);

// ---- ByteBuffer: receiver methods. The mutators change the shared cell and
// answer unit; a call that stops leaves the buffer as it was.
Expected<Value, RtError> builtin_byte_buffer_length(const Value& recv, Span span);
Expected<Value, RtError> builtin_byte_buffer_get(const Value& recv, const Value& index, Span span);
Expected<Value, RtError> builtin_byte_buffer_set(const Value& recv, const Value& index, const Value& value, Span span);
Expected<Value, RtError> builtin_byte_buffer_fill(const Value& recv, const Value& start, const Value& length,
                                                  const Value& value, Span span);
// `source` may be the receiver's own cell; overlapping ranges copy as if the
// whole source range were read first.
Expected<Value, RtError> builtin_byte_buffer_copy(const Value& target, const Value& source, const Value& source_start,
                                                  const Value& target_start, const Value& length, Span span);
Expected<Value, RtError> builtin_byte_buffer_to_bytes(const Value& recv, Span span);

// ---- Direct lanes, for generated code that has unboxed its integers. The
// receiver's kind, the signs, the ranges and the byte value are still checked,
// with the same codes and messages in the same order as the tagged leaves.
Expected<int64_t, RtError> builtin_bytes_length_i64(const Value& recv, Span span);
Expected<Value, RtError> builtin_bytes_get_i64(const Value& recv, int64_t index, Span span);
Expected<Value, RtError> builtin_bytes_slice_i64(const Value& recv, int64_t start, int64_t end, Span span);
Expected<int64_t, RtError> builtin_byte_buffer_length_i64(const Value& recv, Span span);
Expected<int64_t, RtError> builtin_byte_buffer_get_i64(const Value& recv, const Value& index, Span span);
// Allocates nothing unless it stops.
Expected<int64_t, RtError> builtin_byte_buffer_get_raw_i64(const Value& recv, int64_t index, Span span);
Expected<void, RtError> builtin_byte_buffer_set_i64(const Value& recv, int64_t index, int64_t byte, Span span);
Expected<void, RtError> builtin_byte_buffer_fill_i64(const Value& recv, int64_t start, int64_t length, int64_t byte,
                                                     Span span);
Expected<void, RtError> builtin_byte_buffer_copy_i64(const Value& target, const Value& source, int64_t source_start,
                                                     int64_t target_start, int64_t length, Span span);
Expected<Value, RtError> builtin_byte_buffer_to_bytes_ref(const Value& recv, Span span);

}  // namespace quarn::value
