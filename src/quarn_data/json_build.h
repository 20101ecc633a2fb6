// Building JSON containers from elements the reader has collected on its own
// work stacks: the elements are moved into one allocation with the node.
#pragma once

#include <cstddef>

#include "quarn_data/json_value.h"

namespace quarn::data::detail {

struct JsonBuild {
  // Moves `count` items out of `first`.
  static JsonValue array(JsonValue* first, size_t count);
  // Sorts the entries in place by key bytes, keeps the last of equal keys and
  // moves the values out; key texts are copied into the node. `unique_keys`
  // promises that no key repeats.
  static JsonValue object(JsonEntry* first, size_t count, bool unique_keys);
};

}  // namespace quarn::data::detail
