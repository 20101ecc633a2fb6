// A package loaded for one command in package mode (no entry path): the
// project, its language line, `--locked`, the mounted dependencies and the
// extern modules, which the package file provider and the package commands
// read.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "quarn_driver/source_overlay.h"
#include "quarn_kernel/drive.h"
#include "quarn_package/manifest.h"
#include "quarn_resolve/output.h"
#include "quarn_resolve/provider.h"
#include "quarn_syntax/lang_version.h"
#include "quarn_value/extern_replay.h"

namespace quarn::driver {

struct DependencyMount {
  std::string root;   // the dependency's directory
  std::string entry;  // its entry path relative to that directory
};

struct PackageTarget {
  std::string root;  // canonical
  std::string entry;
  syntax::LangVersion language = syntax::CURRENT;
  bool locked = false;
  bool deterministic = true;
  std::vector<std::string> fs_read, fs_write;
  bool web_open_text = false, web_download_text = false, web_local_state = false;
  // Every package of the dependency graph, each under its name.
  std::map<std::string, DependencyMount, std::less<>> mounts;
  // What each package of the graph may import and where its files are
  // shown; empty for a package without dependencies.
  resolve::PackageGraph scopes;
  std::map<std::string, package::ExternModule, std::less<>> externs;
  // What the replay fixtures gave: the store shared by the run and test
  // hosts, the policies, the loaded text, and per module (or under
  // `<extern-policy>`) the message of what failed to load.
  std::string replay_text;
  std::vector<value::ExternSandboxPolicy> policies;
  value::ExternReplayStore replay_store = value::ExternReplayStore::empty();
  std::map<std::string, std::string, std::less<>> replay_errors;
  package::Project project;
};

// The message of a `--language-version` that differs from the manifest's
// line (without the "quarn: " prefix).
std::string language_conflict(syntax::LangVersion manifest, syntax::LangVersion cli);

// Loads the package at `root` (default "."), verifies quarn.lock with
// `locked`, applies the command line's language line and mounts the
// dependencies. The first failure is printed as one `quarn:` line (or,
// with `failure`, kept there without "quarn: ") and the result is empty
// (the command then exits with 1).
std::optional<PackageTarget> load_package_target(const std::optional<std::string>& root,
                                                 std::optional<syntax::LangVersion> language_given, bool locked,
                                                 bool bootstrap_policy, std::string* failure = nullptr);

// `COMMAND ENTRY --root PKG` on a package (`test`, `check`, `run`): the
// package loaded as without an entry, its entry replaced by ENTRY, which,
// taken below the root unless absolute, must be a `.qrn` file inside it
// (`noun` names it in the messages: "package test entry"). The first
// failure is printed.
std::optional<PackageTarget> load_package_entry_target(std::string_view entry, const std::string& root,
                                                       std::optional<syntax::LangVersion> language_given,
                                                       bool locked, std::string_view noun, std::string_view command);

// `check` in package mode.
int check_package_target(const PackageTarget& target, bool format_json, bool exports_json);

// What `check` runs in package mode on the current line before it reports:
// the compilation kernel's run over the package's fact host from `entry` (a
// logical path of the package; `check` itself starts at `[package].entry`),
// with `overlay` standing in for the files it names, every dependency file
// then named by where it lies. The language server and the refactor
// commands check a file of a package through this (or, on the earlier
// lines, through `resolve_package_unit`), so that they see it as `check`
// does.
kernel::KernelExecution drive_package_check(const PackageTarget& target, std::string_view entry,
                                            const SourceOverlay& overlay = {});

}  // namespace quarn::driver
