// Fuzzes the URL parser: any UTF-8 text gives parts or one of its messages,
// and the canonical text of a URL parses again to the same canonical text
// and the same parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quarn_data/url.h"
#include "quarn_diag/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!quarn::diag::is_valid_utf8(text)) return 0;
  auto r = quarn::data::parse_url_text(text);
  if (!r) {
    if (!r.error().starts_with("URL.parse: ")) std::abort();
    return 0;
  }
  const quarn::data::UrlParts& u = r.value();
  auto again = quarn::data::parse_url_text(u.canonical);
  if (!again) std::abort();
  const quarn::data::UrlParts& v = again.value();
  if (v.canonical != u.canonical || v.scheme != u.scheme || v.host != u.host || v.authority != u.authority ||
      v.path != u.path || v.query != u.query || v.fragment != u.fragment)
    std::abort();
  return 0;
}
