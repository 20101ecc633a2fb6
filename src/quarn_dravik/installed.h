// The installed DKQ component as the bridge sees it: content identities of
// installed files, the readers that check parsed JSON field by field, the
// path guards every installed path passes, and the discovery that verifies
// the whole installation before anything of it is used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_data/json_value.h"
#include "quarn_data/result.h"

namespace quarn::dravik {

// A failure of the bridge is one message; the commands wrap it.
template <class T>
using Checked = data::Result<T, std::string>;
// Success without a value; holds the message on failure.
using Check = Checked<bool>;

// Ends the enclosing check with the message of a failed step; the enclosing
// function names its result type `R`.
#define DRAVIK_TRY(expr)                                   \
  do {                                                     \
    if (auto r_ = (expr); !r_) return R::err(r_.error()); \
  } while (0)

// The content identity of one installed file.
struct Identity {
  std::string identity_kind;
  std::string path;  // install-root relative, a neutral_path
  int64_t byte_len = 0;
  std::string sha256;  // 64 lowercase hex digits
  friend bool operator==(const Identity&, const Identity&) = default;
};

inline constexpr std::string_view kManagedFileKind = "installed-managed-file-bytes";
inline constexpr std::string_view kCanonicalSourceKind = "quarn-dkq-canonical-source-bytes";
inline constexpr std::string_view kArtifactKind = "quarn-dkq-product-artifact-bytes";
inline constexpr std::string_view kExecutableKind = "executed-native-binary-bytes";

inline constexpr std::string_view kProfile = "dravik-profile-1.5";
inline constexpr std::string_view kLanguageMode = "quarn-5.11";
inline constexpr std::string_view kAbi = "dravik-dkq-abi/v1";
inline constexpr std::string_view kToolchainVersion = "5.11.0";

// The fallback counters that must all be zero, in the order they are checked.
inline constexpr std::string_view kFallbackKeys[] = {
    "debug_binary", "host_apply",     "host_callback",       "host_control",     "host_eval",
    "host_source_decoder", "runtime_download", "rust_backend", "sibling_checkout"};

// The verified component; every text is owned.
struct InstalledDkq {
  std::filesystem::path root;  // canonical
  std::string profile;
  std::string language_mode;
  std::string abi;
  std::string product_target;
  std::string host_variant;
  Identity canonical_source;
  std::vector<std::pair<std::string, Identity>> artifacts;  // four, in manifest order
  Identity native_artifact;
  Identity native_executable;
};

// Readers of an object's fields; messages name the key.
Checked<std::string_view> text_field(const data::JsonValue& object, std::string_view key);
Check expect_text(const data::JsonValue& object, std::string_view key, std::string_view expected);
Check expect_bool(const data::JsonValue& object, std::string_view key, bool expected);
Checked<int64_t> integer_field(const data::JsonValue& object, std::string_view key);
// Fails only on an absent key: the caller decides what kind it needs.
Checked<const data::JsonValue*> object_field(const data::JsonValue& object, std::string_view key);
// The value itself when it is an object, else "installed {label} must be an object".
Checked<const data::JsonValue*> as_object(const data::JsonValue& value, std::string_view label);
Checked<std::span<const data::JsonValue>> as_array(const data::JsonValue& value, std::string_view label);
// The object holds exactly these keys.
Check expect_fields(const data::JsonValue& object, std::initializer_list<std::string_view> keys, std::string_view label);

// The member `forbidden_fallback_counts` of `parent` (label `fallbacks`):
// exactly the nine keys, each 0. `shape` is the message for a map of another
// size; a nonzero count gives `nonzero_before` + key + `nonzero_after`.
Check expect_zero_fallbacks(const data::JsonValue& parent, std::string_view shape, std::string_view nonzero_before,
                            std::string_view nonzero_after);

Checked<Identity> identity_from(const data::JsonValue& object, std::string_view kind);
// Length first, so a file of the wrong size costs no digest.
Check validate_identity(const Identity& identity, std::string_view bytes);
// Streams the file at `file` and checks it against `identity` without
// holding it whole; a read failure is "{read_failure}: {error}".
Check validate_file_identity(const Identity& identity, const std::filesystem::path& file, std::string_view read_failure);

bool neutral_component(std::string_view text);
bool neutral_path(std::string_view text);
// The canonical path of `rel` below `root`, refused when it is unsafe or
// resolves outside the root.
Checked<std::filesystem::path> checked_path(const std::filesystem::path& root, std::string_view rel);

std::string json_string(std::string_view text);
std::string sha256_hex(std::string_view bytes);
std::string render_identity(const Identity& identity);

// Verifies the installation around the running executable.
Checked<InstalledDkq> discover_and_validate();
// The same from a given executable path, as the platform would report it.
Checked<InstalledDkq> discover_from(const std::filesystem::path& executable);

}  // namespace quarn::dravik
