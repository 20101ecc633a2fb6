// Reading one source file for a command: size checked before reading, the
// whole text read and validated as UTF-8; and the source files of a tree.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quarn_diag/source_map.h"

namespace quarn::driver {

struct SourceReadError {
  // The complete message after "quarn: ".
  std::string message;
};

// Reads `path` as UTF-8 text. Failures, in order: metadata ("{path}: {os
// error}"), a size over the source-map limit (the FileTooLarge text, checked
// before reading), reading or invalid UTF-8 ("{path}: {error}").
std::variant<std::string, SourceReadError> read_source_file(const std::string& path);

// Reads `path` and adds it to `map` under that name. A failure is reported
// ("quarn: " and the read's own message, or `unreadable` for a read failure
// when given) and gives nothing.
std::optional<diag::FileId> load_source_file(const std::string& path, diag::SourceMap& map,
                                             const std::optional<std::string>& unreadable = std::nullopt);

// Appends the `.qrn` regular files below `root`/`dir` to `out`: a pre-order
// walk in byte order of names that follows no symbolic link and skips the
// directories `.git`, `.quarn`, `node_modules`, `target` and `vendor` (the
// files of a package, or of a program's directory tree). The first failure
// is returned as a message without the "quarn: " prefix.
std::optional<std::string> collect_qrn_files(const std::string& root, const std::string& dir,
                                             std::vector<std::string>& out);

}  // namespace quarn::driver
