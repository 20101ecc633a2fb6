// How observation rows name sources: the digest text of a byte string, the
// source id of a (namespace, path) pair, the identities of every source of a
// resolved unit (modules in (name, path) order, then the files only
// diagnostics point into) and the member path of a stored source text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "quarn_diag/span.h"
#include "quarn_resolve/output.h"

namespace quarn::kernel {

// "sha256:" and the 64 lower-case hex digits of the digest (71 characters).
std::string digest_text(std::string_view bytes);

// "s:" and the hex SHA-256 of "root", NUL, the namespace, NUL, the path.
std::string source_id(std::string_view ns, std::string_view path);

struct SourceIdentity {
  std::string id;
  std::string module;
  std::string path;
  uint64_t ordinal = 0;
};

struct FileIdLess {
  bool operator()(diag::FileId a, diag::FileId b) const { return a.value < b.value; }
};
using SourceIdentities = std::map<diag::FileId, SourceIdentity, FileIdLess>;

// Modules by (name, path) bytes take ordinals 0, 1, ...; then each file that
// only a front-end diagnostic's label points into, in file order, under the
// module name "diagnostic".
SourceIdentities source_identities(const resolve::ResolveOutput& unit);

// "sources/" and the ordinal in at least six digits, then ".qrn".
std::string source_member_path(uint64_t ordinal);

}  // namespace quarn::kernel
