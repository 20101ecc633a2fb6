// Comparison of two observation bundles at one layer, phase by phase, or of
// two native executables byte for byte, as a canonical comparison record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_kernel/observation_bundle.h"

namespace quarn::kernel {

enum class ComparisonLayer : uint8_t { Semantic, GeneratedSource, Provenance, NativeBinary };

// "semantic", "generated-source", "provenance" or "native-binary".
std::string_view layer_name(ComparisonLayer layer);

struct ComparisonRecord {
  std::string document;  // canonical JSON, one final line feed
  std::optional<std::string> first_failing_phase;
  uint64_t mismatch_count = 0;
  bool equal = true;
};

// Validates both bundles, then compares them.
Checked<ComparisonRecord> compare_observations(const ObservationBundle& left, const ObservationBundle& right,
                                               ComparisonLayer layer);
// The comparison alone, for bundles that already passed validation.
Checked<ComparisonRecord> compare_valid_observations(const ObservationBundle& left, const ObservationBundle& right,
                                                     ComparisonLayer layer);
ComparisonRecord compare_native_binaries(std::string_view left, std::string_view right);

// The stable id of the first row where two row files differ, if it has one.
std::optional<std::string> stable_row_id(std::string_view left, std::string_view right);

}  // namespace quarn::kernel
