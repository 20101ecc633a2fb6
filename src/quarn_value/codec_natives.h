// The `Codec` natives: gzip, raw DEFLATE and zlib writers, the strict
// stored-block readers, Zstandard frames and Reed-Solomon parity. Each takes
// `Bytes` and answers `Ok(Bytes)` or `Err(message)`; only an argument of the
// wrong kind stops the run.
#pragma once

#include <span>
#include <vector>

#include "quarn_value/builtins.h"
#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

Expected<Value, RtError> builtin_codec_gzip_compress(const Value& bytes, Span span);
Expected<Value, RtError> builtin_codec_gzip_decompress(const Value& bytes, Span span);
Expected<Value, RtError> builtin_codec_deflate_compress(const Value& bytes, Span span);
Expected<Value, RtError> builtin_codec_deflate_decompress(const Value& bytes, Span span);
Expected<Value, RtError> builtin_codec_deflate_fixed_compress(const Value& bytes, Span span);
Expected<Value, RtError> builtin_codec_zlib_fixed_compress(const Value& bytes, Span span);
// The bytes are checked before the level; an `int` level outside 1..22 is an
// `Err`, any other kind a stop. The level never changes the frame.
Expected<Value, RtError> builtin_codec_zstd_compress(const Value& bytes, const Value& level, Span span);
Expected<Value, RtError> builtin_codec_zstd_decompress(const Value& bytes, Span span);
Expected<Value, RtError> builtin_codec_reed_solomon_255_223_protect(const Value& bytes, Span span);

// The `Codec` member `kind` over arguments whose count the caller checked
// against the registry; an omitted zstd level takes the registry's default.
Expected<Value, RtError> builtin_codec_call(Builtin kind, std::span<const Value> args, Span span);

}  // namespace quarn::value
