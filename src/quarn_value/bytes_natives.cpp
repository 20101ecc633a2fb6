// The `Bytes` natives (and through them the `Encoding` namespace): argument
// kinds checked here, the conversions done by the data-format library.
#include "quarn_value/bytes_natives.h"

#include <string>
#include <vector>

#include "quarn_data/base64.h"
#include "quarn_data/bytes.h"
#include "quarn_data/hex.h"
#include "quarn_value/message.h"

namespace quarn::value {

namespace {

using Result = Expected<Value, RtError>;
using data::ByteView;

// Each leaf proves the kind of its arguments, receiver first, hands plain views to the data
// library and wraps what comes back. Two kinds of failure stay apart: a wrong kind or an oversized
// text returns a stop with the call's span, while malformed hex, base64, UTF-8 or array elements
// become an `Err` value the program can handle. The tagged length, get and slice leaves end in
// their `_i64` counterparts, so both routes share one body.
RtError type_stop(std::string message, Span span) { return fault(codes::GUARD_TYPE, std::move(message), span); }

// `bytes_arg`: the bytes of a `Bytes` argument.
Expected<ByteView, RtError> bytes_arg(const Value& v, std::string_view name, Span span) {
  if (v.is(ValueTag::Bytes)) return v.as_bytes();
  return unexpected(type_stop(data::bytes_arg_message(name, v.kind()), span));
}

// `bytes_str_arg`: the text of a `string` argument.
Expected<std::string_view, RtError> bytes_str_arg(const Value& v, std::string_view name, Span span) {
  if (v.is(ValueTag::Str)) return v.as_str();
  return unexpected(type_stop(data::bytes_str_arg_message(name, v.kind()), span));
}

// A data-format result as `Ok(Bytes)` or `Err(message)`.
Value bytes_or_err(data::Result<data::ByteVec, std::string> r) {
  // The library's message becomes a string value, so the run goes on and the program decides what
  // to do with it.
  if (!r) return Value::err(Value::str(r.error()));
  return Value::ok(Value::bytes(r.value()));
}

// Texts built from bytes grow by a fixed factor; past MAX_TEXT_BYTES they
// stop like every other text-building leaf instead of exhausting memory.
Expected<void, RtError> text_fits(uint64_t size, Span span) {
  // A size equal to the limit still passes. Callers work the size out from the input lengths, so
  // the stop comes before any output is built.
  if (size > MAX_TEXT_BYTES) return unexpected(detail::text_too_long(size, span));
  return {};
}

}  // namespace

Value builtin_bytes_empty() { return Value::bytes(ByteView()); }

Result builtin_bytes_encode_utf8(const Value& s, Span span) {
  auto text = bytes_str_arg(s, "encodeUtf8", span);
  if (!text) return unexpected(std::move(text).error());
  // The string's bytes are taken as they stand, so the length counts bytes, not characters: "é"
  // gives 2.
  return Value::bytes(data::as_bytes(*text));
}

Result builtin_bytes_from_array(const Value& values, Span span) {
  if (!values.is(ValueTag::Array))
    return unexpected(type_stop(data::bytes_from_array_arg_message(values.kind()), span));
  std::vector<data::IntArg> elements;
  elements.reserve(values.array_items().size());
  // A non-int element is passed on as its kind instead of stopping here, so the library judges the
  // elements in order. For `[1, "a", 300]` the `Err` is about "a", the first bad one, and not
  // about 300.
  for (const Value& v : values.array_items())
    elements.push_back(v.is(ValueTag::Int) ? data::IntArg::of(v.as_int()) : data::IntArg::other(v.kind()));
  return bytes_or_err(data::bytes_from_array(elements));
}

Result builtin_bytes_from_hex(const Value& s, Span span) {
  auto text = bytes_str_arg(s, "fromHex", span);
  if (!text) return unexpected(std::move(text).error());
  return bytes_or_err(data::hex_decode(*text));
}

Result builtin_bytes_from_base64(const Value& s, Span span) {
  auto text = bytes_str_arg(s, "fromBase64", span);
  if (!text) return unexpected(std::move(text).error());
  return bytes_or_err(data::base64_decode(*text));
}

Result builtin_bytes_concat(const Value& a, const Value& b, Span span) {
  auto x = bytes_arg(a, "concat", span);
  if (!x) return unexpected(std::move(x).error());
  auto y = bytes_arg(b, "concat", span);
  if (!y) return unexpected(std::move(y).error());
  // Widening the first size before the addition keeps the sum from wrapping where `size_t` has 32
  // bits; a wrapped sum would slip under the limit.
  if (auto fits = text_fits(uint64_t{x->size()} + y->size(), span); !fits) return unexpected(std::move(fits).error());
  // Both parts are joined directly in one new payload. They are passed as text views, but the
  // payload is tagged Bytes, so the content need not be UTF-8.
  return Value::bytes(Rc<TextData>::adopt(TextData::create_concat(data::as_text(*x), data::as_text(*y), PayloadType::Bytes)));
}

Result builtin_bytes_decode_utf8(const Value& recv, Span span) {
  auto bytes = bytes_arg(recv, "decodeUtf8", span);
  if (!bytes) return unexpected(std::move(bytes).error());
  auto text = data::bytes_decode_utf8(*bytes);
  // Bytes that are not UTF-8 are ordinary bad input, so they answer `Err` and not a stop.
  if (!text) return Value::err(Value::str(text.error()));
  return Value::ok(Value::str(text.value()));
}

Result builtin_bytes_to_hex(const Value& recv, Span span) {
  auto bytes = bytes_arg(recv, "toHex", span);
  if (!bytes) return unexpected(std::move(bytes).error());
  // Each byte becomes two hex digits, so 3 bytes need 6 characters.
  if (auto fits = text_fits(uint64_t{bytes->size()} * 2, span); !fits) return unexpected(std::move(fits).error());
  return Value::str(data::bytes_to_hex(*bytes));
}

Result builtin_bytes_to_base64(const Value& recv, Span span) {
  auto bytes = bytes_arg(recv, "toBase64", span);
  if (!bytes) return unexpected(std::move(bytes).error());
  // Every started group of 3 bytes takes 4 characters, padding included; adding 2 rounds the
  // division up. For 4 bytes, (4 + 2) / 3 = 2 groups give 8 characters; for 0 bytes, 2 / 3 = 0
  // gives 0.
  if (auto fits = text_fits((uint64_t{bytes->size()} + 2) / 3 * 4, span); !fits) return unexpected(std::move(fits).error());
  return Value::str(data::base64_encode(*bytes));
}

Result builtin_bytes_length(const Value& recv, Span span) {
  auto n = builtin_bytes_length_i64(recv, span);
  if (!n) return unexpected(std::move(n).error());
  return Value::from_int(*n);
}

Result builtin_bytes_is_empty(const Value& recv, Span span) {
  auto bytes = bytes_arg(recv, "isEmpty", span);
  if (!bytes) return unexpected(std::move(bytes).error());
  return Value::from_bool(bytes->empty());
}

Result builtin_bytes_get(const Value& recv, const Value& index, Span span) {
  // The receiver is checked before the index, so when both are wrong the stop is about the
  // receiver. The view is dropped here, and the direct leaf takes its own.
  if (auto bytes = bytes_arg(recv, "get", span); !bytes) return unexpected(std::move(bytes).error());
  if (!index.is(ValueTag::Int)) return unexpected(type_stop(data::bytes_get_index_message(), span));
  return builtin_bytes_get_i64(recv, index.as_int(), span);
}

Result builtin_bytes_slice(const Value& recv, const Value& start, const Value& end, Span span) {
  if (auto bytes = bytes_arg(recv, "slice", span); !bytes) return unexpected(std::move(bytes).error());
  // Start is tested before end, so two wrong bounds report the kind of start.
  for (const Value* bound : {&start, &end})
    if (!bound->is(ValueTag::Int)) return unexpected(type_stop(data::bytes_slice_bound_message(bound->kind()), span));
  return builtin_bytes_slice_i64(recv, start.as_int(), end.as_int(), span);
}

Result builtin_bytes_to_array(const Value& recv, Span span) {
  auto bytes = bytes_arg(recv, "toArray", span);
  if (!bytes) return unexpected(std::move(bytes).error());
  std::vector<Value> out;
  out.reserve(bytes->size());
  for (uint8_t b : *bytes) out.push_back(Value::from_int(b));
  return Value::array(std::move(out));
}

Expected<int64_t, RtError> builtin_bytes_length_i64(const Value& recv, Span span) {
  auto bytes = bytes_arg(recv, "length", span);
  if (!bytes) return unexpected(std::move(bytes).error());
  return static_cast<int64_t>(bytes->size());
}

Result builtin_bytes_get_i64(const Value& recv, int64_t index, Span span) {
  auto bytes = bytes_arg(recv, "get", span);
  if (!bytes) return unexpected(std::move(bytes).error());
  // An index outside the string is no error: with 3 bytes, index 2 gives a byte, while 3 and -1
  // give None.
  const auto b = data::bytes_get(*bytes, index);
  return b ? Value::some(Value::from_int(*b)) : Value::none();
}

Result builtin_bytes_slice_i64(const Value& recv, int64_t start, int64_t end, Span span) {
  auto bytes = bytes_arg(recv, "slice", span);
  if (!bytes) return unexpected(std::move(bytes).error());
  // Bounds are clamped, so slicing 5 bytes from 2 to 99 gives the 3 bytes at 2, 3 and 4. The part
  // lies within the receiver, so equal sizes can only mean the whole string, which lets the test
  // below compare sizes alone.
  const ByteView part = data::bytes_slice(*bytes, start, end);
  // The whole string: share the receiver's payload instead of copying it.
  if (part.size() == bytes->size()) return recv;
  return Value::bytes(part);
}

}  // namespace quarn::value
