// The payloads of JSONValue and TOMLValue: a handle on an immutable tree of
// the data-format library. Only the constructors and the payload release see
// these records; everything else reads the trees through Value::as_json and
// Value::as_toml, so value.h stays free of the tree headers.
#pragma once

#include "quarn_data/json_value.h"
#include "quarn_data/toml_value.h"
#include "quarn_value/value.h"

namespace quarn::value {

struct JsonBox : RcBase {
  explicit JsonBox(data::JsonValue t) : RcBase(PayloadType::Json), tree(std::move(t)) {}
  data::JsonValue tree;
};

struct TomlBox : RcBase {
  explicit TomlBox(data::TomlValue t) : RcBase(PayloadType::Toml), tree(std::move(t)) {}
  data::TomlValue tree;
};

}  // namespace quarn::value
