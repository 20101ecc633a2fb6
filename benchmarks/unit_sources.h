// Generated sources shared by the checking and lowering benchmarks: a library
// module of declarations and a unit of 2,000 such libraries in 40 import
// layers; the long module whose every line type-checks is source_gen.h's.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "source_gen.h"

namespace quarn::bench {

// Files of a unit by logical path, with their total line count.
struct Files {
  std::map<std::string, std::string> texts;  // logical path to text
  size_t lines = 0;
};

std::string generated_library(size_t lines);
Files layered_unit();
// main imports m1, m1 imports m2, ... m{depth}, each exporting one value.
Files chain_unit(int depth);

}  // namespace quarn::bench
