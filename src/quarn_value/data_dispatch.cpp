// Routing of the data-format namespace natives by builtin kind.
#include "quarn_value/data_dispatch.h"

#include <array>

#include "quarn_value/bytes_natives.h"
#include "quarn_value/codec_natives.h"
#include "quarn_value/csv_natives.h"
#include "quarn_value/hash_natives.h"
#include "quarn_value/json_encode.h"
#include "quarn_value/json_natives.h"
#include "quarn_value/message.h"
#include "quarn_value/method_frame.h"
#include "quarn_value/regex_natives.h"
#include "quarn_value/stdlib_dispatch.h"
#include "quarn_value/toml_natives.h"
#include "quarn_value/url_natives.h"

namespace quarn::value {

// Says whether `builtin_data_dispatch` accepts `kind`. The table and the switch there must agree:
// a kind that is true here but has no route there ends in the internal error at its end.
bool is_data_native(Builtin kind) {
  // Read by every call of a namespace native: the owners are compared once.
  static const std::array<bool, BUILTIN_COUNT> table = [] {
    // Starts with every entry false, and the lambda runs once, on the first call, as the
    // initializer of a local static.
    std::array<bool, BUILTIN_COUNT> t{};
    for (size_t i = 0; i < BUILTIN_COUNT; ++i) {
      const auto k = static_cast<Builtin>(i);
      const BuiltinInfo& info = builtin_info(k);
      const std::string_view owner = info.owner;
      // Most kinds qualify by owner, so a new static builtin under a listed owner turns true
      // without an edit here and then needs its own case in the switch. The two JSON kinds are
      // listed singly, so another JSON builtin would have to be added by name.
      t[i] = detail::is_stdlib_static(k) ||
             (info.form == BuiltinForm::Static &&
              (owner == "TOML" || owner == "Bytes" || owner == "ByteBuffer" || owner == "Encoding" ||
               owner == "Hash" || owner == "Codec" || owner == "Regex" || owner == "URL" || owner == "CSV" ||
               k == Builtin::JsonParse || k == Builtin::JsonStringify));
    }
    return t;
  }();
  // The index is not range checked, so `kind` must be a real builtin below `BUILTIN_COUNT`.
  return table[static_cast<size_t>(kind)];
}

Expected<Value, RtError> builtin_data_dispatch(Builtin kind, std::span<const Value> args, Span span) {
  // A kind that does not belong here is an internal error, kept apart from the count fault below,
  // which concerns the number of arguments in the call.
  if (!is_data_native(kind))
    return unexpected(detail::internal_error(detail::cat("builtin_data_dispatch does not take `", builtin_name(kind), "`"), span));
  // Must come before the switch: the cases read `a[0]` and `a[1]` without looking at the size, so
  // they depend on the accepted counts matching what each case reads.
  if (!detail::count_accepted(kind, args.size())) return unexpected(detail::count_fault(kind, args.size(), span));
  // These kinds are handed on whole and have no case in the switch below.
  if (detail::is_stdlib_static(kind)) return detail::stdlib_static_call(kind, args, span);
  const auto& a = args;
  // Codec builtins are routed by owner, with `kind` passed along so that the callee can tell them
  // apart.
  if (builtin_info(kind).owner == "Codec") return builtin_codec_call(kind, a, span);
  switch (kind) {
    case Builtin::JsonParse: return builtin_json_parse(a[0], span);
    // Unlike its neighbours this leaf takes no span and so has no call position to report.
    case Builtin::JsonStringify: return builtin_json_stringify(a[0]);
    case Builtin::TomlParse: return builtin_toml_parse(a[0], span);
    case Builtin::TomlStringify: return builtin_toml_stringify(a[0], span);
    case Builtin::TomlToJson: return builtin_toml_to_json(a[0], span);
    case Builtin::TomlFromJson: return builtin_toml_from_json(a[0], span);
    case Builtin::BytesEmpty: return builtin_bytes_empty();
    // Two names for one operation share a leaf, so the `Bytes` and `Encoding` forms behave alike,
    // down to their faults. The hex and base64 decoders below are paired in the same way.
    case Builtin::BytesEncodeUtf8:
    case Builtin::EncodingUtf8Encode: return builtin_bytes_encode_utf8(a[0], span);
    case Builtin::BytesFromArray: return builtin_bytes_from_array(a[0], span);
    case Builtin::BytesFromHex:
    case Builtin::EncodingHexDecode: return builtin_bytes_from_hex(a[0], span);
    case Builtin::BytesFromBase64:
    case Builtin::EncodingBase64Decode: return builtin_bytes_from_base64(a[0], span);
    case Builtin::BytesConcat: return builtin_bytes_concat(a[0], a[1], span);
    case Builtin::EncodingUtf8Decode: return builtin_bytes_decode_utf8(a[0], span);
    case Builtin::EncodingHexEncode: return builtin_bytes_to_hex(a[0], span);
    case Builtin::EncodingBase64Encode: return builtin_bytes_to_base64(a[0], span);
    case Builtin::ByteBufferAllocate:
      // The second argument is optional. Passing `nullopt` when it is absent lets the leaf tell a
      // missing argument from one that was given, whatever its value.
      return builtin_byte_buffer_allocate(a[0], a.size() > 1 ? std::optional<Value>(a[1]) : std::nullopt, span);
    case Builtin::ByteBufferFromBytes: return builtin_byte_buffer_from_bytes(a[0], span);
    case Builtin::HashSha256: return builtin_hash_sha256(a[0], span);
    case Builtin::HashSha512: return builtin_hash_sha512(a[0], span);
    // The two arguments are passed in call order, so swapping them here would silently change the
    // result.
    case Builtin::HashHmacSha256: return builtin_hash_hmac_sha256(a[0], a[1], span);
    case Builtin::HashCrc32: return builtin_hash_crc32(a[0], span);
    case Builtin::RegexCompile: return builtin_regex_compile(a[0], span);
    case Builtin::UrlParse: return builtin_url_parse(a[0], span);
    case Builtin::CsvParse: return builtin_csv_parse(a[0], span);
    case Builtin::CsvParseWithHeader: return builtin_csv_parse_with_header(a[0], span);
    case Builtin::CsvStringify: return builtin_csv_stringify(a[0], span);
    case Builtin::CsvStringifyWithHeader: return builtin_csv_stringify_with_header(a[0], a[1], span);
    default: break;
  }
  // Reached only by a kind that passed `is_data_native` but matched no route above, which means
  // the table and the switch have drifted apart.
  return unexpected(detail::internal_error(detail::cat("builtin_data_dispatch has no leaf for `", builtin_name(kind), "`"), span));
}

}  // namespace quarn::value
