// An observation bundle in memory and its validation: the manifest against
// the members, every member's bytes and rows, then the identifiers that rows
// of different members share. Pure over the bytes; reading a bundle from disk
// is the driver's part.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_kernel/row_checks.h"

namespace quarn::kernel {

struct ObservationFile {
  std::string path;    // relative, "/"-separated
  std::string schema;  // the schema identity recorded for the member
  std::string bytes;
};

struct ObservationBundle {
  std::vector<ObservationFile> files;  // ascending byte order of path when built

  // None when the bundle may be trusted; else the first failure.
  Check validate() const;
};

// Members indexed by path.
using ObservationIndex = std::map<std::string_view, const ObservationFile*>;

// One member as the root digest sees it.
struct DigestEntry {
  std::string sha256;  // digest text of the bytes
  uint64_t byte_length = 0;
};

// The digest text over "path NUL digest NUL length LF" of every member in
// path order.
std::string root_digest(const std::map<std::string_view, DigestEntry>& members);

// The last stage of validation: every identifier a row names between members
// must name an existing row.
Check validate_cross_references(const ObservationIndex& members);

}  // namespace quarn::kernel
