// Reading one source file for a command: size checked before reading, the
// whole text read and validated as UTF-8.
#pragma once

#include <string>
#include <variant>

namespace quarn::cli {

struct SourceReadError {
  // The complete message after "quarn: ".
  std::string message;
};

// Reads `path` as UTF-8 text. Failures, in order: metadata ("{path}: {os
// error}"), a size over the source-map limit (the FileTooLarge text, checked
// before reading), reading or invalid UTF-8 ("{path}: {error}").
std::variant<std::string, SourceReadError> read_source_file(const std::string& path);

}  // namespace quarn::cli
