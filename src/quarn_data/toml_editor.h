// In-place changes to TOML trees, for the reader only: a node shared with
// another holder is copied before it is changed.
#pragma once

#include "quarn_data/toml_value.h"

namespace quarn::data::detail {

class TomlEditor {
 public:
  // The element list of an array, or null for another kind.
  static std::vector<TomlValue>* items(TomlValue& value);
  // The entries of a table, or null for another kind.
  static TomlTable* entries(TomlValue& value);

 private:
  static TomlNode* unshare(TomlValue& value);
};

}  // namespace quarn::data::detail
