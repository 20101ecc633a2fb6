// Build workspaces: the private directories under a per-user builds root in
// which builds that drive the Rust toolchain work, their owner markers, and
// the reclaiming of workspaces whose owner is gone, silently on every
// creation and on request through `storage status` and `storage clean`.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_data/result.h"

namespace quarn::build {

// The value of an environment variable when it is set (possibly empty).
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvLookup process_environment();

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// QUARN_STORAGE_DIR/builds when that is set, even empty; else
// XDG_RUNTIME_DIR/quarn/builds when that is set; else the per-user cache,
// XDG_CACHE_HOME/quarn/builds or HOME/.cache/quarn/builds; only without a
// home, the temporary directory's quarn-storage/builds.
std::filesystem::path builds_root(const EnvLookup& env);
// What chose that root, for messages: the variable's name (QUARN_STORAGE_DIR,
// XDG_RUNTIME_DIR, XDG_CACHE_HOME, HOME or TMPDIR), or "the default `/tmp`".
std::string builds_root_origin(const EnvLookup& env);

inline constexpr std::string_view kMarkerName = ".quarn-workspace.json";
inline constexpr std::string_view kMarkerSchema = "quarn.storage.workspace.v1";
inline constexpr uint64_t kInactiveAfterSeconds = 86400;

struct Marker {
  uint32_t pid = 0;
  uint64_t created_epoch_seconds = 0;
};
std::string marker_text(const Marker& marker);
// A valid marker: a JSON object with the schema, a pid from 0 to
// 4294967295 and non-negative integral creation seconds; other members are
// ignored.
std::optional<Marker> parse_marker(std::string_view text);

// One workspace with a valid marker. `locked`: a live toolchain holds the
// marker's lock, so the workspace is in use whatever its age.
struct OwnedEntry {
  std::filesystem::path path;
  uint64_t created_epoch_seconds = 0;
  uint32_t pid = 0;
  bool locked = false;
};

// The valid workspaces under the root, sorted by path; none when the root
// cannot be read at all.
quarn::data::Result<std::vector<OwnedEntry>, std::string> owned_entries(const std::filesystem::path& root);

// Whether a marker's owner counts as active: not once the marker is a day
// old; the toolchain's own process without asking; otherwise `kill -0`.
bool marker_active(uint64_t created_epoch_seconds, uint32_t pid, std::chrono::system_clock::time_point now);
bool entry_active(const OwnedEntry& entry, std::chrono::system_clock::time_point now);

// Total size in bytes of the regular files below a path, without following
// symbolic links, saturating.
quarn::data::Result<uint64_t, std::string> directory_size(const std::filesystem::path& path);

// "1023 B", "1.0 KiB", ... "TiB" with one decimal.
std::string format_size(uint64_t bytes);

struct Reclaimed {
  uint64_t count = 0;
  uint64_t bytes = 0;
  std::vector<std::string> failures;  // the workspaces passed over, and why
};

// Removes every workspace whose owner is not active. With `log`, each
// removal appends "removed {path} ({size})", and a workspace that cannot be
// measured or removed is passed over and named in `failures`; without it
// the reclaim is silent. Only a root that cannot be listed is an error.
quarn::data::Result<Reclaimed, std::string> reclaim_inactive(const std::filesystem::path& root, std::string* log,
                                                             std::chrono::system_clock::time_point now);

// The two storage commands over a builds root; standard output text goes to
// `out`, the result is the error message.
std::optional<std::string> storage_status(const std::filesystem::path& root, std::string& out,
                                          std::chrono::system_clock::time_point now);
std::optional<std::string> storage_clean(const std::filesystem::path& root, std::string& out,
                                         std::chrono::system_clock::time_point now);

// One build's private directory. It owns its tree: the tree is deleted when
// the value is destroyed, or earlier by `cleanup`. While it lives the marker
// stays locked, so no other toolchain reclaims it.
class Workspace {
 public:
  std::filesystem::path root;  // canonical when canonicalisation succeeded
  std::filesystem::path source, cwd, cargo_home, target;

  static quarn::data::Result<Workspace, std::string> create(const std::filesystem::path& builds_root,
                                                            const WallClock& clock = std::chrono::system_clock::now);

  void cleanup();

  Workspace(Workspace&& other) noexcept { *this = std::move(other); }
  Workspace& operator=(Workspace&& other) noexcept;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  ~Workspace() { cleanup(); }

 private:
  Workspace() = default;
  void release_locks();
  int lock_fd_ = -1;      // the marker's lock
  int dir_lock_fd_ = -1;  // the directory's own, held from before the marker exists
  bool live_ = false;
};

}  // namespace quarn::build
