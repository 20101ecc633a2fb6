// Byte-string operations and the kind-stop texts of the byte natives.
#include "quarn_data/bytes.h"

#include <algorithm>

#include "quarn_diag/utf8.h"

namespace quarn::data {

// These functions check or cut byte sequences without changing their input. Failures come back as
// values: a Result with the message text, or an empty optional from bytes_get, while bytes_slice
// cannot fail because it clamps its bounds. The message builders further down only assemble text,
// and the caller decides when to raise it.
Result<std::string, std::string> bytes_decode_utf8(ByteView bytes) {
  std::string_view text = as_text(bytes);
  if (!diag::is_valid_utf8(text)) return Result<std::string, std::string>::err("Bytes.decodeUtf8: invalid UTF-8");
  return Result<std::string, std::string>::ok(std::string(text));
}

Result<ByteVec, std::string> bytes_from_array(std::span<const IntArg> elements) {
  ByteVec out;
  out.reserve(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    const IntArg& e = elements[i];
    // The kind is tested before the range because IntArg::other carries the value 0, which would
    // pass as a byte. The first bad element ends the loop: for 1, 300 and then a non-int, the
    // message names index 1.
    if (!e.is_int)
      return Result<ByteVec, std::string>::err("Bytes.fromArray: value at index " + std::to_string(i) + " is `" +
                                               std::string(e.kind) + "`, expected `int`");
    if (e.value < 0 || e.value > 255)
      return Result<ByteVec, std::string>::err("Bytes.fromArray: value at index " + std::to_string(i) +
                                               " is outside 0..255");
    out.push_back(static_cast<uint8_t>(e.value));
  }
  return Result<ByteVec, std::string>::ok(std::move(out));
}

std::optional<uint8_t> bytes_get(ByteView bytes, int64_t index) {
  // For three bytes, indexes 0 to 2 give a byte, while -1 and 3 give nothing.
  if (index < 0 || static_cast<uint64_t>(index) >= bytes.size()) return std::nullopt;
  return bytes[static_cast<size_t>(index)];
}

// Copies nothing: the result points into the caller's bytes and is valid only as long as they are.
ByteView bytes_slice(ByteView bytes, int64_t start, int64_t end) {
  int64_t len = static_cast<int64_t>(bytes.size());
  int64_t s = std::clamp<int64_t>(start, 0, len);
  // Using s as the lower limit keeps e - s from going negative. On 5 bytes, -2 to 9 gives all
  // five, and 4 to 2 gives an empty slice at 4.
  int64_t e = std::clamp<int64_t>(end, s, len);
  return bytes.subspan(static_cast<size_t>(s), static_cast<size_t>(e - s));
}

namespace {
// The views are read before the call returns, so callers may pass temporaries in the braces.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}
}  // namespace

std::string bytes_arg_message(std::string_view name, std::string_view found) {
  return cat({"`Bytes.", name, "` takes a `Bytes`, found `", found, "`"});
}
std::string bytes_str_arg_message(std::string_view name, std::string_view found) {
  return cat({"`Bytes.", name, "` takes a `string`, found `", found, "`"});
}
std::string bytes_from_array_arg_message(std::string_view found) {
  return cat({"`Bytes.fromArray` takes an `Array<int>`, found `", found, "`"});
}
// Takes no found kind, unlike its neighbours, so this message does not say what was passed.
std::string bytes_get_index_message() { return "`Bytes.get` takes an `int` index"; }
std::string bytes_slice_bound_message(std::string_view found) {
  return cat({"`Bytes.slice` takes `int` bounds, found `", found, "`"});
}
std::string byte_buffer_arg_message(std::string_view operation, std::string_view found) {
  return cat({"`ByteBuffer.", operation, "` requires `ByteBuffer`, found `", found, "`"});
}
std::string hash_arg_message(std::string_view name, std::string_view found) {
  return cat({"`Hash.", name, "` takes a `Bytes`, found `", found, "`"});
}

}  // namespace quarn::data
