// What the checked-in corpus holds, as the gates count it: the expected
// number of passing fixtures of each v5.1 gate, the v5.2 areas, the
// execution areas with the module rows the execution gate runs, and the
// v5.4 areas.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarn::corpus {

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

inline constexpr Area kExecAreas[] = {
    {"values", 3},  {"control", 4},  {"functions-closures", 2}, {"collections", 3}, {"strings", 3},
    {"records", 2}, {"faults", 4},   {"guards", 3},             {"defer", 3},       {"concurrent", 2},
    {"files", 1},   {"templates", 2}, {"examples", 8},
};
// Rows of the v5.2 modules manifest whose phase is "exec".
inline constexpr uint64_t kExecModuleRows = 11;

// The v5.4 areas under corpus/v5_4, in the order the gate checks them. An
// area's name says nothing of its rows' phases; the native-negative rows
// live in the other areas.
inline constexpr Area kV54Areas[] = {
    {"parse", 2},     {"check", 2},           {"exec", 10},   {"diagnostics", 7},        {"stdlib", 12},
    {"native-negative", 0}, {"packages", 21}, {"extern", 2}, {"performance-smoke", 1},
};

}  // namespace quarn::corpus
