// File operations of the native host, each made on descriptors: what an
// operation reads or writes is the file it opened and then checked, so a
// link swapped in between two operations cannot move a read or a write
// outside the roots. Internal to the library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_value/call.h"
#include "quarn_value/expected.h"

namespace quarn::host_native {

// Where a confined operation may land: canonical (link-free, absolute)
// roots. Unconfined operations take no roots at all.
struct CanonicalRoots {
  std::vector<std::string> paths;
};

// The canonical roots among `roots` that exist and lie at or below the
// canonical `base` (a root that leads outside the base is dropped).
CanonicalRoots canonical_roots(const std::string& base, const std::vector<std::string>& roots);

struct FsError {
  // TooLarge: more bytes than any source may hold, the bound on every
  // whole-file read.
  enum Kind { Os, NotFound, Outside, TooLarge } kind = Os;
  int err = 0;  // for Os
};

template <class T>
using FsResult = value::Expected<T, FsError>;

// Whether `open` may issue a resource for `target`: something is there
// (checked to lie under `roots` when confined). A missing file is not
// found whatever the write roots say; `FS.writeText` creates one through
// `write_bytes`.
FsResult<void> probe(const std::string& target, const CanonicalRoots* roots);

FsResult<std::string> read_file(const std::string& target, const CanonicalRoots* roots);
// The file's whole contents become `bytes`, through a temporary file renamed
// over it, so the file is never seen half written; a missing file is
// created, when confined never through a link.
FsResult<void> write_file(const std::string& target, std::string_view bytes, const CanonicalRoots* roots);
// Entries sorted by name; metadata read without following links.
FsResult<std::vector<value::HostDirEntry>> list_directory(const std::string& target, const CanonicalRoots* roots);

}  // namespace quarn::host_native
