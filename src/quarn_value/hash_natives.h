// The `Hash` natives: SHA-256, SHA-512, HMAC-SHA-256 and CRC-32 of `Bytes`
// arguments. Digests come back as `Bytes`, the checksum as a non-negative
// `int`; the only stop is a wrong argument kind.
#pragma once

#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

Expected<Value, RtError> builtin_hash_sha256(const Value& input, Span span);
Expected<Value, RtError> builtin_hash_sha512(const Value& input, Span span);
// The key is checked before the message.
Expected<Value, RtError> builtin_hash_hmac_sha256(const Value& key, const Value& message, Span span);
Expected<Value, RtError> builtin_hash_crc32(const Value& input, Span span);

}  // namespace quarn::value
