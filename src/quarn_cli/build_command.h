// `quarn build`: the entries that choose the deployment target, refuse what
// it cannot honour, and hand the unit to the front end and the target's
// builder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_build/build_target.h"
#include "quarn_driver/front_end.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::cli {

struct BuildFlags {
  std::optional<std::string> out_dir;
  bool release = false;
  bool run = false;
  bool experimental = false;
  bool backend_given = false;  // `--backend` with either value
  build::BuildTarget target = build::BuildTarget::Default;  // from `--target`
  std::vector<std::string> program_args;
};

// Each returns the exit status.
int build_entry(std::string_view entry, const std::optional<std::string>& root, syntax::LangVersion language,
                const BuildFlags& flags, const driver::FrontEndFlags& front);
int build_package_target(const driver::PackageTarget& package, const BuildFlags& flags,
                         const driver::FrontEndFlags& front);

}  // namespace quarn::cli
