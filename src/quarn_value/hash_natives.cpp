// The `Hash` natives over the digest cores of the data-format library.
#include "quarn_value/hash_natives.h"

#include "quarn_data/hash.h"

namespace quarn::value {

namespace {

using Result = Expected<Value, RtError>;

// `hash_bytes_arg`.
Expected<data::ByteView, RtError> hash_bytes_arg(const Value& v, std::string_view name, Span span) {
  // The view borrows the payload of `v`, so nothing is copied before hashing; the argument has to
  // outlive the digest call.
  if (v.is(ValueTag::Bytes)) return v.as_bytes();
  return unexpected(fault(codes::GUARD_TYPE, data::hash_arg_message(name, v.kind()), span));
}

}  // namespace

Result builtin_hash_sha256(const Value& input, Span span) {
  auto bytes = hash_bytes_arg(input, "sha256", span);
  if (!bytes) return unexpected(std::move(bytes).error());
  return Value::bytes(data::sha256(*bytes));
}

Result builtin_hash_sha512(const Value& input, Span span) {
  auto bytes = hash_bytes_arg(input, "sha512", span);
  if (!bytes) return unexpected(std::move(bytes).error());
  return Value::bytes(data::sha512(*bytes));
}

Result builtin_hash_hmac_sha256(const Value& key, const Value& message, Span span) {
  // Both arguments are checked under the same name, so the fault gives the kind that was found but
  // not whether the key or the message had it.
  auto k = hash_bytes_arg(key, "hmacSha256", span);
  if (!k) return unexpected(std::move(k).error());
  auto m = hash_bytes_arg(message, "hmacSha256", span);
  if (!m) return unexpected(std::move(m).error());
  return Value::bytes(data::hmac_sha256(*k, *m));
}

Result builtin_hash_crc32(const Value& input, Span span) {
  auto bytes = hash_bytes_arg(input, "crc32", span);
  if (!bytes) return unexpected(std::move(bytes).error());
  // The 32-bit checksum is widened to 64 bits, so its top bit never becomes a sign: 0xFFFFFFFF
  // comes out as 4294967295, not -1.
  return Value::from_int(static_cast<int64_t>(data::crc32_iso_hdlc(*bytes)));
}

}  // namespace quarn::value
