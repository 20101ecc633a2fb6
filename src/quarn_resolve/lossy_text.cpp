// Lossy UTF-8 conversion with maximal-subpart replacement.
#include "quarn_resolve/lossy_text.h"

#include "quarn_diag/utf8.h"

namespace quarn::resolve {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the longest prefix of an ill-formed sequence at `s` that could
// still have begun a well-formed one (at least 1).
size_t maximal_subpart(std::string_view s) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = byte(0);
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  size_t i = 1;
  if (i < s.size() && i < len && byte(i) >= lo && byte(i) <= hi) {
    ++i;
    while (i < s.size() && i < len && (byte(i) & 0xC0) == 0x80) ++i;
  }
  return i;
}

}  // namespace

std::string to_text_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    size_t valid = diag::valid_utf8_prefix(bytes);
    out.append(bytes.substr(0, valid));
    bytes.remove_prefix(valid);
    if (bytes.empty()) break;
    out.append(kReplacement);
    bytes.remove_prefix(maximal_subpart(bytes));
  }
  return out;
}

}  // namespace quarn::resolve
