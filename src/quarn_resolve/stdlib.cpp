// The standard-library module table over the embedded texts.
#include "quarn_resolve/stdlib.h"

#include <array>

#include "quarn_resolve_embedded.h"

namespace quarn::resolve {

namespace {

// Holds the text as a function, so a lookup calls it for the matching module alone.
struct Entry {
  std::string_view name;
  std::string_view path;
  std::string_view (*source)();
};

// One row per STD_MODULE line: STD_MODULE(json) becomes {"json", "std/json.qrn", &data::json_qrn},
// so a new name also needs its accessor in `data`.
constexpr Entry kModules[] = {
#define STD_MODULE(name) {#name, "std/" #name ".qrn", &data::name##_qrn},
#include "quarn_resolve/std_modules.def"
#undef STD_MODULE
};

// Derived from kModules at compile time, so both keep the same order; its static storage keeps the
// span from module_names() valid.
constexpr auto kNames = [] {
  std::array<std::string_view, std::size(kModules)> names{};
  for (size_t i = 0; i < names.size(); ++i) names[i] = kModules[i].name;
  return names;
}();

}  // namespace

namespace stdlib {

std::optional<StdModuleSource> module_source(std::span<const std::string> segments) {
  // The size test comes first because it guards both index accesses.
  if (segments.size() != 2 || segments[0] != "std") return std::nullopt;
  for (const Entry& entry : kModules)
    if (segments[1] == entry.name) return StdModuleSource{entry.path, entry.source()};
  return std::nullopt;
}

std::span<const std::string_view> module_names() { return kNames; }

}  // namespace stdlib

std::optional<StdModuleSource> std_module_source(std::span<const std::string> segments) {
  return stdlib::module_source(segments);
}

}  // namespace quarn::resolve
