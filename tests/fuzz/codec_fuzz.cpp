// libFuzzer harness for hex, base64, UTF-8 and byte-buffer operations.
// Properties: no crash; every accepted hex or base64 text is exactly what the
// writer produces for the decoded bytes (up to hex letter case); UTF-8
// decoding agrees with the strict validator; a buffer operation that stops
// leaves the buffer unchanged and never changes its length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "quarn_data/base64.h"
#include "quarn_data/byte_buffer.h"
#include "quarn_data/bytes.h"
#include "quarn_data/hex.h"
#include "quarn_diag/utf8.h"

namespace {

using namespace quarn::data;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Reads an integer argument from the input: mostly small values near the
// buffer's bounds, sometimes extremes or a non-int kind.
IntArg take_arg(std::string_view& in) {
  if (in.size() < 2) return IntArg::of(0);
  uint8_t tag = static_cast<uint8_t>(in[0]);
  int8_t small = static_cast<int8_t>(in[1]);
  in.remove_prefix(2);
  switch (tag % 8) {
    case 0: return IntArg::other("string");
    case 1: return IntArg::of(INT64_MAX);
    case 2: return IntArg::of(INT64_MIN);
    default: return IntArg::of(small);
  }
}

void fuzz_buffer(std::string_view in) {
  ByteVec buffer(in.empty() ? 0 : static_cast<uint8_t>(in[0]) % 40, 0xAB);
  ByteVec other(17, 0xCD);
  if (!in.empty()) in.remove_prefix(1);
  while (!in.empty()) {
    uint8_t op = static_cast<uint8_t>(in[0]) % 5;
    in.remove_prefix(1);
    ByteVec before = buffer;
    ByteCheck stop;
    switch (op) {
      case 0: stop = byte_buffer_set(buffer, take_arg(in), take_arg(in)); break;
      case 1: {
        IntArg s = take_arg(in), l = take_arg(in), v = take_arg(in);
        stop = byte_buffer_fill(buffer, s, l, v);
        break;
      }
      case 2: {
        IntArg s = take_arg(in), t = take_arg(in), l = take_arg(in);
        stop = byte_buffer_copy(buffer, buffer, s, t, l);
        break;
      }
      case 3: {
        IntArg s = take_arg(in), t = take_arg(in), l = take_arg(in);
        stop = byte_buffer_copy(buffer, other, s, t, l);
        break;
      }
      default: {
        auto got = byte_buffer_get(buffer, take_arg(in));
        if (got) check(true);
        break;
      }
    }
    check(buffer.size() == before.size());
    if (stop) check(buffer == before && !stop->message.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto b64 = base64_decode(text);
  if (b64) check(base64_encode(b64.value()) == text);

  auto hex = hex_decode(text);
  if (hex) {
    std::string lower(text);
    for (char& c : lower)
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    check(bytes_to_hex(hex.value()) == lower);
  }

  auto utf8 = bytes_decode_utf8(as_bytes(text));
  check(utf8.is_ok() == quarn::diag::is_valid_utf8(text));
  if (utf8) check(utf8.value() == text);

  fuzz_buffer(text);
  return 0;
}
