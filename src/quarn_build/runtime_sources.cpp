// The table of carried runtime crate sources, built from runtime_sources.def
// over the embedded files.
#include "quarn_build/runtime_sources.h"

#include <vector>

#include "quarn_build_embedded.h"

namespace quarn::build {

std::span<const RuntimeSource> runtime_sources() {
  static const std::vector<RuntimeSource> rows = {
#define QUARN_RUNTIME_SOURCE(symbol, path) {path, data::symbol()},
#include "quarn_build/runtime_sources.def"
  };
  return rows;
}

}  // namespace quarn::build
