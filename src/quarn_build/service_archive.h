// The package archive of HTTP-service crates: the published source packages
// a service builds against, one entry per file, written when the toolchain
// is built and unpacked into each service crate's `vendor/registry/`.
//
// Layout, little-endian: the magic "QRNHTTP1", the entry count (u32), then
// the entries back to back, each its path length (u32), data length (u64),
// path bytes and data bytes. A path is relative, "/"-separated, of plain
// names only: the package directory ("{name}-{version}") and the file's path
// inside it.
//
// Nothing here reaches beyond quarn_diag's UTF-8 check: the packer of
// tools/service_pack, which writes the archive the toolchain embeds, is
// built from this file too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarn::build {

inline constexpr std::string_view kServiceArchiveMagic = "QRNHTTP1";
// Where the first entry starts: after the magic and the entry count.
inline constexpr size_t kServiceArchiveHeader = 12;

struct ServiceArchiveEntry {
  std::string_view path;
  std::string_view data;
};

// The archive of `entries`, in the order given; nothing is checked here (the
// packer checks its paths with `service_archive_path_error`).
std::string write_service_archive(const std::vector<ServiceArchiveEntry>& entries);

// Why `path` cannot name an archive entry, or nothing: it must be non-empty,
// relative and made of plain names (no empty, "." or ".." component, no NUL).
std::optional<std::string> service_archive_path_error(std::string_view path);

// Reads exactly `count` entries from offset 12 (the magic and the stored
// count are not re-read: the toolchain fixes the count when it is built).
// The views point into `archive`. Errors, the first that applies:
// "truncated service vendor archive", "service vendor path is not UTF-8",
// "service vendor archive path is not relative-normal", "service vendor
// archive offset overflow", "service vendor archive has trailing bytes".
std::variant<std::vector<ServiceArchiveEntry>, std::string> read_service_archive(std::string_view archive,
                                                                                 uint32_t count);

// The archive this toolchain carries, read from its executable's file on
// first use, or why it cannot be read; and the entry count it was built
// with (both defined with the quarn_build library, not in the packer).
std::variant<std::string_view, std::string> carried_service_archive();
uint32_t carried_service_archive_entries();

}  // namespace quarn::build
