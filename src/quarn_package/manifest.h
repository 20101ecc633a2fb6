// The validated `quarn.toml` and the loaded package. Reading is all or
// nothing: the first problem becomes a PackageError and no partial manifest
// is ever returned.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_data/toml_value.h"
#include "quarn_package/abi_type.h"
#include "quarn_package/package_error.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::package {

struct PackageSection {
  std::string name;
  std::string version;  // exactly as written
  syntax::LangVersion language = syntax::LangVersion::V5_11;
  std::string entry;  // normalised package-relative path
  std::optional<std::string> license;
};

// A plain string gives `version` only; an entry with a `path` is a path
// dependency, one with only a `version` a registry dependency.
struct Dependency {
  std::optional<std::string> version;
  std::optional<std::string> path;  // as written, not normalised
  std::optional<std::string> hash;  // as written (either letter case)
};

struct Capabilities {
  std::vector<std::string> fs_read;
  std::vector<std::string> fs_write;
  bool web_open_text = false;
  bool web_download_text = false;
  bool web_local_state = false;
  bool operator==(const Capabilities&) const = default;
};

struct WebConfig {
  std::string title = "Quarn application";
  std::vector<std::string> styles;
  std::vector<std::string> assets;
  bool lifecycle_v2 = false;
  bool operator==(const WebConfig&) const = default;
};

enum class ServiceLogFormat : uint8_t { Text, Json, Off };

struct ServiceSection {
  std::string bind = "127.0.0.1";
  uint16_t port = 8080;
  uint16_t workers = 1;
  uint16_t max_connections = 64;
  uint16_t queue_capacity = 32;
  uint32_t max_target_bytes = 8192;
  uint32_t max_header_bytes = 16384;
  uint16_t max_headers = 64;
  uint32_t max_body_bytes = 1048576;
  uint32_t header_timeout_ms = 5000;
  uint32_t body_timeout_ms = 5000;
  uint32_t handler_timeout_ms = 1000;
  uint32_t shutdown_grace_ms = 5000;
  ServiceLogFormat log_format = ServiceLogFormat::Text;
  bool operator==(const ServiceSection&) const = default;
};

enum class ExternSandboxKind : uint8_t { Replay, Wasm };

struct ExternFunction {
  std::string name;
  std::vector<AbiType> params;
  AbiType result;
};

struct ExternModule {
  std::string hash;      // as written
  std::string abi_hash;  // as written
  std::vector<ExternFunction> functions;
  std::optional<std::string> artifact_path;  // normalised
  ExternSandboxKind sandbox_kind = ExternSandboxKind::Replay;
  std::optional<uint64_t> fuel;
  std::optional<uint64_t> memory_bytes;
  std::string replay_fixture;  // normalised
};

struct PackageManifest {
  PackageSection package;
  std::string target = "native";
  bool deterministic = true;
  std::map<std::string, Dependency, std::less<>> dependencies;  // byte order
  Capabilities capabilities;
  std::map<std::string, ExternModule, std::less<>> externs;  // dotted name, byte order
  std::optional<std::string> exports;
  WebConfig web;
  ServiceSection service;
};

PackageResult<PackageManifest> parse_manifest(std::string_view text);
PackageResult<PackageManifest> parse_manifest_with_build_policy(std::string_view text, bool allow_nondeterministic);

// Content hashes of vendored registry copies computed earlier in the same
// command (a copy reads every byte), by dependency name: the lock takes them
// instead of reading the copies again.
using ComputedContentHashes = std::map<std::string, std::string, std::less<>>;

struct Project {
  std::filesystem::path root;  // canonical
  std::string manifest_text;   // exactly as read
  PackageManifest manifest;

  static PackageResult<Project> load(const std::filesystem::path& root);
  static PackageResult<Project> load_with_build_policy(const std::filesystem::path& root, bool allow_nondeterministic);

  // Renders quarn.lock and puts it in place atomically (see lockfile.h). The
  // lock is the toolchain's own file: a symbolic link in its place is
  // replaced by the file, never written through; `replaced_link`, when
  // given, tells whether that happened.
  PackageStatus write_lockfile(const ComputedContentHashes& computed = {}, bool* replaced_link = nullptr) const;
  // Compares quarn.lock with the manifest and the disk (see verify_locked.cpp).
  PackageStatus verify_locked() const;
};

// A registry dependency's copy lives in vendor/<name>/<version>, which must be
// a directory of its own: "." and "..", though valid versions, name a parent
// of every copy instead. Refused with "registry package `{name}` version
// `{version}` cannot be vendored: a version must not be `.` or `..`" before
// any vendor path is read or written.
PackageStatus check_vendorable_version(std::string_view name, std::string_view version);

// root/vendor/name/version; touches no file.
std::filesystem::path registry_vendor_root(const std::filesystem::path& root, std::string_view name,
                                           std::string_view version);

// A dependency loaded from `dir` must be the package its manifest entry
// names: the name for a local package, name and version for a vendored
// registry copy, which must name no dependency by path either.
PackageStatus check_local_package(std::string_view name, const std::filesystem::path& dir, const Project& loaded);
PackageStatus check_vendored_package(std::string_view name, std::string_view version,
                                     const std::filesystem::path& dir, const Project& loaded);

// Lossy UTF-8 text of a path, for messages.
std::string path_text(const std::filesystem::path& path);

// The section readers, each returning the defaults for an absent table.
PackageResult<Capabilities> parse_capabilities(const data::TomlValue* table);
PackageResult<WebConfig> parse_web_section(const data::TomlValue* table);
PackageResult<ServiceSection> parse_service_section(const data::TomlValue* table);
PackageResult<std::map<std::string, ExternModule, std::less<>>> parse_externs(const data::TomlValue* table);

}  // namespace quarn::package
