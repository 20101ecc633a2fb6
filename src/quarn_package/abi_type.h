// The types of extern function parameters and results, their text grammar
// and their canonical spelling (no white space anywhere), which is also the
// Quarn spelling of the type.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_package/package_error.h"

namespace quarn::package {

enum class AbiKind : uint8_t { Unit, Bool, Int, Float, String, Bytes, Array, Option, Result };

// A tagged tree stored densely in post-order: the last node is the root, each
// compound node names the indices of its arguments (one for Array and Option,
// two for Result). Copying copies the whole tree; nothing walks it by native
// recursion, so any nesting the text holds is safe.
struct AbiType {
  struct Node {
    AbiKind kind;
    uint32_t first = 0;   // index of the first argument
    uint32_t second = 0;  // index of the error type of a Result
    bool operator==(const Node&) const = default;
  };
  std::vector<Node> nodes;

  AbiKind kind() const { return nodes.back().kind; }
  std::string canonical() const;
  bool operator==(const AbiType&) const = default;
};

// One whole field (context for messages, the field text): one type, then only
// white space.
PackageResult<AbiType> parse_abi_type_field(std::string_view ctx, std::string_view text);

}  // namespace quarn::package
