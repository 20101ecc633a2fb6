// Scratch trees and plans to build, for the output-directory and workspace
// tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "quarn_build/artifact.h"
#include "scratch_files.h"

namespace quarn::build::testing {

using namespace quarn::scratch;

// A plan with a fixed identity around the given files.
inline Plan plan_of(std::vector<File> files, Target target = Target::Native) {
  Plan p;
  p.entry = "main.qrn";
  p.invocation = "./app";
  p.runtime_requirements = {"a Linux machine"};
  p.target = target;
  p.files = std::move(files);
  return p;
}

// Opens `dir` for the plan's target and commits the plan; the error of
// either step, or empty.
inline std::string build(const fs::path& dir, Plan plan) {
  auto d = Destination::open(dir, plan.target);
  if (!d) return d.error();
  return std::move(d.value()).commit(std::move(plan)).value_or("");
}

}  // namespace quarn::build::testing
