// Padded standard base64 (RFC 4648 section 4): the writer of `toBase64` and
// the strict reader of `Bytes.fromBase64`, which accepts exactly the texts the
// writer produces.
#pragma once

#include <string>
#include <string_view>

#include "quarn_data/bytes.h"

namespace quarn::data {

std::string base64_encode(ByteView bytes);

// Checks, in this order: "Bytes.fromBase64: length is not a multiple of 4",
// "Bytes.fromBase64: misplaced padding", "Bytes.fromBase64: invalid base64
// character", "Bytes.fromBase64: non-canonical padding bits". White space,
// missing padding and the URL-safe alphabet are refused.
Result<ByteVec, std::string> base64_decode(std::string_view text);

}  // namespace quarn::data
