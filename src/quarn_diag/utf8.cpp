// Strict UTF-8 validation.
#include "quarn_diag/utf8.h"

namespace quarn::diag {

size_t valid_utf8_prefix(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  const auto* start = p;
  char32_t cp;
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    size_t len = decode_strict(p, end, cp);
    if (len == 0) break;
    p += len;
  }
  return static_cast<size_t>(p - start);
}

}  // namespace quarn::diag
