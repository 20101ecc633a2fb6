// Vector leaves of the data-format natives: JSON.parse, the TOML natives,
// the Bytes and ByteBuffer natives with their direct lanes, the hashes, the
// shared string check and the dispatch by builtin kind.
#include "quarn_value/builtins.h"
#include "quarn_value/bytes_natives.h"
#include "quarn_value/data_dispatch.h"
#include "quarn_value/hash_natives.h"
#include "quarn_value/json_natives.h"
#include "quarn_value/stdlib_args.h"
#include "quarn_value/toml_natives.h"
#include "vector_codec.h"
#include "vector_leaves.h"

namespace quarn::value::testing {

namespace {

using Result = Expected<Value, RtError>;

// An argument that a row must give as an int (the direct lanes take plain
// integers).
int64_t i64(const Value& v) {
  // A wrong tag is a mistake in the row, not a result of the native, so it throws VectorError.
  // Returning an RtError here would let the mistake pass for the error a row expects.
  if (!v.is(ValueTag::Int)) throw VectorError("expected an int argument");
  return v.as_int();
}

// The result is a view that owns nothing, so use it only while `v` still holds its string. The
// leaves below pass elements of their argument vector, which outlive the call.
std::string_view text(const Value& v) {
  if (!v.is(ValueTag::Str)) throw VectorError("expected a string argument");
  return v.as_str();
}

// Both outcomes become an Answer: a failed Expected gives up its RtError, a good one its Value. A
// row can therefore expect either.
Answer answer(Result r) {
  if (!r) return std::move(r).error();
  return std::move(*r);
}

// The raw integer is wrapped as an int Value, because an Answer carries a Value or an RtError.
Answer answer_int(Expected<int64_t, RtError> r) {
  if (!r) return std::move(r).error();
  return Value::from_int(*r);
}

// A lane without a result answers the buffer it wrote, so rows see the effect.
Answer answer_written(Expected<void, RtError> r, const Value& buffer) {
  // On failure only the error is answered, so a row cannot see whether anything was written before
  // it.
  if (!r) return std::move(r).error();
  return buffer;
}

}  // namespace

// Entries are stored by assignment, so a name already in the table is replaced. Natives that take
// a fixed number of Values go through `native<N>`; the lambdas cover those with optional or raw
// integer arguments, or with results that need wrapping.
void add_data_leaves(LeafTable& t) {
  t["builtin_json_parse"] = native<1>(builtin_json_parse);

  t["builtin_toml_parse"] = native<1>(builtin_toml_parse);
  t["builtin_toml_stringify"] = native<1>(builtin_toml_stringify);
  t["builtin_toml_to_json"] = native<1>(builtin_toml_to_json);
  t["builtin_toml_from_json"] = native<1>(builtin_toml_from_json);
  // The first argument is passed on unchecked, so a row can give a non-string and see the error of
  // the check itself. The other three only parameterise the check and must be strings, or the row
  // is refused.
  t["stdlib_string_arg"] = [](auto& a) -> Answer {
    need(a, 4);
    auto s = stdlib_string_arg(a[0], text(a[1]), text(a[2]), text(a[3]), kSpan);
    if (!s) return std::move(s).error();
    return Value::str(*s);
  };

  t["builtin_bytes_empty"] = [](auto& a) -> Answer {
    need(a, 0);
    return builtin_bytes_empty();
  };
  t["builtin_bytes_encode_utf8"] = native<1>(builtin_bytes_encode_utf8);
  t["builtin_bytes_from_array"] = native<1>(builtin_bytes_from_array);
  t["builtin_bytes_from_hex"] = native<1>(builtin_bytes_from_hex);
  t["builtin_bytes_from_base64"] = native<1>(builtin_bytes_from_base64);
  t["builtin_bytes_concat"] = native<2>(builtin_bytes_concat);
  t["builtin_bytes_decode_utf8"] = native<1>(builtin_bytes_decode_utf8);
  t["builtin_bytes_to_hex"] = native<1>(builtin_bytes_to_hex);
  t["builtin_bytes_to_base64"] = native<1>(builtin_bytes_to_base64);
  t["builtin_bytes_length"] = native<1>(builtin_bytes_length);
  t["builtin_bytes_is_empty"] = native<1>(builtin_bytes_is_empty);
  t["builtin_bytes_get"] = native<2>(builtin_bytes_get);
  t["builtin_bytes_slice"] = native<3>(builtin_bytes_slice);
  t["builtin_bytes_to_array"] = native<1>(builtin_bytes_to_array);

  // One argument passes nullopt and two pass the second as an optional: [3] calls the native with
  // (3, nullopt), [3, 255] with (3, 255). The count is tested by hand because two counts are
  // valid.
  t["builtin_byte_buffer_allocate"] = [](auto& a) -> Answer {
    if (a.size() != 1 && a.size() != 2) throw VectorError("the leaf takes 1 or 2 argument(s)");
    return answer(builtin_byte_buffer_allocate(a[0], a.size() == 2 ? std::optional(a[1]) : std::nullopt, kSpan));
  };
  t["builtin_byte_buffer_from_bytes"] = native<1>(builtin_byte_buffer_from_bytes);
  t["builtin_byte_buffer_length"] = native<1>(builtin_byte_buffer_length);
  t["builtin_byte_buffer_get"] = native<2>(builtin_byte_buffer_get);
  t["builtin_byte_buffer_set"] = native<3>(builtin_byte_buffer_set);
  t["builtin_byte_buffer_fill"] = [](auto& a) {
    need(a, 4);
    return answer(builtin_byte_buffer_fill(a[0], a[1], a[2], a[3], kSpan));
  };
  t["builtin_byte_buffer_copy"] = [](auto& a) {
    need(a, 5);
    return answer(builtin_byte_buffer_copy(a[0], a[1], a[2], a[3], a[4], kSpan));
  };
  t["builtin_byte_buffer_to_bytes"] = native<1>(builtin_byte_buffer_to_bytes);

  t["builtin_bytes_length_i64"] = [](auto& a) {
    need(a, 1);
    return answer_int(builtin_bytes_length_i64(a[0], kSpan));
  };
  // The index goes in as a plain integer but the result is a Value, hence `answer` and not
  // `answer_int`.
  t["builtin_bytes_get_i64"] = [](auto& a) {
    need(a, 2);
    return answer(builtin_bytes_get_i64(a[0], i64(a[1]), kSpan));
  };
  t["builtin_bytes_slice_i64"] = [](auto& a) {
    need(a, 3);
    return answer(builtin_bytes_slice_i64(a[0], i64(a[1]), i64(a[2]), kSpan));
  };
  t["builtin_byte_buffer_length_i64"] = [](auto& a) {
    need(a, 1);
    return answer_int(builtin_byte_buffer_length_i64(a[0], kSpan));
  };
  // The index stays a Value here, so a non-int one reaches the native. In the raw lane below,
  // `i64` stops it first with a VectorError.
  t["builtin_byte_buffer_get_i64"] = [](auto& a) {
    need(a, 2);
    return answer_int(builtin_byte_buffer_get_i64(a[0], a[1], kSpan));
  };
  t["builtin_byte_buffer_get_raw_i64"] = [](auto& a) {
    need(a, 2);
    return answer_int(builtin_byte_buffer_get_raw_i64(a[0], i64(a[1]), kSpan));
  };
  // `a[0]` is bound by reference and read only after the lane has returned, so the answer is the
  // buffer after the write.
  t["builtin_byte_buffer_set_i64"] = [](auto& a) {
    need(a, 3);
    return answer_written(builtin_byte_buffer_set_i64(a[0], i64(a[1]), i64(a[2]), kSpan), a[0]);
  };
  t["builtin_byte_buffer_fill_i64"] = [](auto& a) {
    need(a, 4);
    return answer_written(builtin_byte_buffer_fill_i64(a[0], i64(a[1]), i64(a[2]), i64(a[3]), kSpan), a[0]);
  };
  // The first two arguments stay Values and the last three are unwrapped. The answer is the first
  // one, so a row sees the copy's effect there.
  t["builtin_byte_buffer_copy_i64"] = [](auto& a) {
    need(a, 5);
    return answer_written(builtin_byte_buffer_copy_i64(a[0], a[1], i64(a[2]), i64(a[3]), i64(a[4]), kSpan), a[0]);
  };
  t["builtin_byte_buffer_to_bytes_ref"] = native<1>(builtin_byte_buffer_to_bytes_ref);

  t["builtin_hash_sha256"] = native<1>(builtin_hash_sha256);
  t["builtin_hash_sha512"] = native<1>(builtin_hash_sha512);
  t["builtin_hash_hmac_sha256"] = native<2>(builtin_hash_hmac_sha256);
  t["builtin_hash_crc32"] = native<1>(builtin_hash_crc32);

  // A row is [name, [arguments]]. The count check covers just this outer pair: the inner array
  // goes to the dispatch at whatever length it has, so rows can also try a wrong number of
  // arguments.
  t["builtin_data_dispatch"] = [](auto& a) {
    need(a, 2);
    auto kind = builtin_from_name(text(a[0]));
    if (!kind) throw VectorError("unknown builtin " + std::string(text(a[0])));
    if (!a[1].is(ValueTag::Array)) throw VectorError("the arguments are an array");
    return answer(builtin_data_dispatch(*kind, a[1].as_array(), kSpan));
  };
}

}  // namespace quarn::value::testing
