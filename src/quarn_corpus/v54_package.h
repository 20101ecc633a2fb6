// What the package rows of the v5.4 gate share: the package loaded,
// resolved and checked as the package commands do, and its sidecars.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_check/unit.h"
#include "quarn_corpus/v54_row.h"
#include "quarn_driver/package_target.h"
#include "quarn_resolve/output.h"

namespace quarn::corpus {

struct CheckedPackage {
  driver::PackageTarget target;
  resolve::ResolveOutput unit;
  check::CheckOutput checked;
};

// Nothing, after the failure line, when the row's result is not "ok", the
// package does not load at the row's line, or its unit has a resolution
// error or any checker diagnostic (warnings count).
std::optional<CheckedPackage> resolve_checked_package(const V54Row& row, std::string_view phase);

// "{dir}.stdout": nothing, after the failure line, when it is missing or
// blank.
std::optional<std::string> package_stdout_sidecar(const V54Row& row, std::string_view phase);

// The lines of an arguments sidecar: cut at each LF, a CR before it dropped,
// no line after a final LF; every other line, an empty one too, is one
// argument, untrimmed.
std::vector<std::string> argument_lines(std::string_view text);

// "{dir}.stdin" (empty when absent) and the lines of "{dir}.args".
struct PackageProgramInput {
  std::string stdin_text;
  std::vector<std::string> args;
};
PackageProgramInput package_program_input(const V54Row& row);

}  // namespace quarn::corpus
