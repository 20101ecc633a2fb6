// The generated crate: the manifest, the generated module, the entry file
// that installs the host, the pinned toolchain file, the licence notices and
// `vendor/` with the carried runtime libraries, written into one directory
// (the user's out-dir for `emit --out-dir`, a workspace for `build`).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_value/extern_replay.h"

namespace quarn::build {

// What a package grants its program at run time, rendered into `main.rs`.
struct PackageRuntime {
  std::vector<std::string> read_roots;
  std::vector<std::string> write_roots;
  std::string replay_text;
  std::vector<value::ExternSandboxPolicy> policies;
};

// A plain program's crate, or an HTTP service's: the service form adds the
// HTTP host library, the published packages it builds on (unpacked from the
// carried archive into `vendor/registry/`) and `.cargo/config.toml`, which
// makes cargo take those packages from there instead of a registry.
enum class CrateVariant : uint8_t { Native, Service };

// Where a crate is written: a private workspace made for it, or a directory
// the user named (`emit --out-dir`), where every file that may already be
// there is replaced atomically (a temporary sibling renamed over it), so an
// interrupted write never leaves a file cut short.
enum class CrateHome { Workspace, UserDirectory };

// Writes the crate into `dir`, stopping at the first I/O error, which is
// returned (files written before it stay). A `vendor/` that holds anything
// the toolchain did not write is refused before anything is written.
std::optional<std::string> scaffold_native_crate(const std::filesystem::path& dir, std::string_view module_text,
                                                 const std::optional<PackageRuntime>& package,
                                                 CrateVariant variant = CrateVariant::Native,
                                                 CrateHome home = CrateHome::Workspace);

// Why `emit --out-dir` must not write its crate into `dir`, or nothing. A
// missing or empty directory is fine, and so is the crate an earlier `emit`
// wrote there (with cargo's `target/`, its logs and temporaries); anything
// else there (a user's crate, their files, a symbolic link at or inside a
// path the crate writes) is refused before anything is written.
std::optional<std::string> emitted_crate_problem(const std::filesystem::path& dir);

// `vendor/` rebuilt from nothing: the carried runtime libraries and their
// workspace manifest; for a service also the HTTP host library, the
// archive's packages and `.cargo/config.toml`.
std::optional<std::string> expand_vendor(const std::filesystem::path& dir,
                                         CrateVariant variant = CrateVariant::Native);

// `LICENSE-RUNTIME`, `NOTICE` and `GENERATED-OUTPUT-NOTICE.txt`.
std::optional<std::string> write_source_distribution_notices(const std::filesystem::path& dir,
                                                             CrateHome home = CrateHome::Workspace);

// The text of `src/main.rs` for a program with or without a package record.
std::string crate_main_text(const std::optional<PackageRuntime>& package);

// The allocator module both program entries carry (a native program's and
// a service's): the system's allocator with a reserve it gives up when
// memory runs out.
std::string_view crate_memory_reserve_text();

// The pinned toolchain file, and the channel it pins (none when the text has
// no readable `channel = "..."` line).
std::string_view toolchain_file_text();
std::optional<std::string> toolchain_pin(std::string_view toolchain_file);

// A Rust string literal denoting exactly `text`, as Rust's debug format of a
// `str` writes it (text that is not UTF-8 is read with U+FFFD in its place).
std::string rust_string_literal(std::string_view text);
std::string rust_string_vec_literal(const std::vector<std::string>& items);
std::string rust_extern_sandbox_policy_vec_literal(const std::vector<value::ExternSandboxPolicy>& policies);

}  // namespace quarn::build
