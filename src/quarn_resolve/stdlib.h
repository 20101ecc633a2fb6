// The standard-library modules written in Quarn: 22 constant source texts,
// carried by the toolchain and served under virtual paths such as
// std/json.qrn. They never exist on disk.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarn::resolve {

struct StdModuleSource {
  std::string_view path;    // "std/json.qrn"
  std::string_view source;  // the module's text
};

namespace stdlib {

// The module for exactly two segments, `std` and one of the 22 names,
// compared byte for byte; none otherwise.
std::optional<StdModuleSource> module_source(std::span<const std::string> segments);

// The module names in table order (io, gen, fs, ...).
std::span<const std::string_view> module_names();

}  // namespace stdlib

// The same lookup, for the language server.
std::optional<StdModuleSource> std_module_source(std::span<const std::string> segments);

}  // namespace quarn::resolve
