// The four digests that tie quarn.toml and quarn.lock to bytes on disk: the
// manifest hash, the package content hash, and the extern artifact and
// replay hashes. Every digest is "sha256:" and 64 lowercase hex digits.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_data/bytes.h"
#include "quarn_data/hash.h"
#include "quarn_package/manifest.h"

namespace quarn::package {

std::string hex_sha256(data::ByteView bytes);
std::string manifest_sha256(std::string_view manifest_text);

// The relative paths ('/'-separated, lossy UTF-8) of the root quarn.toml and
// every `*.qrn` file under `root`, skipping directories named .git, .quarn,
// target and node_modules at any depth. A symbolic link anywhere fails the
// walk; nothing is followed. The walk keeps its directories on a heap stack.
PackageStatus collect_package_files(const std::filesystem::path& root, std::vector<std::string>& out);

// The same walk with another action per selected file: `rel` is its path
// relative to the root as raw bytes, `text` the path as collected above. A
// symbolic link fails with "{symlink_refusal} `{path}`"; the action's first
// failure ends the walk.
using PackageFileAction = std::function<PackageStatus(const std::string& rel, std::string text)>;
PackageStatus walk_package_files(const std::filesystem::path& root, std::string_view symlink_refusal,
                                 const PackageFileAction& on_file);

// Header "quarn-package-content-v1\n", then per file in byte order of its
// path: path, 0x00, decimal length, '\n', bytes, '\n'. Fed to the digest file
// by file, so memory does not grow with the package.
PackageResult<std::string> package_content_hash(const std::filesystem::path& root);

// The same digest fed by a caller that reads every file anyway (a copy), so
// the bytes are read once: files in byte order of their paths as collected,
// each announced with its length before its bytes.
class ContentHasher {
 public:
  ContentHasher();
  void begin_file(std::string_view path, uint64_t size);
  void update(std::string_view bytes);
  void end_file();
  // "sha256:" and the hex digest; the hasher is spent afterwards.
  std::string finish();

 private:
  data::Sha256Context ctx_;
};

// The content hash of a local package must equal the hash its manifest
// entry records. `manifest` is the quarn.toml holding that entry, shown
// relative to `root`, the root package's directory, as the lock's paths
// are; `owner`, when it is not the root package's, names the package it
// belongs to, whose own content hash then changes with the edit. The
// message names the recorded hash, then the computed one, and the line to
// edit.
PackageStatus check_local_content(std::string_view name, const std::filesystem::path& dir,
                                  std::string_view recorded, const std::filesystem::path& root,
                                  const std::filesystem::path& manifest, std::string_view owner = {});

// "line {n} of `{file}`", the first line of the file holding `value`, or
// "`{file}`" when none does (or it cannot be read), the file shown relative
// to `root` (the root's own manifest as "the package's `quarn.toml`"):
// where a stale hash is edited.
std::string where_recorded(const std::filesystem::path& root, const std::filesystem::path& file,
                           std::string_view value);

// "extern module `{module}` artifact hash is stale (recorded {recorded},
// its artifact now hashes to {computed})", with the line to edit in
// `manifest` (shown from `root`).
std::string extern_artifact_stale(const std::filesystem::path& root, const std::filesystem::path& manifest,
                                  std::string_view module, std::string_view recorded, std::string_view computed);

PackageResult<std::string> extern_artifact_hash(const std::filesystem::path& root, std::string_view module,
                                                const ExternModule& m);
PackageResult<std::string> extern_replay_hash(const std::filesystem::path& root, std::string_view module,
                                              const ExternModule& m);

}  // namespace quarn::package
