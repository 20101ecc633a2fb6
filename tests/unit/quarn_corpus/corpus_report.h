// A corpus-gate report that keeps its lines, for tests to compare.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quarn_corpus/gates.h"

namespace quarn::corpus::testing {

using Lines = std::vector<std::string>;

class Collect final : public Report {
 public:
  void progress(std::string_view line) override { out.emplace_back(line); }
  void failure(std::string_view line) override { err.emplace_back(line); }
  Lines out, err;
};

}  // namespace quarn::corpus::testing
