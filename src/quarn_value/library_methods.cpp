// Methods of JSON values, newtypes and the library kinds (bytes, byte
// buffers, paths, regular expressions, URLs, dates, big integers, decimals).
// The JSON accessors are computed over the receiver's tree; every other
// method forwards its receiver and arguments, in parameter order, to the
// native leaf that the engines also call directly, so its result and its
// stops are the leaf's. A decimal's `round` and `div` called without their
// mode pass the registry's default for it, `HalfEven`.
#include "quarn_value/bigint_natives.h"
#include "quarn_value/bytes_natives.h"
#include "quarn_value/date_natives.h"
#include "quarn_value/decimal_natives.h"
#include "quarn_value/member.h"
#include "quarn_value/message.h"
#include "quarn_value/method_frame.h"
#include "quarn_value/path_natives.h"
#include "quarn_value/regex_natives.h"
#include "quarn_value/update.h"
#include "quarn_value/url_natives.h"

namespace quarn::value::detail {

namespace {

// Routes a method call in two steps: call_library_method picks a family from the receiver's tag,
// and the family's function picks the leaf from c.kind. Leaves are given the call span for their
// errors. The family functions index c.args without looking at its size, so the argument count has
// to be settled before the call; the decimal modes are the exception, filled in by arg_or_default.
// A kind that does not belong to the family falls out of its switch into an internal error.
MethodResult call_bytes_method(MethodCall& c) {
  const Value& r = c.recv;
  const auto& a = c.args;
  const Span s = c.call_span;
  switch (c.kind) {
    case Builtin::BytesDecodeUtf8: return builtin_bytes_decode_utf8(r, s);
    case Builtin::BytesToHex: return builtin_bytes_to_hex(r, s);
    case Builtin::BytesToBase64: return builtin_bytes_to_base64(r, s);
    case Builtin::BytesLength: return builtin_bytes_length(r, s);
    case Builtin::BytesIsEmpty: return builtin_bytes_is_empty(r, s);
    // Bytes and ByteBuffer share this switch, and the receiver's tag is not looked at again;
    // c.kind alone chooses, for instance, between the two get leaves.
    case Builtin::BytesGet: return builtin_bytes_get(r, a[0], s);
    case Builtin::BytesSlice: return builtin_bytes_slice(r, a[0], a[1], s);
    case Builtin::BytesToArray: return builtin_bytes_to_array(r, s);
    case Builtin::ByteBufferLength: return builtin_byte_buffer_length(r, s);
    case Builtin::ByteBufferGet: return builtin_byte_buffer_get(r, a[0], s);
    case Builtin::ByteBufferSet: return builtin_byte_buffer_set(r, a[0], a[1], s);
    case Builtin::ByteBufferFill: return builtin_byte_buffer_fill(r, a[0], a[1], a[2], s);
    case Builtin::ByteBufferCopy: return builtin_byte_buffer_copy(r, a[0], a[1], a[2], a[3], s);
    case Builtin::ByteBufferToBytes: return builtin_byte_buffer_to_bytes(r, s);
    default: break;
  }
  // Reached when c.kind names a method of another family, which means the lookup and the
  // receiver's tag disagree; that is not the same as a missing member, which call_library_method
  // reports.
  return unexpected(internal_error("call_bytes_method takes only the Bytes and ByteBuffer methods", s));
}

MethodResult call_regex_method(MethodCall& c) {
  const Value& r = c.recv;
  const auto& a = c.args;
  const Span s = c.call_span;
  switch (c.kind) {
    case Builtin::RegexIsMatch: return builtin_regex_is_match(r, a[0], s);
    case Builtin::RegexFind: return builtin_regex_find(r, a[0], s);
    case Builtin::RegexFindAll: return builtin_regex_find_all(r, a[0], s);
    case Builtin::RegexSplit: return builtin_regex_split(r, a[0], s);
    case Builtin::RegexReplaceAll: return builtin_regex_replace_all(r, a[0], a[1], s);
    default: break;
  }
  return unexpected(internal_error("call_regex_method takes only the Regex methods", s));
}

// No argument list is read here: each URL leaf works from the receiver and the span alone.
MethodResult call_url_method(MethodCall& c) {
  const Value& r = c.recv;
  const Span s = c.call_span;
  switch (c.kind) {
    case Builtin::UrlScheme: return builtin_url_scheme(r, s);
    case Builtin::UrlHost: return builtin_url_host(r, s);
    case Builtin::UrlPath: return builtin_url_path(r, s);
    case Builtin::UrlQuery: return builtin_url_query(r, s);
    case Builtin::UrlFragment: return builtin_url_fragment(r, s);
    case Builtin::UrlToString: return builtin_url_to_string(r, s);
    default: break;
  }
  return unexpected(internal_error("call_url_method takes only the URL methods", s));
}

MethodResult call_path_method(MethodCall& c) {
  const Value& r = c.recv;
  const auto& a = c.args;
  const Span s = c.call_span;
  switch (c.kind) {
    case Builtin::PathJoin: return builtin_path_join(r, a[0], s);
    case Builtin::PathParent: return builtin_path_parent(r, s);
    case Builtin::PathFileName: return builtin_path_file_name(r, s);
    case Builtin::PathExtension: return builtin_path_extension(r, s);
    case Builtin::PathWithExtension: return builtin_path_with_extension(r, a[0], s);
    case Builtin::PathNormalize: return builtin_path_normalize(r, s);
    case Builtin::PathToString: return builtin_path_to_string(r, s);
    default: break;
  }
  return unexpected(internal_error("call_path_method takes only the Path methods", s));
}

MethodResult call_date_method(MethodCall& c) {
  const Value& r = c.recv;
  const auto& a = c.args;
  const Span s = c.call_span;
  switch (c.kind) {
    case Builtin::DateToIso: return builtin_date_to_iso(r, s);
    case Builtin::DateAddDays: return builtin_date_add_days(r, a[0], s);
    case Builtin::DateYear: return builtin_date_year(r, s);
    case Builtin::DateMonth: return builtin_date_month(r, s);
    case Builtin::DateDay: return builtin_date_day(r, s);
    default: break;
  }
  return unexpected(internal_error("call_date_method takes only the Date methods", s));
}

MethodResult call_bigint_method(MethodCall& c) {
  const Value& r = c.recv;
  const auto& a = c.args;
  const Span s = c.call_span;
  switch (c.kind) {
    // a[0] is read directly, with no fallback through arg_or_default, so it must be present even
    // if the call was written without it.
    case Builtin::BigIntToString: return builtin_bigint_to_string(r, a[0], s);
    case Builtin::BigIntToInt: return builtin_bigint_to_int(r, s);
    case Builtin::BigIntDiv: return builtin_bigint_div(r, a[0], s);
    case Builtin::BigIntMod: return builtin_bigint_mod(r, a[0], s);
    default: break;
  }
  return unexpected(internal_error("call_bigint_method takes only the BigInt methods", s));
}

// The argument at `index`, or the registry's default for it.
Value arg_or_default(MethodCall& c, size_t index) {
  // index counts from the first argument after the receiver. For round with one argument, index 1
  // is not below size 1, so the registry is asked.
  if (index < c.args.size()) return c.args[index];
  // The method and the position together select the default. Where the registry has none, Unit is
  // passed on and the leaf has to deal with it.
  return builtin_default_arg(c.kind, index).value_or(Value::unit());
}

MethodResult call_decimal_method(MethodCall& c) {
  const Value& r = c.recv;
  const auto& a = c.args;
  const Span s = c.call_span;
  switch (c.kind) {
    case Builtin::DecimalToString: return builtin_decimal_to_string(r, s);
    case Builtin::DecimalScale: return builtin_decimal_scale(r, s);
    case Builtin::DecimalToInt: return builtin_decimal_to_int(r, s);
    // The first argument is required and read directly; only the mode, at index 1, may be missing.
    case Builtin::DecimalRound: return builtin_decimal_round(r, a[0], arg_or_default(c, 1), s);
    // Here the mode sits one place later, at index 2, because div takes two required arguments
    // before it.
    case Builtin::DecimalDiv: return builtin_decimal_div(r, a[0], a[1], arg_or_default(c, 2), s);
    default: break;
  }
  return unexpected(internal_error("call_decimal_method takes only the Decimal methods", s));
}

}  // namespace

// The tag alone decides the family, so a new library kind needs a case here as well as its own
// function; a tag without a case ends as a missing member.
MethodResult call_library_method(MethodCall& c) {
  switch (c.recv.tag()) {
    // A newtype consults neither c.kind nor c.args: any call that gets here is answered by
    // newtype_value under the receiver's own id.
    case ValueTag::Newtype: return newtype_value(c.recv, c.recv.as_newtype().newtype_id.view(), c.call_span);
    case ValueTag::Json: return call_json_method(c);
    case ValueTag::Bytes:
    case ValueTag::ByteBuffer: return call_bytes_method(c);
    case ValueTag::Regex: return call_regex_method(c);
    case ValueTag::Url: return call_url_method(c);
    case ValueTag::Path: return call_path_method(c);
    case ValueTag::Date: return call_date_method(c);
    case ValueTag::BigInt: return call_bigint_method(c);
    case ValueTag::Decimal: return call_decimal_method(c);
    default: break;
  }
  // Uses member_span rather than call_span, so the fault points at the member and not at the whole
  // call.
  return unexpected(no_member_fault(c.recv, c.name, c.member_span));
}

}  // namespace quarn::value::detail
