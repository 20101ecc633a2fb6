// Strict UTF-8 validation and lossy conversion.
#include "quarn_diag/utf8.h"

#include <cstdint>
#include <cstring>

namespace quarn::diag {

// Measures how far bytes are well-formed UTF-8 and, built on that, turns arbitrary bytes into
// text. The lossy conversion alternates: copy the valid prefix, write one replacement for the
// ill-formed piece now in front, drop that piece, measure again.
size_t valid_utf8_prefix(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  const auto* start = p;
  char32_t cp;
  while (p < end) {
    // Source text is mostly ASCII: eight such bytes pass at once.
    for (uint64_t word; end - p >= 8; p += 8) {
      std::memcpy(&word, p, sizeof word);
      // A high bit anywhere in the word stops the run with `p` unmoved; ASCII bytes ahead of it
      // then pass singly below.
      if (word & 0x8080808080808080u) break;
    }
    if (p == end) break;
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

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

size_t maximal_subpart(std::string_view s) {
  const Utf8Lead lead = utf8_lead(static_cast<unsigned char>(s[0]));
  if (lead.len == 0) return 1;
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  size_t i = 1;
  // E2 82 41 gives 2, as 41 continues nothing; E0 80 gives 1, as E0 needs A0..BF next.
  if (i < s.size() && byte(i) >= lead.lo && byte(i) <= lead.hi) {
    ++i;
    while (i < s.size() && i < lead.len && (byte(i) & 0xC0) == 0x80) ++i;
  }
  return i;
}

}  // namespace

std::string to_text_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    size_t valid = valid_utf8_prefix(bytes);
    out.append(bytes.substr(0, valid));
    bytes.remove_prefix(valid);
    if (bytes.empty()) break;
    out.append(kReplacement);
    // At least one byte goes each round, so the loop ends.
    bytes.remove_prefix(maximal_subpart(bytes));
  }
  return out;
}

}  // namespace quarn::diag
