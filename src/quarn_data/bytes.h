// Byte strings: the byte-level halves of the `Bytes` natives (UTF-8, the
// element check of `Bytes.fromArray`, clamped slices) and the texts of their
// argument-kind stops, so the value-facing natives only move values in and out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_data/result.h"

namespace quarn::data {

using ByteVec = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline ByteView as_bytes(std::string_view text) {
  return ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}
inline std::string_view as_text(ByteView bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// An integer argument as a native received it: an `int`, or the kind name of
// the value found instead (so checks can report it in their own order).
struct IntArg {
  bool is_int = true;
  int64_t value = 0;
  std::string_view kind;  // the found kind when !is_int

  static IntArg of(int64_t v) { return IntArg{true, v, {}}; }
  static IntArg other(std::string_view kind) { return IntArg{false, 0, kind}; }
};

// `decodeUtf8`: the text when the bytes are valid UTF-8 (RFC 3629), else
// "Bytes.decodeUtf8: invalid UTF-8". A leading byte-order mark is kept.
Result<std::string, std::string> bytes_decode_utf8(ByteView bytes);

// `Bytes.fromArray` over the elements of the (snapshotted) array, in order:
// "Bytes.fromArray: value at index {idx} is outside 0..255" or
// "Bytes.fromArray: value at index {idx} is `{kind}`, expected `int`".
Result<ByteVec, std::string> bytes_from_array(std::span<const IntArg> elements);

// `get`: the byte when 0 <= index < length.
std::optional<uint8_t> bytes_get(ByteView bytes, int64_t index);

// `slice`: start clamped into [0, length], end into [start, length].
ByteView bytes_slice(ByteView bytes, int64_t start, int64_t end);

// Texts of the argument-kind stops (code QRN5001) of the `Bytes`, `ByteBuffer`
// and `Hash` natives; `found` is the kind name of the offending value.
// "`Bytes.{name}` takes a `Bytes`, found `{found}`"
std::string bytes_arg_message(std::string_view name, std::string_view found);
// "`Bytes.{name}` takes a `string`, found `{found}`"
std::string bytes_str_arg_message(std::string_view name, std::string_view found);
// "`Bytes.fromArray` takes an `Array<int>`, found `{found}`"
std::string bytes_from_array_arg_message(std::string_view found);
// "`Bytes.get` takes an `int` index"
std::string bytes_get_index_message();
// "`Bytes.slice` takes `int` bounds, found `{found}`"
std::string bytes_slice_bound_message(std::string_view found);
// "`ByteBuffer.{operation}` requires `ByteBuffer`, found `{found}`"
std::string byte_buffer_arg_message(std::string_view operation, std::string_view found);
// "`Hash.{name}` takes a `Bytes`, found `{found}`"
std::string hash_arg_message(std::string_view name, std::string_view found);

}  // namespace quarn::data
