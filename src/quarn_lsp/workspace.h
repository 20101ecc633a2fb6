// File URIs and host paths of the language server's documents, and the
// check of a document alone as "main.qrn".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quarn_resolve/output.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::lsp {

// The decoded path of a `file://` URI (a `localhost` authority dropped); none
// for another scheme, a bad escape or a path that is not UTF-8.
std::optional<std::string> lsp_file_uri_path(std::string_view uri);
// The `file://` URI of an absolute path, every byte outside the unreserved
// set and `/` percent-encoded.
std::string lsp_file_uri(std::string_view path);

// `path` relative to the directory `base`, both absolute, compared by whole
// components and normalised; none when it lies elsewhere or is `base`.
std::optional<std::string> path_below(const std::string& base, const std::string& path);
// The canonical form of a path (absolute, every link resolved), or none.
std::optional<std::string> canonical_path(const std::string& path);

// What a file's metadata says of its content (size, change times, inode),
// or "-" when it is missing: a check is stale when a file it read has
// another stamp.
std::string file_stamp(const std::string& path);

// The document alone, resolved as "main.qrn" at `language`.
resolve::ResolveOutput resolve_document(std::string_view text, syntax::LangVersion language);

}  // namespace quarn::lsp
