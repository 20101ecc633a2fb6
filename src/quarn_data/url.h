// URL texts: a small parser of its own that splits a URL into scheme,
// optional authority (host and port), path, query and fragment, lower-cases
// the scheme and host, decodes the query into key/value pairs and keeps
// everything else as written, with the canonical text that identifies it.
// No networking, no path normalisation, no decoding outside the query.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_data/result.h"

namespace quarn::data {

using UrlQueryPairs = std::vector<std::pair<std::string, std::string>>;

struct UrlParts {
  std::string canonical;
  std::string scheme;                    // ASCII letters lower-cased
  std::optional<std::string> authority;  // host, or host ":" port as written
  std::optional<std::string> host;       // ASCII letters lower-cased
  std::string path;                      // "/" after an authority without one
  UrlQueryPairs query;                   // decoded, in order
  std::optional<std::string> fragment;   // as written; present and empty for a final `#`
};

// A URL text (valid UTF-8) to its parts, or the first message that applies,
// such as "URL.parse: invalid port".
Result<UrlParts, std::string> parse_url_text(std::string_view text);

// An absent or empty query gives no pairs; otherwise the parts between `&`
// (empty ones kept), each split at its first `=`, key and value decoded.
Result<UrlQueryPairs, std::string> parse_url_query(std::optional<std::string_view> raw);

// `+` is a space; `%` takes exactly two hex digits; the result must be UTF-8.
Result<std::string, std::string> percent_decode_component(std::string_view text);

bool valid_url_scheme(std::string_view text);

// An IPv6 address as URLs write it between brackets (without them): eight
// groups of one to four hex digits, or fewer around one "::", the last 32
// bits optionally an IPv4 address in dotted decimal.
bool ipv6_address(std::string_view text);

}  // namespace quarn::data
