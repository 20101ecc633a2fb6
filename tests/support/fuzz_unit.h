// The unit a resolver-level harness reads from its input: parts separated by
// NUL bytes, each a path line and the text below it; the first part is the
// entry, an empty path gets a name of its own, and a part whose text is
// `-> target` is a link.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "quarn_resolve/provider.h"

namespace quarn::fuzzing {

// Adds the first `max_parts` parts to `provider`; returns the entry's path.
inline std::string add_unit_files(resolve::InMemoryProvider& provider, std::string_view input, size_t max_parts) {
  std::string entry = "main.qrn";
  const std::vector<std::string_view> parts = split(input, '\0');
  for (size_t i = 0; i < parts.size() && i < max_parts; ++i) {
    std::string_view part = parts[i];
    size_t nl = part.find('\n');
    std::string path(part.substr(0, nl));
    std::string_view text = nl == std::string_view::npos ? std::string_view() : part.substr(nl + 1);
    if (path.empty()) path = i == 0 ? "main.qrn" : "m" + std::to_string(i) + ".qrn";
    if (i == 0) entry = path;
    if (text.starts_with("-> "))
      provider.add_link(path, std::string(text.substr(3)));
    else
      provider.add_file(path, std::string(text));
  }
  return entry;
}

}  // namespace quarn::fuzzing
