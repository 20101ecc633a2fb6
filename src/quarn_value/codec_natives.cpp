// The `Codec` natives over the codecs of the data-format library: argument
// kinds are checked here, the bytes are the data library's business.
#include "quarn_value/codec_natives.h"

#include "quarn_data/codec.h"
#include "quarn_value/message.h"

namespace quarn::value {

namespace {

using Result = Expected<Value, RtError>;
using data::ByteView;

// `codec_bytes_arg`.
Expected<ByteView, RtError> codec_bytes_arg(const Value& v, std::string_view name, Span span) {
  // The name is spliced in after `Codec.`, so callers pass the member's own spelling:
  // "gzipCompress" gives "`Codec.gzipCompress` takes `Bytes`, found ..." followed by the kind
  // received.
  if (v.is(ValueTag::Bytes)) return v.as_bytes();
  return unexpected(detail::type_guard(span, "`Codec.", name, "` takes `Bytes`, found `", v.kind(), "`"));
}

// A codec's failure is an answer, not a stop: its error text becomes the string inside `Err`,
// which the running program can inspect. Nothing here produces an RtError.
Value codec_value(data::CodecResult r) {
  if (!r) return Value::err(Value::str(r.error()));
  return Value::ok(Value::bytes(r.value()));
}

// Two layers of failure meet here. A wrong argument kind leaves through the outer Expected and
// stops the run, while a failure reported by F comes back as a successful Result holding an `Err`
// value. F is a template argument with a fixed signature, so only codecs that take a single byte
// view fit.
template <data::CodecResult (*F)(ByteView)>
Result codec_leaf(const Value& bytes, std::string_view name, Span span) {
  auto b = codec_bytes_arg(bytes, name, span);
  if (!b) return unexpected(std::move(b).error());
  return codec_value(F(*b));
}

}  // namespace

Result builtin_codec_gzip_compress(const Value& bytes, Span span) {
  return codec_leaf<data::codec_gzip_compress>(bytes, "gzipCompress", span);
}
Result builtin_codec_gzip_decompress(const Value& bytes, Span span) {
  return codec_leaf<data::codec_gzip_decompress>(bytes, "gzipDecompress", span);
}
Result builtin_codec_deflate_compress(const Value& bytes, Span span) {
  return codec_leaf<data::codec_deflate_compress>(bytes, "deflateCompress", span);
}
Result builtin_codec_deflate_decompress(const Value& bytes, Span span) {
  return codec_leaf<data::codec_deflate_decompress>(bytes, "deflateDecompress", span);
}
Result builtin_codec_deflate_fixed_compress(const Value& bytes, Span span) {
  return codec_leaf<data::codec_deflate_fixed_compress>(bytes, "deflateFixedCompress", span);
}
Result builtin_codec_zlib_fixed_compress(const Value& bytes, Span span) {
  return codec_leaf<data::codec_zlib_fixed_compress>(bytes, "zlibFixedCompress", span);
}
Result builtin_codec_zstd_decompress(const Value& bytes, Span span) {
  return codec_leaf<data::codec_zstd_decompress>(bytes, "zstdDecompress", span);
}
Result builtin_codec_reed_solomon_255_223_protect(const Value& bytes, Span span) {
  return codec_leaf<data::codec_reed_solomon_255_223_protect>(bytes, "reedSolomon255223Protect", span);
}

// The checks run in a fixed order, which decides what a call with two bad arguments reports: the
// kind of the bytes, then the kind of the level, then its range. This cannot go through
// codec_leaf, which has room for one argument only.
Result builtin_codec_zstd_compress(const Value& bytes, const Value& level, Span span) {
  auto b = codec_bytes_arg(bytes, "zstdCompress", span);
  if (!b) return unexpected(std::move(b).error());
  // `zstd_level_arg`.
  if (!level.is(ValueTag::Int))
    return unexpected(detail::type_guard(span, "`Codec.zstdCompress` level must be `int`, found `", level.kind(), "`"));
  // Both ends are accepted: 1 and 22 pass, 0 and 23 answer `Err`.
  if (level.as_int() < 1 || level.as_int() > 22)
    return Value::err(Value::str("Codec.zstdCompress: level must be between 1 and 22"));
  // The compressor returns its bytes directly, with no CodecResult to unwrap, so codec_value is
  // not needed.
  return Value::ok(Value::bytes(data::zstd_compress(*b)));
}

// Every case reads a[0] without testing the size, so the caller's count check must come first.
Result builtin_codec_call(Builtin kind, std::span<const Value> a, Span span) {
  switch (kind) {
    case Builtin::CodecGzipCompress: return builtin_codec_gzip_compress(a[0], span);
    case Builtin::CodecGzipDecompress: return builtin_codec_gzip_decompress(a[0], span);
    case Builtin::CodecDeflateCompress: return builtin_codec_deflate_compress(a[0], span);
    case Builtin::CodecDeflateDecompress: return builtin_codec_deflate_decompress(a[0], span);
    case Builtin::CodecDeflateFixedCompress: return builtin_codec_deflate_fixed_compress(a[0], span);
    case Builtin::CodecZlibFixedCompress: return builtin_codec_zlib_fixed_compress(a[0], span);
    case Builtin::CodecZstdCompress: {
      if (a.size() > 1) return builtin_codec_zstd_compress(a[0], a[1], span);
      // Parameter indexes count from zero, so 1 is the level. A registry row without that default
      // is an internal error rather than the program's fault.
      auto level = builtin_default_arg(kind, 1);
      if (!level) return unexpected(detail::internal_error("`Codec.zstdCompress` has no default level", span));
      return builtin_codec_zstd_compress(a[0], *level, span);
    }
    case Builtin::CodecZstdDecompress: return builtin_codec_zstd_decompress(a[0], span);
    case Builtin::CodecReedSolomon255223Protect: return builtin_codec_reed_solomon_255_223_protect(a[0], span);
    default: break;
  }
  return unexpected(detail::internal_error(detail::cat("`", builtin_name(kind), "` is not a `Codec` native"), span));
}

}  // namespace quarn::value
