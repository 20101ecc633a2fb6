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
// Records, enums, `impl` methods and imports: library modules of 98 groups
// of ten lines (a record with a default, an enum, a method of each), each
// with a maker of each; the entry imports every library, by namespace or by
// aliased names in turn, and builds, matches, compares and calls methods on
// their values. At least `lines` lines, in chunks of about 990.
Files python_nominals_unit(size_t lines);

}  // namespace quarn::bench
