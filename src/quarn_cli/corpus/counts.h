// What the checked-in corpus holds, as the gates count it: the expected
// number of passing fixtures of each v5.1 gate, and the v5.2 areas.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarn::cli::corpus {

inline constexpr uint64_t kParseOkRows = 610;
inline constexpr uint64_t kLayoutFixtures = 10;
inline constexpr uint64_t kInvalidFixtures = 14;

struct Area {
  std::string_view name;
  uint64_t fixtures;
};

inline constexpr Area kV52Areas[] = {
    {"syntax", 9},
    {"layout", 4},
    {"compat/same-shape", 7},
    {"compat/non-module-diagnostic", 5},
    {"compat/module-eligible", 9},
    {"modules", 137},
};

}  // namespace quarn::cli::corpus
