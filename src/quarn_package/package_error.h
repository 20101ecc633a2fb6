// The one error shape of the package layer: a complete, printable message.
// Readers stop at the first problem; commands print it as "quarn: {message}".
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "quarn_data/result.h"
#include "quarn_diag/shown_text.h"

namespace quarn::package {

struct PackageError {
  std::string message;
};

template <class T>
using PackageResult = data::Result<T, PackageError>;

// Success is an empty optional.
using PackageStatus = std::optional<PackageError>;

// A package message is one line that quotes what the manifest, the lockfile
// or the file system said: their control characters (a line feed in a name
// included) are written as escapes (`\u{1b}`), so that no value reaches the
// terminal as a control sequence or a line of its own.
inline PackageError package_error(std::string message) {
  if (!diag::has_control_characters(message, false)) return PackageError{std::move(message)};
  return PackageError{diag::escape_controls(message)};
}

}  // namespace quarn::package
