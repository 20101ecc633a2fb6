// The `compiler validate` and `compiler compare` commands and the loader that
// reads an observation bundle from a directory.
#pragma once

#include <string>
#include <vector>

#include <optional>
#include <string_view>

#include "quarn_cli/command_line.h"
#include "quarn_data/result.h"
#include "quarn_kernel/observation_bundle.h"

namespace quarn::cli {

// Every regular file below `dir` (recursively, without following links),
// with its path relative to `root` and the schema its path names; a link or
// any other kind of file fails the whole collection.
std::optional<std::string> collect_observation_files(const std::string& root, const std::string& dir,
                                                     std::vector<kernel::ObservationFile>& out);

// The bundle in a directory, validated, or one message.
data::Result<kernel::ObservationBundle, std::string> load_observation_bundle(const std::string& dir);

int compiler_validate_observation(const std::string& dir);

// `compiler observe` for an entry (standalone) or, without one, the package
// at `root`; the exit status.
int compiler_observe(const std::optional<std::string>& entry, const std::optional<std::string>& root,
                     std::optional<syntax::LangVersion> language_given, syntax::LangVersion language, bool locked,
                     const std::optional<std::string>& out_dir);

// What installing a bundle at an output path came to: a failure (the output
// holds what it held before), or success, possibly with the replaced bundle
// left behind at a hidden sibling because it could not be removed.
struct ObservationInstall {
  std::optional<std::string> failure;
  std::optional<std::string> leftover;
};
// Writes the bundle into a fresh staging sibling (files created new and
// flushed), validates it there, and renames it into place, moving a valid
// bundle already there aside first and removing it last.
ObservationInstall install_observation_bundle(const std::string& out, const kernel::ObservationBundle& bundle);

// A free path for a transaction sibling of `out` (role "staging" or
// "backup"): ".quarn-{name}-{role}-{pid}-{attempt}" next to it, the first of
// attempts 0 to 99 at which nothing exists.
data::Result<std::string, std::string> unique_observation_sibling(const std::string& out, std::string_view role);

// None when `out` (which need not exist) lies outside the canonical
// `source_root`, links resolved; else the message.
std::optional<std::string> require_observation_outside_source(const std::string& source_root, const std::string& out);
int compiler_compare(const std::string& left, const std::string& right, Layer layer);

}  // namespace quarn::cli
