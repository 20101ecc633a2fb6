// The driver's kernel fact host over the real file system: it answers the
// kernel's read, list and containment queries for paths below one base
// directory, turning every file-system failure into a fact status. The two
// probes (reading a source, listing a directory) and the containment test
// are shared with the package host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quarn_kernel/drive.h"
#include "quarn_kernel/host_facts.h"

namespace quarn::driver {

// A regular file's text: missing (not found), unreadable ("permission-denied",
// "is-directory", "io-error"; also a FIFO, device or a file longer than any
// source map holds, none of which is ever read), invalid-utf8, or present.
kernel::SourceFact source_fact_from_path(const std::string& path);

// A directory's entries sorted by name then kind, each entry's own type (a
// link to a directory is not a directory): missing, unreadable
// ("permission-denied", "not-directory", "io-error", "entry-io-error",
// "entry-type-error", "invalid-utf8-name"), or present.
kernel::DirectoryFact directory_fact_from_path(const std::string& path);

// Whether `target` physically lies under `root`, both host paths, with every
// link resolved: inside with the alias class of `domain` and the remainder
// below the root, outside, missing (the target does not exist) or
// unresolved. A path with a `..` segment is outside before anything is
// touched.
kernel::ContainmentFact physical_containment(const std::string& root, const std::string& target,
                                             std::string_view domain);

// The remainder of `target` below `root` (both canonical host paths),
// component-wise, as lossy UTF-8 with `/` separators; nothing when `target`
// lies elsewhere.
std::optional<std::string> remainder_below(const std::string& root, const std::string& target);
// `path` with every link resolved, or nothing when that fails.
std::optional<std::string> canonical_host_path(const std::string& path);

class PhysicalFactHost final : public kernel::HostFactSource {
 public:
  explicit PhysicalFactHost(std::string base) : base_(std::move(base)) {}

  // The base followed by each non-empty segment of the normalised path.
  std::string path(std::string_view logical) const;

  // A read or list query whose path has a `..` segment answers missing
  // without touching the file system: no query reads outside the base.
  kernel::HostFact respond(const kernel::KernelRequest& request, const kernel::HostQuery& query) const override;

 private:
  std::string base_;
};

}  // namespace quarn::driver
