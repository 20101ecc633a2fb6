// Managed output directories. Every build target opens its output directory
// with `Destination::open` before it compiles anything and installs its files
// with `Destination::commit`; the manifest `quarn-artifact.json` that the
// commit writes last is the toolchain's proof that it owns those files, and
// nothing the manifest does not list is ever overwritten or deleted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_data/bytes.h"
#include "quarn_data/result.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::build {

class CommitRun;

// The deployment target an artifact was built for.
enum class Target : uint8_t {
#define ARTIFACT_TARGET(variant, label) variant,
#include "quarn_build/artifact_targets.def"
#undef ARTIFACT_TARGET
};

// "native", "python", "web", "web-worker", "web-app" or "http-service".
std::string_view target_label(Target target);
std::optional<Target> target_from_label(std::string_view label);

inline constexpr std::string_view kManifestName = "quarn-artifact.json";
inline constexpr std::string_view kManifestSchema = "quarn.artifact.v1";
inline constexpr std::string_view kToolchainVersion = "5.11.0";
// Written before an install starts and removed after its manifest: it names
// every path the install may touch, so an install that stops half way leaves
// a directory whose files the next build still recognises as its own.
inline constexpr std::string_view kJournalName = ".quarn-artifact-journal.json";
inline constexpr std::string_view kJournalSchema = "quarn.artifact.journal.v1";

// One file a target asks to install.
struct File {
  std::string path;  // relative to the output directory, "/"-separated
  quarn::data::ByteVec bytes;
  bool executable = false;

  static File text(std::string path, std::string_view text);
  static File binary(std::string_view path, quarn::data::ByteVec bytes, bool executable);
};

// What a target asks `commit` to install.
struct Plan {
  std::string entry;
  std::vector<std::string> runtime_requirements;
  std::string invocation;
  std::vector<File> files;
  Target target = Target::Native;
  syntax::LangVersion language = syntax::CURRENT;
};

// The content of an artifact manifest.
struct ManifestFile {
  std::string path;
  std::string sha256;  // 64 lowercase hex digits
  uint64_t bytes = 0;
  bool executable = false;
  friend bool operator==(const ManifestFile&, const ManifestFile&) = default;
};

struct Manifest {
  std::string toolchain_version;
  syntax::LangVersion language = syntax::CURRENT;
  Target target = Target::Native;
  std::string entry;
  std::vector<std::string> runtime_requirements;
  std::vector<ManifestFile> files;
  std::string invocation;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// A manifest text read without touching the file system. The checks of the
// managed-file list stop at the first bad element: `files` then holds the
// elements before it and `file_error` its message, because the files before
// it are verified on disk before that message is reported.
struct ManifestReading {
  Manifest manifest;
  std::optional<std::string> file_error;
};

// Validates manifest text; messages name `manifest_path` as their file.
quarn::data::Result<ManifestReading, std::string> read_manifest_text(std::string_view text, std::string_view manifest_path);

// The one text of a manifest: fixed key order, one managed file per line.
std::string write_manifest_text(const Manifest& manifest);

// The install journal: the relative paths an install may touch, one per line.
std::string write_journal_text(const std::vector<std::string>& paths);
// Its reader: every path must pass the managed-path rule.
quarn::data::Result<std::vector<std::string>, std::string> read_journal_text(std::string_view text,
                                                                      std::string_view journal_path);

// The JSON string literal of a text. Bytes that are not UTF-8 become U+FFFD,
// so that a manifest the toolchain writes always reads back.
std::string json_string(std::string_view text);

// The SHA-256 digest of bytes as 64 lowercase hex digits.
std::string sha256_hex(quarn::data::ByteView bytes);

// The managed-path rule: a non-empty relative "/"-separated path whose
// segments are plain names. Empty and "." segments after the first are
// ignored, so "a//b", "a/./b" and "a/" are valid. Also refuses NUL bytes and
// text that is not UTF-8, which no file name on the platform can hold as such.
std::optional<std::string> validate_relative(std::string_view path);

// The components a valid managed path denotes (empty and "." segments
// dropped); "a//b" and "a/b" give the same components.
std::vector<std::string_view> path_components(std::string_view path);

// An output directory opened for one build; consumed by `commit`.
class Destination {
 public:
  std::filesystem::path root;         // as the caller gave it
  std::vector<std::string> previous;  // managed paths of the existing manifest, in its order
  std::vector<std::filesystem::path> legacy;  // full paths of an older output the commit migrates
  Target target = Target::Native;
  // A line the caller prints on standard error (with its "quarn: " prefix and
  // line feed), or empty: the notices about an older, unmanaged output.
  std::string notice;

  // Creates the directory when needed, then validates its manifest or looks
  // for an older output of `target`. Nothing else is written.
  static quarn::data::Result<Destination, std::string> open(const std::filesystem::path& dir, Target target);

  // Installs the plan's files (and the toolchain's notices) and then the
  // manifest; unowned files are never touched, unchanged files not rewritten.
  std::optional<std::string> commit(Plan plan) &&;

  // The refusals `commit` would give a plan of these relative paths (before
  // their bytes exist, so before anything is compiled), and a root it
  // cannot write in. Nothing is written.
  std::optional<std::string> preflight(const std::vector<std::string>& paths) const;

  // Whether managed files may be created in the existing directory at
  // `relative_dir` below the root: it holds a previously managed file, or it
  // equals, holds or lies inside a legacy path.
  bool owns_parent(std::string_view relative_dir) const;

 private:
  friend class CommitRun;
  // How `open` found a previously managed file it verified: a commit that
  // finds the same file unchanged since (same identity, size and change
  // times) knows its content without reading it again.
  struct Seen {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t mtime_ns = 0, ctime_ns = 0;
    std::string sha256;
  };
  std::vector<Seen> seen_;                    // parallel to `previous`
  std::vector<std::string> legacy_relative_;  // `legacy` relative to the root, same order
};

// Sets the permission bits to exactly 0755 when `executable`; else nothing.
std::optional<std::string> set_executable(const std::filesystem::path& path, bool executable);

// Deletes a file or symbolic link (never its target), or a directory with its
// whole tree; nothing there is success.
std::optional<std::string> remove_managed_path(const std::filesystem::path& path);

}  // namespace quarn::build
