// The one error shape of the package layer: a complete, printable message.
// Readers stop at the first problem; commands print it as "quarn: {message}".
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "quarn_data/result.h"

namespace quarn::package {

struct PackageError {
  std::string message;
};

template <class T>
using PackageResult = data::Result<T, PackageError>;

// Success is an empty optional.
using PackageStatus = std::optional<PackageError>;

inline PackageError package_error(std::string message) { return PackageError{std::move(message)}; }

}  // namespace quarn::package
