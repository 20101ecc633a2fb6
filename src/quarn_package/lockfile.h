// quarn.lock: its one renderer and its two readers. The renderer checks or
// recomputes every hash on the way, so a lockfile is never written from
// stale inputs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_package/manifest.h"

namespace quarn::package {

struct LockPackage {
  std::string name;
  std::optional<std::string> version;
  std::optional<std::string> source;  // "root" or "registry"
  std::optional<std::string> path;
  std::optional<std::string> hash;
  std::optional<std::string> manifest_hash;
};

struct LockExtern {
  std::string module;
  std::string hash;
  std::string abi_hash;
  std::optional<std::string> artifact_path;  // normalised
  ExternSandboxKind sandbox = ExternSandboxKind::Replay;
  std::optional<uint64_t> fuel;
  std::optional<uint64_t> memory_bytes;
  std::string replay_hash;
};

// key = "value" with exactly five escapes (\t \n \r \" \\); everything else raw.
void push_lock_string(std::string& out, std::string_view key, std::string_view value);
void push_lock_u64(std::string& out, std::string_view key, uint64_t value);

PackageResult<std::string> render_lockfile(const Project& project, const ComputedContentHashes& computed = {});

// Both keep the order of the file.
PackageResult<std::vector<LockPackage>> parse_lock_packages(std::string_view text);
PackageResult<std::vector<LockExtern>> parse_lock_externs(std::string_view text);

// Both lists from one parse of the file; the packages' error comes first.
struct LockEntries {
  std::vector<LockPackage> packages;
  std::vector<LockExtern> externs;
};
PackageResult<LockEntries> parse_lock_entries(std::string_view text);

std::string_view sandbox_name(ExternSandboxKind kind);

// A copy under vendor/ kept where it is must still be what quarn.lock
// recorded of it: relocking an edited copy would make the edit look like the
// registry's code. The message names both hashes and the way back.
PackageStatus check_copy_as_locked(std::string_view name, std::string_view version, std::string_view locked,
                                   std::string_view computed);

// What `lock` checks before it writes: every vendored copy whose hash the
// lock takes from its content (no `hash` in the manifest naming it) against
// the hash the present quarn.lock records for it, as `vendor` does. A lock
// that is missing or cannot be read records nothing. The copies' hashes go
// to `computed`, for the writer to reuse.
PackageStatus check_copies_as_locked(const Project& project, ComputedContentHashes& computed);

}  // namespace quarn::package
