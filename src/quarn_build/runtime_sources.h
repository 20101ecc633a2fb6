// The runtime crate sources carried by the executable: the texts the crate
// writer vendors into every generated crate.
#pragma once

#include <span>
#include <string_view>

namespace quarn::build {

struct RuntimeSource {
  std::string_view path;  // under vendor/crates/
  std::string_view text;
};

// Every carried file, in table order.
std::span<const RuntimeSource> runtime_sources();

}  // namespace quarn::build
